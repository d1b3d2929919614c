#ifndef SERVER_PLAYER_EFFECT_H
#define SERVER_PLAYER_EFFECT_H

#include <cstdint>

#include "RakNetTypes.h"

class ServerPlayer;

// Kinds of status effect; 0 and 1 name none.
enum ServerPlayerEffectType : uint32_t
{
    SPE_MUSKLO_DRAIN = 2,
    SPE_INFERNUS = 3,
    SPE_INFROOM_DRAIN = 4,
    SPE_ZAPPER_ZAP = 5,
    SPE_INFERNUS_DRAIN = 6
};

// A timed condition on one player, owned by that player's effect list.
class ServerPlayerEffect
{
public:
    ServerPlayerEffect(ServerPlayer* owner, ServerPlayerEffectType type);
    virtual ~ServerPlayerEffect();
    ServerPlayerEffect(const ServerPlayerEffect&) = delete;
    ServerPlayerEffect& operator=(const ServerPlayerEffect&) = delete;

    // Called once by the creator, right after construction.
    virtual void init() = 0;
    // One simulation step; true when the effect has finished and is to be deleted.
    virtual bool update() = 0;

    uint32_t type;        // a ServerPlayerEffectType
    ServerPlayer* owner;  // the affected player, not owned
};

// The player a drain credits; unassigned for any other effect.
RakNet::RakNetGUID getHpDrainAttacker(const ServerPlayerEffect& drain);

#endif
