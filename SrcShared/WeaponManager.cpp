#include "WeaponManager.h"

WeaponManager g_weaponManager;

void WeaponManager::init()
{
    add(WEAPON_BILLY, std::make_unique<WeaponBilly>());
    add(WEAPON_BESCO, std::make_unique<WeaponBesco>());
    add(WEAPON_LIGHTNING, std::make_unique<WeaponLightning>());
    add(WEAPON_BRASKO, std::make_unique<WeaponBrasko>());
    add(WEAPON_MAGNUM, std::make_unique<WeaponMagnum>());
    add(WEAPON_MUSKLO, std::make_unique<WeaponMusklo>());
    add(WEAPON_SNIPER, std::make_unique<WeaponSniper>());
    add(WEAPON_INFERNUS, std::make_unique<WeaponInfernus>());
    add(WEAPON_RAILGUN, std::make_unique<WeaponRailgun>());
    add(WEAPON_ZAPPER, std::make_unique<WeaponZapper>());
}

bool WeaponManager::add(uint16_t id, std::unique_ptr<Weapon> weapon)
{
    if (!weapon || weapons.count(id) != 0)
        return false;
    weapons.emplace(id, std::move(weapon));
    ids.push_back(id);
    return true;
}

const Weapon* WeaponManager::getWeapon(uint16_t id) const
{
    const auto it = weapons.find(id);
    return it == weapons.end() ? nullptr : it->second.get();
}
