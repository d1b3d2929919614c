#ifndef SPE_INFERNUS_H
#define SPE_INFERNUS_H

#include <cstdint>

#include "ServerPlayerEffect.h"
#include "TimerC.h"

// The short cool-down between two flame hits on one player: while it lasts, flames pass him by.
class SpeInfernus : public ServerPlayerEffect
{
public:
    SpeInfernus(ServerPlayer* owner, int32_t cooldownMs);

    void init() override;
    bool update() override;

    int32_t duration;  // milliseconds
    TimerC timer;
};

#endif
