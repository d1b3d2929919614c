#include "InteractableObject.h"

#include "Main.h"
#include "TimerC.h"

InteractableObject::InteractableObject() : id(0), creationTime(0)
{
}

InteractableObject::InteractableObject(Vec2f position, int32_t size, bool timed)
    : id(0), creationTime(timed ? g_timer.elapsedTime : 0)
{
    x = position.x;
    y = position.y;
    width = size;
    height = size;
}

InteractableObject::~InteractableObject()
{
}

bool InteractableObject::update()
{
    return true;
}

void InteractableObject::onHitPlayer(ServerPlayer* /*player*/)
{
}

bool InteractableObject::isYoungerThan(uint64_t lifetime) const
{
    return g_timer.elapsedTime <= creationTime + lifetime;
}
