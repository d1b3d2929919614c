// The large paths of the map: reading a big map file, the live map's per-step batching of tile
// changes with its ID_TILE_UPDATES broadcast, and the whole-map ID_MAP_DATA / ID_TILE_HISTORY
// messages a joining client gets.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "BitStream.h"
#include "Clock.h"
#include "Directory.h"
#include "GrenadeTypeManager.h"
#include "MapWriter.h"
#include "ServerMap.h"
#include "TimerC.h"
#include "WeaponManager.h"

namespace
{

constexpr uint16_t BIG_MAP_WIDTH = 500;
constexpr uint16_t BIG_MAP_HEIGHT = 200;
constexpr int GROUND_ROW = 120;
const char* const BIG_MAP_FILE = "big.zbm";

// Sky with floating platforms over 80 rows of destructible ground in short runs of alike tiles,
// climbable shafts, and the spawners of a full 16-player map.
MapWriter bigMapWriter()
{
    MapWriter writer(BIG_MAP_WIDTH, BIG_MAP_HEIGHT);
    writer.name = "Bench Big";
    writer.tilesetFilename = "bench.png";
    for (int y = 0; y < BIG_MAP_HEIGHT; ++y)
        for (int x = 0; x < BIG_MAP_WIDTH; ++x)
        {
            Tile& tile = writer.tileAt(x, y);
            const bool platform = y < GROUND_ROW && y % 20 == 19 && x % 40 < 12;
            if (y >= GROUND_ROW && x % 37 == 0)
            {
                tile.tilesetX[1] = 7;
                tile.flags = TILE_FLAG_CLIMBABLE;
            }
            else if (y >= GROUND_ROW || platform)
            {
                tile.tilesetX[0] = static_cast<uint8_t>(1 + (x / 6 + y) % 4);
                tile.tilesetY[0] = static_cast<uint8_t>(y / 20);
                tile.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
                tile.health = 3;
            }
        }
    for (int i = 0; i < 16; ++i)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, 100.0f + i * 480.0f, (GROUND_ROW - 2) * 16.0f);
    for (int i = 0; i < 8; ++i)
        writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 200.0f + i * 900.0f, (GROUND_ROW - 2) * 16.0f, 15, {});
    for (int i = 0; i < 4; ++i)
        writer.addPlPuSpawner(400.0f + i * 1800.0f, (GROUND_ROW - 2) * 16.0f, 30, {});
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, 64.0f, (GROUND_ROW - 2) * 16.0f);
    writer.addFSpawner(MAP_OBJECT_F_SPAWNER_RED, BIG_MAP_WIDTH * 16.0f - 80.0f, (GROUND_ROW - 2) * 16.0f);
    return writer;
}

// The big map file in a temporary working directory, written once, removed at exit.
class BigMapFile
{
public:
    BigMapFile()
    {
        root = std::filesystem::temp_directory_path()
            / ("zub-bench-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(root / "UserData" / "Maps");
        path = root / "UserData" / "Maps" / BIG_MAP_FILE;
        std::string error;
        written = bigMapWriter().writeFile(path.string(), error);
        this->error = error;
    }
    ~BigMapFile()
    {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path root;
    std::filesystem::path path;
    bool written = false;
    std::string error;
};

const BigMapFile& bigMapFile()
{
    static const BigMapFile file;
    return file;
}

// Loads a map file below the bench's working directory: g_currentDirectory points there only
// for the load, the log lines are dropped, and the spawners find the catalogues filled as at start.
std::unique_ptr<ServerMap> loadBigMap()
{
    if (g_weaponManager.getIds().empty())
        g_weaponManager.init();
    if (g_grenadeTypeManager.getIds().empty())
        g_grenadeTypeManager.init();
    const std::string savedDirectory = g_currentDirectory;
    g_currentDirectory = bigMapFile().root.string() + "/";
    std::unique_ptr<ServerMap> map;
    {
        QuietStdout quiet;
        map.reset(new ServerMap(BIG_MAP_FILE));
    }
    g_currentDirectory = savedDirectory;
    return map;
}

// Runs the body with the server clock at a chosen time and puts it back afterwards.
class ClockScope
{
public:
    explicit ClockScope(uint64_t now) : saved(g_timer.elapsedTime) { g_timer.elapsedTime = now; }
    ~ClockScope() { g_timer.elapsedTime = saved; }
    ClockScope(const ClockScope&) = delete;
    ClockScope& operator=(const ClockScope&) = delete;

private:
    uint64_t saved;
};

// Ground cells spread over the map, as explosions and diggers leave them.
std::vector<TileWithCoord> scatteredGroundCells(std::size_t count)
{
    std::vector<TileWithCoord> cells;
    for (std::size_t i = 0; i < count; ++i)
    {
        TileWithCoord cell;
        cell.x = static_cast<uint16_t>((i * 131 + 7) % BIG_MAP_WIDTH);
        cell.y = static_cast<uint16_t>(GROUND_ROW + (i * 17) % (BIG_MAP_HEIGHT - GROUND_ROW));
        cells.push_back(cell);
    }
    return cells;
}

void BM_MapLoad(benchmark::State& state)
{
    const BigMapFile& file = bigMapFile();
    if (!file.written)
    {
        state.SkipWithError(("cannot write the map: " + file.error).c_str());
        return;
    }
    for (auto _ : state)
    {
        std::unique_ptr<ServerMap> map = loadBigMap();
        if (!map->isLoaded())
        {
            state.SkipWithError("the map was refused");
            break;
        }
        benchmark::DoNotOptimize(map.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations())
        * static_cast<int64_t>(std::filesystem::file_size(file.path)));
}
BENCHMARK(BM_MapLoad)->Unit(benchmark::kMillisecond);

// One simulation step of the round's copy of the big map with N cells changed during it, each
// twice (tileset and flag), so the queue must list each once: ServerMap::update packs the
// changed rows, builds ID_TILE_UPDATES, records the history and prunes it.
void BM_MapTileStep(benchmark::State& state)
{
    const std::unique_ptr<ServerMap> stored = loadBigMap();
    if (!stored->isLoaded())
    {
        state.SkipWithError("the map was refused");
        return;
    }
    ServerMap live(*stored);
    const std::vector<TileWithCoord> cells = scatteredGroundCells(static_cast<std::size_t>(state.range(0)));
    // Past the history's age, so every step prunes too.
    ClockScope clock(SERVER_MAP_HISTORY_AGE + 1000);
    bool on = false;
    for (auto _ : state)
    {
        on = !on;
        for (const TileWithCoord& cell : cells)
        {
            live.setTilesetCoords(cell.x, cell.y, 0, on ? 9 : 10, 1);
            live.setFlagSolid(cell.x, cell.y, on);
        }
        live.update(PHYSICS_UPDATE_INTERVAL / 1000.0f);
        g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    state.counters["history"] = static_cast<double>(live.sentTiles.size());
}
BENCHMARK(BM_MapTileStep)->ArgName("cells")->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

// ID_MAP_DATA of the whole big map. Argument 1: one cell changed before each write, so its
// stale row is re-packed first.
void BM_MapDataMessage(benchmark::State& state)
{
    const std::unique_ptr<ServerMap> map = loadBigMap();
    if (!map->isLoaded())
    {
        state.SkipWithError("the map was refused");
        return;
    }
    const bool changeCell = state.range(0) != 0;
    const std::vector<TileWithCoord> cells = scatteredGroundCells(64);
    std::size_t next = 0;
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        if (changeCell)
        {
            const TileWithCoord& cell = cells[next++ % cells.size()];
            map->setFlagSolid(cell.x, cell.y, !map->isTileSolid(cell.x, cell.y));
        }
        RakNet::BitStream bs;
        map->writeToBitStream(bs);
        bytes = bs.GetNumberOfBytesUsed();
        benchmark::DoNotOptimize(bs.GetData());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["msgBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MapDataMessage)->ArgName("changedCell")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// ID_TILE_HISTORY for a late joiner after 2000 cells were broadcast over 125 steps.
void BM_MapTileHistoryMessage(benchmark::State& state)
{
    const std::unique_ptr<ServerMap> stored = loadBigMap();
    if (!stored->isLoaded())
    {
        state.SkipWithError("the map was refused");
        return;
    }
    ServerMap live(*stored);
    ClockScope clock(1000);
    const std::vector<TileWithCoord> cells = scatteredGroundCells(2000);
    for (std::size_t i = 0; i < cells.size(); ++i)
    {
        live.setFlagSolid(cells[i].x, cells[i].y, false);
        if (i % 16 == 15)
        {
            live.update(PHYSICS_UPDATE_INTERVAL / 1000.0f);
            g_timer.elapsedTime += PHYSICS_UPDATE_INTERVAL;
        }
    }
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        RakNet::BitStream bs;
        live.writeTileHistory(bs, 0);
        bytes = bs.GetNumberOfBytesUsed();
        benchmark::DoNotOptimize(bs.GetData());
    }
    state.counters["history"] = static_cast<double>(live.sentTiles.size());
    state.counters["msgBytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MapTileHistoryMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
