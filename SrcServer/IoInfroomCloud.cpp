#include "IoInfroomCloud.h"

IoInfroomCloud::IoInfroomCloud(Vec2f position, RakNet::RakNetGUID owner)
    : InteractableObject(position, IO_INFROOM_CLOUD_SIZE, true), owner(owner)
{
}

bool IoInfroomCloud::update()
{
    return isYoungerThan(IO_INFROOM_CLOUD_LIFETIME);
}
