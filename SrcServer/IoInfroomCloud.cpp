#include "IoInfroomCloud.h"

#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "SpeHpDrain.h"

IoInfroomCloud::IoInfroomCloud(Vec2f position, RakNet::RakNetGUID owner)
    : InteractableObject(position, IO_INFROOM_CLOUD_SIZE, true), owner(owner)
{
}

bool IoInfroomCloud::update()
{
    return isYoungerThan(IO_INFROOM_CLOUD_LIFETIME);
}

void IoInfroomCloud::onHitPlayer(ServerPlayer* player)
{
    if (player == nullptr || player->hasState(PSTATE_GOD_MODE | PSTATE_SPAWN_PROTECTED))
        return;
    // The thrower himself is not spared.
    if (player->guid != owner && isOwnersTeammate(owner, *player))
        return;
    infectWithDrain(*player, owner, IO_INFROOM_CLOUD_DRAIN_TICKS, IO_INFROOM_CLOUD_DRAIN_INTERVAL, SPE_INFROOM_DRAIN);
}
