#ifndef MAP_WRITER_H
#define MAP_WRITER_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Map.h"

// Little-endian bytes of a map file, appended piece by piece.
class ZbmBytes
{
public:
    ZbmBytes& u8(uint8_t value);
    ZbmBytes& u16(uint16_t value);
    ZbmBytes& f32(float value);
    // The text and a line feed.
    ZbmBytes& line(const std::string& text);
    ZbmBytes& raw(const void* data, std::size_t count);
    ZbmBytes& append(const std::vector<uint8_t>& more);
    // A whole packed record as it lies in memory.
    template <typename T>
    ZbmBytes& record(const T& value)
    {
        return raw(&value, sizeof(T));
    }

    std::vector<uint8_t> bytes;
};

// Builds a map file (.zbm): header, tiles and map objects. Everything is public so tests can
// also write old versions and malformed files.
class MapWriter
{
public:
    MapWriter(uint16_t width, uint16_t height);

    // Header. Versions 2 to 4 write the top colour only; all others write tagged entries.
    uint16_t version = MAP_VERSION;
    std::string name = "Untitled";
    std::string tilesetFilename;
    std::string thirdLine;  // versions above 2
    uint8_t colorTop[4] = {32, 48, 64, 255};
    uint8_t colorBottom[4] = {140, 170, 200, 255};
    std::string groundSpritesBack;  // empty: "None"
    std::string groundSpritesMid;
    std::string scriptFilename;
    float gravity = 1.0f;
    float friction = 1.0f;
    bool packed = true;
    // When set, written in place of the tagged entries above, terminating tag included.
    std::optional<std::vector<uint8_t>> headerEntries;

    uint8_t tileRecordSize = MAP_TILE_RECORD_SIZE;
    uint16_t width;
    uint16_t height;
    std::vector<std::vector<Tile>> tiles;  // [row][column]
    // When set, written after the tile record size in place of the tiles.
    std::optional<std::vector<uint8_t>> tileSection;

    // Records in file order, each whole.
    ZbmBytes objects;
    bool endObjects = true;  // the terminating type byte 0

    Tile& tileAt(int x, int y) { return tiles[y][x]; }

    // Rows of characters: a legend character gives its tile; '.' and ' ' an empty tile; an object
    // marker (placeMarker) an empty tile with the object. False with error on anything else or
    // when the rows do not fit the map.
    bool drawTiles(const std::vector<std::string>& rows, const std::map<char, Tile>& legend, std::string& error);

    void addPlayerSpawner(uint8_t type, float x, float y);
    void addWeaponSpawner(uint8_t type, float x, float y, uint16_t respawnSeconds, const std::vector<int>& itemIds);
    void addPlPuSpawner(float x, float y, uint16_t respawnSeconds, const std::vector<int>& itemIds);
    void addFSpawner(uint8_t type, float x, float y);

    // Object markers in tile art: 'P' spawn point, 'B' blue, 'R' red spawn point, 'W' weapon,
    // 'G' grenade, 'U' power-up spawner, 'b' blue, 'r' red F base. The object is placed so it
    // stands on the cell's floor. False when c is no marker.
    bool placeMarker(char c, int column, int row);
    static bool isMarker(char c);

    // Respawn seconds and allowed item ids (empty: every item) of spawners placed by markers.
    uint16_t weaponRespawnSeconds = 15;
    uint16_t grenadeRespawnSeconds = 20;
    uint16_t plPuRespawnSeconds = 30;
    std::vector<int> weaponIds;
    std::vector<int> grenadeIds;
    std::vector<int> plPuIds;

    std::vector<uint8_t> build() const;
    bool writeFile(const std::string& path, std::string& error) const;

    // Builds a writer from a text description (see tools/maps/README.md). False with a message
    // naming the line when the text is malformed.
    static bool fromDescription(const std::string& text, MapWriter& writer, std::string& error);

private:
    void writeHeader(ZbmBytes& out) const;
    void writeTiles(ZbmBytes& out) const;
};

#endif
