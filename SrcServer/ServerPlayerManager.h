#ifndef SERVER_PLAYER_MANAGER_H
#define SERVER_PLAYER_MANAGER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DamageType.h"
#include "Geometry.h"
#include "PacketPriority.h"
#include "PlayerAwardManager.h"
#include "RakNetTypes.h"
#include "SharedVariables.h"

class Grenade;
class InteractableObject;
class Projectile;
class ServerMap;
class ServerPlayer;
class ServerPlayerEffect;
struct MovedPlayer;

// Milliseconds between two full position messages; deltas go in between.
constexpr uint64_t SERVER_PLAYER_MANAGER_FULL_POSITIONS_INTERVAL = 500;

namespace RakNet
{
class BitStream;
}

// Score orders of the player list: KillsSort more kills first, then fewer deaths; CapsSort (in
// Capture the F) more captures first, then more kills.
struct KillsSort
{
    bool operator()(const ServerPlayer* a, const ServerPlayer* b) const;
};

struct CapsSort
{
    bool operator()(const ServerPlayer* a, const ServerPlayer* b) const;
};

// A player as a walk found it listed at its start.
struct PlayerSnapshotEntry
{
    ServerPlayer* player;
    RakNet::RakNetGUID guid;
};

// The registry of connected players; owns every ServerPlayer it lists.
class ServerPlayerManager
{
public:
    // ServerPlayerManager.cpp: the registry, sending, per-round walks, spatial queries.
    ServerPlayerManager();
    ~ServerPlayerManager();
    ServerPlayerManager(const ServerPlayerManager&) = delete;
    ServerPlayerManager& operator=(const ServerPlayerManager&) = delete;

    // Takes ownership unless refused (already listed, "MaxPlayers" reached, GUID in use).
    bool addPlayer(ServerPlayer* player);
    // Settles the player's affairs and deletes it; false when it is not listed.
    bool removePlayer(ServerPlayer* player);
    // 1 to 255 in turn, skipping ids in use; never 0.
    uint8_t getNewShortId();
    bool isValidPlayerPointer(const ServerPlayer* player) const;

    // Null when absent; the first match in list order. Names compare whole, without regard to case.
    ServerPlayer* getPlayer(RakNet::RakNetGUID guid) const;
    ServerPlayer* getPlayer(const std::string& name) const;

    uint32_t getNumPlayers() const;
    int getNumSpawnedPlayers() const;
    // Players that are not spectating.
    uint32_t getNumPlayingPlayers() const;
    uint32_t getNumBluePlayers() const;
    uint32_t getNumRedPlayers() const;

    // Score order for the round's game mode (stable: equal players keep their order).
    void sortPlayers();

    // Walks that may kill, remove or re-sort players walk a snapshot taken at their start:
    // fn runs, in the snapshot's order, for each entry still listed under its GUID when its turn
    // comes (and, for the spawned walk, still spawned then).
    std::vector<PlayerSnapshotEntry> snapshotPlayers() const;
    bool isStillListed(const PlayerSnapshotEntry& entry) const;
    // Still listed and spawned.
    bool isStillSpawned(const PlayerSnapshotEntry& entry) const;
    void forEachPlayerSnapshot(const std::function<void(ServerPlayer&)>& fn) const;
    void forEachSpawnedPlayerSnapshot(const std::function<void(ServerPlayer&)>& fn) const;

    // One send per player through the peer, high priority, channel 0; reliable and ordered unless
    // told otherwise.
    void sendToAll(const RakNet::BitStream& bs, PacketReliability reliability = RELIABLE_ORDERED) const;
    void sendToAllButOne(const RakNet::BitStream& bs, RakNet::RakNetGUID except,
        PacketReliability reliability = RELIABLE_ORDERED) const;
    void sendChatToTeam(const RakNet::BitStream& bs, uint8_t team) const;

    // Server text lines. Recipients: everybody when player is null or not listed, else all but
    // the player (toOthers) or the player alone.
    void sendChat(const std::string& text, ServerPlayer* player, bool toOthers) const;
    void sendConsoleMsg(const std::string& text, ServerPlayer* player, bool toOthers) const;

    // Per main-loop pass and per round.
    void updatePlayers();
    void resetPlayers();
    void spawnPlayers();
    void onRoundEnd();
    // Queues a resource for verification: for every player (UNASSIGNED_RAKNET_GUID) or for one.
    // A file already queued keeps its checksum.
    void addFileToVerify(const std::string& file, RakNet::RakNetGUID guid);

    // Spatial queries; only spawned players count.
    // Overlap (not mere touching) with a player's body box.
    bool isPlayerAtRect(int x, int y, int w, int h) const;
    // A corner of a player's hit box inside the circle.
    bool isPlayerAtCircle(int x, int y, float r) const;
    // Distance from p to the nearest player's eye point; 999999 when nobody is spawned.
    float closestPlayersDistanceToPoint(Vec2f p) const;
    // The player whose position is nearest; the earlier one on a tie; null when nobody is spawned.
    ServerPlayer* getPlayerClosestToPoint(int x, int y) const;

    // ServerPlayerManagerContacts.cpp: the player side of a simulation step, contacts, tile moves.
    // Input and movement of every spawned player, then contacts between players and with items.
    void movePlayers();
    // Positions and velocities before the other updates of the step...
    void onBeforeUpdates();
    // ...and a correction for each player whose client has not seen what they changed.
    void onAfterUpdates();
    // Infection spreading between touching players.
    void checkPlayerCollisions();
    // Stomping players landing on others.
    void checkStompCollisions();
    // The object acts on every spawned player it overlaps.
    void checkObjectCollision(InteractableObject* object);
    // A grenade or projectile against the spawned players but its owner; true when it is gone or
    // the round has ended.
    bool checkGrenadeCollision(Grenade* grenade);
    bool checkProjectileCollision(Projectile* projectile);
    // A script moved the tile at (column, row) by (dx, dy) tiles: players standing on it, hanging
    // from it or climbing it go along (noted in moved when given), others are pushed up or caught.
    void onTileMoved(int column, int row, int dx, int dy, std::vector<MovedPlayer>* moved);
    // After a whole tile move: each player may be carried again by the next one.
    void afterTileMoved();

    // ServerPlayerManagerKills.cpp: kills, damage and explosions on players.
    // Every death: counts it, announces it, re-sorts the list and ends the round at the score
    // limit. killer may be null or the killed player himself.
    void killPlayer(ServerPlayer* killed, ServerPlayer* killer, DamageType type, uint16_t id, Vec2f position,
        float force);
    // Knock-back, damage and kills of an explosion; effect is not used here.
    void handleExplosion(Vec2f position, float damage, float radius, float force, uint16_t effect, ServerPlayer* owner,
        DamageType type, uint16_t id);

    // ServerPlayerManagerBroadcasts.cpp: player data, positions, pings.
    // Broadcasts driven by the main loop: positions while the round is played, pings every second.
    void sendPositionDataToAll();
    void sendPingDataToAll();
    // Builds ID_PLAYER_POSITIONS for now (g_timer ms): every spawned player when more than
    // SERVER_PLAYER_MANAGER_FULL_POSITIONS_INTERVAL ms have passed since the last full message,
    // else only what changed since it was last sent. False when there is nothing to send.
    bool writePlayerPositions(RakNet::BitStream& bs, uint64_t now);

    // A newcomer's data to the others, and the others' data to the newcomer; player not null.
    void sendPlayerToOthers(ServerPlayer* player);
    void sendPlayerDataToNewPlayer(ServerPlayer* player);

    // ServerPlayerManagerAdmin.cpp: kicks, bans, the player list, movement parameters.
    // The player named (whole name, any letter case) is told the reason and dropped.
    void kickPlayer(const std::string& name, const std::string& reason);
    // As a kick, after his address was banned for that many minutes (0: without time limit) and the
    // others were told, with the name as given.
    void banPlayer(const std::string& name, const std::string& reason, uint32_t minutes);
    // The heading, then one line per player in list order.
    void listPlayers() const;
    // Each writes its setting (rewriting the settings file) and sets every listed player's field;
    // players created later start with the built-in values.
    void setPlayersWeight(float weight);
    void setPlayersMaxSpeedX(float speed);
    void setPlayersJumpPower(float power);
    void setPlayersAccX(float acceleration);

    // NetworkServerLobby.cpp: master-server statistics; nothing while offline.
    // Appends the player list of the registration and the keep-alive: every player not spectating
    // whose name fits a record.
    void sendPlayersToLobbyServer(RakNet::BitStream& bs) const;
    // The play time of players without the account flag (restarting their connection timers) and
    // the hats worn; nothing when there is neither.
    void sendUpdateToLobby();
    // The round statistics of the account-flagged players; sorts the player list.
    void sendAllPlayerStats(uint8_t roundFinished);

    std::vector<ServerPlayer*> players;  // owned, in score order most of the time
    PlayerAwardManager awards;           // the round's awards
    uint8_t lastShortId;
    uint64_t lastSentForced;             // g_timer ms of the last full position message

private:
    // ServerPlayerManager.cpp
    void sendToRecipients(const RakNet::BitStream& bs, ServerPlayer* player, bool toOthers) const;

    // ServerPlayerManagerContacts.cpp
    // Whether the source's drains (null where it has none) may pass to the target under the team rules.
    bool mayInfect(const ServerPlayer& target, const ServerPlayerEffect* const drains[2]) const;
    void spreadInfection(ServerPlayer& source, ServerPlayer& target);
    void stomp(ServerPlayer& stomper, ServerPlayer& victim);
    // Hands each spawned player that hits (the object) to onHit, over a snapshot taken only when
    // one does; true once onHit reports the object gone or the round on map is over.
    template <typename Hits, typename OnHit>
    bool hitSpawnedPlayers(const ServerMap* map, Hits hits, OnHit onHit);
};

extern ServerPlayerManager g_playerManager;

// ServerPlayerManagerKills.cpp: the builders of the kill and hit messages.
// ID_PLAYER_KILLED: the victim, the killer (or none), the cause, with position and force for the
// causes that carry them and the team scores in Team Deathmatch.
void writePlayerKilledMessage(RakNet::BitStream& bs, const ServerPlayer& killed, const ServerPlayer* killer,
    DamageType type, uint16_t id, Vec2f position, float force, GameMode mode, int16_t blueScore, int16_t redScore);
// ID_PLAYER_HIT: a hit player still alive, his health, the cause, where the hit came from and its push.
void writePlayerHitMessage(RakNet::BitStream& bs, RakNet::RakNetGUID victim, int16_t health, DamageType type,
    uint16_t id, Vec2f position, Vec2f vector);

// ServerPlayerManagerAdmin.cpp: the ban length the network library takes for a ban of this many
// minutes when its own 32-bit millisecond clock reads libraryNow. The library adds the length to
// that clock: a length beyond what is left of it would wrap and end the ban at once, so it
// becomes 0, a ban without time limit.
uint32_t getLibraryBanLength(uint32_t minutes, uint32_t libraryNow);

#endif
