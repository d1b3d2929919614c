#include "SpeInfernus.h"

SpeInfernus::SpeInfernus(ServerPlayer* owner, int32_t cooldownMs)
    : ServerPlayerEffect(owner, SPE_INFERNUS), duration(cooldownMs)
{
}

void SpeInfernus::init()
{
    timer.restart();
}

bool SpeInfernus::update()
{
    timer.update();
    return duration < 0 || timer.elapsedTime > static_cast<uint64_t>(duration);
}
