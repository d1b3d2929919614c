#include "NetworkServer.h"

#include <iostream>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "Main.h"
#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerGrenadeManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "StringCompressor.h"
#include "Utility.h"

namespace
{
// Fixed peer settings; only the port and the password are configurable.
constexpr unsigned short NETWORK_MAX_CONNECTIONS = 128;
constexpr int NETWORK_THREAD_PRIORITY = -99999;
constexpr RakNet::TimeMS NETWORK_UNRELIABLE_TIMEOUT = 1000;
constexpr RakNet::TimeMS NETWORK_CONNECTION_TIMEOUT = 6000;
constexpr RakNet::TimeMS NETWORK_SHUTDOWN_WAIT = 300;

// Milliseconds a player waits between spectate or team changes.
constexpr uint64_t NETWORK_CHANGE_COOLDOWN = 6000;
// Sauce needed to deflect, and to attract.
constexpr int16_t NETWORK_DEFLECT_MIN_SAUCE = 20;
constexpr int16_t NETWORK_ATTRACT_MIN_SAUCE = 7;
constexpr uint64_t NETWORK_QUACK_INTERVAL = 500;

// Codes of ID_PLAYER_ACTION; codes 0 to 31 also set the key bit of the same number.
constexpr uint32_t PLAYER_ACTION_USE = 4;
constexpr uint32_t PLAYER_ACTION_FREEZE = 12;
constexpr uint32_t PLAYER_ACTION_DEFLECT = 13;
constexpr uint32_t PLAYER_ACTION_BUILD_MODE = 100;
constexpr uint32_t PLAYER_ACTION_PREV_BUILD_TILE = 101;
constexpr uint32_t PLAYER_ACTION_NEXT_BUILD_TILE = 102;

bool roundIsPlaying()
{
    return g_round != nullptr && g_round->getRoundState() == ROUND_STATE_PLAYING;
}

bool roundInIntermission()
{
    return g_round != nullptr && g_round->getRoundState() == ROUND_STATE_INTERMISSION;
}

uint64_t now()
{
    return g_timer.elapsedTime;
}

// The live map lets the F of a carrier fall (ServerMap::dropF, not offered by the map yet).
void dropCarriedF(ServerPlayer* /*carrier*/)
{
}

void setAimPoint(ServerPlayer* player, uint16_t x, uint16_t y)
{
    player->playerInfo.mouseX = x;
    player->playerInfo.mouseY = y;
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

void writeString(RakNet::BitStream& bs, const std::string& text, int capacity)
{
    g_strComp.EncodeString(text.c_str(), capacity, &bs);
}

bool readString(RakNet::BitStream& bs, std::string& text, int capacity)
{
    std::vector<char> buffer(static_cast<size_t>(capacity), '\0');
    if (!g_strComp.DecodeString(buffer.data(), capacity, &bs))
        return false;
    text.assign(buffer.data());
    return true;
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

NetworkServer::NetworkServer() : peer(nullptr), masterServerGuid(RakNet::UNASSIGNED_RAKNET_GUID)
{
}

NetworkServer::~NetworkServer()
{
    shutdown();
}

bool NetworkServer::init(uint16_t port, uint16_t /*maxConnections*/)
{
    peer = RakNet::RakPeerInterface::GetInstance();
    RakNet::SocketDescriptor socket(port, nullptr);
    if (peer->Startup(NETWORK_MAX_CONNECTIONS, &socket, 1, NETWORK_THREAD_PRIORITY) != RakNet::RAKNET_STARTED)
    {
        g_shutdown = true;
        return false;
    }
    if (g_config.getValue<bool>("ServerPassword"))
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
    if (peer == nullptr)
        return;
    peer->Shutdown(NETWORK_SHUTDOWN_WAIT, 0, LOW_PRIORITY);
    RakNet::RakPeerInterface::DestroyInstance(peer);
    peer = nullptr;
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
    const unsigned int payloadStart =
        (packet->length >= 10 && packet->data[0] == ID_TIMESTAMP) ? 10u : 1u;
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
        break;
    case ID_CONNECTION_LOST:
        handleConnectionLost(packet, player);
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
        handleClientReady(packet, player, in);
        break;
    case ID_MOVE_ACK:
        handleMoveAck(packet, player, in);
        break;
    default:
        handleUnknownMessage(packet, player);
        break;
    }
}

void NetworkServer::dropMalformed(const RakNet::Packet* packet) const
{
    std::cout << getPlayerLogPrefix(packet->guid) << "Malformed message with identifier "
              << static_cast<unsigned>(getPacketId(packet)) << " dropped." << std::endl;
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
    departure.Write(static_cast<RakNet::MessageID>(ID_REMOTE_DISCONNECTION_NOTIFICATION));
    departure.Write(guid.g);
    writeString(departure, reasonText, 256);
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

void NetworkServer::handleControl(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    uint8_t code = 0;
    if (!in.Read(code))
    {
        dropMalformed(packet);
        return;
    }
    switch (code)
    {
    case CONTROL_ECHO_REQUEST:
    {
        RakNet::BitStream reply;
        reply.Write(static_cast<RakNet::MessageID>(ID_CONTROL));
        reply.Write(static_cast<uint8_t>(CONTROL_ECHO_REPLY));
        send(reply, packet->guid, RELIABLE_ORDERED);
        break;
    }
    case CONTROL_RESEND_OBJECTS:
        if (player == nullptr)
        {
            std::cout << "Object request from unknown player" << std::endl;
            break;
        }
        g_projectileManager.sendAllProjectilesToPlayer(player);
        g_grenadeManager.sendAllGrenadesToPlayer(player);
        break;
    case CONTROL_SPECTATE:
        handleSpectate(player);
        break;
    case CONTROL_STOP_SPECTATING:
        handleStopSpectating(player);
        break;
    case CONTROL_TYPING_START:
        if (player == nullptr)
            break;
        player->setState(PSTATE_TYPING);
        player->sendPlayerInfoStatesOr(PSTATE_BIT_TYPING, false);
        break;
    case CONTROL_TYPING_STOP:
        if (player == nullptr)
            break;
        player->clearState(PSTATE_TYPING);
        player->sendPlayerInfoStatesAnd(PSTATE_BIT_TYPING, false);
        break;
    default:
        break;
    }
}

void NetworkServer::handleSpectate(ServerPlayer* player)
{
    if (player == nullptr || player->hasState(PSTATE_SPECTATING))
        return;
    if (now() < player->lastSpectateChangeTime + NETWORK_CHANGE_COOLDOWN)
        return;
    if (player->hasState(PSTATE_SPAWNED) && !roundInIntermission())
    {
        g_playerManager.killPlayer(player, player, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
        player->playerInfo.team = TEAM_NONE;
    }
    else
    {
        player->onBeginSpectate();
    }
    player->setState(PSTATE_SPECTATING);
    player->lastSpectateChangeTime = now();
    player->sendPlayerInfo(false);
}

void NetworkServer::handleStopSpectating(ServerPlayer* player)
{
    if (player == nullptr || !player->hasState(PSTATE_SPECTATING))
        return;
    const int64_t maxPlayers = g_config.getValue<int>("MaxPlayers");
    if (static_cast<int64_t>(g_playerManager.getNumPlayingPlayers()) >= maxPlayers)
        return;
    if (now() < player->lastSpectateChangeTime + NETWORK_CHANGE_COOLDOWN)
        return;
    // In team games a spectator returns by choosing a team.
    if (g_serverSettings.teamGame != 0)
        return;
    player->clearState(PSTATE_SPECTATING);
    player->lastSpectateChangeTime = now();
    if (roundIsPlaying())
        player->spawn();
    player->sendPlayerInfo(false);
}

void NetworkServer::handleChat(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in, bool teamChat)
{
    if (player == nullptr)
        return;
    uint8_t face = 0;
    std::string text;
    if (!in.Read(face) || !readString(in, text, 256))
    {
        dropMalformed(packet);
        return;
    }
    if (text.empty())
        return;
    if (text[0] == '/')
    {
        handleCommand(text.substr(1), player);
        return;
    }

    const std::string prefix = getPlayerLogPrefix(player->guid);
    const float muteSeconds = player->onChatRequest();
    if (muteSeconds > 0.0f)
    {
        const std::string seconds = tToString(static_cast<double>(muteSeconds));
        std::cout << prefix << "is muted for " << seconds << " seconds." << std::endl;
        g_playerManager.sendChat("You are muted for " + seconds + " seconds.", player, false);
        return;
    }

    RakNet::BitStream relay;
    if (teamChat)
    {
        std::cout << prefix << "Says (team): " << sanitizeForLog(text) << std::endl;
        const uint8_t team = player->playerInfo.team;
        if (team == TEAM_NONE)
            return;
        writeChatMessage(relay, ID_TEAM_CHAT_MESSAGE, player->guid, face, text, 256);
        g_playerManager.sendChatToTeam(relay, team);
    }
    else
    {
        std::cout << prefix << "Says: " << sanitizeForLog(text) << std::endl;
        writeChatMessage(relay, ID_CHAT_MESSAGE, player->guid, face, text, 1024);
        g_playerManager.sendToAll(relay, RELIABLE_ORDERED);
    }
}

void NetworkServer::handleFace(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    uint8_t face = 0;
    if (!in.Read(face))
    {
        dropMalformed(packet);
        return;
    }
    if (player == nullptr)
        return;
    player->setFace(face);
    player->sendPlayerInfoFace(true);
}

void NetworkServer::handleMovement(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED))
        return;
    PlayerMovement movement;
    // The record travels byte-reversed as one block; the templated read reverses it back.
    if (!in.Read(movement))
    {
        dropMalformed(packet);
        return;
    }
    player->addPlayerMovement(movement);
}

void NetworkServer::handleAction(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || player->hasState(PSTATE_ZAPPED))
        return;
    uint32_t action = 0;
    if (!in.Read(action))
    {
        dropMalformed(packet);
        return;
    }
    if (action < 32)
        player->keys |= 1u << action;

    if (action == PLAYER_ACTION_USE)
    {
        player->handleEPress();
        return;
    }
    if (!roundIsPlaying() || !player->hasState(PSTATE_SPAWNED))
        return;
    switch (action)
    {
    case PLAYER_ACTION_FREEZE:
        player->freezeProj();
        break;
    case PLAYER_ACTION_DEFLECT:
        if (player->getSauce() >= NETWORK_DEFLECT_MIN_SAUCE)
            player->deflect(true);
        else if (now() > player->lastQuackTime + NETWORK_QUACK_INTERVAL)
            player->quack();
        break;
    case PLAYER_ACTION_BUILD_MODE:
        // A player carrying the F always leaves build mode.
        if (player->hasState(PSTATE_CARRYING_F))
            player->clearState(PSTATE_BUILD_MODE);
        else
            player->playerInfo.playerStates ^= PSTATE_BUILD_MODE;
        player->sendPlayerInfoBuild(false);
        if (player->hasState(PSTATE_BUILD_MODE))
            player->sendPlayerInfoStatesOr(PSTATE_BIT_BUILD_MODE, false);
        else
            player->sendPlayerInfoStatesAnd(PSTATE_BIT_BUILD_MODE, false);
        break;
    case PLAYER_ACTION_PREV_BUILD_TILE:
        player->decBuildTileIndex();
        break;
    case PLAYER_ACTION_NEXT_BUILD_TILE:
        player->incBuildTileIndex();
        break;
    default:
        break;
    }
}

void NetworkServer::handleLmbClick(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED) || !roundIsPlaying() ||
        player->hasState(PSTATE_ZAPPED))
        return;
    uint16_t x = 0;
    uint16_t y = 0;
    if (!in.Read(x) || !in.Read(y))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, x, y);
    player->handleLmbClick();
}

void NetworkServer::handleAttract(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED) || !roundIsPlaying())
        return;
    uint16_t x = 0;
    uint16_t y = 0;
    if (!in.Read(x) || !in.Read(y))
    {
        dropMalformed(packet);
        return;
    }
    if (!player->hasState(PSTATE_ZAPPED))
        setAimPoint(player, x, y);
    if (player->getSauce() < NETWORK_ATTRACT_MIN_SAUCE)
        player->quack();
    else
        player->attract(x, y);
}

void NetworkServer::handleThrowGrenade(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED))
        return;
    if (player->hasState(PSTATE_CARRYING_F))
    {
        // The carrier drops the F instead of throwing; nothing more is read.
        dropCarriedF(player);
        return;
    }
    if (player->playerInfo.grenadeTypeId == 0)
        return;
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t unused = 0;
    if (!in.Read(x) || !in.Read(y) || !in.Read(unused))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, x, y);
    player->throwGrenade();
}

void NetworkServer::handleAimPosition(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || player->hasState(PSTATE_ZAPPED))
        return;
    uint16_t x = 0;
    uint16_t y = 0;
    if (!in.Read(x) || !in.Read(y))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, x, y);
    RakNet::BitStream relay;
    relay.Write(static_cast<RakNet::MessageID>(ID_AIM_POSITION));
    relay.Write(player->guid.g);
    relay.Write(x);
    relay.Write(y);
    g_playerManager.sendToAll(relay, RELIABLE_ORDERED);
}

void NetworkServer::handleTeamChange(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || g_serverSettings.teamGame == 0)
        return;
    if (now() < player->lastTeamChangeTime + NETWORK_CHANGE_COOLDOWN)
        return;
    uint8_t team = TEAM_NONE;
    if (!in.Read(team))
    {
        dropMalformed(packet);
        return;
    }
    const std::string name = sanitizeForLog(player->name);
    if (team != TEAM_BLUE && team != TEAM_RED)
    {
        std::cout << "Player " << name << " is trying to join an unknown team." << std::endl;
        return;
    }
    if (team == player->playerInfo.team)
    {
        std::cout << "Player " << name << " is trying to join its own team." << std::endl;
        return;
    }

    const uint32_t blue = g_playerManager.getNumBluePlayers();
    const uint32_t red = g_playerManager.getNumRedPlayers();
    const bool onATeam = player->playerInfo.team != TEAM_NONE;
    if ((team == TEAM_BLUE && blue > red) || (team == TEAM_RED && red > blue) || (blue > 0 && blue == red && onATeam))
    {
        g_playerManager.sendConsoleMsg("You may not join that team right now.", player, false);
        return;
    }

    if (player->hasState(PSTATE_SPAWNED) && !roundInIntermission())
    {
        g_playerManager.killPlayer(player, player, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
        player->playerInfo.team = TEAM_NONE;
        player->sendPlayerInfo(false);
    }
    else
    {
        player->onDeath();
    }
    player->playerInfo.team = team;
    player->clearState(PSTATE_SPECTATING);
    if (!roundInIntermission())
        player->spawn();
    g_playerManager.sendConsoleMsg(
        player->name + (team == TEAM_BLUE ? " has joined the Blue Team." : " has joined the Red Team."), nullptr, false);
    player->lastTeamChangeTime = now();
    player->sendPlayerInfoTeam(false);
}

void NetworkServer::handleHatChoice(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    uint8_t hat = 0;
    if (!in.Read(hat))
    {
        dropMalformed(packet);
        return;
    }
    sendLobbySetHat(player->name, hat);
}

void NetworkServer::handleMoveAck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    uint64_t ackId = 0;
    if (!in.Read(ackId))
    {
        dropMalformed(packet);
        return;
    }
    player->receiveMoveAck(ackId);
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
    RakNet::BitStream lost;
    writeRemoteConnectionLost(lost, packet->guid);
    g_playerManager.sendToAll(lost, RELIABLE_ORDERED);
    g_playerManager.removePlayer(player);
}

void NetworkServer::handleUnknownMessage(RakNet::Packet* packet, ServerPlayer* player)
{
    const unsigned firstByte = packet->length > 0 ? packet->data[0] : 0u;
    std::cout << getPlayerLogPrefix(packet->guid) << "Unknown message with identifier " << firstByte
              << " has arrived." << std::endl;
    if (player == nullptr)
        return;
    // The connection stays open; later messages from it come from a connection without a player.
    std::cout << "Disconnecting player." << std::endl;
    RakNet::BitStream lost;
    writeRemoteConnectionLost(lost, packet->guid);
    g_playerManager.sendToAll(lost, RELIABLE_ORDERED);
    g_playerManager.removePlayer(player);
}

void NetworkServer::sendServerInfoToNewPlayer(ServerPlayer* player)
{
    if (player == nullptr || g_round == nullptr)
        return;
    RakNet::BitStream settings;
    writeServerSettingsMessage(settings, g_serverSettings);
    send(settings, player->guid, RELIABLE_ORDERED);

    RakNet::BitStream roundInfo;
    roundInfo.Write(static_cast<RakNet::MessageID>(ID_ROUND_INFO));
    roundInfo.Write(static_cast<uint32_t>(g_round->getRoundState()));
    roundInfo.Write(g_round->roundTimer.elapsedTime);
    roundInfo.Write(g_round->blueScore);
    roundInfo.Write(g_round->redScore);
    send(roundInfo, player->guid, RELIABLE_ORDERED);
}

void NetworkServer::handleCommand(const std::string& /*command*/, ServerPlayer* /*player*/)
{
}

void NetworkServer::checkVerificationTimeouts()
{
}

void NetworkServer::handleJoinRequest(RakNet::Packet* /*packet*/, RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleLobbyPlayerAuth(RakNet::Packet* /*packet*/, RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleSkinData(RakNet::Packet* /*packet*/, ServerPlayer* /*player*/, RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleFileCheck(RakNet::Packet* /*packet*/, ServerPlayer* /*player*/, RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleFileRequest(RakNet::Packet* /*packet*/, ServerPlayer* /*player*/,
    RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleFileStored(RakNet::Packet* /*packet*/, ServerPlayer* /*player*/, RakNet::BitStream& /*in*/)
{
}

void NetworkServer::handleClientReady(RakNet::Packet* /*packet*/, ServerPlayer* /*player*/,
    RakNet::BitStream& /*in*/)
{
}

bool NetworkServer::isLobbyGuid(RakNet::RakNetGUID guid) const
{
    return masterServerGuid != RakNet::UNASSIGNED_RAKNET_GUID && guid == masterServerGuid;
}

bool NetworkServer::isLobbyAddress(const RakNet::SystemAddress& address) const
{
    return address.ToString(false) == g_config.getValue<std::string>("LobbyAddress") &&
           address.GetPort() == g_config.getValue<unsigned short>("LobbyPort");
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
    g_isConnectingToLobby = false;
    g_lobbyReconnectTimer.restart();
}

void NetworkServer::handleAlreadyConnected(RakNet::Packet* packet)
{
    if (!isLobbyGuid(packet->guid) && packet->systemAddress.GetPort() != g_config.getValue<unsigned short>("LobbyPort"))
    {
        std::cout << "ID_ALREADY_CONNECTED" << std::endl;
        return;
    }
    std::cout << "There was a problem while trying to connect to master server." << std::endl;
    std::cout << "Trying to reconnect in 10 seconds..." << std::endl;
    g_isConnectingToLobby = false;
    g_lobbyReconnectTimer.restart();
}

void NetworkServer::handleLobbyDisconnection()
{
    std::cout << "Disconnected from master server. Trying to reconnect in 10 seconds..." << std::endl;
    g_isConnectingToLobby = false;
    g_lobbyReconnectTimer.restart();
}

void NetworkServer::handleLobbyConnectionLost(RakNet::Packet* packet)
{
    if (!isLobbyGuid(packet->guid) && !isLobbyAddress(packet->systemAddress))
        return;
    std::cout << "Lost connection to master server. Trying to reconnect in 10 seconds..." << std::endl;
    g_lobbyReconnectTimer.restart();
    g_isConnectingToLobby = false;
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
    uint8_t code = 0;
    if (!in.Read(code))
    {
        dropMalformed(packet);
        return;
    }
    switch (code)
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
    bs.Write(static_cast<RakNet::MessageID>(ID_LOBBY_MESSAGE));
    bs.Write(static_cast<uint8_t>(LOBBY_SET_HAT));
    writeString(bs, playerName, 256);
    bs.Write(hat);
    send(bs, masterServerGuid, RELIABLE_ORDERED);
}
