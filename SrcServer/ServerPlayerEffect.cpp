#include "ServerPlayerEffect.h"

#include "SpeHpDrain.h"

ServerPlayerEffect::ServerPlayerEffect(ServerPlayer* owner, ServerPlayerEffectType type) : type(type), owner(owner)
{
}

ServerPlayerEffect::~ServerPlayerEffect()
{
}

ServerPlayerEffect* createHpDrain(ServerPlayer* owner, RakNet::RakNetGUID attacker, int32_t ticks, int32_t intervalMs,
    ServerPlayerEffectType type)
{
    return new SpeHpDrain(owner, attacker, ticks, intervalMs, type);
}

RakNet::RakNetGUID getHpDrainAttacker(const ServerPlayerEffect& drain)
{
    const SpeHpDrain* hpDrain = dynamic_cast<const SpeHpDrain*>(&drain);
    return hpDrain != nullptr ? hpDrain->attacker : RakNet::UNASSIGNED_RAKNET_GUID;
}
