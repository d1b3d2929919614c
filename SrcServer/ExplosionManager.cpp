#include "ExplosionManager.h"

#include "Effects.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"

ExplosionManager ExplosionManager::m_instance;

void ExplosionManager::createExplosion(Vec2f position, float damage, float radius, float force, uint16_t visual,
    ServerPlayer* owner, DamageType cause, uint16_t id)
{
    ServerMap* map = currentRoundMap();
    if (visual != EFFECT_EXPLOSION_NONE)
        sendEffectAt(visual, position);
    g_playerManager.handleExplosion(position, damage, radius, force, visual, owner, cause, id);
    // A kill at the score limit ends the round: nothing more acts on the map that was played.
    if (!isRoundPlayedOn(map))
        return;
    g_grenadeManager.handleExplosion(position, radius);
    if (!isRoundPlayedOn(map))
        return;
    if (!g_playerManager.isValidPlayerPointer(owner))
        owner = nullptr;
    map->handleExplosion(position, damage, radius, force, owner);
}

void ExplosionManager::createExplosion(Grenade* grenade, bool destroyFirst)
{
    if (grenade == nullptr)
        return;
    const Grenade copy = *grenade;
    // Asked before the grenade is gone: a script's grenade explodes as the script's.
    const LuaObjectScope scope(g_grenadeManager.isScriptMade(grenade->id));
    if (destroyFirst)
        g_grenadeManager.destroyGrenade(grenade, false);
    const GrenadeType* type = copy.getGrenadeType();
    if (type == nullptr)
        return;
    createExplosion(Vec2f(copy.x, copy.y), static_cast<float>(copy.getDamage()), type->radius, type->force,
        type->explosionEffect, getOwner(copy), DAMAGE_GRENADE, copy.type);
}
