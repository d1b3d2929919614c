#include "NetworkServer.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ClientMessages.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "Hats.h"
#include "NetworkServerInternal.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "Shutdown.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
constexpr int LOBBY_TEXT_CAPACITY = 256;
const char* const LOBBY_TEXT_PREFIX = "Message from master server: ";
const char* const LOBBY_KICK_REASON = "Divine Intervention";
// Start-up's registration.
constexpr int LOBBY_ATTEMPTS = 3;
constexpr unsigned LOBBY_RETRY_WAIT = 10000;  // milliseconds
// Milliseconds a start-up attempt waits for the master server: the silence the running link tolerates
// (16 keep-alive intervals of 1000 ms).
constexpr uint64_t LOBBY_ANSWER_WAIT = 16000;
// The running link.
constexpr uint64_t LOBBY_RECONNECT_WAIT = 10000;  // milliseconds
constexpr uint64_t LOBBY_TIMEOUT_INTERVALS = 16;
constexpr uint32_t LOBBY_CONNECTED_KEEPALIVE_INTERVAL = 1000;  // milliseconds
constexpr uint32_t LOBBY_BANNED_KEEPALIVE_INTERVAL = 10000;
// The line about a connection's messages that only the master server may send.
const char* const LOBBY_LOG_FORGED_MESSAGE = "line forged master-server message";

void printTriesLeft(int triesLeft, const char* one, const char* many)
{
    std::cout << triesLeft << (triesLeft == 1 ? one : many) << std::endl;
}

void writeLobbyHeader(RakNet::BitStream& bs, LobbyCode code)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_LOBBY_MESSAGE));
    bs.Write(static_cast<uint8_t>(code));
}

// The layout of the hat messages: the player's name and a hat.
void writeLobbyPlayerHat(RakNet::BitStream& bs, LobbyCode code, const std::string& playerName, uint8_t hat)
{
    writeLobbyHeader(bs, code);
    writeString(bs, playerName, LOBBY_TEXT_CAPACITY);
    bs.Write(hat);
}

// A report, not a clock: the milliseconds go through a float.
uint32_t connectedSeconds(const TimerC& connectionTimer)
{
    return static_cast<uint32_t>(static_cast<float>(connectionTimer.elapsedTime) / 1000.0f);
}

// Copies at most LOBBY_RECORD_TEXT_LENGTH characters; the rest of the field stays zero.
void copyRecordText(char (&field)[LOBBY_RECORD_TEXT_LENGTH + 1], const std::string& text)
{
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), LOBBY_RECORD_TEXT_LENGTH));
}

LobbyPlayerRecord makeLobbyPlayerRecord(const ServerPlayer& player)
{
    LobbyPlayerRecord record;
    copyRecordText(record.name, player.name);
    copyRecordText(record.ip, player.ip);
    record.kills = player.getKills();
    record.deaths = player.getDeaths();
    record.ping = static_cast<uint16_t>(player.ping);
    record.accountType = (player.playerInfo.authority & AUTHORITY_DEVELOPER) != 0 ? ACCOUNT_TYPE_DEVELOPER : 0;
    record.accountFlag = player.accountFlag;
    record.connectedSeconds = connectedSeconds(player.connectionTimer);
    return record;
}

LobbyPlayerStats makeLobbyPlayerStats(const ServerPlayer& player, uint8_t won)
{
    LobbyPlayerStats stats;
    stats.name = player.name;
    stats.won = won;
    stats.captures = player.getCaptures();
    stats.kills = player.getKills();
    stats.deaths = player.getDeaths();
    stats.suicides = player.suicides;
    stats.attracts = player.attracts;
    stats.deflects = player.deflects;
    stats.tilesPlaced = player.tilesPlaced;
    stats.blocksDestroyed = player.blocksDestroyed;
    return stats;
}

// What the registration tells now; the configuration is read at the moment of writing.
LobbyRegistration currentRegistration()
{
    LobbyRegistration registration;
    registration.port = g_config.getValue<unsigned short>(SETTING_HOST_PORT);
    registration.serverName = getServerName();
    if (const ServerMap* map = currentRoundMap())
    {
        registration.mapName = map->getName();
        registration.mapWidth = map->getWidth();
        registration.mapHeight = map->getHeight();
    }
    registration.password = g_config.getValue<bool>(SETTING_SERVER_PASSWORD);
    registration.gameMode = static_cast<uint32_t>(g_serverSettings.gameMode);
    registration.timeLimit = g_config.getValue<bool>(SETTING_TIME_LIMIT);
    registration.timeLimitValue = g_config.getValue<unsigned int>(SETTING_TIME_LIMIT_VALUE);
    registration.scoreLimit = g_config.getValue<bool>(SETTING_SCORE_LIMIT);
    registration.scoreLimitValue = g_config.getValue<unsigned int>(SETTING_SCORE_LIMIT_VALUE);
    if (g_round != nullptr)
        registration.roundTime = static_cast<uint32_t>(g_round->roundTimer.elapsedTime);
    registration.maxPlayers = g_config.getValue<unsigned short>(SETTING_MAX_PLAYERS);
    registration.movableTiles = g_serverSettings.movableTiles != 0;
    return registration;
}

// Deathmatch: nobody to beat, or the first two level on kills. Team games: level scores.
bool isRoundDraw(const std::vector<ServerPlayer*>& sortedPlayers)
{
    if (g_serverSettings.gameMode == GAME_MODE_DEATHMATCH)
        return sortedPlayers.size() == 1 ||
               (sortedPlayers.size() >= 2 && sortedPlayers[0]->getKills() == sortedPlayers[1]->getKills());
    const int16_t blue = g_round != nullptr ? g_round->blueScore : 0;
    const int16_t red = g_round != nullptr ? g_round->redScore : 0;
    return blue == red;
}

uint8_t hasWonRound(const ServerPlayer& player, const std::vector<ServerPlayer*>& sortedPlayers)
{
    if (g_serverSettings.gameMode == GAME_MODE_DEATHMATCH)
        return !sortedPlayers.empty() && sortedPlayers[0] == &player ? 1 : 0;
    const int16_t blue = g_round != nullptr ? g_round->blueScore : 0;
    const int16_t red = g_round != nullptr ? g_round->redScore : 0;
    const uint8_t team = player.getTeam();
    return (team == TEAM_RED && red > blue) || (team == TEAM_BLUE && blue > red) ? 1 : 0;
}
}

void writeLobbyRegisterMessage(RakNet::BitStream& bs, const LobbyRegistration& registration)
{
    writeLobbyHeader(bs, LOBBY_REGISTER);
    writeString(bs, SERVER_VERSION, LOBBY_TEXT_CAPACITY);
    bs.Write(registration.port);
    writeString(bs, registration.serverName, LOBBY_TEXT_CAPACITY);
    writeString(bs, registration.mapName, LOBBY_TEXT_CAPACITY);
    bs.Write(registration.mapWidth);
    bs.Write(registration.mapHeight);
    bs.Write(registration.password);
    bs.Write(registration.gameMode);
    bs.Write(registration.timeLimit);
    bs.Write(registration.timeLimitValue);
    bs.Write(registration.scoreLimit);
    bs.Write(registration.scoreLimitValue);
    bs.Write(registration.roundTime);
    bs.Write(registration.maxPlayers);
    bs.Write(registration.movableTiles);
}

void writeLobbyKeepaliveMessage(RakNet::BitStream& bs, const std::string& mapName, uint16_t mapWidth,
    uint16_t mapHeight, uint32_t roundTime)
{
    writeLobbyHeader(bs, LOBBY_KEEPALIVE);
    writeString(bs, mapName, LOBBY_TEXT_CAPACITY);
    bs.Write(mapWidth);
    bs.Write(mapHeight);
    bs.Write(roundTime);
}

void writeLobbyPlayerList(RakNet::BitStream& bs, const std::vector<LobbyPlayerRecord>& records)
{
    bs.Write(static_cast<int16_t>(records.size()));
    for (const LobbyPlayerRecord& record : records)
        bs.Write(record);
}

void writeLobbyUpdateMessage(RakNet::BitStream& bs, const std::vector<LobbyPlayTime>& playTimes,
    const std::vector<LobbyWornHat>& hats)
{
    writeLobbyHeader(bs, LOBBY_UPDATE);
    bs.Write(static_cast<uint32_t>(playTimes.size()));
    for (const LobbyPlayTime& playTime : playTimes)
    {
        writeString(bs, playTime.name, LOBBY_TEXT_CAPACITY);
        bs.Write(playTime.seconds);
    }
    bs.Write(static_cast<uint32_t>(hats.size()));
    for (const LobbyWornHat& hat : hats)
    {
        writeString(bs, hat.name, LOBBY_TEXT_CAPACITY);
        bs.Write(hat.hat);
    }
}

void writeLobbyPlayerStatsMessage(RakNet::BitStream& bs, uint8_t roundFinished, uint8_t draw,
    const std::vector<LobbyPlayerStats>& stats)
{
    writeLobbyHeader(bs, LOBBY_PLAYER_STATS);
    bs.Write(roundFinished);
    bs.Write(draw);
    bs.Write(static_cast<uint16_t>(stats.size()));
    for (const LobbyPlayerStats& entry : stats)
    {
        writeString(bs, entry.name, LOBBY_TEXT_CAPACITY);
        if (roundFinished != 0 && draw == 0)
            bs.Write(entry.won);
        bs.Write(entry.captures);
        bs.Write(entry.kills);
        bs.Write(entry.deaths);
        bs.Write(entry.suicides);
        bs.Write(entry.attracts);
        bs.Write(entry.deflects);
        bs.Write(entry.tilesPlaced);
        bs.Write(entry.blocksDestroyed);
    }
}

void writeLobbySetHatMessage(RakNet::BitStream& bs, const std::string& playerName, uint8_t hat)
{
    writeLobbyPlayerHat(bs, LOBBY_SET_HAT, playerName, hat);
}

void writeLobbyHatAwardMessage(RakNet::BitStream& bs, const std::string& playerName, uint8_t hat)
{
    writeLobbyPlayerHat(bs, LOBBY_HAT_AWARD, playerName, hat);
}

void writeLobbyTextMessage(RakNet::BitStream& bs, const std::string& text)
{
    writeLobbyHeader(bs, LOBBY_TEXT);
    writeString(bs, text, LOBBY_TEXT_CAPACITY);
}

void writeHatMaskMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint8_t hat, uint64_t mask)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_HAT_MASK));
    bs.Write(guid.g);
    bs.Write(hat);
    bs.Write(mask);
}

void NetworkServer::registerWithMasterServer()
{
    int failures = 0;
    while (!g_serverSettings.offline && !lobby.hasRegisteredWithLobby && !isShuttingDown())
    {
        if (attemptRegistration(LOBBY_ATTEMPTS - failures - 1))
            return;
        ++failures;
        if (!waitUnlessShuttingDown(LOBBY_RETRY_WAIT))
            return;
        if (failures >= LOBBY_ATTEMPTS)
        {
            std::cout << "Shutting down." << std::endl;
            g_shutdown = true;
        }
    }
}

bool NetworkServer::attemptRegistration(int triesLeft)
{
    const uint16_t port = g_config.getValue<unsigned short>(SETTING_LOBBY_PORT);
    const std::string address = g_config.getValue<std::string>(SETTING_LOBBY_ADDRESS);
    if (!connectToLobbyServer(address, port))
    {
        std::cout << "Trying to reconnect in 10 seconds. (";
        printTriesLeft(triesLeft, " try left)", " tries left)");
        return false;
    }
    std::cout << "Connecting to master server." << std::endl;
    lobby.isConnectingToLobby = true;
    // The link clears the flag when the attempt ends either way; a master server that takes the
    // connection and never answers (or an end the link does not report) fails the attempt.
    const uint64_t deadline = getClockTime() + LOBBY_ANSWER_WAIT;
    while (lobby.isConnectingToLobby && getClockTime() < deadline && !isShuttingDown())
    {
        handlePackets();
        clockSleep(1);
    }
    if (isShuttingDown())
    {
        lobby.isConnectingToLobby = false;
        return true;
    }
    if (lobby.isConnectingToLobby)
    {
        std::cout << "Master server did not answer." << std::endl;
        closeLobbyConnection();
        // The closing event is taken now, not during the next attempt.
        handlePackets();
    }
    lobby.isConnectingToLobby = false;
    if (lobby.hasRegisteredWithLobby)
    {
        // The registration is the master server's latest sign of life, however long start-up took: the
        // server clock has not been advanced since it was restarted.
        lobby.lastKeepaliveTime = getClockTime() - g_timer.startTime;
        lobby.lobbyKeepAliveTimer.start();
        return true;
    }
    printTriesLeft(triesLeft, " try left.", " tries left.");
    return false;
}

void NetworkServer::updateMasterServerLink()
{
    lobby.lobbyReconnectTimer.update();
    if (!lobby.isConnectingToLobby && lobby.lobbyReconnectTimer.stopped &&
        now() > lobby.lastKeepaliveTime + LOBBY_TIMEOUT_INTERVALS * lobby.lobbyKeepaliveInterval)
    {
        std::cout << "Keepalive timeout." << std::endl;
        closeLobbyConnection();
        lobby.hasRegisteredWithLobby = false;
        lobby.lobbyReconnectTimer.restart();
    }
    if (!lobby.lobbyReconnectTimer.stopped && lobby.lobbyReconnectTimer.elapsedTime > LOBBY_RECONNECT_WAIT)
    {
        std::cout << "Reconnecting to master server." << std::endl;
        connectToLobbyServer(g_config.getValue<std::string>(SETTING_LOBBY_ADDRESS),
            g_config.getValue<unsigned short>(SETTING_LOBBY_PORT));
        lobby.lobbyReconnectTimer.stop();
        lobby.lastKeepaliveTime = now();
        return;
    }
    if (lobby.hasRegisteredWithLobby)
    {
        lobby.lobbyKeepAliveTimer.update();
        if (lobby.lobbyKeepAliveTimer.elapsedTime > lobby.lobbyKeepaliveInterval)
        {
            sendLobbyKeepalive();
            lobby.lobbyKeepAliveTimer.restart();
        }
    }
}

void NetworkServer::resetLobbyLink()
{
    lobby = LobbyLinkState();
}

void NetworkServer::retryLobbyLater()
{
    lobby.isConnectingToLobby = false;
    lobby.lobbyReconnectTimer.restart();
}

bool NetworkServer::isLobbyGuid(RakNet::RakNetGUID guid) const
{
    return lobby.masterServerGuid != RakNet::UNASSIGNED_RAKNET_GUID && guid == lobby.masterServerGuid;
}

bool NetworkServer::isLobbyAddress(const RakNet::SystemAddress& address) const
{
    return address.ToString(false) == g_config.getValue<std::string>(SETTING_LOBBY_ADDRESS) &&
           address.GetPort() == g_config.getValue<unsigned short>(SETTING_LOBBY_PORT);
}

bool NetworkServer::connectToLobbyServer(const std::string& host, uint16_t port)
{
    // The host is resolved once, as the library resolves it: the attempt goes to that address and only an
    // acceptance from there is the master server's.
    endLobbyAttempt();
    RakNet::SystemAddress address;
    if (peer == nullptr || !address.FromStringExplicitPort(host.c_str(), port) ||
        peer->Connect(address.ToString(false), port, nullptr, 0, nullptr, 0, 12, 500, 0) !=
            RakNet::CONNECTION_ATTEMPT_STARTED)
    {
        std::cout << "Failed to initiate connection attempt to master server." << std::endl;
        return false;
    }
    lobby.lobbyAttemptAddress = address;
    peer->SetTimeoutTime(NETWORK_CONNECTION_TIMEOUT, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    return true;
}

void NetworkServer::sendLobbyRegistration()
{
    if (g_serverSettings.offline != 0)
        return;
    RakNet::BitStream bs;
    writeLobbyRegisterMessage(bs, currentRegistration());
    g_playerManager.sendPlayersToLobbyServer(bs);
    sendToLobby(bs, RELIABLE);
}

void NetworkServer::sendLobbyKeepalive()
{
    if (g_serverSettings.offline != 0)
        return;
    const LobbyRegistration now = currentRegistration();
    RakNet::BitStream bs;
    writeLobbyKeepaliveMessage(bs, now.mapName, now.mapWidth, now.mapHeight, now.roundTime);
    g_playerManager.sendPlayersToLobbyServer(bs);
    sendToLobby(bs, RELIABLE);
}

void NetworkServer::sendToLobby(const RakNet::BitStream& bs, PacketReliability reliability)
{
    send(bs, lobby.masterServerGuid, reliability);
}

void NetworkServer::closeLobbyConnection()
{
    endLobbyAttempt();
    if (peer == nullptr || lobby.masterServerGuid == RakNet::UNASSIGNED_RAKNET_GUID)
        return;
    const RakNet::ConnectionState state = peer->GetConnectionState(lobby.masterServerGuid);
    if (state != RakNet::IS_DISCONNECTED && state != RakNet::IS_NOT_CONNECTED)
        peer->CloseConnection(lobby.masterServerGuid, false, 0, LOW_PRIORITY);
}

void NetworkServer::endLobbyAttempt()
{
    lobby.lobbyAttemptAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

void NetworkServer::handleLobbyConnectionAccepted(RakNet::Packet* packet)
{
    // The library reports an acceptance for an incoming connection too: a client that sends the server's
    // own acceptance back before it completes its handshake. Only the server's attempt ends in the master
    // server's acceptance.
    if (lobby.lobbyAttemptAddress == RakNet::UNASSIGNED_SYSTEM_ADDRESS ||
        packet->systemAddress != lobby.lobbyAttemptAddress)
    {
        refuseConnectionAccepted(packet);
        return;
    }
    endLobbyAttempt();
    lobby.masterServerGuid = packet->guid;
    lobby.lobbyKeepaliveInterval = LOBBY_CONNECTED_KEEPALIVE_INTERVAL;
    sendLobbyRegistration();
}

void NetworkServer::refuseConnectionAccepted(RakNet::Packet* packet)
{
    std::cout << "Unexpected connection acceptance from " << packet->systemAddress.ToString(true)
              << ". Closing the connection." << std::endl;
    // Messages of a connection that has not completed its handshake are delivered: it may have joined.
    if (g_playerManager.getPlayer(packet->guid) != nullptr)
        disconnectClient(packet->guid, "");
    else
        closeConnection(packet->guid);
}

void NetworkServer::handleLobbyConnectionAttemptFailed()
{
    std::cout << "Could not connect to master server. Trying to reconnect in 10 seconds..." << std::endl;
    endLobbyAttempt();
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
    endLobbyAttempt();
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
    endLobbyAttempt();
    lobby.isConnectingToLobby = false;
    lobby.lobbyKeepaliveInterval = LOBBY_BANNED_KEEPALIVE_INTERVAL;
}

void NetworkServer::handleLobbyMessage(RakNet::Packet* packet, RakNet::BitStream& in)
{
    // A game client must not pass for the master server ("registered", kicks, texts).
    if (!isLobbyGuid(packet->guid))
    {
        if (mayResend(packet->guid, LOBBY_LOG_FORGED_MESSAGE))
            std::cout << getPlayerLogPrefix(packet->guid)
                      << "Ignoring a master-server message from a connection that is not the master server."
                      << std::endl;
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
        handleLobbyRegistered();
        break;
    case LOBBY_KEEPALIVE:
        lobby.lastKeepaliveTime = now();
        break;
    case LOBBY_REREGISTER:
        lobby.isConnectingToLobby = true;
        lobby.hasRegisteredWithLobby = false;
        sendLobbyRegistration();
        break;
    case LOBBY_TEXT:
        handleLobbyText(packet, in);
        break;
    case LOBBY_KICK:
        handleLobbyKick(packet, in);
        break;
    case LOBBY_PRIVATE_TEXT:
        handleLobbyPrivateText(packet, in);
        break;
    case LOBBY_SET_HAT:
        handleLobbySetHat(packet, in);
        break;
    case LOBBY_HAT_MASK:
        handleLobbyHatMask(packet, in);
        break;
    default:
        break;
    }
}

void NetworkServer::handleLobbyRegistered()
{
    lobby.isConnectingToLobby = false;
    lobby.hasRegisteredWithLobby = true;
    lobby.lobbyReconnectTimer.stop();
    // The confirmation is a sign of life: a re-registration that took longer than the keep-alive
    // time-out must not drop the link it just confirmed.
    lobby.lastKeepaliveTime = now();
    std::cout << "Successfully registered with master server." << std::endl;
}

void NetworkServer::handleLobbyText(RakNet::Packet* packet, RakNet::BitStream& in)
{
    LobbyTextMessage message;
    if (!readLobbyTextMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const std::string text = LOBBY_TEXT_PREFIX + message.text;
    std::cout << sanitizeForLog(text) << std::endl;
    if (message.privateFlag != 0)
        return;
    RakNet::BitStream bs;
    writeLobbyTextMessage(bs, text);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void NetworkServer::handleLobbyKick(RakNet::Packet* packet, RakNet::BitStream& in)
{
    LobbyKickMessage message;
    if (!readLobbyKickMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    g_playerManager.kickPlayer(message.name, LOBBY_KICK_REASON);
}

void NetworkServer::handleLobbyPrivateText(RakNet::Packet* packet, RakNet::BitStream& in)
{
    LobbyPrivateTextMessage message;
    if (!readLobbyPrivateTextMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const ServerPlayer* player = g_playerManager.getPlayer(message.name);
    if (player == nullptr)
        return;
    RakNet::BitStream bs;
    writeLobbyTextMessage(bs, message.text);
    send(bs, player->guid, RELIABLE_ORDERED);
}

void NetworkServer::handleLobbySetHat(RakNet::Packet* packet, RakNet::BitStream& in)
{
    LobbySetHatMessage message;
    if (!readLobbySetHatMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    ServerPlayer* player = g_playerManager.getPlayer(message.name);
    if (player == nullptr)
        return;
    // The master server knows the hats: no check against the catalogue.
    player->playerInfo.hat = message.hat;
    player->sendPlayerInfoHat(false);
}

void NetworkServer::handleLobbyHatMask(RakNet::Packet* packet, RakNet::BitStream& in)
{
    LobbyHatMaskMessage message;
    if (!readLobbyHatMaskMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    ServerPlayer* player = g_playerManager.getPlayer(message.name);
    if (player == nullptr || HatManager::m_instance.getHat(message.hat) == nullptr)
        return;
    // The hat worn stays as it is.
    player->playerInfo.hatMask = message.mask;
    RakNet::BitStream bs;
    writeHatMaskMessage(bs, player->guid, message.hat, message.mask);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void NetworkServer::sendLobbySetHat(const std::string& playerName, uint8_t hat)
{
    RakNet::BitStream bs;
    writeLobbySetHatMessage(bs, playerName, hat);
    sendToLobby(bs, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendPlayersToLobbyServer(RakNet::BitStream& bs) const
{
    std::vector<LobbyPlayerRecord> records;
    for (const ServerPlayer* player : players)
    {
        if (player->hasState(PSTATE_SPECTATING))
            continue;
        if (player->name.size() > LOBBY_RECORD_TEXT_LENGTH)
        {
            std::cout << "Problem when sending data to master server: Player name " << sanitizeForLog(player->name)
                      << " is too long." << std::endl;
            continue;
        }
        records.push_back(makeLobbyPlayerRecord(*player));
    }
    writeLobbyPlayerList(bs, records);
}

void ServerPlayerManager::sendUpdateToLobby()
{
    if (g_serverSettings.offline != 0)
        return;
    std::vector<LobbyPlayTime> playTimes;
    std::vector<LobbyWornHat> hats;
    for (ServerPlayer* player : players)
    {
        if (player->accountFlag == 0)
        {
            playTimes.push_back(LobbyPlayTime{player->name, connectedSeconds(player->connectionTimer)});
            // Each report covers the time since the previous one.
            player->connectionTimer.restart();
        }
        if (player->playerInfo.hat != 0)
            hats.push_back(LobbyWornHat{player->name, player->playerInfo.hat});
    }
    if (playTimes.empty() && hats.empty())
        return;
    RakNet::BitStream bs;
    writeLobbyUpdateMessage(bs, playTimes, hats);
    g_server.sendToLobby(bs, RELIABLE_ORDERED);
}

void ServerPlayerManager::sendAllPlayerStats(uint8_t roundFinished)
{
    if (g_serverSettings.offline != 0)
        return;
    std::vector<ServerPlayer*> flagged;
    for (ServerPlayer* player : players)
    {
        if (player->accountFlag != 0)
            flagged.push_back(player);
    }
    if (flagged.empty())
        return;
    // The flagged players keep the order they had; the winner is the first of the score order.
    sortPlayers();
    const uint8_t draw = isRoundDraw(players) ? 1 : 0;
    std::vector<LobbyPlayerStats> stats;
    for (const ServerPlayer* player : flagged)
        stats.push_back(makeLobbyPlayerStats(*player, hasWonRound(*player, players)));
    RakNet::BitStream bs;
    writeLobbyPlayerStatsMessage(bs, roundFinished, draw, stats);
    g_server.sendToLobby(bs, RELIABLE_ORDERED);
}

void ServerPlayer::sendQuittingPlayerStats()
{
    if (g_serverSettings.offline != 0)
        return;
    RakNet::BitStream bs;
    writeLobbyPlayerStatsMessage(bs, 0, 0, {makeLobbyPlayerStats(*this, 0)});
    g_server.sendToLobby(bs, RELIABLE_ORDERED);
}
