#ifndef SERVER_OWNED_OBJECT_MANAGER_H
#define SERVER_OWNED_OBJECT_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Geometry.h"
#include "ObjectIds.h"
#include "RakNetTypes.h"

class OwnedObject;
class ServerMap;
class ServerPlayer;
struct DeflectInfo;

namespace RakNet
{
class BitStream;
}

// A script makes no projectile (or grenade) while its manager holds this many, live and waiting
// together with the places its script-made objects hold for the objects they may still split into: a
// script that makes them in a loop would fill the server's memory and every step.
constexpr std::size_t OBJECT_SCRIPT_LIMIT = 1000;

// The listed player whose GUID is the object's owner, or null.
ServerPlayer* getOwner(const OwnedObject& object);

// ID_PROJECTILES, ID_PROJECTILES_UPDATE, ID_GRENADES or ID_GRENADES_UPDATE: the count, then each
// record (for projectiles and grenades).
template <typename T>
void writeRecordsMessage(RakNet::BitStream& bs, unsigned char id, const T* const* objects, std::size_t count);

// What the projectile and grenade managers do alike, written once for both: the id counter, the
// pending list of script-made objects, the step's walk, the record messages, the player's objects
// and the deflecting areas. Manager, the class derived from it, owns the live list and keeps what
// differs by type; the base asks it through these members (private, the base a friend):
// - LIVE_LIST: its live list (in order of insertion, owned);
// - stepOne(object, map, dt): one object's turn of the step;
// - destroyDeflected(object): removes an object deflected past its last charge;
// - deflectBox(object, box): whether an area may deflect the object, and the box it tests;
// - RECORDS_ID, UPDATE_ID: the ids of the messages of new and of changed objects;
// - LAST_SCRIPT_TYPE: the highest type a script may make (type 0 never);
// - splitsInto(type), areasLeft(type): how many objects of the manager an object of that type may
//   still split into, and how many areas (stun fields, clouds, zaps, deflecting areas) it may leave;
// - INVALID_AREA_LINE: what an area index outside the list prints;
// and, where it does more than the base's defaults (its own member of the name replaces the
// base's): beforeStep(), isAttractable(object), onScriptMade(object), afterTurnBack(object).
// The members are defined in ServerOwnedObjectManager.cpp for both managers.
template <typename Manager, typename T>
class ServerOwnedObjectManager
{
public:
    ServerOwnedObjectManager(const ServerOwnedObjectManager&) = delete;
    ServerOwnedObjectManager& operator=(const ServerOwnedObjectManager&) = delete;

    // Appends to the live list; the caller has announced it.
    void add(T* object);
    // The next id of the counter.
    uint32_t takeId() { return takeObjectId(nextId); }
    // Deletes every object, live and waiting, and frees the places script-made ones held (round start).
    void clear();
    // Deletes the objects scripts made that have not gone live, and frees their places (round end).
    void clearPending();
    // Turns the player's attractable objects toward the point at their speed and tells everybody.
    void attract(uint16_t x, uint16_t y, ServerPlayer* player);

    // Deflecting areas (g_activeDeflects). updateDeflect applies the area at index; true when it
    // was removed instead (expired, or its owner gone).
    bool updateDeflect(int index);
    void updateNewDeflect();
    void updateDeflects();

    // Script-made objects, and all they become: whether an object is one, whether a script may make
    // one of that type now (a type it may make, and room in the cap for it and all it may split
    // into), what one takes of its kind's window (itself, all it may split into, the area it may
    // leave) and how many it may split into.
    bool isScriptMade(uint32_t id) const { return scriptMade.count(id) != 0; }
    bool mayMakeForScript(uint16_t type) const;
    static uint32_t scriptWindowPlaces(uint16_t type)
    {
        return 1 + Manager::splitsInto(type) + Manager::areasLeft(type);
    }
    static uint32_t scriptSplits(uint16_t type) { return Manager::splitsInto(type); }
    // Whether the cap and the window count exactly the objects the manager holds: every mark is of an
    // object live or waiting, the places held for splits are the marked objects', and the waiting
    // places the pending objects'.
    bool countsOnlyItsObjects() const;

    std::vector<T*> pending;  // made by scripts, sorted by type then id, owned
    uint32_t nextId = 1;

protected:
    ServerOwnedObjectManager() = default;
    // Deletes the pending objects; the manager deletes its live ones.
    ~ServerOwnedObjectManager();

    // One simulation step of dt seconds on the round's map: beforeStep, then each live object's
    // turn over a snapshot from the last (walkSnapshotFromLast), then the deflecting areas. Stops
    // where the step ends the round.
    void stepAll(float dt);
    // The live object with that id, or null.
    T* getLive(uint32_t id) const;
    // Live or pending; null when gone (scripts' look-up).
    T* getLiveOrPending(uint32_t id) const;
    // Every live object in a RECORDS_ID message to that player; nothing when there is none.
    void sendAllToPlayer(const ServerPlayer* player) const;
    // The player's live objects in an UPDATE_ID message to every player; nothing when there is none.
    void sendOwnedToAll(const ServerPlayer* player) const;
    // A script's object of type 1 to LAST_SCRIPT_TYPE, pending until releasePending; null for any
    // other type and while the manager holds OBJECT_SCRIPT_LIMIT objects.
    T* createForScript(uint16_t type, float x, float y, float vx, float vy);
    // The pending objects go live and are announced, one RECORDS_ID message per run of one type.
    void releasePending();
    // The object alone in an UPDATE_ID message to every player.
    static void sendUpdate(T* object);
    // The object is a script's, made by it or from one of its objects (a split, a fragment): it holds
    // the places of what it may still split into, and may leave that many areas before the window is
    // asked again. forgetScriptMade: the object is gone.
    void markScriptMade(const T& object, uint32_t areas = 0);
    void forgetScriptMade(uint32_t id);
    // Whether the object may leave one more area: always, unless it is a script's that has left those
    // its creation took places for; then only when its kind's window gives one now.
    bool mayLeaveArea(uint32_t id);

    // The defaults: nothing before the walk, every object attractable, nothing more for a
    // script's object or after a turn back.
    void beforeStep() {}
    static bool isAttractable(const T&) { return true; }
    void onScriptMade(T*) {}
    void afterTurnBack(T*) {}

private:
    // What a script-made object may still do beyond itself.
    struct ScriptShare
    {
        uint32_t splits;  // objects it may split into, all told
        uint32_t areas;   // areas its creation took places for, not yet left
    };

    Manager& self() { return static_cast<Manager&>(*this); }
    std::vector<T*>& live() { return self().*Manager::LIVE_LIST; }
    const std::vector<T*>& live() const { return static_cast<const Manager&>(*this).*Manager::LIVE_LIST; }
    // The area's walk of updateDeflect: deflects the objects it touches.
    void deflectInArea(const DeflectInfo& area, ServerPlayer& deflector);
    // The deflector's area turns the object back to him, or blows it up past the last charge.
    void deflect(T* object, ServerPlayer& deflector);

    // The pending objects hold that many places of their kind's window (setLuaObjectsWaiting).
    void setPendingPlaces(uint32_t places);

    std::unordered_map<uint32_t, ScriptShare> scriptMade;  // by id, live or waiting
    std::size_t splitPlaces = 0;  // the places they hold in the cap for the objects they may split into
    uint32_t pendingPlaces = 0;   // the places of the window the pending objects hold, all they may become
};

#endif
