#include "IoMushroomCloud.h"

IoMushroomCloud::IoMushroomCloud(Vec2f position) : InteractableObject(position, IO_MUSHROOM_CLOUD_SIZE, true)
{
}

bool IoMushroomCloud::update()
{
    return isYoungerThan(IO_MUSHROOM_CLOUD_LIFETIME);
}
