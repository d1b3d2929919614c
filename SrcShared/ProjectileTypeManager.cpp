#include "ProjectileTypeManager.h"

#include <iostream>

ProjectileTypeManager g_projectileTypeManager;

void ProjectileTypeManager::init()
{
    add(PROJECTILE_TYPE_BILLY, std::make_unique<ProjectileTypeBilly>());
    add(PROJECTILE_TYPE_BESCO, std::make_unique<ProjectileTypeBesco>());
    add(PROJECTILE_TYPE_LIGHTNING1, std::make_unique<ProjectileTypeLightning1>());
    add(PROJECTILE_TYPE_LIGHTNING2, std::make_unique<ProjectileTypeLightning2>());
    add(PROJECTILE_TYPE_LIGHTNING3, std::make_unique<ProjectileTypeLightning3>());
    add(PROJECTILE_TYPE_LIGHTNING4, std::make_unique<ProjectileTypeLightning4>());
    add(PROJECTILE_TYPE_BRASKO0, std::make_unique<ProjectileTypeBrasko0>());
    add(PROJECTILE_TYPE_BRASKO1, std::make_unique<ProjectileTypeBrasko1>());
    add(PROJECTILE_TYPE_BRASKO2, std::make_unique<ProjectileTypeBrasko2>());
    add(PROJECTILE_TYPE_BRASKO3, std::make_unique<ProjectileTypeBrasko3>());
    add(PROJECTILE_TYPE_BRASKO4, std::make_unique<ProjectileTypeBrasko4>());
    add(PROJECTILE_TYPE_MAGNUM, std::make_unique<ProjectileTypeMagnum>());
    add(PROJECTILE_TYPE_MUSKLO, std::make_unique<ProjectileTypeMusklo>());
    add(PROJECTILE_TYPE_SNIPER, std::make_unique<ProjectileTypeSniper>());
    add(PROJECTILE_TYPE_INFERNUS, std::make_unique<ProjectileTypeInfernus>());
    add(PROJECTILE_TYPE_RAILGUN, std::make_unique<ProjectileTypeRailgun>());
    add(PROJECTILE_TYPE_ZAPPER, std::make_unique<ProjectileTypeZapper>());
}

bool ProjectileTypeManager::add(uint16_t id, std::unique_ptr<ProjectileType> type)
{
    if (!type)
        return false;
    return projectileTypes.emplace(id, std::move(type)).second;
}

const ProjectileType* ProjectileTypeManager::getProjectileType(uint16_t id) const
{
    const auto it = projectileTypes.find(id);
    if (it == projectileTypes.end())
    {
        std::cout << "Warning: Trying to fetch unknown projectile type. (" << id << ")" << std::endl;
        return nullptr;
    }
    return it->second.get();
}
