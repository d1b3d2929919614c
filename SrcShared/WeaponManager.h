#ifndef WEAPON_MANAGER_H
#define WEAPON_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Weapon.h"

// The weapon catalogue: weapon id -> constant entry, plus the ids in the order they were added.
class WeaponManager
{
public:
    WeaponManager() = default;
    WeaponManager(const WeaponManager&) = delete;
    WeaponManager& operator=(const WeaponManager&) = delete;

    // Builds the ten weapons in id order. A second call changes nothing.
    void init();

    // Takes ownership. An id already present keeps its first weapon; the new one is released
    // and the id list is left alone. Returns whether the weapon was added.
    bool add(uint16_t id, std::unique_ptr<Weapon> weapon);

    // Null when the id is not in the catalogue; no message.
    const Weapon* getWeapon(uint16_t id) const;

    // Ids in the order added (1 to 10 after init); what a spawner allowing every weapon offers.
    const std::vector<uint16_t>& getIds() const { return ids; }
    std::size_t getCount() const { return weapons.size(); }

private:
    std::map<uint16_t, std::unique_ptr<Weapon>> weapons;
    std::vector<uint16_t> ids;
};

extern WeaponManager g_weaponManager;

#endif
