#ifndef OBJECT_IDS_H
#define OBJECT_IDS_H

#include <cstddef>
#include <cstdint>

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

#endif
