// Map files: the header-only and the whole read, packing, the map message and the round's deep
// copy. Invariants: a refused file leaves an empty map; a read map's grid has its dimensions and
// its runs rebuild every row; the map message reads back as the map; the copy sends the same
// message as the original.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "Directory.h"
#include "FuzzSupport.h"
#include "GrenadeTypeManager.h"
#include "Packets.h"
#include "ServerMap.h"
#include "TimerC.h"
#include "WeaponManager.h"

namespace
{

const char* const FUZZ_MAP_FILE = "fuzz.zbm";
// Capacity of the map message's texts, terminator included.
const int FUZZ_TEXT_CAPACITY = 256;

bool sameHeader(const Map& a, const Map& b)
{
    return a.width == b.width && a.height == b.height && a.name == b.name && a.tilesetFilename == b.tilesetFilename
        && a.scriptFilename == b.scriptFilename && a.groundSpritesBack == b.groundSpritesBack
        && a.groundSpritesMid == b.groundSpritesMid;
}

bool isEmpty(const Map& map)
{
    return !map.isLoaded() && map.width == 0 && map.height == 0 && map.tiles.empty() && map.packedRows.empty()
        && map.playerSpawners.empty() && map.weaponSpawners.empty() && map.grenadeSpawners.empty()
        && map.plPuSpawners.empty();
}

// The run, not empty, continues the row from x with its tile: x moves past it.
bool runContinuesRow(const std::vector<Tile>& row, std::size_t& x, const PackedTile& run)
{
    if (run.runLength == 0 || run.runLength > row.size() - x)
        return false;
    const std::size_t end = x + run.runLength;
    const bool same =
        std::all_of(row.begin() + x, row.begin() + end, [&run](const Tile& tile) { return tile == run.tile; });
    x = end;
    return same;
}

// Every row has the map's width and its runs, none empty, rebuild it tile by tile.
bool gridMatchesRuns(const Map& map)
{
    if (map.tiles.size() != map.height || map.packedRows.size() != map.height)
        return false;
    for (std::size_t y = 0; y < map.tiles.size(); ++y)
    {
        const std::vector<Tile>& row = map.tiles[y];
        if (row.size() != map.width)
            return false;
        std::size_t x = 0;
        for (const PackedTile& run : map.packedRows[y])
        {
            if (!runContinuesRow(row, x, run))
                return false;
        }
        if (x != row.size())
            return false;
    }
    return true;
}

std::vector<uint8_t> mapMessage(ServerMap& map)
{
    RakNet::BitStream bs;
    map.writeToBitStream(bs);
    return std::vector<uint8_t>(bs.GetData(), bs.GetData() + bs.GetNumberOfBytesUsed());
}

// A text as the message carries it: up to its first NUL, at most capacity - 1 bytes.
std::string wireText(const std::string& text, std::size_t capacity)
{
    return text.substr(0, std::min(text.find('\0'), capacity - 1));
}

bool readsText(RakNet::BitStream& bs, const std::string& expected)
{
    std::string text;
    return readString(bs, text, FUZZ_TEXT_CAPACITY) && text == wireText(expected, FUZZ_TEXT_CAPACITY);
}

bool readsTag(RakNet::BitStream& bs, uint8_t expected)
{
    uint8_t tag = 0;
    return bs.Read(tag) && tag == expected;
}

bool readsBytes(RakNet::BitStream& bs, const void* expected, std::size_t count)
{
    std::vector<char> bytes(count);
    return bs.Read(bytes.data(), static_cast<unsigned int>(count)) && std::memcmp(bytes.data(), expected, count) == 0;
}

template <typename T>
bool readsRecord(RakNet::BitStream& bs, const T& expected)
{
    T record;
    return bs.Read(record) && std::memcmp(&record, &expected, sizeof(T)) == 0;
}

template <typename T>
bool readsList(RakNet::BitStream& bs, const std::vector<T>& expected)
{
    uint32_t count = 0;
    if (!bs.Read(count) || count != expected.size())
        return false;
    return std::all_of(expected.begin(), expected.end(), [&](const T& record) { return readsRecord(bs, record); });
}

// Each row's runs, ended by an empty run, rebuild the map's row.
bool readsRows(RakNet::BitStream& bs, const Map& map)
{
    for (const std::vector<Tile>& row : map.tiles)
    {
        std::size_t x = 0;
        for (;;)
        {
            PackedTile run;
            if (!bs.Read(run))
                return false;
            if (run.runLength == 0)
                break;
            if (!runContinuesRow(row, x, run))
                return false;
        }
        if (x != row.size())
            return false;
    }
    return true;
}

// Reads the map message back as a client does and compares every field with the map.
bool messageShowsMap(const std::vector<uint8_t>& message, const ServerMap& map)
{
    RakNet::BitStream bs(const_cast<unsigned char*>(message.data()), static_cast<unsigned int>(message.size()), false);
    decltype(g_timer.elapsedTime) time = 0;
    uint16_t width = 0, height = 0;
    uint8_t recordSize = 0;
    const bool header = readsTag(bs, ID_MAP_DATA) && bs.Read(time) && time == g_timer.elapsedTime
        && readsTag(bs, MAP_HEADER_COLOR_TOP) && readsBytes(bs, map.colorTop, sizeof(map.colorTop))
        && readsTag(bs, MAP_HEADER_COLOR_BOTTOM) && readsBytes(bs, map.colorBottom, sizeof(map.colorBottom))
        && readsTag(bs, MAP_HEADER_GROUND_SPRITES_BACK) && readsText(bs, map.groundSpritesBack)
        && readsTag(bs, MAP_HEADER_GROUND_SPRITES_MID) && readsText(bs, map.groundSpritesMid)
        && readsTag(bs, MAP_HEADER_GRAVITY) && readsBytes(bs, &map.gravity, sizeof(map.gravity))
        && readsTag(bs, MAP_HEADER_FRICTION) && readsBytes(bs, &map.friction, sizeof(map.friction))
        && readsTag(bs, MAP_HEADER_NONE) && bs.Read(width) && width == map.width && bs.Read(height)
        && height == map.height && readsText(bs, map.name) && readsText(bs, map.tilesetFilename)
        && bs.Read(recordSize) && recordSize == MAP_TILE_RECORD_SIZE;
    if (!header || !readsRows(bs, map) || !readsList(bs, map.weaponSpawners) || !readsList(bs, map.grenadeSpawners)
        || !readsList(bs, map.plPuSpawners))
    {
        return false;
    }

    std::vector<const std::vector<MoBuildTile>*> piles;
    for (const std::vector<MoBuildTile>& pile : map.buildTilePiles)
    {
        if (!pile.empty())
            piles.push_back(&pile);
    }
    uint32_t pileCount = 0;
    if (!bs.Read(pileCount) || pileCount != piles.size())
        return false;
    for (const std::vector<MoBuildTile>* pile : piles)
    {
        uint16_t size = 0;
        if (!bs.Read(size) || size != std::min<std::size_t>(pile->size(), UINT16_MAX) || !readsRecord(bs, pile->back()))
            return false;
    }

    for (const MoFSpawner& f : map.fSpawners)
    {
        uint8_t placed = 0;
        if (!bs.Read(placed) || placed != (f.x > -9000.0f ? 1 : 0) || (placed != 0 && !readsRecord(bs, f)))
            return false;
    }
    // Nothing follows but the padding of the last byte.
    return bs.GetNumberOfUnreadBits() < 8;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_currentDirectory = makeFuzzFolder("UserData/Maps");
    silenceStandardOutput();
    g_weaponManager.init();
    g_grenadeTypeManager.init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    writeFuzzFile(g_currentDirectory + "UserData/Maps/" + FUZZ_MAP_FILE, data, size);

    Map header;
    const bool headerRead = header.load(FUZZ_MAP_FILE, true);
    ServerMap map(FUZZ_MAP_FILE);
    if (!map.isLoaded())
    {
        fuzzCheck(isEmpty(map), "a refused map file leaves an empty map");
        return 0;
    }
    fuzzCheck(headerRead && sameHeader(header, map), "the header-only read agrees with the whole read");
    fuzzCheck(gridMatchesRuns(map), "the grid has the map's size and its runs rebuild every row");

    const std::vector<uint8_t> message = mapMessage(map);
    fuzzCheck(messageShowsMap(message, map), "the map message reads back as the map");
    ServerMap copy(map);
    fuzzCheck(mapMessage(copy) == message, "the copy sends the same map message as the original");
    return 0;
}
