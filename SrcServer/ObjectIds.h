#ifndef OBJECT_IDS_H
#define OBJECT_IDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// The last id a manager of projectiles, grenades or objects hands out before it starts again at 1
// (0 and 0xFFFFFFFF are never used).
constexpr uint32_t OBJECT_ID_LAST = 4294967294u;
// Records in one ID_PROJECTILES, ID_PROJECTILES_UPDATE, ID_GRENADES or ID_GRENADES_UPDATE: the count
// is 16 bits, more records go in further messages of the same kind.
constexpr std::size_t OBJECT_RECORDS_PER_MESSAGE = 65535;

// Hands out the counter's id and advances it: 1 to OBJECT_ID_LAST, then 1 again.
inline uint32_t takeObjectId(uint32_t& next)
{
    if (next == 0 || next > OBJECT_ID_LAST)
        next = 1;
    const uint32_t id = next;
    next = id == OBJECT_ID_LAST ? 1 : id + 1;
    return id;
}

// The entry of that id in a list of objects, searching down from index hint (past the end counts
// as the last): a snapshot walk knows an entry never moves toward the end. Null when not listed.
template <typename T>
inline T* lookUpById(const std::vector<T*>& objects, uint32_t id, std::size_t hint)
{
    if (objects.empty())
        return nullptr;
    for (std::size_t i = std::min(hint, objects.size() - 1) + 1; i-- > 0;)
        if (objects[i]->id == id)
            return objects[i];
    return nullptr;
}

// The entry of that id anywhere in the list, or null.
template <typename T>
inline T* findById(const std::vector<T*>& objects, uint32_t id)
{
    return lookUpById(objects, id, objects.size());
}

// Removes the object from the list (searched from the end, where the walks find it sooner) and
// deletes it; false when it is not listed.
template <typename T>
inline bool eraseAndDelete(std::vector<T*>& objects, T* object)
{
    const auto it = std::find(objects.rbegin(), objects.rend(), object);
    if (it == objects.rend())
        return false;
    objects.erase(std::next(it).base());
    delete object;
    return true;
}

// Deletes every object of the list and empties it.
template <typename T>
void deleteObjects(std::vector<T*>& objects)
{
    for (T* object : objects)
        delete object;
    objects.clear();
}

// The ids of the list, in its order: the snapshot a walk that may change the list walks.
template <typename T>
std::vector<uint32_t> snapshotIds(const std::vector<T*>& objects)
{
    std::vector<uint32_t> ids;
    ids.reserve(objects.size());
    for (const T* object : objects)
        ids.push_back(object->id);
    return ids;
}

#endif
