#include "ServerPlayerEffect.h"

ServerPlayerEffect::ServerPlayerEffect(ServerPlayer* owner, ServerPlayerEffectType type) : type(type), owner(owner)
{
}

ServerPlayerEffect::~ServerPlayerEffect()
{
}

ServerPlayerEffect* createHpDrain(ServerPlayer* /*owner*/, RakNet::RakNetGUID /*attacker*/, int32_t /*ticks*/,
    int32_t /*intervalMs*/, ServerPlayerEffectType /*type*/)
{
    return nullptr;
}

RakNet::RakNetGUID getHpDrainAttacker(const ServerPlayerEffect& /*drain*/)
{
    return RakNet::UNASSIGNED_RAKNET_GUID;
}
