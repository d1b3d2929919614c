#ifndef PLAYER_H
#define PLAYER_H

#include <cstdint>
#include <string>

#include "Entity.h"
#include "Geometry.h"
#include "Map.h"
#include "RakNetTypes.h"
#include "SharedVariables.h"

// Bit numbers of PlayerState; the state messages that set or clear one bit carry the number.
enum PlayerStateBit : uint32_t
{
    PSTATE_BIT_IN_GAME = 0,
    PSTATE_BIT_SPAWNED = 1,
    PSTATE_BIT_RUNNING = 2,
    PSTATE_BIT_FACING_LEFT = 3,
    PSTATE_BIT_ON_GROUND = 4,
    PSTATE_BIT_ON_LADDER = 5,
    PSTATE_BIT_CLIMBING = 6,
    PSTATE_BIT_HANGING = 7,
    PSTATE_BIT_HANG_MOVING = 8,
    PSTATE_BIT_CROUCHING = 9,
    PSTATE_BIT_STOMPING = 10,
    PSTATE_BIT_GOD_MODE = 11,
    PSTATE_BIT_STUNNED = 12,
    PSTATE_BIT_SPAWN_PROTECTED = 13,
    PSTATE_BIT_BUILD_MODE = 14,
    PSTATE_BIT_CARRYING_F = 15,
    PSTATE_BIT_MUSHROOMED = 16,
    PSTATE_BIT_INFECTED = 17,
    PSTATE_BIT_ZAPPED = 18,
    PSTATE_BIT_FREEZING = 19,
    PSTATE_BIT_SPECTATING = 20,
    PSTATE_BIT_TYPING = 21
};

// PlayerState: the 32-bit set of a player's states (playerStates of PlayerInfo).
constexpr uint32_t PSTATE_IN_GAME = 1u << PSTATE_BIT_IN_GAME;
constexpr uint32_t PSTATE_SPAWNED = 1u << PSTATE_BIT_SPAWNED;
constexpr uint32_t PSTATE_RUNNING = 1u << PSTATE_BIT_RUNNING;
constexpr uint32_t PSTATE_FACING_LEFT = 1u << PSTATE_BIT_FACING_LEFT;
constexpr uint32_t PSTATE_ON_GROUND = 1u << PSTATE_BIT_ON_GROUND;
constexpr uint32_t PSTATE_ON_LADDER = 1u << PSTATE_BIT_ON_LADDER;
constexpr uint32_t PSTATE_CLIMBING = 1u << PSTATE_BIT_CLIMBING;
constexpr uint32_t PSTATE_HANGING = 1u << PSTATE_BIT_HANGING;
constexpr uint32_t PSTATE_HANG_MOVING = 1u << PSTATE_BIT_HANG_MOVING;
constexpr uint32_t PSTATE_CROUCHING = 1u << PSTATE_BIT_CROUCHING;
constexpr uint32_t PSTATE_STOMPING = 1u << PSTATE_BIT_STOMPING;
constexpr uint32_t PSTATE_GOD_MODE = 1u << PSTATE_BIT_GOD_MODE;
constexpr uint32_t PSTATE_STUNNED = 1u << PSTATE_BIT_STUNNED;
constexpr uint32_t PSTATE_SPAWN_PROTECTED = 1u << PSTATE_BIT_SPAWN_PROTECTED;
constexpr uint32_t PSTATE_BUILD_MODE = 1u << PSTATE_BIT_BUILD_MODE;
constexpr uint32_t PSTATE_CARRYING_F = 1u << PSTATE_BIT_CARRYING_F;
constexpr uint32_t PSTATE_MUSHROOMED = 1u << PSTATE_BIT_MUSHROOMED;
constexpr uint32_t PSTATE_INFECTED = 1u << PSTATE_BIT_INFECTED;
constexpr uint32_t PSTATE_ZAPPED = 1u << PSTATE_BIT_ZAPPED;
constexpr uint32_t PSTATE_FREEZING = 1u << PSTATE_BIT_FREEZING;
constexpr uint32_t PSTATE_SPECTATING = 1u << PSTATE_BIT_SPECTATING;
constexpr uint32_t PSTATE_TYPING = 1u << PSTATE_BIT_TYPING;

// States a round reset keeps, and those a death clears (after PSTATE_FREEZING on its own).
constexpr uint32_t PSTATE_RESET_KEEP_MASK = 0xFFF00801u;
constexpr uint32_t PSTATE_DEATH_CLEAR_MASK = 0x7C7E2u;

// PlayerKeys: the keys a client holds (keys and previousKeys).
constexpr uint32_t KEY_UP = 0x1;
constexpr uint32_t KEY_LEFT = 0x2;
constexpr uint32_t KEY_DOWN = 0x4;
constexpr uint32_t KEY_RIGHT = 0x8;
constexpr uint32_t KEY_USE = 0x10;
constexpr uint32_t KEY_FREEZE = 0x1000;
constexpr uint32_t KEY_FIRE = 0x4000;
constexpr uint32_t KEY_BUILD = 0x8000;

// Authority bits of PlayerInfo.
constexpr uint8_t AUTHORITY_ADMIN = 0x1;
constexpr uint8_t AUTHORITY_DEVELOPER = 0x2;

// Face values.
constexpr uint8_t PFACE_NORMAL = 0;
constexpr uint8_t PFACE_CROUCH = 1;
constexpr uint8_t PFACE_PAIN = 2;
constexpr uint8_t PFACE_ATTACK = 3;
constexpr uint8_t PFACE_SHOUT = 4;
constexpr uint8_t PFACE_HAPPY = 5;

#pragma pack(push, 1)

// A player's visible state; written whole (byte-reversed) in several messages.
struct PlayerInfo
{
    uint32_t playerStates;
    uint8_t authority;
    uint8_t team;
    int16_t health;
    int16_t sauce;
    uint16_t weaponId;
    uint16_t grenadeTypeId;
    uint8_t grenadeCount;
    uint16_t ammo;
    uint8_t face;
    uint32_t powerups;    // bit n: power-up n active
    int16_t kills;
    uint16_t captures;
    uint16_t deaths;
    uint16_t spree;
    uint16_t recentKills;
    uint16_t mouseX;      // aim point, world pixels
    uint16_t mouseY;
    MoBuildTile buildTile;
    uint32_t buildTileCount;
    uint8_t hat;
    uint64_t hatMask;     // bit n: hat n owned
};

// One tick of client movement; in ID_PLAYER_MOVEMENT the 32 bytes are reversed as one block.
struct PlayerMovement
{
    uint32_t id;
    uint32_t ticks;
    uint32_t keys;
    uint32_t states;
    float x;
    float y;
    float velX;
    float velY;
};

#pragma pack(pop)

static_assert(sizeof(PlayerInfo) == 66, "PlayerInfo is 66 bytes");
static_assert(sizeof(PlayerMovement) == 32, "PlayerMovement is 32 bytes");

class Weapon;
class GrenadeType;

// Every velocity component is limited to 14 pixels per simulation step.
constexpr float PLAYER_MAX_SPEED = 14.0f / (PHYSICS_UPDATE_INTERVAL / 1000.0f);

// The part of a player shared with the game client. Position is the top-left corner.
class Player : public Position, public PhysicalProperties
{
public:
    Player(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId);
    ~Player() override;

    // "Pos: x:y", as Position gives it.
    std::string toString() const override;
    // Clears the per-round state.
    virtual void reset();
    virtual void setFace(uint8_t face);
    // health + delta clamped to 0 .. 100.
    virtual void addHealth(int16_t delta);
    virtual void setPlayerStates(uint32_t states);

    bool hasState(uint32_t state) const { return (playerInfo.playerStates & state) != 0; }
    void setState(uint32_t state) { playerInfo.playerStates |= state; }
    void clearState(uint32_t state) { playerInfo.playerStates &= ~state; }
    // Power-up id (PLPU_*) active: its bit of powerups is set.
    bool hasPowerup(int32_t powerupId) const;

    // Each velocity component limited to +-PLAYER_MAX_SPEED.
    void clampVelocity();
    // sauce + delta, at most 100 for a gain and at least 0 for a loss; always 100 in god mode
    // or with the sauce power-up.
    void addSauce(int16_t delta);

    // The rectangle projectiles, explosions, objects and other players hit.
    IntRect getHitbox() const;
    // Tile probes on the map the player stands in; a null map or one without tiles has none.
    // Pixels from the feet line (y + 29) down to solid ground: 0 standing on it, negative inside
    // it, 9999 over a bottomless column or without tiles, 9001 beside the map.
    int32_t getDistanceAboveGround(const Map* map) const;
    // False when a solid tile in the head row blocks a standing body.
    bool canStandUp(const Map* map) const;
    bool isUnderCeiling(const Map* map) const;
    bool isOnLadder(const Map* map) const;

    // Null when the player has none.
    const Weapon* getCurrentWeapon() const;
    // Null (after the catalogue's warning) when the player has none.
    const GrenadeType* getCurrentGrenadeType() const;
    // Up to three times the weapon's ammunition; nothing without a weapon.
    void addAmmo(uint16_t n);
    // Up to the type's carry maximum; nothing without a grenade type.
    void addGrenades(uint16_t n);

    // The eye point: (x + 9, y + 11), 11 lower while crouching.
    Vec2f getCenterPos() const;
    // Unit vector from the eye point to the aim point; (1, 0) when they coincide.
    Vec2f getLookDirNormalized() const;
    // Degrees, -180 .. 180: 0 right, 90 straight up.
    float getLookAngle() const;
    // The muzzle: eye point plus the weapon's hotspot, turned by the aim angle when rotate.
    Vec2f getWeaponHotspotWorldCoords(bool rotate) const;

    const std::string& getName() const { return name; }
    const std::string& getPersonalMsg() const { return personalMsg; }
    int16_t getHealth() const { return playerInfo.health; }
    int16_t getSauce() const { return playerInfo.sauce; }
    int16_t getKills() const { return playerInfo.kills; }
    uint16_t getCaptures() const { return playerInfo.captures; }
    uint16_t getDeaths() const { return playerInfo.deaths; }
    uint16_t getMouseX() const { return playerInfo.mouseX; }
    uint16_t getMouseY() const { return playerInfo.mouseY; }
    uint8_t getTeam() const { return playerInfo.team; }

    // Movement constants, never changed after construction.
    float jumpSpeed;        // pixels per second upward
    float runAcceleration;  // pixels per second per second
    float maxRunSpeed;      // pixels per second
    uint32_t keys;          // PlayerKeys of the current tick
    uint32_t previousKeys;  // PlayerKeys of the previous tick
    RakNet::RakNetGUID guid;
    uint8_t shortId;        // 1 .. 255, names the player in position messages
    std::string name;
    std::string skinText;
    std::string personalMsg;
    PlayerInfo playerInfo;
    int32_t ping;           // milliseconds; 9001 until measured
    uint8_t accountFlag;
    uint32_t movementId;    // client movement message being executed
    uint32_t movementTicks; // ticks executed since that message
};

#endif
