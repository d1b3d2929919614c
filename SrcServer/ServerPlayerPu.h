#ifndef SERVER_PLAYER_PU_H
#define SERVER_PLAYER_PU_H

#include <cstdint>

#include "TimerC.h"

class ServerPlayer;

// Milliseconds every power-up lasts.
constexpr int32_t PLPU_DURATION = 30000;
// The hiccup: milliseconds before the first one; the grenade type and the throw-message type of its
// grenades.
constexpr uint32_t PLPU_HICCUP_FIRST_INTERVAL = 1000;
constexpr uint16_t PLPU_HICCUP_THROW_TYPE = 9001;

// A timed power-up held by one player, owned by that player's power-up list. Its bit of the
// player's powerups is set while it exists; most power-ups only change rules elsewhere while their
// bit is set.
class ServerPlayerPu
{
public:
    // Starts the timer.
    ServerPlayerPu(uint32_t type, ServerPlayer* owner);
    virtual ~ServerPlayerPu();
    ServerPlayerPu(const ServerPlayerPu&) = delete;
    ServerPlayerPu& operator=(const ServerPlayerPu&) = delete;

    // Starts the timer and does what the power-up does when taken; the constructors already do it.
    // Most power-ups only start the timer.
    virtual void init();
    // One simulation step; true when the power-up has expired and is to be deleted. Most power-ups
    // only look at their age.
    virtual bool update();

    uint32_t type;        // PLPU_DEFLECT .. PLPU_HICCUP
    ServerPlayer* owner;  // not owned
    int32_t duration;     // milliseconds
    TimerC timer;         // the power-up's age

protected:
    // Updates the timer; true once the age is past the duration.
    bool hasExpired();
};

// The power-ups, one class per id.

// Deflects around the owner about every 500 ms, at no cost.
class plPuDeflect : public ServerPlayerPu
{
public:
    explicit plPuDeflect(ServerPlayer* owner);
    bool update() override;
};

// New projectiles and grenades carry a double deflection charge.
class plPuQuadDmg : public ServerPlayerPu
{
public:
    explicit plPuQuadDmg(ServerPlayer* owner);
};

// Reduced gravity and flapping.
class plPuWings : public ServerPlayerPu
{
public:
    explicit plPuWings(ServerPlayer* owner);
};

// Only the clients see it.
class plPuInvis : public ServerPlayerPu
{
public:
    explicit plPuInvis(ServerPlayer* owner);
};

// Higher jumps and stronger stomps.
class plPuGoldenBoots : public ServerPlayerPu
{
public:
    explicit plPuGoldenBoots(ServerPlayer* owner);
};

// Half the fire interval.
class plPuRapidFire : public ServerPlayerPu
{
public:
    explicit plPuRapidFire(ServerPlayer* owner);
};

// A smaller hitbox and less damage taken.
class plPuTrashcan : public ServerPlayerPu
{
public:
    explicit plPuTrashcan(ServerPlayer* owner);
};

// Fills the sauce when taken; every sauce change leaves it full while the bit is set.
class plPuSauce : public ServerPlayerPu
{
public:
    explicit plPuSauce(ServerPlayer* owner);
    void init() override;
};

// Every 400 to 1200 ms (the first after 1000 ms) the owner throws one to three Explonades in
// random directions, without spending his own grenades.
class plPuHiccup : public ServerPlayerPu
{
public:
    explicit plPuHiccup(ServerPlayer* owner);
    void init() override;
    bool update() override;

    TimerC hiccupTimer;       // since the last hiccup
    uint32_t hiccupInterval;  // milliseconds before the next one

private:
    void hiccup();
};

// A new power-up of that type for owner (the caller owns it); null for a type outside 1 to 9.
ServerPlayerPu* createPlPu(uint32_t type, ServerPlayer* owner);

#endif
