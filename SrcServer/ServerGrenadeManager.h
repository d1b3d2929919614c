#ifndef SERVER_GRENADE_MANAGER_H
#define SERVER_GRENADE_MANAGER_H

#include <cstddef>

class Grenade;
class ServerPlayer;

// Owns every live grenade.
class ServerGrenadeManager
{
public:
    // One simulation step.
    void update();
    // The grenade touched the victim; true when the grenade is gone.
    bool onHitPlayer(Grenade* grenade, ServerPlayer* victim);
    // Every live grenade in one message to that player; nothing when there is none.
    void sendAllGrenadesToPlayer(ServerPlayer* player);
    // The player's live grenades in one update to every player; nothing when there is none.
    void sendPlayerGrenadesToAll(ServerPlayer* player);
    // The number of live grenades.
    size_t getNumGrenades() const;
    // Deletes every grenade (round start).
    void clear();
};

extern ServerGrenadeManager g_grenadeManager;

#endif
