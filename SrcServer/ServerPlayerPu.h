#ifndef SERVER_PLAYER_PU_H
#define SERVER_PLAYER_PU_H

#include <cstdint>

#include "TimerC.h"

class ServerPlayer;

// Milliseconds every power-up lasts.
constexpr int32_t PLPU_DURATION = 30000;

// A timed power-up held by one player, owned by that player's power-up list. Its bit of the
// player's powerups is set while it exists.
class ServerPlayerPu
{
public:
    // Starts the timer.
    ServerPlayerPu(uint32_t type, ServerPlayer* owner);
    virtual ~ServerPlayerPu();
    ServerPlayerPu(const ServerPlayerPu&) = delete;
    ServerPlayerPu& operator=(const ServerPlayerPu&) = delete;

    virtual void init() = 0;
    // One simulation step; true when the power-up has expired and is to be deleted.
    virtual bool update() = 0;

    uint32_t type;        // PLPU_DEFLECT .. PLPU_HICCUP
    ServerPlayer* owner;  // not owned
    int32_t duration;     // milliseconds
    TimerC timer;         // the power-up's age
};

#endif
