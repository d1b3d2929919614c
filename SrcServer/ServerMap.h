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

// What changed a queued cell: the game's rules (players and what they make) go to everybody in the
// step; scripts' changes within each player's credit; a cell that a script's move left or filled stays
// queued with its move even when the step destroys its tile.
enum class TileChange : uint8_t
{
    RULES,
    SCRIPT,
    SCRIPT_MOVE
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

// What one player has of a map's tile changes: every history entry up to `last` (hasLast false: none
// yet), and his credit for the tile updates that scripts' changes cause, in bytes x LUA_SEND_WINDOW.
struct TileReceiver
{
    bool hasLast = false;
    std::list<SentTile>::iterator last;
    int64_t credit = 0;
    uint64_t refilled = 0;  // server clock milliseconds of the credit's last refill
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
    // The round's number of teams, g_serverSettings.numTeams: the F that fall.
    int getTeamCount() const override;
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
    // Queues the cell for the step's ID_TILE_UPDATES, once however often it changes; cells outside the
    // map are not queued.
    void addTileToSend(uint16_t x, uint16_t y, TileChange change = TileChange::RULES);
    // The step's ID_TILE_UPDATES of the queued changes to each player who has every earlier change
    // and the credit for the scripts' part of it; each other player gets his own (no moves, the
    // cells the rules changed, his carried record first, the step's moved cells, then the cells he
    // lacks, oldest change first, within his credit). Nothing when no cell changed but for players
    // who lack earlier changes.
    void sendTiles();
    // ID_TILE_HISTORY to one player: every cell broadcast at or after since.
    void sendSentTilesHistory(ServerPlayer* player, uint64_t since);
    // ID_MAP_DATA: the whole map, stale rows packed first.
    void writeToBitStream(RakNet::BitStream& out);
    void sendToPlayer(ServerPlayer* player);
    void sendToAllPlayers();
    // ID_TILE_UPDATES: the moves, the cells with their contents now and the carried players (at most
    // 255).
    void writeTileUpdatesMessage(RakNet::BitStream& out, const std::vector<TileMove>& moves,
        const std::vector<TileWithCoord>& cells, const std::vector<MovedPlayer>& carried) const;
    // The step's ID_TILE_UPDATES from the current queues: the moves only while they are no more than
    // the changed cells.
    void writeTileUpdates(RakNet::BitStream& out) const;
    void writeTileHistory(RakNet::BitStream& out, uint64_t since) const;
    // The history emptied, and every player's place in it with it (a new round: everybody has the map).
    void clearHistory();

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
    // An F that fell out of the map: returned by nobody.
    void returnF(uint8_t team) override;

    // ServerMapScript.cpp: the map script, its callbacks and the tag groups.
    // The map script: binds "zubMap" to this map, forgets the callbacks, loads and runs it. A map
    // that is not being played (a stored map just read again) only has its script compiled, so the
    // played map keeps "zubMap" and its callbacks.
    void reloadMapScript();
    // The map the scripts' "zubMap" names; the round may point it elsewhere or at null. When it
    // changes, the callbacks of the old map's script are forgotten until the next script loads.
    static ServerMap* getScriptMap();
    static void setScriptMap(ServerMap* map);
    // Scripts know a map by this id (given on first use); findScriptMap gives null once it is gone.
    uint64_t getScriptMapId();
    static ServerMap* findScriptMap(uint64_t id);

    // A player's body touches the tagged cell (x, y): "mapOnTilePlayerCollision" of the script,
    // when the cell's group is active. The script may move, hurt or kill the player and end the round.
    void ttOnPlayerHit(int32_t x, int32_t y, ServerPlayer* player);
    // A player clicked the tagged cell (x, y): "mapOnTileLmbClick", whether the group is active or not.
    void ttOnPlayerLmbClick(int32_t x, int32_t y, ServerPlayer* player);

    // Tag groups, found by their tag at once.
    TaggedTiles* getTaggedTiles(uint16_t tag);
    // Appends the cell to its group, created when missing.
    void addTaggedTile(uint16_t tag, uint16_t x, uint16_t y);
    // Removes the cell from the group; an emptied group stays until updateTaggedTiles.
    void removeTaggedTile(uint16_t tag, uint16_t x, uint16_t y);

    // The scripts' operations on a tag group. A tag without a group gives false, 0 or an empty
    // value and changes nothing; so does a group without members, but for its activity. Inside a
    // script's entry each is charged before it runs, by the members it goes through (the cells of
    // the bounding box for ttMapTilesetCoords), and fails the script with "script ran too long" when
    // the budget cannot pay.
    bool ttIsActive(uint16_t tag);
    // Bounding box of the members in cells; (0, 0, 0, 0) without members.
    IntRect ttGetBounds(uint16_t tag);
    Vec2i ttGetPosition(uint16_t tag);
    // Whether any member has the flag.
    bool ttIsTileSolid(uint16_t tag);
    bool ttIsTileDestructible(uint16_t tag);
    bool ttIsTileDeadly(uint16_t tag);
    bool ttIsTileClimbable(uint16_t tag);
    bool ttIsTileHidden(uint16_t tag);
    // Sets or clears the flag bit on every member; changed cells are queued.
    void ttSetFlag(uint16_t tag, uint8_t bit, bool on);
    void ttSetFlagSolid(uint16_t tag, bool on);
    void ttSetFlagDestructible(uint16_t tag, bool on);
    void ttSetFlagDeadly(uint16_t tag, bool on);
    void ttSetFlagClimbable(uint16_t tag, bool on);
    void ttSetFlagHidden(uint16_t tag, bool on);
    // Every member's middle layer shows (tx, ty); every member is queued.
    void ttSetTilesetCoords(uint16_t tag, uint8_t tx, uint8_t ty);
    // The tileset region from (tx, ty) onto the group's bounding box, members or not.
    void ttMapTilesetCoords(uint16_t tag, uint8_t tx, uint8_t ty);
    // A script's blow on every member (luaDamageTileAt); true when any was destroyed.
    bool luaDamageTile(uint16_t tag, int32_t amount, bool withSound);
    // Switch the group on or off with the script's callback; false when it already was.
    bool ttActivate(uint16_t tag);
    bool ttDeactivate(uint16_t tag);
    // Switches the group off (with the callback when it was on) for seconds; true when it exists.
    bool ttSleep(uint16_t tag, float seconds);
    // Moves every member by (dx, dy) cells, carrying the players on them; members that would
    // leave the map stay where they are and leave the group.
    void ttMove(uint16_t tag, int32_t dx, int32_t dy);
    // Moves the group so that its bounding box's top-left cell lands on (x, y).
    void ttMoveTo(uint16_t tag, int32_t x, int32_t y);

    // ServerMapDamage.cpp: tile damage.
    // A blow of amount on the cell from origin with force; true when the tile was destroyed. A
    // destructible tile takes a quarter of the blow; a destroyed one becomes a pile ("MovableTiles")
    // and is announced at once. attacker and projectile may be null; the projectile's power pays
    // for the blow. While a script's object acts, it is the script's blow (luaDamageTileAt).
    bool damageTile(int32_t x, int32_t y, int32_t amount, Vec2f origin, float force, ServerPlayer* attacker,
        bool withSound, Projectile* projectile);
    // The scripts' blow: from (0, 0) with no force, attacker or projectile. Its messages go within
    // the windows of the scripts' messages (a cell whose announcement a player's window dropped
    // goes with the step's tile updates), and the piles it drops are the scripts' objects.
    bool luaDamageTileAt(int32_t x, int32_t y, int32_t amount, bool withSound);
    // The tiles' part of an explosion: every solid cell whose centre lies within the radius takes
    // the full damage inside half the radius, fading to 1 at the radius.
    void handleExplosion(Vec2f position, float damage, float radius, float force, ServerPlayer* owner);
    // ID_TILE_DESTROYED: the cell, its cleared tile, where the blow came from and its force.
    static void writeTileDestroyedMessage(RakNet::BitStream& out, uint16_t x, uint16_t y, const Tile& tile,
        Vec2f origin, float force);
    // ID_BUILD_PILE_DROPPED: a new pile, its top tile and the number of tiles in it.
    static void writeBuildPileDroppedMessage(RakNet::BitStream& out, const MoBuildTile& top, uint32_t count);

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
    std::size_t cellCount() const { return static_cast<std::size_t>(width) * height; }
    // The round's current copy (or any map when there is no round). A copy the round has replaced
    // and the store's maps send no tiles.
    bool isPlayedMap() const;
    static uint32_t cellKey(uint16_t x, uint16_t y) { return (static_cast<uint32_t>(y) << 16) | x; }

    // ServerMapSync.cpp
    // What a queued cell's changes in the step were.
    struct QueuedTile
    {
        bool byRules = false;
        bool moved = false;
    };

    // The cell's history entry at now, after all others. A cell sent to everybody (its announcement)
    // keeps those who had every change having every change; a changed one the step is to send does not.
    void recordSentTile(uint64_t now, uint16_t x, uint16_t y);
    void recordChangedTile(uint64_t now, uint16_t x, uint16_t y);
    void appendHistoryEntry(uint64_t now, uint16_t x, uint16_t y);
    // Removes the entry; a player whose place was on it is placed on the entry before it.
    void eraseHistoryEntry(std::list<SentTile>::iterator entry);
    // Entries older than SERVER_MAP_HISTORY_AGE, but none that a player still lacks.
    void pruneHistory();
    // Takes the cell out of the next ID_TILE_UPDATES, unless a move of the step names it.
    void unqueueTile(uint16_t x, uint16_t y);
    void clearTileQueues();
    // Whether the receiver has every history entry; places him after the last one.
    bool hasEveryChange(const TileReceiver& receiver) const;
    void giveEveryChange(TileReceiver& receiver);
    // One receiver per listed player (a new one has every change and a full credit), each credit
    // refilled to now; the receivers of players who left are dropped.
    void updateTileReceivers(uint64_t now);
    // The player now has the whole map (its data, or his history): he has every change.
    void giveEveryChange(RakNet::RakNetGUID guid);
    // The player's own ID_TILE_UPDATES (sendTiles); withStep adds the step's queued changes to what he
    // lacks. True when his own carried record went with it.
    bool sendOwnTileUpdates(const ServerPlayer& player, TileReceiver& receiver, bool withStep);

    std::unordered_map<uint32_t, std::list<SentTile>::iterator> sentTileIndex;  // cell -> its history entry
    std::unordered_map<uint32_t, QueuedTile> queuedTiles;  // cells in tilesToSend
    std::unordered_map<uint64_t, TileReceiver> tileReceivers;  // by GUID

    // ServerMapSpawners.cpp
    void prepareSpawners();
    void updateSpawners();
    void sendSpawnerMessage(unsigned char id, int32_t index, uint16_t item) const;

    // ServerMapDamage.cpp
    // damageTile, or a script's blow (byScript: luaDamageTileAt, or a script's object's).
    bool blowTile(int32_t x, int32_t y, int32_t amount, Vec2f origin, float force, ServerPlayer* attacker,
        bool withSound, Projectile* projectile, bool byScript);
    // The destroyed tile becomes a pile, leaves its group, is cleared and announced.
    void destroyTile(int32_t x, int32_t y, Vec2f origin, float force, ServerPlayer* attacker, bool byScript);

    // ServerMapScript.cpp
    void buildTaggedTiles();
    // The step's part of a scripted map: wakes sleeping tag groups and drops empty ones.
    void updateTaggedTiles();
    // Erases the groups from first to last (not included) and finds the ones after them again.
    void dropTaggedTiles(std::size_t first, std::size_t last);
    // The cells leave the group in one pass, the other members keeping their order.
    void removeTaggedTiles(uint16_t tag, const std::unordered_set<uint32_t>& cells);
    // The units of the other groups whose cells moving the group fills: each lets them go in one pass
    // over its members.
    uint64_t filledGroupsUnits(const TaggedTiles& group, int64_t dx, int64_t dy);
    // Calls the script's callback when it is defined: none, the tag, or the tag, a cell and a
    // player as arguments. A failing callback is reported and the server goes on.
    void callScript(const char* name);
    void callScript(const char* name, uint16_t tag);
    void callScript(const char* name, uint16_t tag, int32_t x, int32_t y, const ServerPlayer& player);
    bool anyMemberHasFlag(uint16_t tag, uint8_t flag);
    // ttMove and ttMoveTo in 64 bits: a far move cannot overflow.
    void moveTaggedTiles(uint16_t tag, int64_t dx, int64_t dy);
    // Forgets this map's script id; the destructor calls it.
    void forgetScriptMap();

    uint64_t scriptMapId = 0;  // 0: scripts never saw this map
    std::unordered_map<uint16_t, std::size_t> taggedTileIndex;  // tag -> its group in taggedTiles
};

#endif
