#include "GrenadeTypeManager.h"

#include <iostream>

GrenadeTypeManager g_grenadeTypeManager;

void GrenadeTypeManager::init()
{
    add(GRENADE_TYPE_EXPLONADE, std::make_unique<GrenadeTypeExplonade>());
    add(GRENADE_TYPE_SPLITTER1, std::make_unique<GrenadeTypeSplitter1>());
    add(GRENADE_TYPE_VALKONDIS, std::make_unique<GrenadeTypeValkondis>());
    add(GRENADE_TYPE_DEFLECTONADE, std::make_unique<GrenadeTypeDeflectonade>());
    add(GRENADE_TYPE_BOMBUS, std::make_unique<GrenadeTypeBombus>());
    add(GRENADE_TYPE_MUSH, std::make_unique<GrenadeTypeMush>());
    add(GRENADE_TYPE_BLOBUS, std::make_unique<GrenadeTypeBlobus>());
    add(GRENADE_TYPE_TELEPORB, std::make_unique<GrenadeTypeTeleporb>());
    add(GRENADE_TYPE_INFROOM, std::make_unique<GrenadeTypeInfroom>());
    add(GRENADE_TYPE_ZROOM, std::make_unique<GrenadeTypeZroom>());
    // The fragment exists only as the Splitter's burst: in the map, not among the pickable ids.
    grenadeTypes.emplace(GRENADE_TYPE_SPLITTER2, std::make_unique<GrenadeTypeSplitter2>());
}

bool GrenadeTypeManager::add(uint16_t id, std::unique_ptr<GrenadeType> type)
{
    if (!type || grenadeTypes.count(id) != 0)
        return false;
    grenadeTypes.emplace(id, std::move(type));
    ids.push_back(id);
    return true;
}

const GrenadeType* GrenadeTypeManager::getGrenadeType(uint16_t id) const
{
    const auto it = grenadeTypes.find(id);
    if (it == grenadeTypes.end())
    {
        std::cout << "Warning: Trying to fetch unknown grenade type. (" << id << ")" << std::endl;
        return nullptr;
    }
    return it->second.get();
}
