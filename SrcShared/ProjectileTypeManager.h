#ifndef PROJECTILE_TYPE_MANAGER_H
#define PROJECTILE_TYPE_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "ProjectileType.h"

// The projectile-type catalogue: type id -> constant entry (ids 1 to 16 and 18).
class ProjectileTypeManager
{
public:
    ProjectileTypeManager() = default;
    ProjectileTypeManager(const ProjectileTypeManager&) = delete;
    ProjectileTypeManager& operator=(const ProjectileTypeManager&) = delete;

    // Builds the seventeen types. A second call changes nothing.
    void init();

    // Takes ownership; an id already present keeps its first type. Returns whether it was added.
    bool add(uint16_t id, std::unique_ptr<ProjectileType> type);

    // Prints a warning and returns null for an id not in the catalogue.
    const ProjectileType* getProjectileType(uint16_t id) const;

    // Number of types (17 after init), as told to scripts.
    std::size_t getCount() const { return projectileTypes.size(); }

private:
    std::map<uint16_t, std::unique_ptr<ProjectileType>> projectileTypes;
};

extern ProjectileTypeManager g_projectileTypeManager;

#endif
