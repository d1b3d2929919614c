#ifndef NETWORK_SERVER_H
#define NETWORK_SERVER_H

#include <cstdint>
#include <set>
#include <string>

#include "PacketPriority.h"
#include "RakNetTypes.h"
#include "RakString.h"

namespace RakNet
{
class BitStream;
class RakPeerInterface;
}

class ServerPlayer;

// Texts travel through g_strComp; a capacity of N holds at most N - 1 characters.
void writeString(RakNet::BitStream& bs, const std::string& text, int capacity);
// False when the message ends before the text does.
bool readString(RakNet::BitStream& bs, std::string& text, int capacity);

// ID_CHAT_MESSAGE or ID_TEAM_CHAT_MESSAGE: sender GUID, face, text.
void writeChatMessage(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID sender, uint8_t face,
    const std::string& text, int capacity);
// ID_CONSOLE_MESSAGE: the text.
void writeConsoleMessage(RakNet::BitStream& bs, const std::string& text, int capacity);
// ID_REMOTE_CONNECTION_LOST: the GUID of the player who dropped or was dropped.
void writeRemoteConnectionLost(RakNet::BitStream& bs, RakNet::RakNetGUID guid);

// The network front end: owns the library peer and dispatches every received message.
class NetworkServer
{
public:
    NetworkServer();
    ~NetworkServer();
    NetworkServer(const NetworkServer&) = delete;
    NetworkServer& operator=(const NetworkServer&) = delete;

    // Creates and configures the peer. maxConnections is not used: the limits are fixed.
    // False (and g_shutdown set) when the library cannot start.
    bool init(uint16_t port, uint16_t maxConnections);
    // Tells every connection, waits briefly and releases the peer.
    void shutdown();
    // Handles every message waiting in the peer.
    void handlePackets();

    // Tells the connection why, closes it and removes its player.
    void disconnectClient(RakNet::RakNetGUID guid, const RakNet::RakString& reason);
    // Closes with a disconnection notice; the library's event that follows is not taken for a
    // second departure.
    void closeConnection(RakNet::RakNetGUID guid);

    // High priority, channel 0; nothing without a peer.
    void send(const RakNet::BitStream& bs, RakNet::RakNetGUID guid, PacketReliability reliability,
        PacketPriority priority = HIGH_PRIORITY);
    // The server's own GUID, marking server lines in chat.
    RakNet::RakNetGUID getMyGuid() const;
    int getAveragePing(RakNet::RakNetGUID guid) const;

    // Master-server link.
    bool connectToLobbyServer(const std::string& host, uint16_t port);
    void sendLobbyRegistration();
    void sendLobbyKeepalive();
    // Closes the master server's connection without a notice (keep-alive time-out).
    void closeLobbyConnection();

    // Joining: the settings and the round state for a player whose files are verified.
    void sendServerInfoToNewPlayer(ServerPlayer* player);

    // A chat line that starts with "/", without the "/".
    void handleCommand(const std::string& command, ServerPlayer* player);

    RakNet::RakPeerInterface* peer;  // owned; null until init and after shutdown
    RakNet::RakNetGUID masterServerGuid;

private:
    void handlePacket(RakNet::Packet* packet);
    void dropMalformed(const RakNet::Packet* packet) const;

    // Player messages.
    void handleControl(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleSpectate(ServerPlayer* player);
    void handleStopSpectating(ServerPlayer* player);
    void handleChat(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in, bool teamChat);
    void handleFace(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleMovement(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAction(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleLmbClick(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAttract(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleThrowGrenade(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleAimPosition(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleTeamChange(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleHatChoice(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleMoveAck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);

    // Connection events of players.
    void handleDisconnection(RakNet::Packet* packet);
    void handleConnectionLost(RakNet::Packet* packet, ServerPlayer* player);
    void handleUnknownMessage(RakNet::Packet* packet, ServerPlayer* player);
    // True (and forgotten) for a connection this server closed itself.
    bool takeServerClosed(RakNet::RakNetGUID guid);

    // Joining.
    void checkVerificationTimeouts();
    void handleJoinRequest(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleLobbyPlayerAuth(RakNet::Packet* packet, RakNet::BitStream& in);
    void handleSkinData(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileCheck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileRequest(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleFileStored(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);
    void handleClientReady(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in);

    // Master-server events and messages.
    bool isLobbyGuid(RakNet::RakNetGUID guid) const;
    bool isLobbyAddress(const RakNet::SystemAddress& address) const;
    void handleLobbyConnectionAccepted(RakNet::Packet* packet);
    void handleLobbyConnectionAttemptFailed();
    void handleAlreadyConnected(RakNet::Packet* packet);
    void handleLobbyDisconnection();
    void handleLobbyConnectionLost(RakNet::Packet* packet);
    void handleConnectionBanned(RakNet::Packet* packet);
    void handleLobbyMessage(RakNet::Packet* packet, RakNet::BitStream& in);
    void sendLobbySetHat(const std::string& playerName, uint8_t hat);

    std::set<uint64_t> serverClosedConnections;  // GUIDs whose closing event is still due
};

extern NetworkServer g_server;

#endif
