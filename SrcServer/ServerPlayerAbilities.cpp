#include "ServerPlayer.h"

#include "Main.h"
#include "ServerGrenadeManager.h"
#include "ServerProjectileManager.h"
#include "TimerC.h"

void ServerPlayer::updateFreezing()
{
    addSauce(-1);
    if (playerInfo.sauce < 1)
    {
        quack();
        g_grenadeManager.sendPlayerGrenadesToAll(this);
        g_projectileManager.sendPlayerProjectilesToAll(this);
        clearState(PSTATE_FREEZING);
        sendPlayerInfoStatesAnd(PSTATE_BIT_FREEZING, false);
    }
    sendPlayerInfoInventory(false);
    freezeStartTime = g_timer.elapsedTime;
}

void ServerPlayer::attract(uint16_t /*x*/, uint16_t /*y*/)
{
}

void ServerPlayer::deflect(bool /*toOthers*/)
{
    // Deflecting ends spawn protection; the deflection itself comes with the abilities.
    removeSpawnProtection();
}

void ServerPlayer::freezeProj()
{
}

void ServerPlayer::quack()
{
    sendQuackHatRequest();
    lastQuackTime = g_timer.elapsedTime;
}

void ServerPlayer::stunPlayer(uint32_t ms)
{
    if (hasState(PSTATE_GOD_MODE | PSTATE_SPAWN_PROTECTED))
        return;
    setTimedFace(PFACE_PAIN, ms);
    const bool wasStunned = hasState(PSTATE_STUNNED);
    stunDuration = ms;
    stunTimer.restart();
    setState(PSTATE_STUNNED);
    velocity = Vec2f(0.0f, 0.0f);
    if (!wasStunned)
        sendPlayerInfoStatesOr(PSTATE_BIT_STUNNED, false);
}
