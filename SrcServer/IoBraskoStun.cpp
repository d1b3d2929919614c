#include "IoBraskoStun.h"

IoBraskoStun::IoBraskoStun(Vec2f position) : InteractableObject(position, IO_BRASKO_STUN_SIZE, true)
{
}

bool IoBraskoStun::update()
{
    return isYoungerThan(IO_BRASKO_STUN_LIFETIME);
}
