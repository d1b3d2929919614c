#include "NetworkServer.h"

#include <algorithm>
#include <iostream>
#include <string>

#include "BitStream.h"
#include "ConfigFile.h"
#include "MessageIdentifiers.h"
#include "NetworkServerInternal.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "Shutdown.h"
#include "Utility.h"

namespace
{
// Fixed peer settings; only the port and the password are configurable.
constexpr unsigned short NETWORK_MAX_CONNECTIONS = 128;
constexpr int NETWORK_THREAD_PRIORITY = -99999;
constexpr RakNet::TimeMS NETWORK_UNRELIABLE_TIMEOUT = 1000;
constexpr RakNet::TimeMS NETWORK_SHUTDOWN_WAIT = 300;
// Milliseconds before the same file, or the game state, goes to one connection again, a repeated
// message of it is acted on again, or the same kind of line about its messages is printed again.
constexpr uint64_t NETWORK_RESEND_INTERVAL = 5000;
// The lines about any connection's messages.
const char* const NETWORK_LOG_MALFORMED = "line malformed";
const char* const NETWORK_LOG_UNKNOWN = "line unknown";

// Everybody hears the player is gone (the player too), then it is removed.
void announceLostAndRemove(ServerPlayer* player)
{
    RakNet::BitStream lost;
    writeRemoteConnectionLost(lost, player->guid);
    g_playerManager.sendToAll(lost, RELIABLE_ORDERED);
    g_playerManager.removePlayer(player);
}

// Releases a received message also when a handler throws.
class PacketGuard
{
public:
    PacketGuard(RakNet::RakPeerInterface* peer, RakNet::Packet* packet) : peer(peer), packet(packet) {}
    ~PacketGuard() { peer->DeallocatePacket(packet); }
    PacketGuard(const PacketGuard&) = delete;
    PacketGuard& operator=(const PacketGuard&) = delete;

private:
    RakNet::RakPeerInterface* peer;
    RakNet::Packet* packet;
};
}

std::string getPlayerLogPrefix(RakNet::RakNetGUID guid)
{
    const ServerPlayer* player = g_playerManager.getPlayer(guid);
    const std::string name = player != nullptr ? sanitizeForLog(player->name) : std::string(guid.ToString());
    return name + ": ";
}

void writeChatMessage(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID sender, uint8_t face,
    const std::string& text, int capacity)
{
    bs.Write(static_cast<RakNet::MessageID>(id));
    bs.Write(sender.g);
    bs.Write(face);
    writeString(bs, text, capacity);
}

void writeConsoleMessage(RakNet::BitStream& bs, const std::string& text, int capacity)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_CONSOLE_MESSAGE));
    writeString(bs, text, capacity);
}

void writeRemoteConnectionLost(RakNet::BitStream& bs, RakNet::RakNetGUID guid)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_REMOTE_CONNECTION_LOST));
    bs.Write(guid.g);
}

void writeRemoteDisconnectionNotification(RakNet::BitStream& bs, RakNet::RakNetGUID guid, const std::string& reason)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_REMOTE_DISCONNECTION_NOTIFICATION));
    bs.Write(guid.g);
    writeString(bs, reason, 256);
}

NetworkServer::NetworkServer() : peer(nullptr), ownsPeer(false)
{
}

NetworkServer::~NetworkServer()
{
    shutdown();
}

bool NetworkServer::init(uint16_t port, uint16_t /*maxConnections*/)
{
    if (peer == nullptr)
    {
        peer = RakNet::RakPeerInterface::GetInstance();
        ownsPeer = true;
    }
    RakNet::SocketDescriptor socket(port, nullptr);
    if (peer->Startup(NETWORK_MAX_CONNECTIONS, &socket, 1, NETWORK_THREAD_PRIORITY) != RakNet::RAKNET_STARTED)
    {
        g_shutdown = true;
        return false;
    }
    if (g_config.getValue<bool>(SETTING_SERVER_PASSWORD))
    {
        const std::string password = g_config.getValue<std::string>("ServerPasswordString");
        peer->SetIncomingPassword(password.c_str(), static_cast<int>(password.size()));
    }
    peer->SetMaximumIncomingConnections(NETWORK_MAX_CONNECTIONS);
    peer->SetOccasionalPing(true);
    peer->SetUnreliableTimeout(NETWORK_UNRELIABLE_TIMEOUT);
    peer->SetTimeoutTime(NETWORK_CONNECTION_TIMEOUT, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    return true;
}

void NetworkServer::shutdown()
{
    if (peer != nullptr && ownsPeer)
    {
        peer->Shutdown(NETWORK_SHUTDOWN_WAIT, 0, LOW_PRIORITY);
        RakNet::RakPeerInterface::DestroyInstance(peer);
    }
    peer = nullptr;
    ownsPeer = false;
    // The connections end with the peer.
    resendRecords.clear();
}

void NetworkServer::usePeer(RakNet::RakPeerInterface* given)
{
    peer = given;
    ownsPeer = false;
}

bool NetworkServer::hasPeer() const
{
    return peer != nullptr;
}

void NetworkServer::handlePackets()
{
    if (peer == nullptr)
        return;
    checkVerificationTimeouts();
    for (RakNet::Packet* packet = peer->Receive(); packet != nullptr; packet = peer->Receive())
    {
        PacketGuard guard(peer, packet);
        handlePacket(packet);
    }
}

void NetworkServer::handlePacket(RakNet::Packet* packet)
{
    ServerPlayer* player = g_playerManager.getPlayer(packet->guid);
    const unsigned char id = getPacketId(packet);

    // The payload is exactly the bytes after the id (after the time stamp too, when present).
    const unsigned int payloadStart = getPayloadOffset(packet);
    const unsigned int payloadLength = packet->length > payloadStart ? packet->length - payloadStart : 0u;
    RakNet::BitStream in(packet->data + (payloadLength > 0 ? payloadStart : 0u), payloadLength, false);

    switch (id)
    {
    case ID_CONNECTION_REQUEST_ACCEPTED:
        handleLobbyConnectionAccepted(packet);
        break;
    case ID_CONNECTION_ATTEMPT_FAILED:
        handleLobbyConnectionAttemptFailed();
        break;
    case ID_ALREADY_CONNECTED:
        handleAlreadyConnected(packet);
        break;
    case ID_NEW_INCOMING_CONNECTION:
        // A fresh connection; it becomes a player only by joining.
        serverClosedConnections.erase(packet->guid.g);
        break;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
        std::cout << "ID_NO_FREE_INCOMING_CONNECTIONS" << std::endl;
        break;
    case ID_DISCONNECTION_NOTIFICATION:
        handleDisconnection(packet);
        forgetResends(packet->guid);
        break;
    case ID_CONNECTION_LOST:
        handleConnectionLost(packet, player);
        forgetResends(packet->guid);
        break;
    case ID_CONNECTION_BANNED:
        handleConnectionBanned(packet);
        break;
    case ID_CONTROL:
        handleControl(packet, player, in);
        break;
    case ID_JOIN_REQUEST:
        handleJoinRequest(packet, in);
        break;
    case ID_CHAT_MESSAGE:
        handleChat(packet, player, in, false);
        break;
    case ID_TEAM_CHAT_MESSAGE:
        handleChat(packet, player, in, true);
        break;
    case ID_PLAYER_INFO_FACE:
        handleFace(packet, player, in);
        break;
    case ID_SKIN_DATA:
        handleSkinData(packet, player, in);
        break;
    case ID_FILE_CHECK:
        handleFileCheck(packet, player, in);
        break;
    case ID_FILE_REQUEST:
        handleFileRequest(packet, player, in);
        break;
    case ID_FILE_STORED:
        handleFileStored(packet, player, in);
        break;
    case ID_PLAYER_MOVEMENT:
        handleMovement(packet, player, in);
        break;
    case ID_PLAYER_ACTION:
        handleAction(packet, player, in);
        break;
    case ID_LMB_CLICK:
        handleLmbClick(packet, player, in);
        break;
    case ID_ATTRACT:
        handleAttract(packet, player, in);
        break;
    case ID_THROW_GRENADE:
        handleThrowGrenade(packet, player, in);
        break;
    case ID_AIM_POSITION:
        handleAimPosition(packet, player, in);
        break;
    case ID_LOBBY_MESSAGE:
        handleLobbyMessage(packet, in);
        break;
    case ID_LOBBY_PLAYER_AUTH:
        handleLobbyPlayerAuth(packet, in);
        break;
    case ID_TEAM_CHANGE:
        handleTeamChange(packet, player, in);
        break;
    case ID_HAT_CHOICE:
        handleHatChoice(packet, player, in);
        break;
    case ID_CLIENT_READY:
        handleClientReady(player, in);
        break;
    case ID_MOVE_ACK:
        handleMoveAck(packet, player, in);
        break;
    default:
        handleUnknownMessage(packet, player);
        break;
    }
}

void NetworkServer::dropMalformed(const RakNet::Packet* packet)
{
    if (!mayResend(packet->guid, NETWORK_LOG_MALFORMED))
        return;
    std::cout << getPlayerLogPrefix(packet->guid) << "Malformed message with identifier "
              << static_cast<unsigned>(getPacketId(packet)) << " dropped." << std::endl;
}

bool NetworkServer::mayResend(RakNet::RakNetGUID guid, const std::string& key)
{
    auto record = resendRecords.find(guid.g);
    if (record == resendRecords.end())
    {
        forgetStaleResends();
        record = resendRecords.emplace(guid.g, ResendRecord()).first;
    }
    std::map<std::string, uint64_t>& sent = record->second.times;
    const auto last = sent.find(key);
    if (last != sent.end() && now() < last->second + NETWORK_RESEND_INTERVAL)
        return false;
    sent[key] = now();
    return true;
}

void NetworkServer::forgetResends(RakNet::RakNetGUID guid)
{
    resendRecords.erase(guid.g);
}

bool NetworkServer::hasResendRecord(RakNet::RakNetGUID guid) const
{
    return resendRecords.count(guid.g) > 0;
}

void NetworkServer::forgetStaleResends()
{
    for (auto record = resendRecords.begin(); record != resendRecords.end();)
    {
        const std::map<std::string, uint64_t>& times = record->second.times;
        const bool recent = std::any_of(times.begin(), times.end(),
            [](const auto& entry) { return now() < entry.second + NETWORK_RESEND_INTERVAL; });
        if (recent || g_playerManager.getPlayer(RakNet::RakNetGUID(record->first)) != nullptr)
            ++record;
        else
            record = resendRecords.erase(record);
    }
}

void NetworkServer::disconnectClient(RakNet::RakNetGUID guid, const RakNet::RakString& reason)
{
    const std::string reasonText = reason.C_String();
    ServerPlayer* player = g_playerManager.getPlayer(guid);
    if (player != nullptr)
        std::cout << getPlayerLogPrefix(guid) << "Disconnecting. Reason: " << sanitizeForLog(reasonText) << std::endl;

    RakNet::BitStream notice;
    const std::string text = reasonText.empty() ? std::string("You have been kicked from the server.")
                                                : "You have been kicked from the server. Reason: " + reasonText;
    writeChatMessage(notice, ID_CHAT_MESSAGE, getMyGuid(), PFACE_PAIN, text, 256);
    send(notice, guid, RELIABLE_ORDERED);

    closeConnection(guid);

    RakNet::BitStream departure;
    writeRemoteDisconnectionNotification(departure, guid, reasonText);
    g_playerManager.sendToAllButOne(departure, guid, RELIABLE_ORDERED);

    if (player != nullptr)
        g_playerManager.removePlayer(player);
}

void NetworkServer::closeConnection(RakNet::RakNetGUID guid)
{
    if (peer == nullptr)
        return;
    if (peer->GetConnectionState(guid) == RakNet::IS_CONNECTED)
        serverClosedConnections.insert(guid.g);
    peer->CloseConnection(guid, true, 0, LOW_PRIORITY);
}

bool NetworkServer::takeServerClosed(RakNet::RakNetGUID guid)
{
    return serverClosedConnections.erase(guid.g) > 0;
}

void NetworkServer::send(const RakNet::BitStream& bs, RakNet::RakNetGUID guid, PacketReliability reliability,
    PacketPriority priority)
{
    if (peer == nullptr)
        return;
    peer->Send(&bs, priority, reliability, 0, guid, false);
}

RakNet::RakNetGUID NetworkServer::getMyGuid() const
{
    return peer == nullptr ? RakNet::UNASSIGNED_RAKNET_GUID : peer->GetMyGUID();
}

int NetworkServer::getAveragePing(RakNet::RakNetGUID guid) const
{
    return peer == nullptr ? -1 : peer->GetAveragePing(guid);
}

std::string NetworkServer::getAddressText(RakNet::RakNetGUID guid) const
{
    return peer == nullptr ? std::string() : std::string(peer->GetSystemAddressFromGuid(guid).ToString(false));
}

void NetworkServer::banAddress(const std::string& address, RakNet::TimeMS length)
{
    if (peer != nullptr)
        peer->AddToBanList(address.c_str(), length);
}

void NetworkServer::clearBans()
{
    if (peer != nullptr)
        peer->ClearBanList();
}

void NetworkServer::handleDisconnection(RakNet::Packet* packet)
{
    // The event that follows our own close: that departure was announced already.
    if (takeServerClosed(packet->guid))
        return;
    if (isLobbyGuid(packet->guid) || isLobbyAddress(packet->systemAddress))
        handleLobbyDisconnection();
    else
        disconnectClient(packet->guid, "Player disconnected.");
}

void NetworkServer::handleConnectionLost(RakNet::Packet* packet, ServerPlayer* player)
{
    if (takeServerClosed(packet->guid))
        return;
    if (player == nullptr)
    {
        handleLobbyConnectionLost(packet);
        return;
    }
    std::cout << getPlayerLogPrefix(packet->guid) << "Lost connection." << std::endl;
    announceLostAndRemove(player);
}

void NetworkServer::handleUnknownMessage(RakNet::Packet* packet, ServerPlayer* player)
{
    // Without a player the message changes nothing and its line is one kind; with one it ends the
    // player, an event of its own.
    if (player == nullptr && !mayResend(packet->guid, NETWORK_LOG_UNKNOWN))
        return;
    const unsigned firstByte = packet->length > 0 ? packet->data[0] : 0u;
    std::cout << getPlayerLogPrefix(packet->guid) << "Unknown message with identifier " << firstByte
              << " has arrived." << std::endl;
    if (player == nullptr)
        return;
    // The connection stays open; later messages from it come from a connection without a player.
    std::cout << "Disconnecting player." << std::endl;
    announceLostAndRemove(player);
}
