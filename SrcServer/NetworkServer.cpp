#include "NetworkServer.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "Main.h"
#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerResourceManager.h"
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

// Joining.
constexpr int NETWORK_VERSION_CAPACITY = 16;
const char* const NETWORK_VERSION_REFUSAL =
    "You are using a version that is incompatible with the server! Patch your game or download the latest "
    "release from the Zubarok website.";
constexpr uint32_t NETWORK_MAX_SKIN_SIZE = 10000;  // bytes
constexpr uint64_t NETWORK_VERIFY_TIMEOUT = 10000;  // milliseconds to wait for the master server
// The master server's account type of the game's developers.
constexpr uint8_t NETWORK_ACCOUNT_TYPE_DEVELOPER = 3;
// Milliseconds before the same file, or the game state, goes to one player again.
constexpr uint64_t NETWORK_RESEND_INTERVAL = 5000;
const char* const NETWORK_RESEND_FILE_PREFIX = "file ";
const char* const NETWORK_RESEND_GAME_STATE = "game state";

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

// The live map lets the F of a carrier fall.
void dropCarriedF(ServerPlayer* carrier)
{
    if (g_round != nullptr && g_round->getMap() != nullptr)
        g_round->getMap()->dropF(carrier);
}

// The master-server link is down: the main loop tries again after the reconnect wait.
void retryLobbyLater()
{
    g_isConnectingToLobby = false;
    g_lobbyReconnectTimer.restart();
}

// Everybody hears the player is gone (the player too), then it is removed.
void announceLostAndRemove(ServerPlayer* player)
{
    RakNet::BitStream lost;
    writeRemoteConnectionLost(lost, player->guid);
    g_playerManager.sendToAll(lost, RELIABLE_ORDERED);
    g_playerManager.removePlayer(player);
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

void writeJoinAcceptedMessage(RakNet::BitStream& bs, const Player& player)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_JOIN_ACCEPTED));
    bs.Write(player.guid.g);
    bs.Write(player.shortId);
    writeString(bs, player.name, 256);
    writeString(bs, player.personalMsg, 256);
    bs.Write(player.playerInfo.authority);
    bs.Write(player.accountFlag != 0);
}

void writeFileCheckMessage(RakNet::BitStream& bs, const std::string& path)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_FILE_CHECK));
    bs.Write(SERVER_RESOURCE_IMAGE);
    writeString(bs, path, 256);
}

void writeJoinerRoundInfoMessage(RakNet::BitStream& bs, uint32_t state, uint64_t roundTime, int16_t blueScore,
    int16_t redScore)
{
    writeRoundInfoMessage(bs, static_cast<RoundState>(state), roundTime);
    bs.Write(blueScore);
    bs.Write(redScore);
}

void writeLobbyAuthRequestMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint64_t token)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_LOBBY_MESSAGE));
    bs.Write(static_cast<uint8_t>(LOBBY_AUTH_REQUEST));
    bs.Write(guid.g);
    bs.Write(token);
}

std::vector<PlayerToVerify> playersToVerify;

NetworkServer::NetworkServer() : peer(nullptr), masterServerGuid(RakNet::UNASSIGNED_RAKNET_GUID)
{
}

NetworkServer::~NetworkServer()
{
    shutdown();
}

bool NetworkServer::init(uint16_t port, uint16_t /*maxConnections*/)
{
    // A peer set beforehand (a test's stand-in for the network) is used as it is.
    if (peer == nullptr)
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
    announceLostAndRemove(player);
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
    announceLostAndRemove(player);
}

void NetworkServer::sendServerInfoToNewPlayer(ServerPlayer* player)
{
    if (player == nullptr || g_round == nullptr)
        return;
    RakNet::BitStream settings;
    writeServerSettingsMessage(settings, g_serverSettings);
    send(settings, player->guid, RELIABLE_ORDERED);

    RakNet::BitStream roundInfo;
    writeJoinerRoundInfoMessage(roundInfo, g_round->getRoundState(), g_round->roundTimer.elapsedTime,
        g_round->blueScore, g_round->redScore);
    send(roundInfo, player->guid, RELIABLE_ORDERED);
}

void NetworkServer::handleCommand(const std::string& /*command*/, ServerPlayer* /*player*/)
{
}

void NetworkServer::checkVerificationTimeouts()
{
    // Acting on an entry may not touch the list: the expired entries are taken out first.
    std::vector<PlayerToVerify> expired;
    for (auto it = playersToVerify.begin(); it != playersToVerify.end();)
    {
        if (it->requestTime + NETWORK_VERIFY_TIMEOUT < now())
        {
            expired.push_back(*it);
            it = playersToVerify.erase(it);
        }
        else
        {
            ++it;
        }
    }
    for (const PlayerToVerify& entry : expired)
    {
        const ServerPlayer* player = g_playerManager.getPlayer(entry.guid);
        if (player != nullptr)
        {
            std::cout << "Player authentication timed out for " << sanitizeForLog(player->name) << "." << std::endl;
            disconnectClient(entry.guid, "Player authentication timed out.");
        }
        else
        {
            std::cout << "Player authentication timed out." << std::endl;
            closeConnection(entry.guid);
        }
    }
}

bool NetworkServer::isWaitingForVerification(RakNet::RakNetGUID guid) const
{
    for (const PlayerToVerify& entry : playersToVerify)
    {
        if (entry.guid == guid)
            return true;
    }
    return false;
}

void NetworkServer::forgetVerification(RakNet::RakNetGUID guid)
{
    for (auto it = playersToVerify.begin(); it != playersToVerify.end();)
        it = it->guid == guid ? playersToVerify.erase(it) : it + 1;
}

void NetworkServer::refuseFullServer(RakNet::RakNetGUID guid)
{
    RakNet::BitStream notice;
    writeChatMessage(notice, ID_CHAT_MESSAGE, getMyGuid(), PFACE_NORMAL, "Server is full.", 256);
    send(notice, guid, RELIABLE_ORDERED);
    closeConnection(guid);
}

ServerPlayer* NetworkServer::createPlayer(RakNet::RakNetGUID guid, const std::string& name)
{
    ServerPlayer* player = new ServerPlayer(name, guid, g_playerManager.getNewShortId());
    if (!g_playerManager.addPlayer(player))
    {
        delete player;
        refuseFullServer(guid);
        return nullptr;
    }
    const int health = g_config.getValue<int>("PlayerStartHealth");
    player->playerInfo.health = static_cast<int16_t>(std::max(-32768, std::min(32767, health)));
    // A new player starts with a clean sending record.
    resendTimes.erase(guid.g);
    return player;
}

void NetworkServer::handleJoinRequest(RakNet::Packet* packet, RakNet::BitStream& in)
{
    const RakNet::RakNetGUID guid = packet->guid;
    if (g_playerManager.getPlayer(guid) != nullptr)
    {
        std::cout << getPlayerLogPrefix(guid) << "Already in the game. Join request ignored." << std::endl;
        return;
    }

    // A message too short for the version is a wrong version.
    std::string version;
    readString(in, version, NETWORK_VERSION_CAPACITY);
    if (version != CLIENT_VERSION)
    {
        std::cout << getPlayerLogPrefix(guid) << "Invalid version detected: " << sanitizeForLog(version)
                  << " (should be " << CLIENT_VERSION << ") Disconnecting..." << std::endl;
        disconnectClient(guid, NETWORK_VERSION_REFUSAL);
        return;
    }

    if (static_cast<int64_t>(g_playerManager.getNumPlayingPlayers()) >= g_config.getValue<int>("MaxPlayers"))
    {
        refuseFullServer(guid);
        return;
    }

    uint64_t token = 0;
    if (g_serverSettings.offline != 0)
    {
        std::string name;
        if (!in.Read(token) || !readString(in, name, 256))
        {
            dropMalformed(packet);
            return;
        }
        if (name.empty())
            name = "NoName";
        ServerPlayer* player = createPlayer(guid, name);
        if (player == nullptr)
            return;
        std::cout << sanitizeForLog(player->name) << " is joining the game." << std::endl;
        player->ip = packet->systemAddress.ToString(false);
        player->playerInfo.authority |= AUTHORITY_ADMIN;
        player->personalMsg = "N/A";
        RakNet::BitStream accepted;
        writeJoinAcceptedMessage(accepted, *player);
        send(accepted, guid, RELIABLE_ORDERED);
        return;
    }

    if (!g_hasRegisteredWithLobby)
    {
        std::cout << "Server is currently not connected to Master Server. Disconnecting requesting player."
                  << std::endl;
        closeConnection(guid);
        return;
    }
    if (isWaitingForVerification(guid))
    {
        std::cout << "Player is already waiting to be verified. Ignoring request." << std::endl;
        return;
    }
    // The master server supplies the name.
    if (!in.Read(token))
    {
        dropMalformed(packet);
        return;
    }
    RakNet::BitStream request;
    writeLobbyAuthRequestMessage(request, guid, token);
    send(request, masterServerGuid, RELIABLE_ORDERED);
    playersToVerify.push_back(PlayerToVerify{guid, now()});
}

void NetworkServer::handleLobbyPlayerAuth(RakNet::Packet* packet, RakNet::BitStream& in)
{
    // Only the master server decides who plays; a client must not admit itself or drop others.
    if (!isLobbyGuid(packet->guid))
    {
        std::cout << getPlayerLogPrefix(packet->guid)
                  << "Ignoring player authorization from a connection that is not the master server." << std::endl;
        return;
    }
    uint64_t guidValue = 0;
    bool accepted = false;
    if (!in.Read(guidValue) || !in.Read(accepted))
    {
        dropMalformed(packet);
        return;
    }
    const RakNet::RakNetGUID guid(guidValue);
    if (!accepted)
    {
        std::cout << "Failed to authorize connecting player with master server." << std::endl;
        disconnectClient(guid, "Player authorization failed.");
        forgetVerification(guid);
        return;
    }

    uint8_t accountType = 0;
    uint8_t accountFlag = 0;
    uint8_t hat = 0;
    uint64_t hatMask = 0;
    std::string name;
    std::string personalMsg;
    if (!in.Read(accountType) || !in.Read(accountFlag) || !in.Read(hat) || !in.Read(hatMask) ||
        !readString(in, name, 256) || !readString(in, personalMsg, 256))
    {
        dropMalformed(packet);
        return;
    }
    if (!isWaitingForVerification(guid) || peer->GetConnectionState(guid) != RakNet::IS_CONNECTED)
    {
        std::cout << "Ignoring authorization of " << sanitizeForLog(name)
                  << ": the connection is not waiting to be verified." << std::endl;
        return;
    }
    if (g_playerManager.getPlayer(name) != nullptr)
    {
        std::cout << "A player with the same username as one already connected is trying to connect." << std::endl;
        std::cout << "(This should not be possible)" << std::endl;
        closeConnection(guid);
        return;
    }

    ServerPlayer* player = createPlayer(guid, name);
    if (player == nullptr)
        return;
    if (accountType == NETWORK_ACCOUNT_TYPE_DEVELOPER)
        player->playerInfo.authority |= AUTHORITY_DEVELOPER;
    player->accountFlag = accountFlag != 0 ? 1 : 0;
    player->playerInfo.hat = hat;
    player->playerInfo.hatMask = hatMask;
    player->personalMsg = personalMsg;
    std::cout << sanitizeForLog(player->name) << " is joining the game." << std::endl;
    player->ip = peer->GetSystemAddressFromGuid(guid).ToString(false);

    RakNet::BitStream acceptedMessage;
    writeJoinAcceptedMessage(acceptedMessage, *player);
    send(acceptedMessage, guid, RELIABLE_ORDERED);
    forgetVerification(guid);
}

void NetworkServer::handleSkinData(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
    {
        std::cout << "ID_SKIN_DATA: Warning: p == NULL" << std::endl;
        return;
    }
    std::string skinText;
    uint32_t size = 0;
    // A size the message does not hold is as invalid as 0 or one above the limit.
    const bool read = readString(in, skinText, 256) && in.Read(size);
    if (!read || size == 0 || size > NETWORK_MAX_SKIN_SIZE || in.GetNumberOfUnreadBits() / 8 < size)
    {
        std::cout << "Received skin of incorrect size." << std::endl;
        disconnectClient(packet->guid, "Invalid skin data size.");
        return;
    }
    std::vector<unsigned char> bytes(size);
    in.Read(reinterpret_cast<char*>(bytes.data()), size);
    player->setSkinData(bytes.data(), size);
    player->skinText = skinText;

    for (const auto& entry : g_resourceManager.resources)
    {
        if (entry.second.required)
            g_playerManager.addFileToVerify(entry.first, player->guid);
    }
    if (player->filesToVerify.empty())
    {
        std::cout << "Problem: No server resources to verify." << std::endl;
        disconnectClient(packet->guid, "Error getting resources information from server.");
        return;
    }
    sendFileCheck(player, player->filesToVerify.begin()->first);
    std::cout << getPlayerLogPrefix(player->guid) << "Verifying files." << std::endl;
}

void NetworkServer::sendFileCheck(ServerPlayer* player, const std::string& path)
{
    RakNet::BitStream check;
    writeFileCheckMessage(check, path);
    send(check, player->guid, RELIABLE, MEDIUM_PRIORITY);
}

bool NetworkServer::mayResend(ServerPlayer* player, const std::string& key)
{
    // Records of players that have left go first.
    for (auto it = resendTimes.begin(); it != resendTimes.end();)
    {
        const bool left = g_playerManager.getPlayer(RakNet::RakNetGUID(it->first)) == nullptr;
        it = left ? resendTimes.erase(it) : std::next(it);
    }

    std::map<std::string, uint64_t>& sent = resendTimes[player->guid.g];
    const auto last = sent.find(key);
    if (last != sent.end() && now() < last->second + NETWORK_RESEND_INTERVAL)
        return false;
    sent[key] = now();
    return true;
}

void NetworkServer::sendFileData(ServerPlayer* player, const std::string& path)
{
    // Only listed files go out (and only they are remembered).
    if (g_resourceManager.findResource(path) == nullptr)
        return;
    if (!mayResend(player, NETWORK_RESEND_FILE_PREFIX + path))
    {
        std::cout << getPlayerLogPrefix(player->guid) << "Ignoring a repeated request for " << sanitizeForLog(path)
                  << "." << std::endl;
        return;
    }
    RakNet::BitStream fileData;
    g_resourceManager.writeFileData(fileData, path);
    send(fileData, player->guid, RELIABLE, MEDIUM_PRIORITY);
}

void NetworkServer::continueVerification(ServerPlayer* player, bool afterCheck)
{
    if (!player->filesToVerify.empty())
    {
        sendFileCheck(player, player->filesToVerify.begin()->first);
        return;
    }
    if (player->hasState(PSTATE_IN_GAME))
    {
        if (afterCheck)
        {
            std::cout << getPlayerLogPrefix(player->guid) << "Error: Unknown state when receiving file check."
                      << std::endl;
            disconnectClient(player->guid, "Failed to download file from server.");
        }
        return;
    }
    if (!mayResend(player, NETWORK_RESEND_GAME_STATE))
    {
        std::cout << getPlayerLogPrefix(player->guid) << "Ignoring a repeated request for the game state."
                  << std::endl;
        return;
    }
    sendServerInfoToNewPlayer(player);
    if (g_round != nullptr && g_round->getMap() != nullptr)
        g_round->getMap()->sendToPlayer(player);
}

void NetworkServer::handleFileCheck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
    {
        std::cout << "Warning: p = NULL when receiving ID_FILE_CHECK. (this should not happen)" << std::endl;
        return;
    }
    std::string path;
    uint32_t checksum = 0;
    if (!readString(in, path, 256) || !in.Read(checksum))
    {
        dropMalformed(packet);
        return;
    }
    if (checksum != g_resourceManager.getFileCheckSum(path))
    {
        std::cout << getPlayerLogPrefix(player->guid) << "File mismatch: " << sanitizeForLog(path) << std::endl;
        sendFileData(player, path);
        return;
    }
    player->filesToVerify.erase(path);
    continueVerification(player, true);
}

void NetworkServer::handleFileRequest(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    std::string path;
    if (!readString(in, path, 256))
    {
        dropMalformed(packet);
        return;
    }
    std::cout << getPlayerLogPrefix(player->guid) << "Requesting file: " << sanitizeForLog(path) << std::endl;
    if (g_resourceManager.getFileData(path) == nullptr)
    {
        disconnectClient(player->guid, "Invalid file request.");
        return;
    }
    sendFileData(player, path);
}

void NetworkServer::handleFileStored(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    std::string path;
    if (!readString(in, path, 256))
    {
        dropMalformed(packet);
        return;
    }
    player->filesToVerify.erase(path);
    continueVerification(player, false);
}

void NetworkServer::handleClientReady(ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    // Without a mark the client gets the whole history.
    uint64_t mark = 0;
    in.Read(mark);
    if (g_round != nullptr && g_round->getMap() != nullptr)
        g_round->getMap()->sendSentTilesHistory(player, mark);
    g_playerManager.sendPlayerToOthers(player);
    g_playerManager.sendPlayerDataToNewPlayer(player);
    player->setState(PSTATE_IN_GAME);
    // A living player stays where he is (a repeated ready message).
    player->spawn();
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
    retryLobbyLater();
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
