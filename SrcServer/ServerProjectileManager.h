#ifndef SERVER_PROJECTILE_MANAGER_H
#define SERVER_PROJECTILE_MANAGER_H

#include <cstddef>

class ServerPlayer;

// Owns every live projectile.
class ServerProjectileManager
{
public:
    // One simulation step of dt seconds.
    void update(float dt);
    // Every live projectile in one message to that player; nothing when there is none.
    void sendAllProjectilesToPlayer(ServerPlayer* player);
    // The number of live projectiles.
    size_t getNumProjectiles() const;
    // Deletes every projectile (round start).
    void clear();
};

extern ServerProjectileManager g_projectileManager;

#endif
