#include "ServerOwnedObjectManager.h"

#include <type_traits>

#include "BitStream.h"
#include "DeflectInfo.h"
#include "Grenade.h"
#include "ObjectListWalk.h"
#include "Projectile.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"

namespace
{
// The kind of the scripts' windows a manager's objects are counted in.
template <typename T>
constexpr LuaObjectKind scriptObjectKind()
{
    return std::is_same<T, Projectile>::value ? LuaObjectKind::PROJECTILE : LuaObjectKind::GRENADE;
}
}

ServerPlayer* getOwner(const OwnedObject& object)
{
    return g_playerManager.getPlayer(object.owner);
}

template <typename T>
void writeRecordsMessage(RakNet::BitStream& bs, unsigned char id, const T* const* objects, std::size_t count)
{
    bs.Write(static_cast<RakNet::MessageID>(id));
    bs.Write(static_cast<uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        objects[i]->saveToBitstream(bs);
}

template <typename Manager, typename T>
ServerOwnedObjectManager<Manager, T>::~ServerOwnedObjectManager()
{
    deleteObjects(pending);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::add(T* object)
{
    if (object != nullptr)
        live().push_back(object);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::clear()
{
    clearPending();
    deleteObjects(live());
    scriptMade.clear();
    splitPlaces = 0;
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::clearPending()
{
    for (const T* object : pending)
        forgetScriptMade(object->id);
    deleteObjects(pending);
    setPendingPlaces(0);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::attract(uint16_t x, uint16_t y, ServerPlayer* player)
{
    if (player == nullptr)
        return;
    // Asked of every object, the player's or not: a grenade of an unknown type warns each time.
    for (T* object : live())
        if (Manager::isAttractable(*object) && object->owner == player->guid)
            turnToward(*object, Vec2f(x, y));
    sendOwnedToAll(player);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::stepAll(float dt)
{
    const ServerMap* map = currentRoundMap();
    if (!isRoundPlayedOn(map))
        return;
    self().beforeStep();
    walkSnapshotFromLast(live(), map, [this, map, dt](T* object) {
        const LuaObjectScope scope(isScriptMade(object->id));
        self().stepOne(object, *map, dt);
    });
    if (isRoundPlayedOn(map))
        updateDeflects();
}

template <typename Manager, typename T>
T* ServerOwnedObjectManager<Manager, T>::getLive(uint32_t id) const
{
    return findById(live(), id);
}

template <typename Manager, typename T>
T* ServerOwnedObjectManager<Manager, T>::getLiveOrPending(uint32_t id) const
{
    if (T* object = getLive(id))
        return object;
    return findById(pending, id);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::sendAllToPlayer(const ServerPlayer* player) const
{
    if (player != nullptr && !live().empty())
        sendObjectRecords(Manager::RECORDS_ID, live(), player->guid);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::sendOwnedToAll(const ServerPlayer* player) const
{
    if (player == nullptr)
        return;
    const std::vector<T*> owned = ownedBy(live(), player->guid);
    if (!owned.empty())
        sendObjectRecords(Manager::UPDATE_ID, owned, RakNet::UNASSIGNED_RAKNET_GUID);
}

template <typename Manager, typename T>
bool ServerOwnedObjectManager<Manager, T>::mayMakeForScript(uint16_t type) const
{
    // Type 0 names nothing; past the last lie the types that never fly or are never made whole (the
    // zapper's 18, the Splitter's fragment 256).
    if (type == 0 || type > Manager::LAST_SCRIPT_TYPE)
        return false;
    return live().size() + pending.size() + splitPlaces + 1 + Manager::splitsInto(type) <= OBJECT_SCRIPT_LIMIT;
}

template <typename Manager, typename T>
bool ServerOwnedObjectManager<Manager, T>::countsOnlyItsObjects() const
{
    std::size_t splits = 0;
    for (const auto& mark : scriptMade)
    {
        if (getLiveOrPending(mark.first) == nullptr)
            return false;
        splits += mark.second.splits;
    }
    uint32_t waiting = 0;
    for (const T* object : pending)
        waiting += scriptWindowPlaces(object->type);
    return splits == splitPlaces && waiting == pendingPlaces;
}

template <typename Manager, typename T>
T* ServerOwnedObjectManager<Manager, T>::createForScript(uint16_t type, float x, float y, float vx, float vy)
{
    if (!mayMakeForScript(type))
        return nullptr;
    T* object = new T(type, takeId(), RakNet::UNASSIGNED_RAKNET_GUID, Vec2f(x, y), Vec2f(vx, vy));
    self().onScriptMade(object);
    insertPending(pending, object);
    markScriptMade(*object, Manager::areasLeft(type));
    setPendingPlaces(pendingPlaces + scriptWindowPlaces(type));
    return object;
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::releasePending()
{
    if (pending.empty())
        return;
    releaseLuaObjectsWaiting(scriptObjectKind<T>());
    pendingPlaces = 0;
    releaseInTypeRuns(pending, [this](const std::vector<T*>& run) {
        for (T* object : run)
            add(object);
        sendObjectRecords(Manager::RECORDS_ID, run, RakNet::UNASSIGNED_RAKNET_GUID);
    });
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::setPendingPlaces(uint32_t places)
{
    pendingPlaces = places;
    setLuaObjectsWaiting(scriptObjectKind<T>(), places);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::sendUpdate(T* object)
{
    sendObjectRecords(Manager::UPDATE_ID, std::vector<T*>{object}, RakNet::UNASSIGNED_RAKNET_GUID);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::markScriptMade(const T& object, uint32_t areas)
{
    const uint32_t splits = Manager::splitsInto(object.type);
    const auto made = scriptMade.emplace(object.id, ScriptShare{splits, areas});
    if (made.second)
        splitPlaces += splits;
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::forgetScriptMade(uint32_t id)
{
    const auto found = scriptMade.find(id);
    if (found == scriptMade.end())
        return;
    splitPlaces -= found->second.splits;
    scriptMade.erase(found);
}

template <typename Manager, typename T>
bool ServerOwnedObjectManager<Manager, T>::mayLeaveArea(uint32_t id)
{
    const auto found = scriptMade.find(id);
    if (found == scriptMade.end())
        return true;
    if (found->second.areas > 0)
    {
        --found->second.areas;
        return true;
    }
    return takeLuaObject(scriptObjectKind<T>());
}

template <typename Manager, typename T>
bool ServerOwnedObjectManager<Manager, T>::updateDeflect(int index)
{
    return applyDeflectArea(index, Manager::INVALID_AREA_LINE,
        [this](const DeflectInfo& area, ServerPlayer& deflector) { deflectInArea(area, deflector); });
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::updateNewDeflect()
{
    updateDeflect(static_cast<int>(g_activeDeflects.size()) - 1);
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::updateDeflects()
{
    applyDeflectAreas(currentRoundMap(), [this](int index) { return updateDeflect(index); });
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::deflectInArea(const DeflectInfo& area, ServerPlayer& deflector)
{
    walkSnapshotFromLast(live(), currentRoundMap(), [this, &area, &deflector](T* object) {
        IntRect box;
        if (object->owner == deflector.guid || isTeammate(getOwner(*object), deflector) ||
            !Manager::deflectBox(*object, box))
            return;
        if (!rectCollision(box.x, box.y, box.w, box.h, area.x, area.y, area.width, area.height))
            return;
        // A script's object stays the script's in another's hands: its deflection and blow-up too.
        const LuaObjectScope scope(isScriptMade(object->id));
        deflect(object, deflector);
    });
}

template <typename Manager, typename T>
void ServerOwnedObjectManager<Manager, T>::deflect(T* object, ServerPlayer& deflector)
{
    if (!turnBack(object, deflector, [this](T* gone) { self().destroyDeflected(gone); }))
        return;
    self().afterTurnBack(object);
    sendUpdate(object);
}

template void writeRecordsMessage<Projectile>(RakNet::BitStream&, unsigned char, const Projectile* const*, std::size_t);
template void writeRecordsMessage<Grenade>(RakNet::BitStream&, unsigned char, const Grenade* const*, std::size_t);
template class ServerOwnedObjectManager<ServerProjectileManager, Projectile>;
template class ServerOwnedObjectManager<ServerGrenadeManager, Grenade>;
