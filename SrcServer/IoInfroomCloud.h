#ifndef IO_INFROOM_CLOUD_H
#define IO_INFROOM_CLOUD_H

#include "InteractableObject.h"
#include "RakNetTypes.h"

constexpr int32_t IO_INFROOM_CLOUD_SIZE = 138;
constexpr uint64_t IO_INFROOM_CLOUD_LIFETIME = 500;  // milliseconds
// The poison drain the cloud starts: hit points and milliseconds between them.
constexpr int32_t IO_INFROOM_CLOUD_DRAIN_TICKS = 40;
constexpr int32_t IO_INFROOM_CLOUD_DRAIN_INTERVAL = 150;

// The Infroom's cloud, credited to its owner: it infects the players in it and starts their poison
// drain afresh in each step they stay. In team games without friendly fire it spares the owner's
// team mates (not the owner).
class IoInfroomCloud : public InteractableObject
{
public:
    IoInfroomCloud(Vec2f position, RakNet::RakNetGUID owner);

    bool update() override;
    void onHitPlayer(ServerPlayer* player) override;

    RakNet::RakNetGUID owner;
};

#endif
