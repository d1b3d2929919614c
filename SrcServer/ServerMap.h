#ifndef SERVER_MAP_H
#define SERVER_MAP_H

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Geometry.h"
#include "Map.h"
#include "RakNetTypes.h"
#include "TimerC.h"

class Projectile;
class ServerPlayer;

namespace RakNet
{
class BitStream;
}

// Milliseconds a broadcast cell stays in the history, and a dropped F on the ground.
constexpr uint64_t SERVER_MAP_HISTORY_AGE = 120000;
constexpr uint64_t SERVER_MAP_F_RETURN_TIME = 60000;
// A spawn point is free when no spawned player's centre is this close (pixels).
constexpr float SERVER_MAP_SPAWN_CLEARANCE = 48.0f;

// A cell as it was broadcast; time in milliseconds of g_timer.
struct SentTile
{
    uint64_t time = 0;
    uint16_t x = 0;
    uint16_t y = 0;
};

// A player carried by a tile that a script moved: the tile's move in pixels.
struct MovedPlayer
{
    RakNet::RakNetGUID guid;
    float dx = 0.0f;
    float dy = 0.0f;
};

struct TileMove
{
    uint16_t fromX = 0;
    uint16_t fromY = 0;
    uint16_t toX = 0;
    uint16_t toY = 0;
};

// A member cell of a tag group, by position: a copy of the map never points into another map.
struct TileWithCoord
{
    uint16_t x = 0;
    uint16_t y = 0;
};

// The cells sharing one tag, which a script treats as one object.
struct TaggedTiles
{
    uint16_t tag = 0;
    bool active = true;
    TimerC sleepTimer;         // runs while the group sleeps
    float sleepSeconds = 0.0f;
    std::vector<TileWithCoord> members;  // in the order they joined
};

// ServerMapScript.cpp: script state helpers: whether the global name is a function; clearing it when it is.
bool luaFuncExists(const std::string& name);
void removeLuaFunc(const std::string& name);

// The server's live map: the shared model plus what changes while a round is played. The map
// store holds one per file and never plays on it; the round plays on its own copy.
class ServerMap : public Map
{
public:
    // ServerMap.cpp: load, copy, the step, the cells.
    // Loads "UserData/Maps/" + fileName; isLoaded() tells whether it can be played.
    explicit ServerMap(const std::string& fileName);
    // Copies the map, spawners and script text; queues, history, tag groups and the spawn
    // rotation start empty.
    ServerMap(const ServerMap& other);
    ServerMap& operator=(const ServerMap& other) = delete;
    // Scripts that named this map as "zubMap" see no map afterwards.
    ~ServerMap() override;

    using Map::load;
    // Loads the file and prepares the spawners. False when the file was refused.
    bool load(const std::string& fileName);

    // One simulation step: falling F, spawner refills, F return, script, tile broadcast.
    void update(float dt) override;
    // Prepares the round's copy: history, tag groups, every spawner filled, the script.
    void onRoundBegin();
    // Checks and marks the map's resource files; false when one is missing.
    bool onAddToMapList();

    // Cells. Changes queue the row for packing and the cell for the next broadcast.
    void addRowToPack(int32_t row);
    void packRows();
    void setFlag(int32_t x, int32_t y, uint8_t bit, bool on);
    void setFlagSolid(int32_t x, int32_t y, bool on);
    void setFlagDestructible(int32_t x, int32_t y, bool on);
    void setFlagDeadly(int32_t x, int32_t y, bool on);
    void setFlagClimbable(int32_t x, int32_t y, bool on);
    void setFlagHidden(int32_t x, int32_t y, bool on);
    void setTilesetCoords(int32_t x, int32_t y, int32_t layer, uint8_t tx, uint8_t ty);
    // (0, 0) outside the map or for a layer other than 0 to 2.
    Vec2i getTilesetCoordsAt(uint16_t x, uint16_t y, int32_t layer) const;
    // 0 outside the map.
    uint16_t getTag(int32_t x, int32_t y) const;
    const std::string& getScriptString() const { return scriptString; }

    // ServerMapSync.cpp: tile updates, the history, the map data.
    // Cells outside the map are not queued.
    void addTileToSend(uint16_t x, uint16_t y);
    // ID_TILE_UPDATES of the queued changes to every player; nothing when no cell changed.
    void sendTiles();
    // ID_TILE_HISTORY to one player: every cell broadcast at or after since.
    void sendSentTilesHistory(ServerPlayer* player, uint64_t since);
    // ID_MAP_DATA: the whole map, stale rows packed first.
    void writeToBitStream(RakNet::BitStream& out);
    void sendToPlayer(ServerPlayer* player);
    void sendToAllPlayers();
    // Builders of ID_TILE_UPDATES and ID_TILE_HISTORY from the current queues and history.
    void writeTileUpdates(RakNet::BitStream& out) const;
    void writeTileHistory(RakNet::BitStream& out, uint64_t since) const;

    // ServerMapSpawners.cpp: item spawners, player spawn points, the F.
    // ID_WEAPON_SPAWNER, ID_GRENADE_SPAWNER or ID_POWERUP_SPAWNER: spawner index, item offered.
    static void writeSpawnerMessage(RakNet::BitStream& out, unsigned char id, uint32_t index, uint16_t item);
    // ID_F_DROPPED: the F's team, the carrier's GUID and where the F lies.
    static void writeFDroppedMessage(RakNet::BitStream& out, uint8_t team, RakNet::RakNetGUID carrier, Vec2f position);
    // ID_F_RETURNED: the F's team and the GUID of the player who returned it (unassigned: nobody).
    static void writeFReturnedMessage(RakNet::BitStream& out, uint8_t team, RakNet::RakNetGUID player);

    // Item spawners: fill with a random candidate and tell every player.
    void spawnWeapon(int32_t index);
    void spawnGrenade(int32_t index);
    void spawnPlPu(int32_t index);
    void spawnAllWeaponSpawners();
    void spawnAllGrenadeSpawners();
    void spawnAllPlPuSpawners();
    void restartWeaponSpawnerTimer(int32_t index);
    void restartGrenadeSpawnerTimer(int32_t index);
    void restartPlPuSpawnerTimer(int32_t index);
    void restartWeaponSpawnerTimers();
    void restartGrenadeSpawnerTimers();
    void restartPlPuSpawnerTimers();

    // Player spawn points. Next of the team's list in turn; (0, 0) without one.
    Vec2f getNextPlayerSpawnerPos(uint8_t team);
    // The spawn position for a player of team: the team's next spawner, or for TEAM_NONE a
    // random plain spawner, preferring one with no player near it; (0, 0) without one.
    Vec2f getRandomPlayerSpawnPostion(uint8_t team);

    // The two F.
    // Draws different F types for the two teams.
    void setNewFs();
    // A dropped F is taken again.
    void pickupF(uint8_t team);
    // The carrier lets his F fall; outside the map it goes home. Between rounds it only clears the
    // carrier's state.
    void dropF(ServerPlayer* carrier);
    // Puts team's F back on its base; player is the one who returned it, or null.
    void returnF(uint8_t team, ServerPlayer* player);

    // ServerMapScript.cpp: the map script and its tag groups.
    // The map script: binds "zubMap" to this map, forgets the callbacks, loads and runs it.
    void reloadMapScript();
    // Wakes sleeping tag groups and drops empty ones, then broadcasts.
    void updateTaggedTiles();
    // The map the scripts' "zubMap" names; the round may point it elsewhere or at null.
    static ServerMap* getScriptMap();
    static void setScriptMap(ServerMap* map);

    // A player's body touches the tagged cell (x, y): "mapOnTilePlayerCollision" of the script,
    // when the cell's group is active. The script may move, hurt or kill the player and end the round.
    void ttOnPlayerHit(int32_t x, int32_t y, ServerPlayer* player);

    // Tag groups.
    TaggedTiles* getTaggedTiles(uint16_t tag);
    // Appends the cell to its group, created when missing.
    void addTaggedTile(uint16_t tag, uint16_t x, uint16_t y);
    // Removes the cell from the group; an emptied group stays until updateTaggedTiles.
    void removeTaggedTile(uint16_t tag, uint16_t x, uint16_t y);

    // ServerMapDamage.cpp: tile damage.
    // A blow of amount on the cell from origin with force; true when the tile was destroyed. A
    // destructible tile takes a quarter of the blow; a destroyed one becomes a pile ("MovableTiles")
    // and is announced at once. attacker and projectile may be null; the projectile's power pays
    // for the blow.
    bool damageTile(int32_t x, int32_t y, int32_t amount, Vec2f origin, float force, ServerPlayer* attacker,
        bool withSound, Projectile* projectile);
    // The scripts' blow: from (0, 0) with no force, attacker or projectile.
    bool luaDamageTileAt(int32_t x, int32_t y, int32_t amount, bool withSound);
    // The tiles' part of an explosion: every solid cell whose centre lies within the radius takes
    // the full damage inside half the radius, fading to 1 at the radius.
    void handleExplosion(Vec2f position, float damage, float radius, float force, ServerPlayer* owner);
    // ID_TILE_DESTROYED: the cell, its cleared tile, where the blow came from and its force.
    static void writeTileDestroyedMessage(RakNet::BitStream& out, uint16_t x, uint16_t y, const Tile& tile,
        Vec2f origin, float force);
    // ID_BUILD_PILE_DROPPED: a new pile of one tile.
    static void writeBuildPileDroppedMessage(RakNet::BitStream& out, const MoBuildTile& tile);

    std::string scriptString;  // the script's source as last read; empty until loaded
    uint32_t blueSpawnerIndex;
    uint32_t redSpawnerIndex;
    TimerC fReturnTimers[2];  // blue, red: time since the F was dropped
    std::vector<TimerC> weaponSpawnerTimers;
    std::vector<std::vector<uint16_t>> weaponSpawnerCandidates;
    std::vector<TimerC> grenadeSpawnerTimers;
    std::vector<std::vector<uint16_t>> grenadeSpawnerCandidates;
    std::vector<TimerC> plPuSpawnerTimers;
    std::vector<std::vector<uint16_t>> plPuSpawnerCandidates;
    std::vector<TaggedTiles> taggedTiles;
    std::vector<int32_t> rowsToPack;         // no duplicates
    std::vector<TileWithCoord> tilesToSend;  // no duplicates, in order of first change
    std::list<SentTile> sentTiles;           // oldest first, at most one entry per cell
    std::vector<TileMove> movedTiles;
    std::vector<MovedPlayer> movedPlayers;

private:
    // ServerMap.cpp
    bool isCell(int32_t x, int32_t y) const;
    // The round's current copy (or any map when there is no round). A copy the round has replaced
    // and the store's maps send no tiles.
    bool isPlayedMap() const;
    static uint32_t cellKey(uint16_t x, uint16_t y) { return (static_cast<uint32_t>(y) << 16) | x; }

    // ServerMapSync.cpp
    void recordSentTile(uint64_t now, uint16_t x, uint16_t y);
    void pruneHistory();
    // Takes the cell out of the next ID_TILE_UPDATES.
    void unqueueTile(uint16_t x, uint16_t y);

    std::unordered_map<uint32_t, std::list<SentTile>::iterator> sentTileIndex;  // cell -> its history entry
    std::unordered_set<uint32_t> queuedTiles;  // cells in tilesToSend

    // ServerMapSpawners.cpp
    void prepareSpawners();
    void updateSpawners();
    void sendSpawnerMessage(unsigned char id, int32_t index, uint16_t item) const;

    // ServerMapDamage.cpp
    // The destroyed tile becomes a pile, leaves its group, is cleared and announced.
    void destroyTile(int32_t x, int32_t y, Vec2f origin, float force, ServerPlayer* attacker);

    // ServerMapScript.cpp
    void buildTaggedTiles();
    void callScript(const char* name);
    void callScript(const char* name, uint16_t tag);
};

#endif
