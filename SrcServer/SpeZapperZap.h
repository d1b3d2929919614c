#ifndef SPE_ZAPPER_ZAP_H
#define SPE_ZAPPER_ZAP_H

#include <cstdint>

#include "ServerPlayerEffect.h"
#include "TimerC.h"

// The zapped state: while it lasts the player's keys, actions, shots and throws are ignored and his
// face stays on pain. The zapping object sets PSTATE_ZAPPED; the end clears it with its sound.
class SpeZapperZap : public ServerPlayerEffect
{
public:
    SpeZapperZap(ServerPlayer* owner, uint32_t durationMs);

    // Shows the pain face and starts the timer.
    void init() override;
    bool update() override;

    TimerC timer;
    uint32_t duration;  // milliseconds
    bool scriptMade;    // left by a script's object: its end sounds as the script's
};

#endif
