#include "InteractableObject.h"

#include "Clock.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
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

bool InteractableObject::isOwnersTeammate(RakNet::RakNetGUID owner, const ServerPlayer& player)
{
    if (g_serverSettings.teamGame == 0 || g_serverSettings.friendlyFire != 0)
        return false;
    const ServerPlayer* thrower = g_playerManager.getPlayer(owner);
    return thrower != nullptr && thrower->getTeam() != TEAM_NONE && thrower->getTeam() == player.getTeam();
}
