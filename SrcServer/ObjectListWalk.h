#ifndef OBJECT_LIST_WALK_H
#define OBJECT_LIST_WALK_H

// The walks and rules over lists of owned objects (projectiles and grenades: each has an id, a
// type, an owner GUID, a position, a size, a velocity and a deflection charge) that the source
// files of the managers' common base (ServerOwnedObjectManager, whose header this one includes) and
// of the managers themselves build on: the snapshot walk, the pending list of script-made objects,
// the record messages, the rules both apply to one object and the deflecting areas.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "DeflectInfo.h"
#include "Effects.h"
#include "ExplosionManager.h"
#include "Geometry.h"
#include "Map.h"
#include "NetworkServer.h"
#include "ObjectIds.h"
#include "ServerOwnedObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"

// Leaving the map: above it by more than this many pixels.
constexpr float OBJECT_MAP_CEILING = 512.0f;
// The blow-up of an object deflected past its last charge.
constexpr float OBJECT_OVERCHARGE_RADIUS = 96.0f;
constexpr float OBJECT_OVERCHARGE_FORCE = 920.0f;

// Visits the objects of the list over a snapshot of their ids, from the last to the first, each
// looked up again: a visit may destroy and create objects, and those it creates wait for the next
// walk. Stops before the next visit once the round is no longer played on map.
template <typename T, typename Visit>
void walkSnapshotFromLast(const std::vector<T*>& objects, const ServerMap* map, Visit visit)
{
    const std::vector<uint32_t> ids = snapshotIds(objects);
    for (std::size_t i = ids.size(); i-- > 0;)
    {
        if (!isRoundPlayedOn(map))
            return;
        if (T* object = lookUpById(objects, ids[i], i))
            visit(object);
    }
}

// Keeps the pending list of script-made objects sorted by type, then id.
template <typename T>
void insertPending(std::vector<T*>& pending, T* object)
{
    const auto place = std::upper_bound(pending.begin(), pending.end(), object,
        [](const T* a, const T* b) { return a->type != b->type ? a->type < b->type : a->id < b->id; });
    pending.insert(place, object);
}

// Empties the pending list and hands release each run of one type, in order (one message a run).
template <typename T, typename Release>
void releaseInTypeRuns(std::vector<T*>& pending, Release release)
{
    if (pending.empty())
        return;
    std::vector<T*> released;
    released.swap(pending);
    for (std::size_t first = 0; first < released.size();)
    {
        std::size_t end = first;
        while (end < released.size() && released[end]->type == released[first]->type)
            ++end;
        const std::vector<T*> run(released.begin() + static_cast<std::ptrdiff_t>(first),
            released.begin() + static_cast<std::ptrdiff_t>(end));
        release(run);
        first = end;
    }
}

// The player's objects of the list, in its order.
template <typename T>
std::vector<T*> ownedBy(const std::vector<T*>& objects, RakNet::RakNetGUID owner)
{
    std::vector<T*> owned;
    for (T* object : objects)
        if (object->owner == owner)
            owned.push_back(object);
    return owned;
}

// Sends the records in as many messages of that id as their count needs (writeRecordsMessage); to
// one player, or to all when guid is unassigned.
template <typename T>
void sendObjectRecords(unsigned char id, const std::vector<T*>& objects, RakNet::RakNetGUID guid)
{
    for (std::size_t first = 0; first < objects.size(); first += OBJECT_RECORDS_PER_MESSAGE)
    {
        const std::size_t count = std::min(OBJECT_RECORDS_PER_MESSAGE, objects.size() - first);
        RakNet::BitStream bs;
        writeRecordsMessage<T>(bs, id, objects.data() + first, count);
        if (guid == RakNet::UNASSIGNED_RAKNET_GUID)
            g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
        else
            g_server.send(bs, guid, RELIABLE_ORDERED);
    }
}

// In a team game without friendly fire an object of a teammate leaves a player alone.
inline bool isTeammate(const ServerPlayer* owner, const ServerPlayer& player)
{
    return g_serverSettings.teamGame != 0 && g_serverSettings.friendlyFire == 0 && owner != nullptr &&
           owner->getTeam() == player.getTeam();
}

// Past the map's sides or bottom by the object's size, too far above it, or nowhere (not a number).
template <typename T>
bool isOutOfMap(const T& object, const Map& map)
{
    if (!std::isfinite(object.x) || !std::isfinite(object.y))
        return true;
    return object.x < -2.0f * static_cast<float>(object.width) ||
           object.x > static_cast<float>(map.getWidthInPixels() + object.width) || object.y < -OBJECT_MAP_CEILING ||
           object.y > static_cast<float>(map.getHeightInPixels() + object.height);
}

// Turns the object toward target at the speed it has.
template <typename T>
void turnToward(T& object, Vec2f target)
{
    const Vec2f way = target - Vec2f(object.x, object.y);
    const float distance = way.getLength();
    // On the point itself there is no way to turn.
    if (distance > 0.0f)
        object.velocity = way * (object.velocity.getLength() / distance);
}

// Applies the deflecting area at index with apply(area, deflector); true when the area was removed
// instead (expired, or its owner gone). An index outside the list prints invalidLine.
template <typename Apply>
bool applyDeflectArea(int index, const char* invalidLine, Apply apply)
{
    if (index < 0 || static_cast<std::size_t>(index) >= g_activeDeflects.size())
    {
        std::cout << invalidLine << std::endl;
        return false;
    }
    // A value: a chain of explosions may add areas to the list while this one acts.
    const DeflectInfo area = g_activeDeflects[static_cast<std::size_t>(index)];
    ServerPlayer* deflector = g_playerManager.getPlayer(area.owner);
    if (deflector == nullptr || area.hasExpired(g_timer.elapsedTime))
    {
        g_activeDeflects.erase(g_activeDeflects.begin() + index);
        return true;
    }
    apply(area, *deflector);
    return false;
}

// Every deflecting area in turn through updateDeflect(index), from the first: the index advances
// only past an area that was kept. Stops once the round is no longer played on map.
template <typename UpdateDeflect>
void applyDeflectAreas(const ServerMap* map, UpdateDeflect updateDeflect)
{
    for (std::size_t i = 0; i < g_activeDeflects.size() && isRoundPlayedOn(map);)
    {
        if (!updateDeflect(static_cast<int>(i)))
            ++i;
    }
}

// The deflector's area turns the object back to him: counted and shown, its charge up, its velocity
// reversed, its owner the deflector; true. Past the last charge destroy(object) removes it instead
// and it blows up where it was; false.
template <typename T, typename Destroy>
bool turnBack(T* object, ServerPlayer& deflector, Destroy destroy)
{
    deflector.incDeflects();
    const Vec2f position(object->x, object->y);
    sendEffectAt(EFFECT_DEFLECT_HIT, position);
    // Counted wide: a charge a script set to 255 blows up rather than wrapping to 0.
    const int charge = object->deflectCharge + 1;
    if (charge > DEFLECT_MAX_CHARGE)
    {
        destroy(object);
        ExplosionManager::m_instance.createExplosion(position, 0.0f, OBJECT_OVERCHARGE_RADIUS,
            OBJECT_OVERCHARGE_FORCE, EFFECT_EXPLOSION_DEFLECT_OVERCHARGE, nullptr, DAMAGE_EXPLOSION, 0);
        return false;
    }
    object->deflectCharge = static_cast<uint8_t>(charge);
    object->velocity = object->velocity * -1.0f;
    object->owner = deflector.guid;
    return true;
}

#endif
