#include "IoBraskoStun.h"

#include "ServerPlayer.h"

IoBraskoStun::IoBraskoStun(Vec2f position) : InteractableObject(position, IO_BRASKO_STUN_SIZE, true)
{
}

bool IoBraskoStun::update()
{
    return isYoungerThan(IO_BRASKO_STUN_LIFETIME);
}

void IoBraskoStun::onHitPlayer(ServerPlayer* player)
{
    if (player != nullptr)
        player->stunPlayer(IO_BRASKO_STUN_DURATION);
}
