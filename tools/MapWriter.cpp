#include "MapWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{

// The all-items bits of the spawner masks.
const uint32_t ALLOW_ALL_BIT = 1u << 31;
// Bit 255 of a weapon or grenade mask is its all-items bit, so item ids stop below it.
const long MAX_SPAWNER_ITEM_ID = 254;

// Kept local so the tool does not pull in the map reader.
bool sameTile(const Tile& a, const Tile& b)
{
    return std::memcmp(&a, &b, sizeof(Tile)) == 0;
}

std::string trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string noneIfEmpty(const std::string& text)
{
    return text.empty() ? "None" : text;
}

bool parseInt(const std::string& text, long minValue, long maxValue, long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= minValue && value <= maxValue;
}

bool parseFloat(const std::string& text, float& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtof(text.c_str(), &end);
    return *end == '\0';
}

std::vector<std::string> splitWords(const std::string& text, char separator = ' ')
{
    std::vector<std::string> words;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, separator))
    {
        word = trim(word);
        if (!word.empty())
            words.push_back(word);
    }
    return words;
}

bool parseColor(const std::string& text, uint8_t color[4])
{
    const std::vector<std::string> words = splitWords(text);
    if (words.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i)
    {
        long value = 0;
        if (!parseInt(words[i], 0, 255, value))
            return false;
        color[i] = static_cast<uint8_t>(value);
    }
    return true;
}

// "all" gives the empty list (every item). Ids run from 1 to maxId: the spawner masks have no
// room for more, and the highest bit of a mask already means every item.
bool parseIds(const std::string& text, long maxId, std::vector<int>& ids)
{
    ids.clear();
    if (text == "all")
        return true;
    for (const std::string& word : splitWords(text))
    {
        long value = 0;
        if (!parseInt(word, 1, maxId, value))
            return false;
        ids.push_back(static_cast<int>(value));
    }
    return !ids.empty();
}

bool parseFlags(const std::string& text, uint8_t& flags)
{
    static const std::map<std::string, uint8_t> names = {
        {"solid", TILE_FLAG_SOLID},
        {"destructible", TILE_FLAG_DESTRUCTIBLE},
        {"deadly", TILE_FLAG_DEADLY},
        {"climbable", TILE_FLAG_CLIMBABLE},
        {"tagged", TILE_FLAG_TAGGED},
        {"hidden", TILE_FLAG_HIDDEN},
    };
    for (const std::string& word : splitWords(text, ','))
    {
        const auto found = names.find(word);
        if (found == names.end())
            return false;
        flags |= found->second;
    }
    return true;
}

bool parseCoords(const std::string& text, uint8_t& x, uint8_t& y)
{
    const std::vector<std::string> parts = splitWords(text, ',');
    long px = 0;
    long py = 0;
    if (parts.size() != 2 || !parseInt(parts[0], 0, 255, px) || !parseInt(parts[1], 0, 255, py))
        return false;
    x = static_cast<uint8_t>(px);
    y = static_cast<uint8_t>(py);
    return true;
}

// "tile <char> <column> <row> [flags] [health=N] [tag=N] [layer1=X,Y] [layer2=X,Y]"
bool parseTileLine(const std::vector<std::string>& words, char& key, Tile& tile)
{
    long column = 0;
    long row = 0;
    if (words.size() < 4 || words[1].size() != 1 || !parseInt(words[2], 0, 255, column)
        || !parseInt(words[3], 0, 255, row))
    {
        return false;
    }
    key = words[1][0];
    tile = Tile();
    tile.tilesetX[0] = static_cast<uint8_t>(column);
    tile.tilesetY[0] = static_cast<uint8_t>(row);
    for (std::size_t i = 4; i < words.size(); ++i)
    {
        const std::string& word = words[i];
        const std::size_t equals = word.find('=');
        const std::string option = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        long number = 0;
        if (equals == std::string::npos)
        {
            if (!parseFlags(word, tile.flags))
                return false;
        }
        else if (option == "health" && parseInt(value, 0, 255, number))
        {
            tile.health = static_cast<uint8_t>(number);
        }
        else if (option == "tag" && parseInt(value, 0, 65535, number))
        {
            tile.tag = static_cast<uint16_t>(number);
        }
        else if (option == "layer1" && parseCoords(value, tile.tilesetX[1], tile.tilesetY[1]))
        {
        }
        else if (option == "layer2" && parseCoords(value, tile.tilesetX[2], tile.tilesetY[2]))
        {
        }
        else
        {
            return false;
        }
    }
    return true;
}

}  // namespace

ZbmBytes& ZbmBytes::u8(uint8_t value)
{
    bytes.push_back(value);
    return *this;
}

ZbmBytes& ZbmBytes::u16(uint16_t value)
{
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    return *this;
}

ZbmBytes& ZbmBytes::f32(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(bits >> shift));
    return *this;
}

ZbmBytes& ZbmBytes::line(const std::string& text)
{
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back('\n');
    return *this;
}

ZbmBytes& ZbmBytes::raw(const void* data, std::size_t count)
{
    const uint8_t* begin = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), begin, begin + count);
    return *this;
}

ZbmBytes& ZbmBytes::append(const std::vector<uint8_t>& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
}

MapWriter::MapWriter(uint16_t width, uint16_t height)
    : width(width), height(height), tiles(height, std::vector<Tile>(width))
{
}

bool MapWriter::drawTiles(const std::vector<std::string>& rows, const std::map<char, Tile>& legend, std::string& error)
{
    if (rows.size() != height)
    {
        error = "the art has " + std::to_string(rows.size()) + " rows, the map " + std::to_string(height);
        return false;
    }
    for (int y = 0; y < height; ++y)
    {
        if (rows[y].size() != width)
        {
            error = "art row " + std::to_string(y) + " has " + std::to_string(rows[y].size()) + " columns, the map "
                + std::to_string(width);
            return false;
        }
        for (int x = 0; x < width; ++x)
        {
            const char c = rows[y][x];
            const auto found = legend.find(c);
            if (found != legend.end())
                tiles[y][x] = found->second;
            else if (c != '.' && c != ' ' && !placeMarker(c, x, y))
            {
                error = std::string("unknown tile character '") + c + "' in art row " + std::to_string(y);
                return false;
            }
        }
    }
    return true;
}

void MapWriter::addPlayerSpawner(uint8_t type, float x, float y)
{
    MoPlayerSpawner record;
    record.type = type;
    record.x = x;
    record.y = y;
    objects.record(record);
}

void MapWriter::addWeaponSpawner(uint8_t type, float x, float y, uint16_t respawnSeconds, const std::vector<int>& itemIds)
{
    MoWeaponSpawner record;
    record.type = type;
    record.x = x;
    record.y = y;
    record.respawnSeconds = respawnSeconds;
    if (itemIds.empty())
        record.allowMask[7] = ALLOW_ALL_BIT;
    for (int id : itemIds)
        record.allowMask[(id / 32) & 7] |= 1u << (id % 32);
    objects.record(record);
}

void MapWriter::addPlPuSpawner(float x, float y, uint16_t respawnSeconds, const std::vector<int>& itemIds)
{
    MoPlPuSpawner record;
    record.x = x;
    record.y = y;
    record.respawnSeconds = respawnSeconds;
    record.allowMask = itemIds.empty() ? ALLOW_ALL_BIT : 0;
    for (int id : itemIds)
        record.allowMask |= 1u << (id % 32);
    objects.record(record);
}

void MapWriter::addFSpawner(uint8_t type, float x, float y)
{
    MoFSpawner record;
    record.type = type;
    record.x = x;
    record.y = y;
    objects.record(record);
}

bool MapWriter::isMarker(char c)
{
    return std::strchr("PBRWGUbr", c) != nullptr && c != '\0';
}

bool MapWriter::placeMarker(char c, int column, int row)
{
    // Pixels of the cell's left edge and of the floor below it.
    const float left = static_cast<float>(column * MAP_TILE_SIZE);
    const float top = static_cast<float>(row * MAP_TILE_SIZE);
    const float floor = top + MAP_TILE_SIZE;
    switch (c)
    {
    case 'P':
    case 'B':
    case 'R':
    {
        // An 18 x 29 spawn box, centred on the cell, its foot one pixel above the floor.
        const uint8_t type = c == 'P' ? MAP_OBJECT_PLAYER_SPAWNER
            : c == 'B'                ? MAP_OBJECT_PLAYER_SPAWNER_BLUE
                                      : MAP_OBJECT_PLAYER_SPAWNER_RED;
        addPlayerSpawner(type, left - 1.0f, floor - 30.0f);
        return true;
    }
    case 'W':
        addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, left - 5.0f, top, weaponRespawnSeconds, weaponIds);
        return true;
    case 'G':
        addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, left, top, grenadeRespawnSeconds, grenadeIds);
        return true;
    case 'U':
        addPlPuSpawner(left, top, plPuRespawnSeconds, plPuIds);
        return true;
    case 'b':
        addFSpawner(MAP_OBJECT_F_SPAWNER_BLUE, left - 8.0f, top);
        return true;
    case 'r':
        addFSpawner(MAP_OBJECT_F_SPAWNER_RED, left - 8.0f, top);
        return true;
    default:
        return false;
    }
}

void MapWriter::writeHeader(ZbmBytes& out) const
{
    out.u16(version);
    if (version >= 2 && version <= 4)
    {
        out.raw(colorTop, 4);
    }
    else if (headerEntries)
    {
        out.append(*headerEntries);
    }
    else
    {
        out.u8(MAP_HEADER_COLOR_TOP).raw(colorTop, 4);
        out.u8(MAP_HEADER_COLOR_BOTTOM).raw(colorBottom, 4);
        out.u8(MAP_HEADER_GROUND_SPRITES_BACK).line(noneIfEmpty(groundSpritesBack));
        out.u8(MAP_HEADER_GROUND_SPRITES_MID).line(noneIfEmpty(groundSpritesMid));
        out.u8(MAP_HEADER_GRAVITY).f32(gravity);
        out.u8(MAP_HEADER_FRICTION).f32(friction);
        if (packed)
            out.u8(MAP_HEADER_PACKED_TILES);
        out.u8(MAP_HEADER_SCRIPT).line(noneIfEmpty(scriptFilename));
        out.u8(MAP_HEADER_NONE);
    }
    out.u16(width).u16(height);
    out.line(name).line(tilesetFilename);
    if (version > 2)
        out.line(thirdLine);
}

void MapWriter::writeTiles(ZbmBytes& out) const
{
    out.u8(tileRecordSize);
    if (tileSection)
    {
        out.append(*tileSection);
        return;
    }
    const std::size_t tileBytes = std::min<std::size_t>(tileRecordSize, sizeof(Tile));
    const std::vector<uint8_t> padding(tileRecordSize - tileBytes, 0);
    auto writeTile = [&](const Tile& tile) { out.raw(&tile, tileBytes).append(padding); };

    // Packing is meaningful only where the reader takes tagged headers.
    if (packed && !(version >= 2 && version <= 4))
    {
        for (const std::vector<Tile>& row : tiles)
        {
            std::size_t x = 0;
            while (x < row.size())
            {
                std::size_t run = 1;
                while (x + run < row.size() && run < 0xFFFF && sameTile(row[x + run], row[x]))
                    ++run;
                out.u16(static_cast<uint16_t>(run));
                writeTile(row[x]);
                x += run;
            }
            out.u16(0);
            writeTile(Tile());
        }
        return;
    }
    for (int x = 0; x < width; ++x)
    {
        for (int y = 0; y < height; ++y)
            writeTile(tiles[y][x]);
    }
}

std::vector<uint8_t> MapWriter::build() const
{
    ZbmBytes out;
    writeHeader(out);
    writeTiles(out);
    out.append(objects.bytes);
    if (endObjects)
        out.u8(MAP_OBJECT_NONE);
    return out.bytes;
}

bool MapWriter::writeFile(const std::string& path, std::string& error) const
{
    const std::vector<uint8_t> bytes = build();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
    {
        error = "cannot open " + path + " for writing";
        return false;
    }
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool MapWriter::fromDescription(const std::string& text, MapWriter& writer, std::string& error)
{
    MapWriter result(0, 0);
    std::map<char, Tile> legend;
    std::vector<std::string> art;
    bool inArt = false;
    bool artDone = false;

    std::istringstream in(text);
    std::string rawLine;
    int lineNumber = 0;
    auto fail = [&](const std::string& message) {
        error = "line " + std::to_string(lineNumber) + ": " + message;
        return false;
    };
    while (std::getline(in, rawLine))
    {
        ++lineNumber;
        if (!rawLine.empty() && rawLine.back() == '\r')
            rawLine.pop_back();
        if (inArt)
        {
            if (trim(rawLine) == "end")
            {
                inArt = false;
                artDone = true;
            }
            else
            {
                art.push_back(rawLine);
            }
            continue;
        }
        const std::string line = trim(rawLine);
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "map")
        {
            if (artDone)
                return fail("a second map block");
            inArt = true;
            continue;
        }
        if (line.compare(0, 5, "tile ") == 0)
        {
            char key = 0;
            Tile tile;
            if (!parseTileLine(splitWords(line), key, tile))
                return fail("expected: tile <char> <column> <row> [flags] [health=N] [tag=N] [layer1=X,Y] [layer2=X,Y]");
            if (key == '.' || key == ' ' || isMarker(key))
                return fail(std::string("'") + key + "' is reserved");
            legend[key] = tile;
            continue;
        }

        const std::size_t equals = line.find('=');
        if (equals == std::string::npos)
            return fail("expected key = value, tile, or map");
        const std::string key = trim(line.substr(0, equals));
        const std::string value = trim(line.substr(equals + 1));
        long number = 0;
        bool ok = true;
        if (key == "name")
            result.name = value;
        else if (key == "tileset")
            result.tilesetFilename = value;
        else if (key == "back")
            result.groundSpritesBack = value == "None" ? std::string() : value;
        else if (key == "mid")
            result.groundSpritesMid = value == "None" ? std::string() : value;
        else if (key == "script")
            result.scriptFilename = value == "None" ? std::string() : value;
        else if (key == "gravity")
            ok = parseFloat(value, result.gravity);
        else if (key == "friction")
            ok = parseFloat(value, result.friction);
        else if (key == "colortop")
            ok = parseColor(value, result.colorTop);
        else if (key == "colorbottom")
            ok = parseColor(value, result.colorBottom);
        else if (key == "packed")
        {
            ok = value == "yes" || value == "no";
            result.packed = value == "yes";
        }
        else if (key == "weapons")
            ok = parseIds(value, MAX_SPAWNER_ITEM_ID, result.weaponIds);
        else if (key == "grenades")
            ok = parseIds(value, MAX_SPAWNER_ITEM_ID, result.grenadeIds);
        else if (key == "powerups")
            ok = parseIds(value, NUMBER_OF_PLPU_TYPES, result.plPuIds);
        else if (key == "weaponrespawn" && parseInt(value, 0, 65535, number))
            result.weaponRespawnSeconds = static_cast<uint16_t>(number);
        else if (key == "grenaderespawn" && parseInt(value, 0, 65535, number))
            result.grenadeRespawnSeconds = static_cast<uint16_t>(number);
        else if (key == "poweruprespawn" && parseInt(value, 0, 65535, number))
            result.plPuRespawnSeconds = static_cast<uint16_t>(number);
        else
            return fail("unknown key or bad value: " + key);
        if (!ok)
            return fail("bad value for " + key);
    }
    if (inArt)
        return fail("map block without end");
    if (art.empty())
        return fail("no map block");
    if (art.size() > static_cast<std::size_t>(MAP_MAX_DIMENSIONS) || art[0].empty()
        || art[0].size() > static_cast<std::size_t>(MAP_MAX_DIMENSIONS))
    {
        return fail("map size out of range");
    }

    result.width = static_cast<uint16_t>(art[0].size());
    result.height = static_cast<uint16_t>(art.size());
    result.tiles.assign(result.height, std::vector<Tile>(result.width));
    std::string artError;
    if (!result.drawTiles(art, legend, artError))
        return fail(artError);
    writer = result;
    return true;
}
