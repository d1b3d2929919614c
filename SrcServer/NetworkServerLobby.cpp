#include "NetworkServer.h"

#include <iostream>
#include <string>

#include "BitStream.h"
#include "ClientMessages.h"
#include "ConfigFile.h"
#include "Main.h"
#include "NetworkServerInternal.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "TimerC.h"

namespace
{
// The master-server link is down: the main loop tries again after the reconnect wait.
void retryLobbyLater()
{
    g_isConnectingToLobby = false;
    g_lobbyReconnectTimer.restart();
}
}

void writeLobbySetHatMessage(RakNet::BitStream& bs, const std::string& playerName, uint8_t hat)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_LOBBY_MESSAGE));
    bs.Write(static_cast<uint8_t>(LOBBY_SET_HAT));
    writeString(bs, playerName, 256);
    bs.Write(hat);
}

bool NetworkServer::isLobbyGuid(RakNet::RakNetGUID guid) const
{
    return masterServerGuid != RakNet::UNASSIGNED_RAKNET_GUID && guid == masterServerGuid;
}

bool NetworkServer::isLobbyAddress(const RakNet::SystemAddress& address) const
{
    return address.ToString(false) == g_config.getValue<std::string>(SETTING_LOBBY_ADDRESS) &&
           address.GetPort() == g_config.getValue<unsigned short>(SETTING_LOBBY_PORT);
}

bool NetworkServer::connectToLobbyServer(const std::string& host, uint16_t port)
{
    if (peer == nullptr ||
        peer->Connect(host.c_str(), port, nullptr, 0, nullptr, 0, 12, 500, 0) != RakNet::CONNECTION_ATTEMPT_STARTED)
    {
        std::cout << "Failed to initiate connection attempt to master server." << std::endl;
        return false;
    }
    peer->SetTimeoutTime(NETWORK_CONNECTION_TIMEOUT, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    return true;
}

void NetworkServer::sendLobbyRegistration()
{
}

void NetworkServer::sendLobbyKeepalive()
{
}

void NetworkServer::closeLobbyConnection()
{
    if (peer == nullptr || masterServerGuid == RakNet::UNASSIGNED_RAKNET_GUID)
        return;
    const RakNet::ConnectionState state = peer->GetConnectionState(masterServerGuid);
    if (state != RakNet::IS_DISCONNECTED && state != RakNet::IS_NOT_CONNECTED)
        peer->CloseConnection(masterServerGuid, false, 0, LOW_PRIORITY);
}

void NetworkServer::handleLobbyConnectionAccepted(RakNet::Packet* packet)
{
    // The server's only outgoing connection is the one to the master server.
    masterServerGuid = packet->guid;
    g_lobbyKeepaliveInterval = 1000;
    sendLobbyRegistration();
}

void NetworkServer::handleLobbyConnectionAttemptFailed()
{
    std::cout << "Could not connect to master server. Trying to reconnect in 10 seconds..." << std::endl;
    retryLobbyLater();
}

void NetworkServer::handleAlreadyConnected(RakNet::Packet* packet)
{
    if (!isLobbyGuid(packet->guid) &&
        packet->systemAddress.GetPort() != g_config.getValue<unsigned short>(SETTING_LOBBY_PORT))
    {
        std::cout << "ID_ALREADY_CONNECTED" << std::endl;
        return;
    }
    std::cout << "There was a problem while trying to connect to master server." << std::endl;
    std::cout << "Trying to reconnect in 10 seconds..." << std::endl;
    retryLobbyLater();
}

void NetworkServer::handleLobbyDisconnection()
{
    std::cout << "Disconnected from master server. Trying to reconnect in 10 seconds..." << std::endl;
    retryLobbyLater();
}

void NetworkServer::handleLobbyConnectionLost(RakNet::Packet* packet)
{
    if (!isLobbyGuid(packet->guid) && !isLobbyAddress(packet->systemAddress))
        return;
    std::cout << "Lost connection to master server. Trying to reconnect in 10 seconds..." << std::endl;
    retryLobbyLater();
}

void NetworkServer::handleConnectionBanned(RakNet::Packet* packet)
{
    if (!isLobbyGuid(packet->guid))
        return;
    std::cout << "You are banned from the master server." << std::endl;
    g_isConnectingToLobby = false;
    g_lobbyKeepaliveInterval = 10000;
}

void NetworkServer::handleLobbyMessage(RakNet::Packet* packet, RakNet::BitStream& in)
{
    // A game client must not pass for the master server ("registered", kicks, texts).
    if (!isLobbyGuid(packet->guid))
    {
        std::cout << getPlayerLogPrefix(packet->guid)
                  << "Ignoring a master-server message from a connection that is not the master server." << std::endl;
        return;
    }
    LobbyMessage message;
    if (!readLobbyMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    switch (message.code)
    {
    case LOBBY_REGISTERED:
        g_isConnectingToLobby = false;
        g_hasRegisteredWithLobby = true;
        g_lobbyReconnectTimer.stop();
        std::cout << "Successfully registered with master server." << std::endl;
        break;
    case LOBBY_KEEPALIVE:
        g_lastKeepaliveTime = now();
        break;
    case LOBBY_REREGISTER:
        g_isConnectingToLobby = true;
        g_hasRegisteredWithLobby = false;
        sendLobbyRegistration();
        break;
    default:
        break;
    }
}

void NetworkServer::sendLobbySetHat(const std::string& playerName, uint8_t hat)
{
    RakNet::BitStream bs;
    writeLobbySetHatMessage(bs, playerName, hat);
    send(bs, masterServerGuid, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendUpdateToLobby()
{
}

void ServerPlayerManager::sendAllPlayerStats(uint8_t /*roundFinished*/)
{
}

void ServerPlayer::sendQuittingPlayerStats()
{
}
