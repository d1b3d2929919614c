#include "Map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>

#include "Directory.h"
#include "Utility.h"

// Map files are little-endian and records are read straight into their packed structs.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "map records assume a little-endian host");

namespace
{

// Object boxes, pixels.
const int SPAWN_POINT_WIDTH = 18;
const int SPAWN_POINT_HEIGHT = 29;
const int F_BASE_WIDTH = 32;
const int F_BASE_HEIGHT = 16;
const int WEAPON_SPAWNER_WIDTH = 26;
const int ITEM_SPAWNER_SIZE = 16;

// After this many skipped objects the rest of a file's objects are abandoned.
const int MAX_SKIPPED_OBJECTS = 17;

const float F_FALL_SPEED = 50.0f;  // pixels per second

bool readBytes(std::istream& in, void* out, std::size_t count)
{
    in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
}

template <typename T>
bool readValue(std::istream& in, T& value)
{
    return readBytes(in, &value, sizeof(T));
}

bool skipBytes(std::istream& in, std::size_t count)
{
    in.ignore(static_cast<std::streamsize>(count));
    return in.gcount() == static_cast<std::streamsize>(count);
}

// Bytes up to a line feed; false when the file ends first.
bool readLine(std::istream& in, std::string& line)
{
    return std::getline(in, line) && !in.eof();
}

std::string noneToEmpty(const std::string& text)
{
    return text == "None" ? std::string() : text;
}

// A whole record whose type byte has already been read.
template <typename T>
bool readRecord(std::istream& in, uint8_t type, T& record)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    bytes[0] = type;
    return readBytes(in, bytes + 1, sizeof(T) - 1);
}

template <typename T>
bool appendRecord(std::istream& in, uint8_t type, std::vector<T>& list)
{
    T record;
    if (!readRecord(in, type, record))
        return false;
    list.push_back(record);
    return true;
}

int floorDiv(int value, int divisor)
{
    return static_cast<int>(std::floor(static_cast<double>(value) / divisor));
}

IntRect spawnPointBox(const MoPlayerSpawner& s)
{
    return IntRect(pixelToInt(s.x), pixelToInt(s.y), SPAWN_POINT_WIDTH, SPAWN_POINT_HEIGHT);
}

IntRect fBaseBox(const MoFSpawner& s)
{
    return IntRect(pixelToInt(s.x), pixelToInt(s.y), F_BASE_WIDTH, F_BASE_HEIGHT);
}

IntRect weaponSpawnerBox(const MoWeaponSpawner& s)
{
    return IntRect(pixelToInt(s.x), pixelToInt(s.y), WEAPON_SPAWNER_WIDTH, ITEM_SPAWNER_SIZE);
}

template <typename T>
IntRect itemSpawnerBox(const T& s)
{
    return IntRect(pixelToInt(s.x), pixelToInt(s.y), ITEM_SPAWNER_SIZE, ITEM_SPAWNER_SIZE);
}

template <typename T, typename BoxOf>
bool anyBoxIntersects(const std::vector<T>& list, const IntRect& rect, BoxOf boxOf)
{
    return std::any_of(list.begin(), list.end(), [&](const T& item) { return boxOf(item).intersects(rect); });
}

template <typename T, typename BoxOf>
bool eraseFirstContaining(std::vector<T>& list, int px, int py, BoxOf boxOf)
{
    for (auto it = list.begin(); it != list.end(); ++it)
    {
        if (pointInsideRect(boxOf(*it), px, py))
        {
            list.erase(it);
            return true;
        }
    }
    return false;
}

// Reads a map file's parts; each returns an error text, empty on success.
class MapFileReader
{
public:
    MapFileReader(Map& map, std::istream& in, const std::string& path) : map(map), in(in), path(path) {}

    std::string readHeader()
    {
        uint16_t version = 0;
        if (!readValue(in, version))
            return truncated();
        if (version < MAP_VERSION)
        {
            std::cout << "Warning: Old map version detected in file " << path
                      << ". Try resaving it using the editor." << std::endl;
        }
        if (version >= 2 && version <= 4)
        {
            if (!readBytes(in, map.colorTop, sizeof(map.colorTop)))
                return truncated();
        }
        else if (!readTaggedEntries())
            return truncated();

        if (!readValue(in, map.width) || !readValue(in, map.height))
            return truncated();
        if (map.width == 0 || map.height == 0 || map.width > MAP_MAX_DIMENSIONS || map.height > MAP_MAX_DIMENSIONS)
        {
            return "Map file " + path + " has invalid dimensions " + std::to_string(map.width) + " x "
                + std::to_string(map.height) + ".";
        }
        std::string unused;
        if (!readLine(in, map.name) || !readLine(in, map.tilesetFilename) || (version > 2 && !readLine(in, unused)))
            return truncated();
        return std::string();
    }

    std::string readTiles()
    {
        uint8_t recordSize = 0;
        if (!readValue(in, recordSize))
            return truncated();
        if (recordSize > MAP_TILE_RECORD_SIZE)
        {
            return "Map file " + path + " has an invalid tile record size (" + std::to_string(recordSize) + ").";
        }
        map.tiles.assign(map.height, std::vector<Tile>(map.width));
        return map.tilesPacked ? readPackedTiles(recordSize) : readPlainTiles(recordSize);
    }

    void readObjects()
    {
        int skipped = 0;
        for (;;)
        {
            uint8_t type = MAP_OBJECT_NONE;
            const bool haveType = readValue(in, type);
            if (haveType && type == MAP_OBJECT_NONE)
                return;
            if (!haveType || !readKnownObject(type))
            {
                std::cout << "Warning: Unknown object type in file. Skipping..." << std::endl;
                if (++skipped >= MAX_SKIPPED_OBJECTS)
                {
                    std::cout << "Error: Problem loading map objects. Aborting..." << std::endl;
                    return;
                }
            }
        }
    }

private:
    std::string truncated() const
    {
        return "Map file " + path + " ends unexpectedly.";
    }

    bool readTaggedEntries()
    {
        for (;;)
        {
            uint8_t tag = MAP_HEADER_NONE;
            if (!readValue(in, tag))
                return false;
            std::string line;
            switch (tag)
            {
            case MAP_HEADER_NONE:
                return true;
            case MAP_HEADER_COLOR_TOP:
                if (!readBytes(in, map.colorTop, sizeof(map.colorTop)))
                    return false;
                std::memcpy(map.colorBottom, map.colorTop, sizeof(map.colorBottom));
                break;
            case MAP_HEADER_COLOR_BOTTOM:
                if (!readBytes(in, map.colorBottom, sizeof(map.colorBottom)))
                    return false;
                break;
            case MAP_HEADER_GROUND_SPRITES_BACK:
                if (!readLine(in, line))
                    return false;
                map.groundSpritesBack = noneToEmpty(line);
                break;
            case MAP_HEADER_GROUND_SPRITES_MID:
                if (!readLine(in, line))
                    return false;
                map.groundSpritesMid = noneToEmpty(line);
                break;
            case MAP_HEADER_GRAVITY:
                if (!readValue(in, map.gravity))
                    return false;
                break;
            case MAP_HEADER_FRICTION:
                if (!readValue(in, map.friction))
                    return false;
                break;
            case MAP_HEADER_PACKED_TILES:
                map.tilesPacked = true;
                break;
            case MAP_HEADER_SCRIPT:
                if (!readLine(in, line))
                    return false;
                map.scriptFilename = noneToEmpty(line);
                break;
            default:
                // Nothing is skipped: the next byte is taken as the next tag.
                std::cout << "Warning: Unknown map background info type detected (" << static_cast<int>(tag) << ")."
                          << std::endl;
                break;
            }
        }
    }

    // Column-major: all rows of column 0, then column 1, ...
    std::string readPlainTiles(uint8_t recordSize)
    {
        for (int x = 0; x < map.width; ++x)
        {
            for (int y = 0; y < map.height; ++y)
            {
                if (!readBytes(in, &map.tiles[y][x], recordSize))
                    return truncated();
            }
        }
        return std::string();
    }

    // Per row: (u16 run length, tile bytes) pairs until a run length of 0.
    std::string readPackedTiles(uint8_t recordSize)
    {
        for (int y = 0; y < map.height; ++y)
        {
            int x = 0;
            for (;;)
            {
                uint16_t runLength = 0;
                Tile tile;
                if (!readValue(in, runLength) || !readBytes(in, &tile, recordSize))
                    return truncated();
                if (runLength == 0)
                    break;
                if (runLength > map.width - x)
                {
                    return "Map file " + path + " has tile runs longer than the map width in row "
                        + std::to_string(y) + ".";
                }
                std::fill_n(map.tiles[y].begin() + x, runLength, tile);
                x += runLength;
            }
        }
        return std::string();
    }

    // False for an unknown type (skipped by its payload length) or a record cut short.
    bool readKnownObject(uint8_t type)
    {
        switch (type)
        {
        case MAP_OBJECT_PLAYER_SPAWNER:
            return appendRecord(in, type, map.playerSpawners);
        case MAP_OBJECT_WEAPON_SPAWNER:
            return appendRecord(in, type, map.weaponSpawners);
        case MAP_OBJECT_GRENADE_SPAWNER:
            return appendRecord(in, type, map.grenadeSpawners);
        case MAP_OBJECT_PLAYER_SPAWNER_BLUE:
            return appendRecord(in, type, map.playerSpawnersBlue);
        case MAP_OBJECT_PLAYER_SPAWNER_RED:
            return appendRecord(in, type, map.playerSpawnersRed);
        case MAP_OBJECT_PLPU_SPAWNER:
            return appendRecord(in, type, map.plPuSpawners);
        case MAP_OBJECT_F_SPAWNER_BLUE:
        case MAP_OBJECT_F_SPAWNER_RED:
        {
            MoFSpawner record;
            if (!readRecord(in, type, record))
                return false;
            const uint8_t team = type == MAP_OBJECT_F_SPAWNER_BLUE ? TEAM_BLUE : TEAM_RED;
            map.fSpawners[team - 1] = record;
            return true;
        }
        default:
        {
            uint16_t payloadLength = 0;
            if (readValue(in, payloadLength))
                skipBytes(in, payloadLength);
            return false;
        }
        }
    }

    Map& map;
    std::istream& in;
    const std::string& path;
};

}  // namespace

bool operator==(const Tile& a, const Tile& b)
{
    return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}

bool operator!=(const Tile& a, const Tile& b)
{
    return !(a == b);
}

Map::Map()
    : width(0),
      height(0),
      fileName("map.zbm"),
      gravity(1.0f),
      friction(1.0f),
      colorTop{32, 48, 64, 255},
      colorBottom{255, 255, 255, 255},
      tilesPacked(false),
      loaded(false)
{
    fSpawners[TEAM_BLUE - 1].type = MAP_OBJECT_F_SPAWNER_BLUE;
    fSpawners[TEAM_RED - 1].type = MAP_OBJECT_F_SPAWNER_RED;
}

Map::~Map()
{
}

bool Map::load(const std::string& mapFileName, bool headerOnly)
{
    *this = Map();
    fileName = mapFileName;
    const std::string path = "UserData/Maps/" + mapFileName;
    std::ifstream file(g_currentDirectory + path, std::ios::binary);
    if (!file)
    {
        std::cout << "Error: Failed to open map file " << path << "." << std::endl;
        return false;
    }

    MapFileReader reader(*this, file, path);
    std::string error = reader.readHeader();
    if (error.empty() && !headerOnly)
    {
        error = reader.readTiles();
        if (error.empty())
        {
            packedRows.assign(height, std::vector<PackedTile>());
            reader.readObjects();
        }
    }
    if (!error.empty())
    {
        // A refused file leaves an empty map behind, never a partial one.
        std::cout << "Error: " << error << std::endl;
        *this = Map();
        fileName = mapFileName;
        return false;
    }
    loaded = true;
    return true;
}

void Map::update(float dt)
{
    // The team count is read again after each return; the map holds only two F.
    for (int team = 1; team <= std::min(getTeamCount(), 2); ++team)
    {
        MoFSpawner& f = fSpawners[team - 1];
        if (f.atBase != 0 || !isPlaced(f.dropX))
            continue;
        f.dropY += F_FALL_SPEED * dt;

        const bool insideMap = f.dropY >= -32.0f && f.dropY <= getHeightInPixels() && f.dropX >= -32.0f
            && f.dropX <= getWidthInPixels();
        if (!insideMap)
        {
            returnF(static_cast<uint8_t>(team));
            continue;
        }

        if (width == 0 || height == 0)
            continue;
        // A 16 x 8 probe at the F's foot; it rests with its top 32 pixels above a solid row.
        const int px = pixelToInt(f.dropX + 8.0f);
        const int py = pixelToInt(f.dropY + 25.0f);
        const int row = std::clamp(floorDiv(py + 8, MAP_TILE_SIZE), 0, height - 1);
        const int firstColumn = std::clamp(floorDiv(px, MAP_TILE_SIZE), 0, width - 1);
        const int lastColumn = std::clamp(floorDiv(px + 16, MAP_TILE_SIZE), 0, width - 1);
        for (int column = firstColumn; column <= lastColumn; ++column)
        {
            if (isTileSolid(column, row)
                && rectCollision(px, py, 16, 8, column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE))
            {
                f.dropY = static_cast<float>(row * MAP_TILE_SIZE - 32);
            }
        }
    }
}

int Map::getTeamCount() const
{
    return 2;
}

void Map::returnF(uint8_t team)
{
    if (team != TEAM_BLUE && team != TEAM_RED)
        return;
    MoFSpawner& f = fSpawners[team - 1];
    f.atBase = 1;
    f.dropX = POSITION_UNPLACED;
    f.dropY = POSITION_UNPLACED;
}

bool Map::hasTileFlag(int x, int y, uint8_t flag) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return false;
    if (static_cast<std::size_t>(y) >= tiles.size() || static_cast<std::size_t>(x) >= tiles[y].size())
        return false;
    return (tiles[y][x].flags & flag) != 0;
}

bool Map::isTileSolid(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_SOLID);
}

bool Map::isTileDestructible(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_DESTRUCTIBLE);
}

bool Map::isTileDeadly(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_DEADLY);
}

bool Map::isTileClimbable(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_CLIMBABLE);
}

bool Map::isTileTagged(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_TAGGED);
}

bool Map::isTileHidden(int x, int y) const
{
    return hasTileFlag(x, y, TILE_FLAG_HIDDEN);
}

void Map::packRow(int row)
{
    if (row < 0 || static_cast<std::size_t>(row) >= packedRows.size())
        return;
    std::vector<PackedTile>& runs = packedRows[row];
    runs.clear();
    if (static_cast<std::size_t>(row) >= tiles.size() || tiles[row].empty())
        return;

    PackedTile run;
    run.runLength = 1;
    run.tile = tiles[row][0];
    for (std::size_t x = 1; x < tiles[row].size(); ++x)
    {
        if (tiles[row][x] == run.tile)
        {
            ++run.runLength;
        }
        else
        {
            runs.push_back(run);
            run.runLength = 1;
            run.tile = tiles[row][x];
        }
    }
    runs.push_back(run);
}

void Map::packTiles()
{
    for (std::size_t row = 0; row < packedRows.size(); ++row)
        packRow(static_cast<int>(row));
}

bool Map::isObjectAtRect(IntRect rect, bool itemsOnly, bool /*unused*/) const
{
    if (!itemsOnly)
    {
        if (anyBoxIntersects(playerSpawners, rect, spawnPointBox)
            || anyBoxIntersects(playerSpawnersBlue, rect, spawnPointBox)
            || anyBoxIntersects(playerSpawnersRed, rect, spawnPointBox))
        {
            return true;
        }
        if (fBaseBox(fSpawners[TEAM_BLUE - 1]).intersects(rect) || fBaseBox(fSpawners[TEAM_RED - 1]).intersects(rect))
            return true;
    }
    if (anyBoxIntersects(grenadeSpawners, rect, itemSpawnerBox<MoGrenadeSpawner>)
        || anyBoxIntersects(weaponSpawners, rect, weaponSpawnerBox)
        || anyBoxIntersects(plPuSpawners, rect, itemSpawnerBox<MoPlPuSpawner>))
    {
        return true;
    }
    // A pile is in the way by its first tile.
    std::vector<uint64_t> near;
    buildTilePiles.findNear(rect, MAP_BUILD_PILE_SIZE / 2, near);
    return std::any_of(near.begin(), near.end(), [&](uint64_t serial) {
        const BuildTilePiles::Pile* pile = buildTilePiles.find(serial);
        return pile != nullptr && !pile->empty() && buildPileBox(pile->front()).intersects(rect);
    });
}

bool Map::removeObjectAtPosition(int px, int py)
{
    if (eraseFirstContaining(playerSpawners, px, py, spawnPointBox)
        || eraseFirstContaining(playerSpawnersBlue, px, py, spawnPointBox)
        || eraseFirstContaining(playerSpawnersRed, px, py, spawnPointBox)
        || eraseFirstContaining(weaponSpawners, px, py, weaponSpawnerBox)
        || eraseFirstContaining(grenadeSpawners, px, py, itemSpawnerBox<MoGrenadeSpawner>)
        || eraseFirstContaining(plPuSpawners, px, py, itemSpawnerBox<MoPlPuSpawner>))
    {
        return true;
    }
    for (MoFSpawner& base : fSpawners)
    {
        if (pointInsideRect(fBaseBox(base), px, py))
        {
            base.x = POSITION_REMOVED;
            return true;
        }
    }
    return false;
}

IntRect buildPileBox(const MoBuildTile& record)
{
    const int half = MAP_BUILD_PILE_SIZE / 2;
    return IntRect(pixelToInt(record.x) - half, pixelToInt(record.y) - half, MAP_BUILD_PILE_SIZE, MAP_BUILD_PILE_SIZE);
}
