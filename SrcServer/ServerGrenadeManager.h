#ifndef SERVER_GRENADE_MANAGER_H
#define SERVER_GRENADE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Geometry.h"
#include "ObjectIds.h"
#include "RakNetTypes.h"

class Grenade;
class ServerMap;
class ServerPlayer;
struct DeflectInfo;

namespace RakNet
{
class BitStream;
}

// Grenade types scripts are told of, and the highest type they may create.
constexpr int32_t GRENADE_MANAGER_NUM_TYPES = 11;
constexpr uint16_t GRENADE_MANAGER_LAST_SCRIPT_TYPE = 10;
// Milliseconds before its fuse ends that a Blobus warns the clients.
constexpr uint64_t GRENADE_MANAGER_BLOBUS_WARNING = 500;

// The round time that fuses run on, milliseconds (0 without a round).
uint64_t fuseClock();
// The listed player whose GUID is the grenade's owner, or null.
ServerPlayer* getOwner(const Grenade& grenade);

// Owns every grenade in the world: ids, the step, bounces, fuses and what each type does when it
// detonates. Walks over the live list take a snapshot of the ids first and look each one up
// again: detonations destroy and create grenades during the walk.
class ServerGrenadeManager
{
public:
    ServerGrenadeManager();
    ~ServerGrenadeManager();
    ServerGrenadeManager(const ServerGrenadeManager&) = delete;
    ServerGrenadeManager& operator=(const ServerGrenadeManager&) = delete;

    // One simulation step: every grenade moves, touches tiles and players and runs its fuse, then
    // the deflecting areas act. Stops where the step ends the round.
    void update();
    // Appends to the live list; the caller has announced it.
    void add(Grenade* grenade);
    // Appends a grenade made now to the live list and announces it (ID_GRENADES to every player).
    void launch(Grenade* grenade);
    // The live grenade with that id, or null.
    Grenade* getGrenade(uint32_t id) const;
    // Live or waiting for a script's "addGrenades"; null when gone (scripts' look-up).
    Grenade* findGrenade(uint32_t id) const;
    // The next id of the counter.
    uint32_t takeId() { return takeObjectId(nextId); }
    // ID_GRENADE_DESTROY to all, then (unless keep) removes and deletes it; false (with a line)
    // when it was not listed.
    bool destroyGrenade(Grenade* grenade, bool keep);
    // The tile contact; true when the grenade is gone.
    bool onHitMap(Grenade* grenade, bool hitX, bool hitY);
    // The grenade touches the victim; true when it is gone.
    bool onHitPlayer(Grenade* grenade, ServerPlayer* victim);
    // What the type does when its time comes; true when it is gone.
    bool onDetonate(Grenade* grenade);
    // The grenade phase of an explosion: every grenade live at its start within the radius
    // detonates, each with its own explosion.
    void handleExplosion(Vec2f position, float radius);
    // Turns the player's loose, attractable grenades toward the point at their speed and tells everybody.
    void attract(uint16_t x, uint16_t y, ServerPlayer* player);

    // Every live grenade in ID_GRENADES to that player; nothing when there is none.
    void sendAllGrenadesToPlayer(ServerPlayer* player);
    // The player's live grenades in ID_GRENADES_UPDATE to every player; nothing when there is none.
    void sendPlayerGrenadesToAll(ServerPlayer* player);
    // The number of live grenades.
    size_t getNumGrenades() const;
    // Deletes every live grenade (round start); those a script is making are kept.
    void clear();

    // Script entry points: a grenade of type 1 to 10 (its fuse lit now when it has one) that goes
    // live and is announced when the script calls luaAddGrenades; null for any other type.
    Grenade* luaCreateGrenade(uint16_t type, float x, float y, float vx, float vy);
    void luaAddGrenades();
    int32_t getNumGrenadeTypes() const { return GRENADE_MANAGER_NUM_TYPES; }

    // Deflecting areas (g_activeDeflects). updateDeflect applies the area at index; true when it
    // was removed instead (expired, or its owner gone).
    bool updateDeflect(int index);
    void updateNewDeflect();
    void updateDeflects();

    std::vector<Grenade*> grenades;  // live, in order of insertion, owned
    std::vector<Grenade*> pending;   // made by scripts, sorted by type then id, owned
    uint32_t nextId;

private:
    // One grenade's turn of the step on the played map.
    void step(Grenade* grenade, const ServerMap& map);
    // Movement of one step; false when the grenade is gone.
    bool move(Grenade* grenade, const ServerMap& map, float dt);
    // The fuse of one step; frozen fuses wait.
    void runFuse(Grenade* grenade, bool frozen);
    // A Teleporb's owner goes where it touched the map.
    void teleportOwner(const Grenade& teleporb, bool hitX, bool hitY);
    void swapWithOwner(const Grenade& teleporb, ServerPlayer& victim);
    void stick(Grenade* blobus, const ServerPlayer& victim);
    void splitFragments(const Grenade& splitter);
    bool openDeflectArea(Grenade* deflectonade);
    // The area's walk of updateDeflect: deflects the grenades it touches.
    void deflectInArea(const DeflectInfo& area, ServerPlayer& deflector);
    // The deflector's area turns the grenade back to him, or blows it up past the last charge.
    void deflect(Grenade* grenade, ServerPlayer& deflector);
};

extern ServerGrenadeManager g_grenadeManager;

// The messages about grenades, each in its one builder.
// ID_GRENADES or ID_GRENADES_UPDATE: the count, then each record.
void writeGrenadesMessage(RakNet::BitStream& bs, unsigned char id, const Grenade* const* grenades, std::size_t count);
// ID_GRENADE_DESTROY: the grenade's id.
void writeGrenadeDestroyMessage(RakNet::BitStream& bs, uint32_t grenadeId);

// Sends the records in as many messages of that id as their count needs; to one player, or to all
// when guid is unassigned.
void sendGrenadeRecords(unsigned char id, const std::vector<Grenade*>& grenades, RakNet::RakNetGUID guid);

#endif
