#include "IoMushroomCloud.h"

#include "ServerPlayer.h"

IoMushroomCloud::IoMushroomCloud(Vec2f position) : InteractableObject(position, IO_MUSHROOM_CLOUD_SIZE, true)
{
}

bool IoMushroomCloud::update()
{
    return isYoungerThan(IO_MUSHROOM_CLOUD_LIFETIME);
}

void IoMushroomCloud::onHitPlayer(ServerPlayer* player)
{
    if (player == nullptr || player->hasState(PSTATE_GOD_MODE | PSTATE_SPAWN_PROTECTED))
        return;
    player->setState(PSTATE_MUSHROOMED);
    player->mushroomTimer.restart();
    player->mushroomDuration = IO_MUSHROOM_CLOUD_DURATION;
    player->sendPlayerInfoStatesOr(PSTATE_BIT_MUSHROOMED, false);
}
