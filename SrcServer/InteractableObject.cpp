#include "InteractableObject.h"

InteractableObject::InteractableObject() : id(0), creationTime(0)
{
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
