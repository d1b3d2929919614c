#include "SpeHpDrain.h"

#include "BitStream.h"
#include "Effects.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

SpeHpDrain::SpeHpDrain(ServerPlayer* owner, const RakNet::RakNetGUID& attacker, int32_t ticks, int32_t intervalMs,
    ServerPlayerEffectType type)
    : ServerPlayerEffect(owner, type), attacker(attacker), ticksLeft(ticks), interval(intervalMs)
{
}

void SpeHpDrain::init()
{
    timer.restart();
}

bool SpeHpDrain::update()
{
    timer.update();
    if (interval > 0 && timer.elapsedTime <= static_cast<uint64_t>(interval))
        return false;
    if (--ticksLeft > 0)
    {
        timer.restart();
        return false;
    }
    return finish();
}

bool SpeHpDrain::finish()
{
    if (owner == nullptr || type == SPE_MUSKLO_DRAIN)
        return true;
    // The other burning or poison drain keeps the player infected.
    if (type == SPE_INFROOM_DRAIN && owner->getServerPlayerEffect(SPE_INFERNUS_DRAIN) != nullptr)
        return true;
    if (type == SPE_INFERNUS_DRAIN && owner->getServerPlayerEffect(SPE_INFROOM_DRAIN) != nullptr)
        return true;
    owner->clearState(PSTATE_INFECTED);
    RakNet::BitStream bs;
    writeEffectOnPlayerMessage(bs, EFFECT_INFROOM_PLAYER_SOUND_KILL, owner->guid);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    owner->sendPlayerInfoStatesAnd(PSTATE_BIT_INFECTED, false);
    return true;
}
