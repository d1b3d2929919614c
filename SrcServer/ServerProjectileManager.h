#ifndef SERVER_PROJECTILE_MANAGER_H
#define SERVER_PROJECTILE_MANAGER_H

#include <cstddef>

class Projectile;
class ServerPlayer;

// Owns every live projectile.
class ServerProjectileManager
{
public:
    // One simulation step of dt seconds.
    void update(float dt);
    // The projectile hit the victim; true when the projectile is gone or the hit ended the round.
    bool onHitPlayer(Projectile* projectile, ServerPlayer* victim);
    // Every live projectile in one message to that player; nothing when there is none.
    void sendAllProjectilesToPlayer(ServerPlayer* player);
    // The player's live projectiles in one update to every player; nothing when there is none.
    void sendPlayerProjectilesToAll(ServerPlayer* player);
    // The number of live projectiles.
    size_t getNumProjectiles() const;
    // Deletes every projectile (round start).
    void clear();
};

extern ServerProjectileManager g_projectileManager;

#endif
