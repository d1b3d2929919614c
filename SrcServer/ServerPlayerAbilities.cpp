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
}

void ServerPlayer::freezeProj()
{
}

void ServerPlayer::quack()
{
    sendQuackHatRequest();
    lastQuackTime = g_timer.elapsedTime;
}
