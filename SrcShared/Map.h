#ifndef MAP_H
#define MAP_H

#include <cstdint>
#include <string>
#include <vector>

#include "BuildTilePiles.h"
#include "Geometry.h"
#include "SharedVariables.h"

// Tile flags (bits of Tile::flags; bits 6 and 7 unused).
constexpr uint8_t TILE_FLAG_SOLID = 0x01;
constexpr uint8_t TILE_FLAG_DESTRUCTIBLE = 0x02;
constexpr uint8_t TILE_FLAG_DEADLY = 0x04;
constexpr uint8_t TILE_FLAG_CLIMBABLE = 0x08;
constexpr uint8_t TILE_FLAG_TAGGED = 0x10;
constexpr uint8_t TILE_FLAG_HIDDEN = 0x20;

// Map-object types: the first byte of every map-object record.
constexpr uint8_t MAP_OBJECT_NONE = 0;
constexpr uint8_t MAP_OBJECT_PLAYER_SPAWNER = 1;
constexpr uint8_t MAP_OBJECT_WEAPON_SPAWNER = 2;
constexpr uint8_t MAP_OBJECT_GRENADE_SPAWNER = 3;
constexpr uint8_t MAP_OBJECT_PLAYER_SPAWNER_BLUE = 4;
constexpr uint8_t MAP_OBJECT_PLAYER_SPAWNER_RED = 5;
constexpr uint8_t MAP_OBJECT_BUILD_TILE = 6;
constexpr uint8_t MAP_OBJECT_PLPU_SPAWNER = 7;
constexpr uint8_t MAP_OBJECT_F_SPAWNER = 8;
constexpr uint8_t MAP_OBJECT_F_SPAWNER_BLUE = 9;
constexpr uint8_t MAP_OBJECT_F_SPAWNER_RED = 10;

// Tags of the map file's header entries (and of the map message's header).
constexpr uint8_t MAP_HEADER_NONE = 0;
constexpr uint8_t MAP_HEADER_COLOR_TOP = 1;
constexpr uint8_t MAP_HEADER_COLOR_BOTTOM = 2;
constexpr uint8_t MAP_HEADER_GROUND_SPRITES_BACK = 3;
constexpr uint8_t MAP_HEADER_GROUND_SPRITES_MID = 4;
constexpr uint8_t MAP_HEADER_GRAVITY = 5;
constexpr uint8_t MAP_HEADER_FRICTION = 6;
constexpr uint8_t MAP_HEADER_PACKED_TILES = 7;
constexpr uint8_t MAP_HEADER_SCRIPT = 8;

// Bytes of a whole Tile; a map file may store fewer per tile, never more.
constexpr int32_t MAP_TILE_RECORD_SIZE = 11;

// Positions of map objects are pixels. Every record below is packed: its memory layout is its
// layout in map files and, whole and byte-reversed, in messages.
#pragma pack(push, 1)

struct Tile
{
    uint8_t tilesetX[3] = {};  // tileset column on layers 0, 1, 2
    uint8_t tilesetY[3] = {};  // tileset row on layers 0, 1, 2
    uint8_t flags = 0;         // TILE_FLAG_*
    uint8_t health = 0;
    uint16_t tag = 0;          // tagged-tile group
    uint8_t damage = 0;        // damage taken so far
};

struct PackedTile
{
    uint16_t runLength = 0;  // identical tiles in a row
    Tile tile;
};

// Spawn point; also the record of the blue and red spawn points (types 4 and 5).
struct MoPlayerSpawner
{
    uint8_t type = MAP_OBJECT_PLAYER_SPAWNER;
    uint16_t payloadLength = 8;  // bytes after this field
    float x = 0.0f;
    float y = 0.0f;
};
typedef MoPlayerSpawner MoPlayerSpawnerBlue;
typedef MoPlayerSpawner MoPlayerSpawnerRed;

// Weapon spawner; also the record of grenade spawners (type 3).
struct MoWeaponSpawner
{
    uint8_t type = MAP_OBJECT_WEAPON_SPAWNER;
    uint16_t payloadLength = 44;
    float x = 0.0f;
    float y = 0.0f;
    uint32_t allowMask[8] = {};  // which items the spawner may offer
    uint16_t respawnSeconds = 0;
    uint16_t currentItem = 0;    // 0: empty
};
typedef MoWeaponSpawner MoGrenadeSpawner;

struct MoPlPuSpawner
{
    uint8_t type = MAP_OBJECT_PLPU_SPAWNER;
    uint16_t payloadLength = 16;
    float x = 0.0f;
    float y = 0.0f;
    uint32_t allowMask = 0;
    uint16_t respawnSeconds = 0;
    uint16_t currentItem = 0;
};

// An F base: x, y the base; dropX, dropY where a dropped F lies (not placed: not lying anywhere).
struct MoFSpawner
{
    uint8_t type = MAP_OBJECT_F_SPAWNER;
    uint16_t payloadLength = 18;
    float x = POSITION_UNPLACED;
    float y = POSITION_UNPLACED;
    uint8_t atBase = 1;
    uint8_t fType = 0;
    float dropX = POSITION_UNPLACED;
    float dropY = POSITION_UNPLACED;
};

// A loose build tile; x, y its centre.
struct MoBuildTile
{
    uint8_t type = MAP_OBJECT_BUILD_TILE;
    uint16_t payloadLength = 14;
    float x = 0.0f;
    float y = 0.0f;
    uint8_t tilesetX = 0;
    uint8_t tilesetY = 0;
    uint8_t health = 0;
    uint8_t flags = 0;
    uint16_t tag = 0;
};

#pragma pack(pop)

static_assert(sizeof(Tile) == 11, "Tile is 11 bytes");
static_assert(sizeof(PackedTile) == 13, "PackedTile is 13 bytes");
static_assert(sizeof(MoPlayerSpawner) == 11, "MoPlayerSpawner is 11 bytes");
static_assert(sizeof(MoWeaponSpawner) == 47, "MoWeaponSpawner is 47 bytes");
static_assert(sizeof(MoPlPuSpawner) == 19, "MoPlPuSpawner is 19 bytes");
static_assert(sizeof(MoFSpawner) == 21, "MoFSpawner is 21 bytes");
static_assert(sizeof(MoBuildTile) == 17, "MoBuildTile is 17 bytes");

// A build pile covers a square of this side, centred on its record's position (whole pixels).
constexpr int MAP_BUILD_PILE_SIZE = 12;
IntRect buildPileBox(const MoBuildTile& record);

// All 11 bytes equal.
bool operator==(const Tile& a, const Tile& b);
bool operator!=(const Tile& a, const Tile& b);

// The solid tile a map collision test found.
struct MapCollisionInfo
{
    int32_t tileX = 0;  // column
    int32_t tileY = 0;  // row
};

// One playing field. A value: copies are deep.
class Map
{
public:
    Map();
    Map(const Map& other) = default;
    Map& operator=(const Map& other) = default;
    virtual ~Map();

    // Reads "UserData/Maps/" + fileName below the working directory. False when the file cannot
    // be opened or is malformed (then the map is left empty and must not be played).
    virtual bool load(const std::string& fileName, bool headerOnly);
    // Lets the dropped F of teams 1 to getTeamCount() (two at most) fall and land; dt in seconds.
    // An F that falls out of the map goes to returnF.
    virtual void update(float dt);
    // The number of teams whose F update steps, asked again after each return; a map on its own
    // steps both.
    virtual int getTeamCount() const;
    // Puts the team's F back on its base.
    virtual void returnF(uint8_t team);

    // Flag queries; false outside the map.
    bool isTileSolid(int x, int y) const;
    bool isTileDestructible(int x, int y) const;
    bool isTileDeadly(int x, int y) const;
    bool isTileClimbable(int x, int y) const;
    bool isTileTagged(int x, int y) const;
    bool isTileHidden(int x, int y) const;

    // Rebuilds the run-length form of one row / of every row from tiles.
    void packRow(int row);
    void packTiles();

    // Whether rect overlaps the box of a map object (itemsOnly: item spawners and piles only).
    bool isObjectAtRect(IntRect rect, bool itemsOnly, bool unused) const;
    // Map editing: removes the first object whose box holds the point.
    bool removeObjectAtPosition(int px, int py);

    // True after a successful load.
    bool isLoaded() const { return loaded; }

    uint16_t getWidth() const { return width; }
    uint16_t getHeight() const { return height; }
    int getWidthInPixels() const { return width * MAP_TILE_SIZE; }
    int getHeightInPixels() const { return height * MAP_TILE_SIZE; }
    const std::string& getName() const { return name; }
    const std::string& getTilesetFilename() const { return tilesetFilename; }
    const std::string& getFileName() const { return fileName; }
    const std::string& getScriptFilename() const { return scriptFilename; }

    uint16_t width;
    uint16_t height;
    std::string name;
    std::string tilesetFilename;
    std::string fileName;        // below "UserData/Maps/"
    std::string scriptFilename;  // below "UserData/Maps/"; empty: no script
    float gravity;               // factors on the round's gravity and friction
    float friction;
    uint8_t colorTop[4];
    uint8_t colorBottom[4];
    std::string groundSpritesBack;  // empty: none
    std::string groundSpritesMid;   // empty: none
    std::vector<std::vector<Tile>> tiles;              // [row][column]
    std::vector<std::vector<PackedTile>> packedRows;   // run-length form of each row
    std::vector<MoPlayerSpawner> playerSpawners;
    std::vector<MoPlayerSpawnerRed> playerSpawnersRed;
    std::vector<MoPlayerSpawnerBlue> playerSpawnersBlue;
    MoFSpawner fSpawners[2];  // index team - 1: TEAM_BLUE, TEAM_RED
    std::vector<MoWeaponSpawner> weaponSpawners;
    std::vector<MoGrenadeSpawner> grenadeSpawners;
    std::vector<MoPlPuSpawner> plPuSpawners;
    BuildTilePiles buildTilePiles;
    bool tilesPacked;  // the file stored its tiles as runs
    bool loaded;

private:
    bool hasTileFlag(int x, int y, uint8_t flag) const;
};

#endif
