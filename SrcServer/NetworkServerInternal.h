#ifndef NETWORK_SERVER_INTERNAL_H
#define NETWORK_SERVER_INTERNAL_H

// Shared by the NetworkServer*.cpp files only.

#include <cstdint>

#include "Clock.h"
#include "ConfigFile.h"
#include "RakNetTypes.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "TimerC.h"

namespace
{
constexpr RakNet::TimeMS NETWORK_CONNECTION_TIMEOUT = 6000;

inline uint64_t now()
{
    return g_timer.elapsedTime;
}

// The players who play (not spectate) fill "MaxPlayers": nobody more may join or stop spectating.
inline bool arePlayingPlayersAtLimit()
{
    return static_cast<int64_t>(g_playerManager.getNumPlayingPlayers()) >= g_config.getValue<int>(SETTING_MAX_PLAYERS);
}
}

#endif
