#ifndef GRENADE_TYPE_MANAGER_H
#define GRENADE_TYPE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "GrenadeType.h"

// The grenade-type catalogue: type id -> constant entry (1 to 10 and the fragment 256),
// plus the ids a player may pick up, in the order added.
class GrenadeTypeManager
{
public:
    GrenadeTypeManager() = default;
    GrenadeTypeManager(const GrenadeTypeManager&) = delete;
    GrenadeTypeManager& operator=(const GrenadeTypeManager&) = delete;

    // Builds the ten pickable types in id order, then the fragment type (not in the id list).
    // A second call changes nothing.
    void init();

    // Takes ownership and lists the id as pickable. An id already present keeps its first
    // type; the new one is released and the id list is left alone. Returns whether it was added.
    bool add(uint16_t id, std::unique_ptr<GrenadeType> type);

    // Prints a warning and returns null for an id not in the catalogue.
    const GrenadeType* getGrenadeType(uint16_t id) const;
    // Whether the catalogue has the id; no message.
    bool contains(uint16_t id) const { return grenadeTypes.count(id) != 0; }

    // Pickable ids in the order added (1 to 10 after init); 256 is not among them.
    const std::vector<uint16_t>& getIds() const { return ids; }
    // Number of types in the catalogue (11 after init), as told to scripts.
    std::size_t getCount() const { return grenadeTypes.size(); }

private:
    std::map<uint16_t, std::unique_ptr<GrenadeType>> grenadeTypes;
    std::vector<uint16_t> ids;
};

extern GrenadeTypeManager g_grenadeTypeManager;

#endif
