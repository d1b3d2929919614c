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
    const bool wasMushroomed = player->hasState(PSTATE_MUSHROOMED);
    player->setState(PSTATE_MUSHROOMED);
    player->mushroomTimer.restart();
    player->mushroomDuration = IO_MUSHROOM_CLOUD_DURATION;
    // Sent again in every step he stays; a script's cloud sends the repeats within the windows.
    player->sendAreaStateOr(PSTATE_BIT_MUSHROOMED, !wasMushroomed);
}
