#ifndef SERVER_PROJECTILE_MANAGER_H
#define SERVER_PROJECTILE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Geometry.h"
#include "ObjectIds.h"
#include "Packets.h"
#include "RakNetTypes.h"
#include "ServerOwnedObjectManager.h"

class Projectile;
class ServerMap;
class ServerPlayer;
struct MapCollisionInfo;

namespace RakNet
{
class BitStream;
}

// Projectile types scripts are told of, and the highest type they may create.
constexpr int32_t PROJECTILE_MANAGER_NUM_TYPES = 17;
constexpr uint16_t PROJECTILE_MANAGER_LAST_SCRIPT_TYPE = 16;

// Owns every projectile in flight: ids, the step, contacts with the map and players, and the
// messages about them. What it does alike with the grenade manager is its base's; walks over the
// live list take a snapshot of the ids first and look each one up again: contacts destroy and
// create projectiles during the walk.
class ServerProjectileManager : public ServerOwnedObjectManager<ServerProjectileManager, Projectile>
{
public:
    ~ServerProjectileManager();

    // One simulation step of dt seconds: scripts' projectiles go live, every projectile moves, the
    // deflecting areas act. Stops where the step ends the round.
    void update(float dt) { stepAll(dt); }
    // Moves one projectile (also the zero-time step of a new shot).
    void updateProjectile(Projectile* projectile, float dt);
    // The live projectile with that id, or null.
    Projectile* getProjectile(uint32_t id) const { return getLive(id); }
    // Live or waiting for the next step after a script made it; null when gone (scripts' look-up).
    Projectile* findProjectile(uint32_t id) const { return getLiveOrPending(id); }
    // Removes, deletes and announces with the effect (0: none); false when it was not listed.
    bool destroyProjectile(Projectile* projectile, uint16_t effect);
    // Removes and deletes without a message; false (with a line) for null or an unlisted projectile.
    bool removeAndDelete(Projectile* projectile);
    // The map contact at the tiles met on each axis (tileX -1: none); true when the projectile was
    // destroyed.
    bool onHitMap(Projectile* projectile, MapCollisionInfo hitX, MapCollisionInfo hitY);
    // The projectile touches the victim; true when it was destroyed or the hit ended the round.
    bool onHitPlayer(Projectile* projectile, ServerPlayer* victim);

    // Every live projectile in ID_PROJECTILES to that player; nothing when there is none.
    void sendAllProjectilesToPlayer(ServerPlayer* player) { sendAllToPlayer(player); }
    // The player's live projectiles in ID_PROJECTILES_UPDATE to every player; nothing when there is none.
    void sendPlayerProjectilesToAll(ServerPlayer* player) { sendOwnedToAll(player); }
    // The number of live projectiles.
    size_t getNumProjectiles() const { return projectiles.size(); }

    // Script entry points: a projectile of type 1 to 16 that goes live (and is announced) at the
    // next luaAddProjectiles; null for any other type and while OBJECT_SCRIPT_LIMIT are held.
    Projectile* luaCreateProjectile(uint16_t type, float x, float y, float vx, float vy)
    {
        return createForScript(type, x, y, vx, vy);
    }
    void luaAddProjectiles() { releasePending(); }
    int32_t getNumProjectileTypes() const { return PROJECTILE_MANAGER_NUM_TYPES; }

    std::vector<Projectile*> projectiles;  // live, in order of insertion, owned

private:
    friend class ServerOwnedObjectManager<ServerProjectileManager, Projectile>;
    static constexpr std::vector<Projectile*> ServerProjectileManager::*LIVE_LIST =
        &ServerProjectileManager::projectiles;
    static constexpr unsigned char RECORDS_ID = ID_PROJECTILES;
    static constexpr unsigned char UPDATE_ID = ID_PROJECTILES_UPDATE;
    static constexpr uint16_t LAST_SCRIPT_TYPE = PROJECTILE_MANAGER_LAST_SCRIPT_TYPE;
    static constexpr const char* INVALID_AREA_LINE = "SPM::updateDeflect(): Invalid index.";

    // Scripts' projectiles go live before the walk.
    void beforeStep() { luaAddProjectiles(); }
    void stepOne(Projectile* projectile, const ServerMap&, float dt) { updateProjectile(projectile, dt); }
    void destroyDeflected(Projectile* projectile) { destroyProjectile(projectile, 0); }
    // Every projectile but the deflector's own; its box turned about the pivot, without the type's
    // collision box.
    static bool deflectBox(const Projectile& projectile, IntRect& box);
    // A lightning ball of type 3 to 5 splits into three of the next type, and so on to type 6; a note
    // leaves a stun field where it ends (and where it breaks a tile and flies on).
    static uint32_t splitsInto(uint16_t type);
    static uint32_t areasLeft(uint16_t type);

    // The lightning ball splits in three; the ball is destroyed.
    void splitLightning(Projectile* ball);
    // The note leaves its stun field there.
    void leaveStunField(const Projectile& note, Vec2f position);
    // The beam touched the player and has power left: it turns off the body where it came in.
    void reflectOffPlayer(Projectile* beam, const ServerPlayer& victim);
    // The hit's damage, sauce, kill or hit message and the type's after-effects; true when the kill
    // ended the round.
    bool hurt(const Projectile& copy, ServerPlayer* victim, float killForce);
    void afterHurt(const Projectile& copy, ServerPlayer* victim);
};

extern template class ServerOwnedObjectManager<ServerProjectileManager, Projectile>;
extern ServerProjectileManager g_projectileManager;

// The messages about projectiles (ID_PROJECTILES and ID_PROJECTILES_UPDATE: writeRecordsMessage).
// ID_PROJECTILE_DESTROY: the id and the effect; with an effect, where and how fast it flew.
void writeProjectileDestroyMessage(RakNet::BitStream& bs, uint32_t projectileId, uint16_t effect, Vec2f position,
    Vec2f velocity);

// Sends the records in as many messages of that id as their count needs; to one player, or to all
// when guid is unassigned (what firing announces its shots by).
void sendProjectileRecords(unsigned char id, const std::vector<Projectile*>& projectiles, RakNet::RakNetGUID guid);

#endif
