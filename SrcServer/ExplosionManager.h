#ifndef EXPLOSION_MANAGER_H
#define EXPLOSION_MANAGER_H

#include <cstdint>

#include "DamageType.h"
#include "Geometry.h"

class Grenade;
class ServerPlayer;

// Every explosion: announced by its visual, then applied to players, grenades (chains, depth first)
// and tiles, in that order. Stateless.
class ExplosionManager
{
public:
    static ExplosionManager m_instance;

    // visual 0 sends no visual; owner (may be null) is credited with cause and id. When the players'
    // phase ends the round, the grenades and tiles of the old map are left alone.
    void createExplosion(Vec2f position, float damage, float radius, float force, uint16_t visual,
        ServerPlayer* owner, DamageType cause, uint16_t id);
    // The grenade's own explosion from a copy of its values; with destroyFirst the grenade is
    // destroyed (and deleted) first, so that the chain does not find it again.
    void createExplosion(Grenade* grenade, bool destroyFirst);
};

#endif
