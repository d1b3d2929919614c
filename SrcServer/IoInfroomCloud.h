#ifndef IO_INFROOM_CLOUD_H
#define IO_INFROOM_CLOUD_H

#include "InteractableObject.h"
#include "RakNetTypes.h"

constexpr int32_t IO_INFROOM_CLOUD_SIZE = 138;
constexpr uint64_t IO_INFROOM_CLOUD_LIFETIME = 500;  // milliseconds

// The Infroom's burning cloud, credited to its owner. Until the status effects come it only lives
// out its time.
class IoInfroomCloud : public InteractableObject
{
public:
    IoInfroomCloud(Vec2f position, RakNet::RakNetGUID owner);

    bool update() override;

    RakNet::RakNetGUID owner;
};

#endif
