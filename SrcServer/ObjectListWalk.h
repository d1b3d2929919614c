#ifndef OBJECT_LIST_WALK_H
#define OBJECT_LIST_WALK_H

// What the projectile and grenade managers do alike with their lists of owned objects (each object
// has an id, a type, an owner GUID, a position, a size, a velocity and a deflection charge). What
// differs by type stays in each manager.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "NetworkServer.h"
#include "ObjectIds.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"

// The round's map, or null when there is no round.
inline ServerMap* currentRoundMap()
{
    return g_round != nullptr ? g_round->getMap() : nullptr;
}

// Whether the round is still played on map: a walk stops where its step ended the round.
inline bool isRoundPlayedOn(const ServerMap* map)
{
    return g_round != nullptr && map != nullptr && g_round->isPlayingOn(map);
}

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

// Sends the records in as many messages of that id as their count needs, each built by write; to
// one player, or to all when guid is unassigned.
template <typename T, typename Write>
void sendObjectRecords(unsigned char id, const std::vector<T*>& objects, RakNet::RakNetGUID guid, Write write)
{
    for (std::size_t first = 0; first < objects.size(); first += OBJECT_RECORDS_PER_MESSAGE)
    {
        const std::size_t count = std::min(OBJECT_RECORDS_PER_MESSAGE, objects.size() - first);
        RakNet::BitStream bs;
        write(bs, id, objects.data() + first, count);
        if (guid == RakNet::UNASSIGNED_RAKNET_GUID)
            g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
        else
            g_server.send(bs, guid, RELIABLE_ORDERED);
    }
}

#endif
