#include "ServerPlayerEffect.h"

#include "SpeHpDrain.h"

ServerPlayerEffect::ServerPlayerEffect(ServerPlayer* owner, ServerPlayerEffectType type) : type(type), owner(owner)
{
}

ServerPlayerEffect::~ServerPlayerEffect()
{
}

RakNet::RakNetGUID getHpDrainAttacker(const ServerPlayerEffect& drain)
{
    const SpeHpDrain* hpDrain = dynamic_cast<const SpeHpDrain*>(&drain);
    return hpDrain != nullptr ? hpDrain->attacker : RakNet::UNASSIGNED_RAKNET_GUID;
}
