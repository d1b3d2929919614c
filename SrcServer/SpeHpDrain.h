#ifndef SPE_HP_DRAIN_H
#define SPE_HP_DRAIN_H

#include <cstdint>

#include "RakNetTypes.h"
#include "ServerPlayerEffect.h"
#include "TimerC.h"

// A health drain (SPE_MUSKLO_DRAIN, SPE_INFROOM_DRAIN or SPE_INFERNUS_DRAIN) credited to its
// attacker: one hit point per interval, ticks times, the first after one whole interval. Each tick
// gives the attacker one sauce; a drain that empties the health kills in his name.
class SpeHpDrain : public ServerPlayerEffect
{
public:
    SpeHpDrain(ServerPlayer* owner, const RakNet::RakNetGUID& attacker, int32_t ticks, int32_t intervalMs,
        ServerPlayerEffectType type);

    void init() override;
    bool update() override;

    RakNet::RakNetGUID attacker;  // the player credited
    int32_t ticksLeft;            // hit points still to take
    int32_t interval;             // milliseconds between two ticks
    TimerC timer;
    bool scriptMade;              // left by a script's object: its effects go as the script's

private:
    // The owner's health is gone: the kill in the attacker's name (none when he left).
    void kill();
    // The drain has run out; true (finished) in every case.
    bool finish();
};

// Infects the player with a new drain of that type credited to attacker, in place of the one of
// that type he has; the first infection is announced (its sound and the state).
void infectWithDrain(ServerPlayer& player, RakNet::RakNetGUID attacker, int32_t ticks, int32_t intervalMs,
    ServerPlayerEffectType type);

#endif
