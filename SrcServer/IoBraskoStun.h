#ifndef IO_BRASKO_STUN_H
#define IO_BRASKO_STUN_H

#include "InteractableObject.h"

constexpr int32_t IO_BRASKO_STUN_SIZE = 38;
constexpr uint64_t IO_BRASKO_STUN_LIFETIME = 400;  // milliseconds
constexpr uint32_t IO_BRASKO_STUN_DURATION = 200;  // milliseconds of stun from each step in the field

// The stun field a note leaves where it ends: every player in it is stunned again in each step of
// its life.
class IoBraskoStun : public InteractableObject
{
public:
    explicit IoBraskoStun(Vec2f position);

    bool update() override;
    void onHitPlayer(ServerPlayer* player) override;
};

#endif
