#include "ServerMap.h"

// Tiles take damage once the tile rules come: until then every blow leaves the tile as it is.
bool ServerMap::damageTile(int32_t /*x*/, int32_t /*y*/, int32_t /*amount*/, Vec2f /*origin*/, float /*force*/,
    ServerPlayer* /*attacker*/, bool /*withSound*/, Projectile* /*projectile*/)
{
    return false;
}
