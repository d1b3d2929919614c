#ifndef LOBBY_LINK_STATE_H
#define LOBBY_LINK_STATE_H

#include <cstdint>

#include "Packets.h"
#include "RakNetTypes.h"
#include "TimerC.h"

// The state of the server's link to the master server. NetworkServer keeps one and changes it only in
// NetworkServerLobby.cpp (its events and messages, the registration and the loop's timing); the console
// ("dump") and tests read it through NetworkServer::lobbyLink.
struct LobbyLinkState
{
    // The master server's connection; unassigned until a connection to it is accepted.
    RakNet::RakNetGUID masterServerGuid = unassignedGuid();
    // While the server's own connection attempt is under way: the address it connects to (the
    // configured host as resolved when the attempt started). Unassigned otherwise.
    RakNet::SystemAddress lobbyAttemptAddress = unassignedAddress();
    // An attempt that start-up waits for, or a registration asked for again, is under way.
    bool isConnectingToLobby = false;
    bool hasRegisteredWithLobby = false;
    uint64_t lastKeepaliveTime = 0;         // g_timer milliseconds of the master server's last sign of life
    uint32_t lobbyKeepaliveInterval = 1100;  // milliseconds; 1000 once connected, 10000 after a ban
    TimerC lobbyKeepAliveTimer;              // since the last keep-alive
    TimerC lobbyReconnectTimer;              // runs only while a reconnection is due
};

#endif
