#include "IoZap.h"

IoZap::IoZap(Vec2f position, RakNet::RakNetGUID owner, bool large)
    : InteractableObject(position, large ? IO_ZAP_SIZE_LARGE : IO_ZAP_SIZE_SMALL, false), owner(owner),
      large(large ? 1 : 0)
{
}

bool IoZap::update()
{
    return false;
}
