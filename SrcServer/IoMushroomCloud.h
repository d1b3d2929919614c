#ifndef IO_MUSHROOM_CLOUD_H
#define IO_MUSHROOM_CLOUD_H

#include "InteractableObject.h"

constexpr int32_t IO_MUSHROOM_CLOUD_SIZE = 138;
constexpr uint64_t IO_MUSHROOM_CLOUD_LIFETIME = 500;    // milliseconds
constexpr uint32_t IO_MUSHROOM_CLOUD_DURATION = 12000;  // milliseconds of the mushroom state

// The Tryptanade's cloud: players in it are mushroomed, the state starting afresh in each step they
// stay.
class IoMushroomCloud : public InteractableObject
{
public:
    explicit IoMushroomCloud(Vec2f position);

    bool update() override;
    void onHitPlayer(ServerPlayer* player) override;
};

#endif
