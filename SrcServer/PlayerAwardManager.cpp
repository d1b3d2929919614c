#include "PlayerAwardManager.h"

#include "BitStream.h"

PlayerAwardManager::PlayerAwardManager()
{
    reset();
}

void PlayerAwardManager::reset()
{
}

bool PlayerAwardManager::tryEntryUint(PlayerAwardType /*type*/, RakNet::RakNetGUID /*player*/, uint32_t /*value*/)
{
    return false;
}

bool PlayerAwardManager::tryEntryFloat(PlayerAwardType /*type*/, RakNet::RakNetGUID /*player*/, float /*value*/)
{
    return false;
}

void PlayerAwardManager::onPlayerQuit(RakNet::RakNetGUID /*player*/)
{
}

void PlayerAwardManager::writeToBitstream(RakNet::BitStream& bs) const
{
    // An empty list: only its terminating 0.
    bs.Write(static_cast<uint8_t>(0));
}
