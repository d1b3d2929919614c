#ifndef IO_ZAP_H
#define IO_ZAP_H

#include "InteractableObject.h"
#include "RakNetTypes.h"

constexpr int32_t IO_ZAP_SIZE_LARGE = 138;
constexpr int32_t IO_ZAP_SIZE_SMALL = 48;
// Milliseconds a player stays zapped, and the health a zap takes.
constexpr uint32_t IO_ZAP_DURATION_LARGE = 1500;
constexpr uint32_t IO_ZAP_DURATION_SMALL = 2600;
constexpr int16_t IO_ZAP_DAMAGE = 5;
constexpr float IO_ZAP_KILL_FORCE = 64.0f;

// One zap: the zapper's small one or the Electroom's large one. Its creator tests it against the
// players at once and removes it; one left for the object manager's step is removed there without
// touching anybody. The small zap never hits its owner; in team games without friendly fire
// neither zap hits the owner's team, the owner included.
class IoZap : public InteractableObject
{
public:
    IoZap(Vec2f position, RakNet::RakNetGUID owner, bool large);

    bool update() override;
    void onHitPlayer(ServerPlayer* player) override;

    RakNet::RakNetGUID owner;
    uint8_t large;
};

#endif
