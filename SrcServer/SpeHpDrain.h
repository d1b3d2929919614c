#ifndef SPE_HP_DRAIN_H
#define SPE_HP_DRAIN_H

#include <cstdint>

#include "RakNetTypes.h"
#include "ServerPlayerEffect.h"
#include "TimerC.h"

// A health drain (SPE_MUSKLO_DRAIN, SPE_INFROOM_DRAIN or SPE_INFERNUS_DRAIN) credited to its
// attacker: ticks intervals long. Until the status effects come it takes no health; it runs its
// time and, as the last burning or poison drain, ends the infection.
class SpeHpDrain : public ServerPlayerEffect
{
public:
    SpeHpDrain(ServerPlayer* owner, const RakNet::RakNetGUID& attacker, int32_t ticks, int32_t intervalMs,
        ServerPlayerEffectType type);

    void init() override;
    bool update() override;

    RakNet::RakNetGUID attacker;  // the player credited
    int32_t ticksLeft;
    int32_t interval;  // milliseconds between two ticks
    TimerC timer;

private:
    // The drain has run out; true (finished) in every case.
    bool finish();
};

#endif
