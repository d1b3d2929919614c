#ifndef IO_BRASKO_STUN_H
#define IO_BRASKO_STUN_H

#include "InteractableObject.h"

constexpr int32_t IO_BRASKO_STUN_SIZE = 38;
constexpr uint64_t IO_BRASKO_STUN_LIFETIME = 400;  // milliseconds

// The stun field a note leaves where it ends. Until stunning comes with the abilities it only
// lives out its time.
class IoBraskoStun : public InteractableObject
{
public:
    explicit IoBraskoStun(Vec2f position);

    bool update() override;
};

#endif
