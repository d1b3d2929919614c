#ifndef SERVER_PROJECTILE_MANAGER_H
#define SERVER_PROJECTILE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Geometry.h"
#include "ObjectIds.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"

class Projectile;
class ServerPlayer;
struct DeflectInfo;
struct MapCollisionInfo;

namespace RakNet
{
class BitStream;
}

// Projectile types scripts are told of, and the highest type they may create.
constexpr int32_t PROJECTILE_MANAGER_NUM_TYPES = 17;
constexpr uint16_t PROJECTILE_MANAGER_LAST_SCRIPT_TYPE = 16;

// The listed player whose GUID is the projectile's owner, or null.
ServerPlayer* getOwner(const Projectile& projectile);

// Owns every projectile in flight: ids, the step, contacts with the map and players, and the
// messages about them. Walks over the live list take a snapshot of the ids first and look each
// one up again: contacts destroy and create projectiles during the walk.
class ServerProjectileManager
{
public:
    ServerProjectileManager();
    ~ServerProjectileManager();
    ServerProjectileManager(const ServerProjectileManager&) = delete;
    ServerProjectileManager& operator=(const ServerProjectileManager&) = delete;

    // One simulation step of dt seconds: scripts' projectiles go live, every projectile moves, the
    // deflecting areas act. Stops where the step ends the round.
    void update(float dt);
    // Moves one projectile (also the zero-time step of a new shot).
    void updateProjectile(Projectile* projectile, float dt);
    // Appends to the live list; the caller has announced it.
    void add(Projectile* projectile);
    // The live projectile with that id, or null.
    Projectile* getProjectile(uint32_t id) const;
    // Live or waiting for the next step after a script made it; null when gone (scripts' look-up).
    Projectile* findProjectile(uint32_t id) const;
    // The next id of the counter.
    uint32_t takeId() { return takeObjectId(nextId); }
    // Removes, deletes and announces with the effect (0: none); false when it was not listed.
    bool destroyProjectile(Projectile* projectile, uint16_t effect);
    // Removes and deletes without a message; false (with a line) for null or an unlisted projectile.
    bool removeAndDelete(Projectile* projectile);
    // The map contact at the tiles met on each axis (tileX -1: none); true when the projectile was
    // destroyed.
    bool onHitMap(Projectile* projectile, MapCollisionInfo hitX, MapCollisionInfo hitY);
    // The projectile touches the victim; true when it was destroyed or the hit ended the round.
    bool onHitPlayer(Projectile* projectile, ServerPlayer* victim);
    // Turns the player's projectiles toward the point at their speed and tells everybody.
    void attract(uint16_t x, uint16_t y, ServerPlayer* player);

    // Every live projectile in ID_PROJECTILES to that player; nothing when there is none.
    void sendAllProjectilesToPlayer(ServerPlayer* player);
    // The player's live projectiles in ID_PROJECTILES_UPDATE to every player; nothing when there is none.
    void sendPlayerProjectilesToAll(ServerPlayer* player);
    // The number of live projectiles.
    size_t getNumProjectiles() const;
    // Deletes every live projectile (round start); those a script is making are kept.
    void clear();

    // Script entry points: a projectile of type 1 to 16 that goes live (and is announced) at the
    // next luaAddProjectiles; null for any other type.
    Projectile* luaCreateProjectile(uint16_t type, float x, float y, float vx, float vy);
    void luaAddProjectiles();
    int32_t getNumProjectileTypes() const { return PROJECTILE_MANAGER_NUM_TYPES; }

    // Deflecting areas (g_activeDeflects). updateDeflect applies the area at index; true when it
    // was removed instead (expired, or its owner gone).
    bool updateDeflect(int index);
    void updateNewDeflect();
    void updateDeflects();

    std::vector<Projectile*> projectiles;  // live, in order of insertion, owned
    std::vector<Projectile*> pending;      // made by scripts, sorted by type then id, owned
    uint32_t nextId;

private:
    // The lightning ball splits in three; the ball is destroyed.
    void splitLightning(Projectile* ball);
    // The beam touched the player and has power left: it turns off the body where it came in.
    void reflectOffPlayer(Projectile* beam, const ServerPlayer& victim);
    // The hit's damage, sauce, kill or hit message and the type's after-effects; true when the kill
    // ended the round.
    bool hurt(const Projectile& copy, ServerPlayer* victim, float killForce);
    void afterHurt(const Projectile& copy, ServerPlayer* victim);
    // The area's walk of updateDeflect: deflects the projectiles it touches.
    void deflectInArea(const DeflectInfo& area, ServerPlayer& deflector);
    // The deflector's area turns the projectile back to him, or blows it up past the last charge.
    void deflect(Projectile* projectile, ServerPlayer& deflector);
};

extern ServerProjectileManager g_projectileManager;

// The messages about projectiles, each in its one builder.
// ID_PROJECTILES or ID_PROJECTILES_UPDATE: the count, then each record.
void writeProjectilesMessage(RakNet::BitStream& bs, unsigned char id, const Projectile* const* projectiles,
    std::size_t count);
// ID_PROJECTILE_DESTROY: the id and the effect; with an effect, where and how fast it flew.
void writeProjectileDestroyMessage(RakNet::BitStream& bs, uint32_t projectileId, uint16_t effect, Vec2f position,
    Vec2f velocity);

// Sends the records in as many messages of that id as their count needs; to one player, or to all
// when guid is unassigned.
void sendProjectileRecords(unsigned char id, const std::vector<Projectile*>& projectiles, RakNet::RakNetGUID guid);

#endif
