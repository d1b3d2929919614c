#ifndef IO_MUSHROOM_CLOUD_H
#define IO_MUSHROOM_CLOUD_H

#include "InteractableObject.h"

constexpr int32_t IO_MUSHROOM_CLOUD_SIZE = 138;
constexpr uint64_t IO_MUSHROOM_CLOUD_LIFETIME = 500;  // milliseconds

// The Tryptanade's cloud. Until the status effects come it only lives out its time.
class IoMushroomCloud : public InteractableObject
{
public:
    explicit IoMushroomCloud(Vec2f position);

    bool update() override;
};

#endif
