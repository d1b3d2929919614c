#ifndef SERVER_GRENADE_MANAGER_H
#define SERVER_GRENADE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Geometry.h"
#include "ObjectIds.h"
#include "Packets.h"
#include "RakNetTypes.h"
#include "ServerOwnedObjectManager.h"

class Grenade;
class ServerMap;
class ServerPlayer;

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

// Owns every grenade in the world: ids, the step, bounces, fuses and what each type does when it
// detonates. What it does alike with the projectile manager is its base's; walks over the live list
// take a snapshot of the ids first and look each one up again: detonations destroy and create
// grenades during the walk.
class ServerGrenadeManager : public ServerOwnedObjectManager<ServerGrenadeManager, Grenade>
{
public:
    ~ServerGrenadeManager();

    // One simulation step: every grenade moves, touches tiles and players and runs its fuse, then
    // the deflecting areas act. Stops where the step ends the round.
    void update();
    // Appends a grenade made now to the live list and announces it (ID_GRENADES to every player).
    void launch(Grenade* grenade);
    // The live grenade with that id, or null.
    Grenade* getGrenade(uint32_t id) const { return getLive(id); }
    // Live or waiting for a script's "addGrenades"; null when gone (scripts' look-up).
    Grenade* findGrenade(uint32_t id) const { return getLiveOrPending(id); }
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

    // Every live grenade in ID_GRENADES to that player; nothing when there is none.
    void sendAllGrenadesToPlayer(ServerPlayer* player) { sendAllToPlayer(player); }
    // The player's live grenades in ID_GRENADES_UPDATE to every player; nothing when there is none.
    void sendPlayerGrenadesToAll(ServerPlayer* player) { sendOwnedToAll(player); }
    // The number of live grenades.
    size_t getNumGrenades() const { return grenades.size(); }

    // Script entry points: a grenade of type 1 to 10 (its fuse lit now when it has one) that goes
    // live and is announced when the script calls luaAddGrenades; null for any other type and while
    // OBJECT_SCRIPT_LIMIT are held.
    Grenade* luaCreateGrenade(uint16_t type, float x, float y, float vx, float vy)
    {
        return createForScript(type, x, y, vx, vy);
    }
    void luaAddGrenades() { releasePending(); }
    int32_t getNumGrenadeTypes() const { return GRENADE_MANAGER_NUM_TYPES; }

    std::vector<Grenade*> grenades;  // live, in order of insertion, owned

private:
    friend class ServerOwnedObjectManager<ServerGrenadeManager, Grenade>;
    static constexpr std::vector<Grenade*> ServerGrenadeManager::*LIVE_LIST = &ServerGrenadeManager::grenades;
    static constexpr unsigned char RECORDS_ID = ID_GRENADES;
    static constexpr unsigned char UPDATE_ID = ID_GRENADES_UPDATE;
    static constexpr uint16_t LAST_SCRIPT_TYPE = GRENADE_MANAGER_LAST_SCRIPT_TYPE;
    static constexpr const char* INVALID_AREA_LINE = "SGM::updateDeflect(): Invalid index.";

    // One grenade's turn of the step on the played map.
    void stepOne(Grenade* grenade, const ServerMap& map, float dt);
    void destroyDeflected(Grenade* grenade) { destroyGrenade(grenade, false); }
    // A stuck grenade is neither pulled nor deflected; attract pulls the types that allow it.
    static bool isAttractable(const Grenade& grenade);
    static bool deflectBox(const Grenade& grenade, IntRect& box);
    // A Splitter bursts into three fragments; a Tryptanade, an Infroom and an Electroom leave their
    // cloud or zap, a Deflectonade its deflecting area.
    static uint32_t splitsInto(uint16_t type);
    static uint32_t areasLeft(uint16_t type);
    // A fuse starts when the grenade is made, and again when it is deflected (but a Senor Bombus's).
    void onScriptMade(Grenade* grenade);
    void afterTurnBack(Grenade* grenade);

    // Movement of one step; false when the grenade is gone.
    bool move(Grenade* grenade, const ServerMap& map, float dt);
    // The fuse of one step; frozen fuses wait.
    void runFuse(Grenade* grenade, bool frozen);
    // A Teleporb's owner goes where it touched the map.
    void teleportOwner(const Grenade& teleporb, bool hitX, bool hitY);
    void swapWithOwner(const Grenade& teleporb, ServerPlayer& victim);
    void stick(Grenade* blobus, const ServerPlayer& victim);
    // The fragments of a script's Splitter are the script's.
    void splitFragments(const Grenade& splitter, bool scriptMade);
    bool openDeflectArea(Grenade* deflectonade);
};

extern template class ServerOwnedObjectManager<ServerGrenadeManager, Grenade>;
extern ServerGrenadeManager g_grenadeManager;

// The messages about grenades (ID_GRENADES and ID_GRENADES_UPDATE: writeRecordsMessage).
// ID_GRENADE_DESTROY: the grenade's id.
void writeGrenadeDestroyMessage(RakNet::BitStream& bs, uint32_t grenadeId);

#endif
