#include "SpeHpDrain.h"

#include <algorithm>
#include <iostream>

#include "DamageType.h"
#include "Effects.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

SpeHpDrain::SpeHpDrain(ServerPlayer* owner, const RakNet::RakNetGUID& attacker, int32_t ticks, int32_t intervalMs,
    ServerPlayerEffectType type)
    : ServerPlayerEffect(owner, type), attacker(attacker), ticksLeft(ticks), interval(intervalMs),
      scriptMade(isLuaObjectActing())
{
}

void SpeHpDrain::init()
{
    timer.restart();
}

bool SpeHpDrain::update()
{
    if (owner == nullptr)
        return true;
    timer.update();
    if (timer.elapsedTime <= static_cast<uint64_t>(std::max(interval, 0)))
        return false;
    const LuaObjectScope scope(scriptMade);

    owner->addHealth(-1);
    ServerPlayer* credited = g_playerManager.getPlayer(attacker);
    if (credited != nullptr && credited != owner)
    {
        credited->addSauce(1);
        credited->sendPlayerInfoInventory(false);
    }
    owner->setTimedFace(PFACE_PAIN, static_cast<uint32_t>(std::max(interval, 0)) + 500u);
    if (owner->getHealth() <= 0)
    {
        kill();
        return true;
    }
    if (--ticksLeft > 0)
    {
        owner->sendPlayerInfoInventory(false);
        timer.restart();
        return false;
    }
    // The point taken by the last tick goes out with the next inventory message.
    return finish();
}

void SpeHpDrain::kill()
{
    DamageType cause = DAMAGE_NONE;
    switch (type)
    {
    case SPE_MUSKLO_DRAIN:
        cause = DAMAGE_MUSKLO_DRAIN;
        break;
    case SPE_INFROOM_DRAIN:
        cause = DAMAGE_INFROOM_DRAIN;
        break;
    case SPE_INFERNUS_DRAIN:
        cause = DAMAGE_INFERNUS_DRAIN;
        break;
    default:
        break;
    }
    // Looked up again: the killer may have left since the tick began.
    g_playerManager.killPlayer(owner, g_playerManager.getPlayer(attacker), cause, 0, Vec2f(0.0f, 0.0f), 0.0f);
    if (cause == DAMAGE_NONE)
        std::cout << "Warning: Unknown hp drain type." << std::endl;
}

bool SpeHpDrain::finish()
{
    if (type == SPE_MUSKLO_DRAIN)
        return true;
    // The other burning or poison drain keeps the player infected.
    if (type == SPE_INFROOM_DRAIN && owner->getServerPlayerEffect(SPE_INFERNUS_DRAIN) != nullptr)
        return true;
    if (type == SPE_INFERNUS_DRAIN && owner->getServerPlayerEffect(SPE_INFROOM_DRAIN) != nullptr)
        return true;
    owner->clearState(PSTATE_INFECTED);
    sendEffectOn(EFFECT_INFROOM_PLAYER_SOUND_KILL, owner->guid);
    owner->sendPlayerInfoStatesAnd(PSTATE_BIT_INFECTED, false);
    return true;
}

void infectWithDrain(ServerPlayer& player, RakNet::RakNetGUID attacker, int32_t ticks, int32_t intervalMs,
    ServerPlayerEffectType type)
{
    const bool wasInfected = player.hasState(PSTATE_INFECTED);
    player.setState(PSTATE_INFECTED);
    ServerPlayerEffect* drain = new SpeHpDrain(&player, attacker, ticks, intervalMs, type);
    drain->init();
    player.removeServerPlayerEffects(type);
    player.addServerPlayerEffect(drain);
    if (wasInfected)
        return;
    sendEffectOn(EFFECT_INFROOM_PLAYER_SOUND, player.guid);
    player.sendPlayerInfoStatesOr(PSTATE_BIT_INFECTED, false);
}
