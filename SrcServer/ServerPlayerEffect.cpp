#include "ServerPlayerEffect.h"

ServerPlayerEffect::ServerPlayerEffect(ServerPlayer* owner, ServerPlayerEffectType type) : type(type), owner(owner)
{
}

ServerPlayerEffect::~ServerPlayerEffect()
{
}
