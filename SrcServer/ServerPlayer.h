#ifndef SERVER_PLAYER_H
#define SERVER_PLAYER_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DamageType.h"
#include "Effects.h"
#include "Player.h"
#include "ServerPlayerEffect.h"
#include "TimerC.h"

class ServerMap;
class ServerPlayerPu;

namespace RakNet
{
class BitStream;
}

// The movement check: reports at most this many ticks ahead or behind are replayed or rolled back;
// the history keeps one tick more. A report this close (pixels) to the server's position is accepted.
constexpr uint32_t SERVER_PLAYER_MAX_ROLLBACKS = 16;
constexpr size_t SERVER_PLAYER_HISTORY_SIZE = SERVER_PLAYER_MAX_ROLLBACKS + 1;
constexpr float SERVER_PLAYER_MOVE_TOLERANCE = 0.9999f;
// A pending correction is sent again after max(this, 5 x ping) milliseconds.
constexpr uint64_t SERVER_PLAYER_CORRECTION_RESEND = 500;
// Input ticks a player may have run since its spawn: its server-clock time / PHYSICS_UPDATE_INTERVAL
// times SERVER_PLAYER_TICK_DRIFT, plus SERVER_PLAYER_TICK_SLACK.
constexpr double SERVER_PLAYER_TICK_DRIFT = 1.01;
constexpr double SERVER_PLAYER_TICK_SLACK = 16.0;
// The blow that breaks destructible tiles where a player spawns.
constexpr int32_t SERVER_PLAYER_SPAWN_CLEAR_DAMAGE = 9999;
constexpr float SERVER_PLAYER_SPAWN_CLEAR_FORCE = 25.0f;
// Milliseconds between two stomps.
constexpr uint64_t SERVER_PLAYER_STOMP_INTERVAL = 500;
// Milliseconds after his death before the use key spawns a player again.
constexpr uint64_t SERVER_PLAYER_RESPAWN_DELAY = 2000;

// Build tiles a player can carry.
constexpr size_t SERVER_PLAYER_MAX_BUILD_TILES = 65535;

// Spawn protection, health regeneration and the suicide command, in milliseconds.
constexpr uint64_t SERVER_PLAYER_REGEN_DELAY = 5000;     // undamaged time before regeneration starts
constexpr uint64_t SERVER_PLAYER_REGEN_INTERVAL = 20;    // one point per step once this has passed
constexpr uint64_t SERVER_PLAYER_SUICIDE_DELAY = 5000;
constexpr int16_t SERVER_PLAYER_GOD_MODE_HEALTH = 9001;

// The cells a moving body box covers (columns and rows clamped to the map) and the box's
// top-left corner in whole pixels.
struct TileSpan
{
    int left = 0;
    int top = 0;
    int leftColumn = 0;
    int rightColumn = 0;
    int topRow = 0;
    int bottomRow = 0;

    // Whether a box of the body's width and this height overlaps the cell.
    bool overlaps(int column, int row, int height) const;
};

// A line of a TileSpan's cells: one of its rows or one of its columns.
enum class SpanLine
{
    ROW,
    COLUMN
};

// The server's authoritative player.
class ServerPlayer : public Player
{
public:
    // ServerPlayer.cpp: life cycle, counters, faces, the body box, effect and power-up lists.
    ServerPlayer(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId);
    ~ServerPlayer() override;
    ServerPlayer(const ServerPlayer&) = delete;
    ServerPlayer& operator=(const ServerPlayer&) = delete;

    std::string toString() const override;
    // Per-round reset of the counters, timers, build tiles, effects and power-ups.
    void reset() override;
    // Ignored while crouching or when the face is already shown; otherwise sent to all.
    void setFace(uint8_t face) override;
    // The same for a script, within the windows of the scripts' messages.
    void luaSetFace(uint8_t face);
    // Held at SERVER_PLAYER_GOD_MODE_HEALTH in god mode; a loss restarts the regeneration wait.
    void addHealth(int16_t delta) override;

    // Life cycle. spawn places the player at a spawn point with the start values and tells
    // everybody; it refuses players with files left to verify and spectators, and leaves an
    // already spawned player where he is unless respawn is given (the "respawn" command).
    void spawn(bool respawn = false);
    // Ends the life: drops what is carried, clears the life's state, stops a pending suicide.
    // Sends nothing; the kill or spectate message announces it.
    void onDeath();
    void onBeginSpectate();

    // One simulation step of a spawned player: timed states, movement, tile probes, effects,
    // power-ups, the resend of an unconfirmed correction.
    void update();

    // Counters.
    void incKills();
    void decKills();
    void incDeaths();
    void setLastStompTime();

    // Faces. A timed face falls back to normal after ms milliseconds; ignored while crouching.
    void setTimedFace(uint8_t face, uint32_t ms);
    void updateFace();

    // The whole-pixel position with the entity's size: what spawners, piles, objects and ladders touch.
    IntRect getBodyBox() const;

    // Only while protected: clears the state and shows the glass shattering to all.
    void removeSpawnProtection();

    // Status effects: the list owns them.
    ServerPlayerEffect* getServerPlayerEffect(ServerPlayerEffectType type) const;
    void addServerPlayerEffect(ServerPlayerEffect* effect);
    void removeServerPlayerEffects(ServerPlayerEffectType type);
    void clearServerPlayerEffects();
    // Updates each effect in order while the player is spawned; deletes finished ones.
    void updateServerPlayerEffects();

    // Power-ups: the list owns them. clearPowerups deletes all and zeroes the bits, without a message.
    void clearPowerups();
    // Updates each power-up in order while the player is spawned; an expired one is announced and deleted.
    void updatePowerups();

    // Replaces the skin bytes.
    void setSkinData(const unsigned char* data, uint32_t size);

    // ServerPlayerMovement.cpp: movement physics, input, the movement check.
    // One input tick: records the history entry, then turns the keys into actions.
    void handleInput();
    // Horizontal and vertical movement of one tick with the map's collisions; nothing unless spawned.
    void moveX();
    void moveY();
    // Checks a client's report against the server's simulation: replays the ticks the client is
    // ahead by, rolls back those it is behind by, then accepts or corrects.
    void addPlayerMovement(const PlayerMovement& movement);
    // ID_MOVEMENT_CORRECTION to the player; the correction stays pending until a report matches
    // (startMovementCorrection: the state of one sent).
    void sendPlayerMovementCorrection();
    void startMovementCorrection();
    // The correction for what a script did to him, within his window of the scripts' messages; one
    // the window drops stays pending and is resent as a lost one is (update).
    void sendScriptMovementCorrection();
    // ID_PLAYER_POSITION_SNAP: a position the server set itself.
    void sendPlayerPositionSnap(bool toOthers);
    // Acknowledges a move a script's tile imposed, within his window of the scripts' messages; reports
    // are accepted until the client echoes it. One the window drops is not pending: the step's
    // correction tells him instead.
    void sendMoveAck();
    void receiveMoveAck(uint64_t id);
    // Shifts the newest SERVER_PLAYER_MAX_ROLLBACKS history entries with a carrying tile.
    void addToRollback(Vec2f d);
    // The five probe points of the body in a deadly tile, or in a solid tile that is not hidden.
    bool isInsideDeadlyTile() const;
    bool isInsideSolidTile() const;
    // The feet stand on the tile's row and the body spans its column.
    bool isStandingOnTile(int column, int row) const;
    // Script setters, their messages within the windows of the scripts' messages: a position is
    // snapped to everybody, a changed speed corrects the client.
    void luaSetPosX(float value);
    void luaSetPosY(float value);
    void luaSetPos(float valueX, float valueY);
    void luaSetVelX(float value);
    void luaSetVelY(float value);
    void luaSetVel(float valueX, float valueY);

    // ServerPlayerWeapons.cpp: firing and throwing.
    // The shots of one press of the fire key with the current weapon, at its interval in input ticks
    // (fireTimer); refused silently when the player may not fire or the muzzle is buried in tiles.
    void fireWeapon();
    // One grenade of the current type toward the aim point; the last one clears the type.
    void throwGrenade();

    // ServerPlayerBuild.cpp: build tiles, only while the round is being played: between rounds the
    // map is the next round's copy.
    // The fire key or a click in build mode: take a pile within reach (first thing of a press), dig
    // (every 250 ms) or place the selected tile; true when a pile was taken or a tile placed.
    bool placeCurrentBuildTile();
    // Takes the piles the player walks into.
    void checkBuildTileCollision();
    // Drops every carried build tile as one pile where the player stands, inside the map.
    void dropAllBuildTiles();
    // The next or previous carried tile, wrapping; nothing with fewer than two.
    void incBuildTileIndex();
    void decBuildTileIndex();

    // ServerPlayerAbilities.cpp: abilities and the click.
    // Turns the player's projectiles and grenades toward the point, for 7 sauce.
    void attract(uint16_t x, uint16_t y);
    // A deflecting area around the player for 20 sauce (free with the deflect power-up), at most
    // every 500 ms; toOthers: the effect goes to everybody but the player.
    void deflect(bool toOthers);
    // Freezes the player's projectiles and grenades for 1 sauce, then 1 per 100 ms (update); quacks
    // at most every 500 ms without sauce.
    void freezeProj();
    // The answer to an ability without sauce: the effect and the shout; only for a spawned player.
    void quack();
    // A stun field: no keys and no movement for ms milliseconds from now; nothing for a protected
    // or god-mode player.
    void stunPlayer(uint32_t ms);
    // The click: the map's tile-click callback in build mode or without a weapon, then building
    // or firing.
    void handleLmbClick();

    // ServerPlayerItems.cpp: pick-ups, the use key and the F.
    // Gives a catalogue weapon, ready to fire, with ammo rounds (below 0: the catalogue's load).
    void pickupWeapon(uint16_t weaponId, int32_t ammo);
    // Gives the grenade type with exactly count grenades (0 to 255).
    void pickupGrenade(uint16_t grenadeTypeId, int32_t count);
    // The use key: a spawned player switches items at the spawners he touches and, in Capture the
    // F, takes or captures the F; a dead one spawns again 2000 ms after his death. Only while the
    // round is being played.
    void handleEPress();
    // Spawners the player touches; switching (the use key) exchanges what the player holds.
    void checkWeaponSpawnerCollision(bool switching);
    void checkGrenadeSpawnerCollision(bool switching);
    void checkPlPuSpawnerCollision();
    // The two F and their bases in a Capture the F round: taking the enemy F from its base,
    // capturing it at the own base, picking it up where it was dropped, returning the own F by
    // touch. A capture at the score limit ends the round. Nothing for a player without a team, nor
    // between rounds.
    void checkFCollision();
    // Gives the power-up of that type (1 to 9), or restarts the one held; ends spawn protection.
    void pickupPlPu(uint16_t type);

    // ServerPlayerMessages.cpp: chat, spam protection, the player-info and effect messages.
    // Chat spam protection: -1 when the line may be relayed, else the seconds of mute left. A line
    // that fills the window ("ChatSpamProtectCount" lines within "ChatSpamProtectDuration" seconds)
    // starts the mute ("ChatSpamProtectMuteDuration" seconds) again.
    float onChatRequest();
    // Every pass: ends a mute that has run its time and forgets lines older than the window.
    void updateSpam();

    // Player-info messages: toOthers sends to every player but this one, else to every player.
    void sendPlayerInfo(bool toOthers);
    void sendPlayerInfoFace(bool toOthers);
    void sendPlayerInfoStates(bool toOthers);
    void sendPlayerInfoStatesOr(uint32_t bit, bool toOthers);
    // An area's state (mushroomed, zapped) to every player: one he newly entered always goes; a repeat
    // for one he is already in goes within the windows while a script's object acts.
    void sendAreaStateOr(uint32_t bit, bool entered);
    void sendPlayerInfoStatesAnd(uint32_t bit, bool toOthers);
    void sendPlayerInfoTeam(bool toOthers);
    void sendPlayerInfoInventory(bool toOthers);
    void sendPlayerInfoPowerups(bool toOthers);
    void sendPlayerInfoBuild(bool toOthers);
    void sendPlayerInfoHat(bool toOthers);

    // ID_EFFECT_ON_PLAYER about this player (without a position), to the others or to everybody.
    void sendEffectOnPlayer(uint16_t effect, bool toOthers) const;

    // A script's text lines to this player only, within his window of the scripts' messages.
    void luaSendConsoleMsg(const std::string& text);
    void luaSendChat(const std::string& text);

    // ServerPlayerAwards.cpp: award counters (each offers its new value to the round's awards) and
    // hat requests to the master server.
    void incSpree();
    void incNumRecentKills();
    void incBlocksDestroyed();
    void incDeflects();
    void incAttracts();
    void incTilesPlaced();
    void incSuicides();
    void incStomps();
    void sendDevKillerHatRequest();
    void sendTypeKillerHatRequest();
    void sendStompHatRequest();
    void sendWeaponHatRequest(DamageType type, uint16_t id);
    // The 1-in-1000 chance of a quack.
    void sendQuackHatRequest();
    bool ownsHat(uint8_t hat) const;

    // NetworkServerLobby.cpp: the player's round statistics to the master server when he leaves.
    void sendQuittingPlayerStats();

    std::string ip;  // address without the port; "N/A" until joining sets it
    bool regenerating;
    TimerC connectionTimer;
    TimerC regenTimer;      // since the last damage or the last regeneration point
    TimerC faceTimer;       // age of the current timed face
    TimerC stunTimer;
    TimerC mushroomTimer;
    uint32_t faceDuration;  // milliseconds
    uint32_t stunDuration;
    uint32_t mushroomDuration;
    TimerC fireTimer;
    TimerC spawnProtectionTimer;
    TimerC suicideTimer;    // runs from the "suicide" command until the kill

    // Milliseconds of the server clock (g_timer).
    uint64_t lastStompTime;
    uint64_t lastDeflectTime;
    uint64_t freezeStartTime;
    uint64_t lastKillTime;
    uint64_t deathTime;
    uint64_t lastDigTime;
    uint64_t spawnTime;
    // The map copy (ServerMap::getScriptMapId) the player was last placed on; 0: none since joining.
    uint64_t spawnMapId;
    uint64_t lastQuackTime;
    uint64_t lastSpectateChangeTime;
    uint64_t lastTeamChangeTime;
    uint64_t correctionTime;

    std::deque<uint64_t> chatTimes;  // server clock of the newest chat lines, oldest first
    TimerC muteTimer;

    // Award counters of the round.
    uint32_t blocksDestroyed;
    uint32_t tilesPlaced;
    uint32_t suicides;
    uint32_t deflects;
    uint32_t attracts;
    uint32_t stomps;

    std::vector<unsigned char> skinData;
    uint32_t skinSize;  // bytes of skinData

    std::map<std::string, uint32_t> filesToVerify;  // resource path -> checksum

    std::vector<MoBuildTile> buildTiles;  // carried, in the order collected
    int32_t buildTileIndex;               // the selected one
    bool placedThisPress;
    bool dugThisPress;
    bool tookPileThisPress;
    bool carriedThisMove;

    std::vector<ServerPlayerEffect*> effectList;  // owned, in insertion order
    std::vector<ServerPlayerPu*> powerupList;     // owned, in insertion order

    std::deque<PlayerMovement> movementHistory;  // one entry per input tick, newest last
    bool correctionPending;
    Vec2f preStepPosition;
    Vec2f preStepVelocity;
    // A script moved, pushed or carried him since the step began (onBeforeUpdates): the step's
    // correction goes within his window.
    bool movedByScript;

    // What the position stream last sent of this player.
    int16_t lastSentX;
    int16_t lastSentY;
    uint32_t lastSentStates;
    Vec2f lastSentVelocity;

    bool moveAckPending;
    uint64_t moveAckId;

    // Input ticks run since the last spawn: steps and replays, less rolled-back ticks.
    uint64_t inputTicksSinceSpawn;

private:
    // ServerPlayerMovement.cpp
    // The movement of one tick with the effect of the keys on it, as a replay runs it.
    void replayTick();
    // Whether n more input ticks stay within what the server clock allows since the spawn.
    bool mayRunTicks(uint32_t n) const;
    void acceptMovement(const PlayerMovement& movement);
    void correctMovement(const PlayerMovement& movement);
    // Acceleration, friction or the climbing pace: the horizontal move before collisions.
    void runX(const ServerMap& map);
    // The tiles a move runs into, the span's row `at` from its left to its right column or its
    // column `at` from its top to its bottom row. To the unprotected body a deadly tile is nothing
    // unless the body overlaps it; then it kills (dieInDeadlyTile) and ends the walk. Every other
    // tile goes to onTile(column, row, overlaps), which returns false to end the walk. map is read
    // at each tile: onTile may change it. False when the walk ended early.
    template <SpanLine line, typename OnTile>
    bool walkIntoTiles(ServerMap* const& map, const TileSpan& span, int at, OnTile onTile);
    // The vertical collisions of a move down or up; false when the move stopped there (a kill, a
    // tile callback that moved the player).
    bool collideBelow(const TileSpan& span);
    bool collideAbove(const TileSpan& span);
    // The position snap to all, then the kill without killer.
    void killByDeadlyTile();
    // The same for a deadly tile the body ran into, then its tile callback.
    void dieInDeadlyTile(int column, int row);
    // Stops when the player was moved, killed or the map was replaced by the callback.
    bool touchTaggedTile(int column, int row);
    void landOnTile(int column, int row);
    void grabLadder();
    void flap();
    void startStomp();
    void handleTaggedProbes();
    // Searches a free place nearby; false when the player died for want of one.
    bool unstick();

    // ServerPlayer.cpp
    // Shows the face unless crouching or already shown; true when it changed.
    bool changeFace(uint8_t face);
    // Deletes at once, or after the walk over its list when one is running.
    void retireEffect(ServerPlayerEffect* effect);
    void retirePowerup(ServerPlayerPu* powerup);
    void updateHealthRegen();
    // Breaks the destructible tiles in the body of a new spawn.
    void clearSpawnPlace();
    // Finds the ground under a new spawn.
    void landOnSpawnPlace();

    // ServerPlayerBuild.cpp
    // Takes the whole pile with that serial and selects its top; false when it is gone or would
    // take the player beyond SERVER_PLAYER_MAX_BUILD_TILES.
    bool takeBuildPile(ServerMap& map, uint64_t serial);
    void selectBuildTile(int32_t index);
    void clearBuildTileSelection();

    // ServerPlayerAbilities.cpp
    void updateFreezing();

    // ServerPlayerMessages.cpp
    void sendToPlayers(const RakNet::BitStream& bs, bool toOthers) const;
    // "ChatSpamProtect" is on and the player is neither an administrator nor a developer.
    bool isSpamProtected() const;

    // ServerPlayerAwards.cpp
    // The hat request to the master server, unless the player owns the hat.
    void requestHat(uint8_t hat);

    bool walkingEffects;
    bool walkingPowerups;
    std::vector<ServerPlayerEffect*> retiredEffects;
    std::vector<ServerPlayerPu*> retiredPowerups;
};

// ServerPlayerAwards.cpp: the hat a lucky kill with this damage type and projectile or grenade type
// earns, 0 for none; and the draw behind the hat chances: rand() unless a test sets its own (an
// empty function puts rand() back).
uint8_t getWeaponHat(DamageType type, uint16_t id);
void setHatChanceDraw(std::function<int()> draw);

// ServerPlayerBuild.cpp: the builders of the build-tile messages.
// ID_BUILD_PILE_TAKEN: the player's GUID, the tile taken as a whole record and the count carried after.
void writeBuildPileTakenMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, const MoBuildTile& tile,
    uint32_t count);
// ID_BUILD_PILE_REMOVED: where the pile lay.
void writeBuildPileRemovedMessage(RakNet::BitStream& bs, Vec2f position);
// ID_TILE_PLACED: the cell and its tile as a whole record.
void writeTilePlacedMessage(RakNet::BitStream& bs, uint16_t column, uint16_t row, const Tile& tile);

// ServerPlayerWeapons.cpp: the builders of the firing and throwing messages.
// ID_WEAPON_FIRED: the shooter, the ammunition left and the aim point.
void writeWeaponFiredMessage(RakNet::BitStream& bs, RakNet::RakNetGUID shooter, uint16_t ammo, uint16_t aimX,
    uint16_t aimY);
// ID_THROW_GRENADE: the thrower, the grenade type, the grenades left and the aim point.
void writeThrowGrenadeMessage(RakNet::BitStream& bs, RakNet::RakNetGUID thrower, uint16_t grenadeType,
    uint8_t count, uint16_t aimX, uint16_t aimY);

// ServerPlayerItems.cpp: the builders of the pick-up messages.
// ID_WEAPON_PICKUP: the player, the weapon and the ammunition now carried.
void writeWeaponPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t weaponId, uint16_t ammo);
// ID_GRENADE_PICKUP (to the player only): the grenades now carried and their type.
void writeGrenadePickupMessage(RakNet::BitStream& bs, uint8_t count, uint16_t grenadeTypeId);
// ID_AMMO_PICKUP: the player and the rounds added.
void writeAmmoPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t added);
// ID_POWERUP_PICKUP: the player and the power-up type.
void writePowerupPickupMessage(RakNet::BitStream& bs, RakNet::RakNetGUID player, uint16_t type);
// ID_POWERUP_SPAWNER in its emptied form: the spawner index and a four-byte PLPU_NONE (the filled
// form, ServerMap::writeSpawnerMessage, has a two-byte item).
void writePowerupSpawnerEmptiedMessage(RakNet::BitStream& bs, uint32_t index);
// ID_F_TAKEN: the team whose F was taken from its base and the taker.
void writeFTakenMessage(RakNet::BitStream& bs, uint8_t team, RakNet::RakNetGUID taker);
// ID_F_PICKED_UP: the team whose dropped F was picked up and the player.
void writeFPickedUpMessage(RakNet::BitStream& bs, uint8_t team, RakNet::RakNetGUID player);
// ID_F_CAPTURED: the capturer's team, the captured F's team, the capturer's GUID and whole PlayerInfo,
// then his team's score.
void writeFCapturedMessage(RakNet::BitStream& bs, const Player& capturer, uint8_t capturedTeam, int16_t teamScore);

// ServerPlayerMessages.cpp: the builders of the player messages.
// The player-info messages: the id, the player's GUID, then the fields named.
// ID_PLAYER_INFO: the whole PlayerInfo.
void writePlayerInfoMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_FACE: the face.
void writePlayerInfoFaceMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_STATES: every state bit.
void writePlayerInfoStatesMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_STATES_OR or ID_PLAYER_INFO_STATES_AND: the number of the bit set or cleared.
void writePlayerInfoStateBitMessage(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID guid, uint32_t bit);
// ID_PLAYER_INFO_TEAM: the team.
void writePlayerInfoTeamMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_INVENTORY: health, sauce, weapon, grenade type, grenade count, ammo.
void writePlayerInfoInventoryMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_POWERUPS: the power-up bits.
void writePlayerInfoPowerupsMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_BUILD: the build-mode byte, the selected build tile and the carried count.
void writePlayerInfoBuildMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_INFO_HAT: the owned hats' mask, then the hat worn.
void writePlayerInfoHatMessage(RakNet::BitStream& bs, const Player& player);
// ID_MOVEMENT_CORRECTION: the id the client uses next, the flags, the ticks, states, position, velocity.
void writeMovementCorrectionMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_POSITION_SNAP: the player's GUID, position, states and face.
void writePlayerPositionSnapMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_SPAWN: the player's GUID, position and whole PlayerInfo.
void writePlayerSpawnMessage(RakNet::BitStream& bs, const Player& player);
// ID_PLAYER_DATA: everything a client needs to show the player.
void writePlayerDataMessage(RakNet::BitStream& bs, const ServerPlayer& player);
// ID_MOVE_ACK: the acknowledgement id the client echoes.
void writeMoveAckMessage(RakNet::BitStream& bs, uint64_t id);
// ID_PLAYER_PING: the player's GUID and average ping.
void writePlayerPingMessage(RakNet::BitStream& bs, const Player& player);
// ID_POWERUP_EXPIRED: the player's GUID and the power-up type.
void writePowerupExpiredMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint32_t type);

#endif
