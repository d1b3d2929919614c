#include "SpeZapperZap.h"

#include "Effects.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"

namespace
{
// The pain face, shown again each time something else changed it while zapped.
const uint32_t ZAP_FACE_MS = 500;
}

SpeZapperZap::SpeZapperZap(ServerPlayer* owner, uint32_t durationMs)
    : ServerPlayerEffect(owner, SPE_ZAPPER_ZAP), duration(durationMs), scriptMade(isLuaObjectActing())
{
}

void SpeZapperZap::init()
{
    if (owner != nullptr)
        owner->setTimedFace(PFACE_PAIN, ZAP_FACE_MS);
    timer.restart();
}

bool SpeZapperZap::update()
{
    if (owner == nullptr)
        return true;
    timer.update();
    if (owner->playerInfo.face != PFACE_PAIN)
        owner->setTimedFace(PFACE_PAIN, ZAP_FACE_MS);
    if (timer.elapsedTime <= duration)
        return false;
    owner->clearState(PSTATE_ZAPPED);
    const LuaObjectScope scope(scriptMade);
    sendEffectOn(EFFECT_ZAPPER_PLAYER_SOUND_KILL, owner->guid);
    owner->sendPlayerInfoStatesAnd(PSTATE_BIT_ZAPPED, false);
    return true;
}
