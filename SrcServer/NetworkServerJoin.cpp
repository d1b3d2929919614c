#include "NetworkServer.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ClientMessages.h"
#include "ConfigFile.h"
#include "LobbyPlayerRecord.h"
#include "NetworkServerInternal.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "Utility.h"

namespace
{
// Joining.
const char* const NETWORK_VERSION_REFUSAL =
    "You are using a version that is incompatible with the server! Patch your game or download the latest "
    "release from the Zubarok website.";
constexpr uint32_t NETWORK_MAX_SKIN_SIZE = 10000;  // bytes
constexpr uint64_t NETWORK_VERIFY_TIMEOUT = 10000;  // milliseconds to wait for the master server
// What NetworkServer::mayResend keeps per connection.
const char* const NETWORK_RESEND_FILE_PREFIX = "file ";
// All paths the server does not hold share one record: new names cannot grow the records.
const char* const NETWORK_RESEND_UNHELD_FILE = "unheld file";
const char* const NETWORK_RESEND_GAME_STATE = "game state";
const char* const NETWORK_REPEAT_SKIN = "skin";
const char* const NETWORK_REPEAT_READY = "ready";
// The lines about dropped repeats.
const char* const NETWORK_LOG_REPEATED_FILE = "line repeated file";
const char* const NETWORK_LOG_REPEATED_GAME_STATE = "line repeated game state";
const char* const NETWORK_LOG_REPEATED_SKIN = "line repeated skin";
const char* const NETWORK_LOG_REPEATED_READY = "line repeated ready";
const char* const NETWORK_LOG_UNHELD_CHECK = "line unheld checksum";
// The lines about join messages in the wrong state or from the wrong connection.
const char* const NETWORK_LOG_IN_GAME = "line join in game";
const char* const NETWORK_LOG_VERSION = "line version";
const char* const NETWORK_LOG_UNREGISTERED = "line join unregistered";
const char* const NETWORK_LOG_WAITING = "line join waiting";
const char* const NETWORK_LOG_FORGED_AUTH = "line forged authorization";
const char* const NETWORK_LOG_SKIN_WITHOUT_PLAYER = "line skin without player";
const char* const NETWORK_LOG_CHECK_WITHOUT_PLAYER = "line check without player";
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

void NetworkServer::checkVerificationTimeouts()
{
    // Acting on an entry may not touch the list: the expired entries are taken out first.
    const auto firstExpired = std::stable_partition(playersToVerify.begin(), playersToVerify.end(),
        [](const PlayerToVerify& entry) { return entry.requestTime + NETWORK_VERIFY_TIMEOUT >= now(); });
    const std::vector<PlayerToVerify> expired(firstExpired, playersToVerify.end());
    playersToVerify.erase(firstExpired, playersToVerify.end());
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
    return std::any_of(playersToVerify.begin(), playersToVerify.end(),
        [guid](const PlayerToVerify& entry) { return entry.guid == guid; });
}

void NetworkServer::forgetVerification(RakNet::RakNetGUID guid)
{
    playersToVerify.erase(std::remove_if(playersToVerify.begin(), playersToVerify.end(),
                              [guid](const PlayerToVerify& entry) { return entry.guid == guid; }),
        playersToVerify.end());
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
    const int health = g_config.getValue<int>(SETTING_PLAYER_START_HEALTH);
    player->playerInfo.health = static_cast<int16_t>(std::clamp(health, -32768, 32767));
    return player;
}

void NetworkServer::handleJoinRequest(RakNet::Packet* packet, RakNet::BitStream& in)
{
    const RakNet::RakNetGUID guid = packet->guid;
    if (g_playerManager.getPlayer(guid) != nullptr)
    {
        if (mayResend(guid, NETWORK_LOG_IN_GAME))
            std::cout << getPlayerLogPrefix(guid) << "Already in the game. Join request ignored." << std::endl;
        return;
    }

    // A message too short for the version is a wrong version.
    JoinRequestMessage message;
    const bool whole = readJoinRequestMessage(in, message);
    if (message.version != CLIENT_VERSION)
    {
        // Requests that arrive before the connection has closed print no more.
        if (mayResend(guid, NETWORK_LOG_VERSION))
            std::cout << getPlayerLogPrefix(guid) << "Invalid version detected: " << sanitizeForLog(message.version)
                      << " (should be " << CLIENT_VERSION << ") Disconnecting..." << std::endl;
        disconnectClient(guid, NETWORK_VERSION_REFUSAL);
        return;
    }

    if (arePlayingPlayersAtLimit())
    {
        refuseFullServer(guid);
        return;
    }

    if (g_serverSettings.offline != 0)
    {
        if (!whole)
        {
            dropMalformed(packet);
            return;
        }
        std::string name = message.name;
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

    if (!lobby.hasRegisteredWithLobby)
    {
        if (mayResend(guid, NETWORK_LOG_UNREGISTERED))
            std::cout << "Server is currently not connected to Master Server. Disconnecting requesting player."
                      << std::endl;
        closeConnection(guid);
        return;
    }
    if (isWaitingForVerification(guid))
    {
        if (mayResend(guid, NETWORK_LOG_WAITING))
            std::cout << "Player is already waiting to be verified. Ignoring request." << std::endl;
        return;
    }
    // The master server supplies the name.
    if (!message.hasToken)
    {
        dropMalformed(packet);
        return;
    }
    RakNet::BitStream request;
    writeLobbyAuthRequestMessage(request, guid, message.token);
    sendToLobby(request, RELIABLE_ORDERED);
    playersToVerify.push_back(PlayerToVerify{guid, now()});
}

void NetworkServer::handleLobbyPlayerAuth(RakNet::Packet* packet, RakNet::BitStream& in)
{
    // Only the master server decides who plays; a client must not admit itself or drop others.
    if (!isLobbyGuid(packet->guid))
    {
        if (mayResend(packet->guid, NETWORK_LOG_FORGED_AUTH))
            std::cout << getPlayerLogPrefix(packet->guid)
                      << "Ignoring player authorization from a connection that is not the master server." << std::endl;
        return;
    }
    LobbyPlayerAuthMessage message;
    if (!readLobbyPlayerAuthMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const RakNet::RakNetGUID guid(message.guid);
    if (!message.accepted)
    {
        std::cout << "Failed to authorize connecting player with master server." << std::endl;
        disconnectClient(guid, "Player authorization failed.");
        forgetVerification(guid);
        return;
    }
    const std::string& name = message.name;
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
    if (message.accountType == ACCOUNT_TYPE_DEVELOPER)
        player->playerInfo.authority |= AUTHORITY_DEVELOPER;
    player->accountFlag = message.accountFlag != 0 ? 1 : 0;
    player->playerInfo.hat = message.hat;
    player->playerInfo.hatMask = message.hatMask;
    player->personalMsg = message.personalMsg;
    std::cout << sanitizeForLog(player->name) << " is joining the game." << std::endl;
    player->ip = getAddressText(guid);

    RakNet::BitStream acceptedMessage;
    writeJoinAcceptedMessage(acceptedMessage, *player);
    send(acceptedMessage, guid, RELIABLE_ORDERED);
    forgetVerification(guid);
}

void NetworkServer::handleSkinData(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
    {
        if (mayResend(packet->guid, NETWORK_LOG_SKIN_WITHOUT_PLAYER))
            std::cout << "ID_SKIN_DATA: Warning: p == NULL" << std::endl;
        return;
    }
    // The first skin is always taken; a repeat queues the checks again at most once per interval,
    // and the ones between are dropped unread.
    if (player->skinSize != 0 &&
        !takeRepeat(player, NETWORK_REPEAT_SKIN, NETWORK_LOG_REPEATED_SKIN, "Ignoring a repeated skin message."))
        return;
    SkinDataMessage message;
    // A size the message does not hold is as invalid as 0 or one above the limit.
    const bool read = readSkinDataMessage(in, message);
    if (!read || message.size == 0 || message.size > NETWORK_MAX_SKIN_SIZE)
    {
        std::cout << "Received skin of incorrect size." << std::endl;
        disconnectClient(packet->guid, "Invalid skin data size.");
        return;
    }
    player->setSkinData(message.bytes.data(), message.size);
    player->skinText = message.skinText;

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

bool NetworkServer::takeRepeat(ServerPlayer* player, const char* key, const char* logKey, const char* line)
{
    if (mayResend(player->guid, key))
        return true;
    if (mayResend(player->guid, logKey))
        std::cout << getPlayerLogPrefix(player->guid) << line << std::endl;
    return false;
}

NetworkServer::FileAnswer NetworkServer::takeFileAnswer(ServerPlayer* player, const std::string& path, bool held)
{
    if (mayResend(player->guid, held ? NETWORK_RESEND_FILE_PREFIX + path : NETWORK_RESEND_UNHELD_FILE))
        return FileAnswer::SEND;
    return mayResend(player->guid, NETWORK_LOG_REPEATED_FILE) ? FileAnswer::LOG_REPEAT : FileAnswer::DROP;
}

void NetworkServer::sendFileAnswer(ServerPlayer* player, const std::string& path, FileAnswer answer)
{
    if (answer == FileAnswer::LOG_REPEAT)
    {
        std::cout << getPlayerLogPrefix(player->guid) << "Ignoring a repeated request for " << sanitizeForLog(path)
                  << "." << std::endl;
        return;
    }
    if (answer != FileAnswer::SEND)
        return;
    RakNet::BitStream fileData;
    g_resourceManager.writeFileAnswer(fileData, path);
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
    if (!takeRepeat(player, NETWORK_RESEND_GAME_STATE, NETWORK_LOG_REPEATED_GAME_STATE,
            "Ignoring a repeated request for the game state."))
        return;
    sendServerInfoToNewPlayer(player);
    if (ServerMap* map = currentRoundMap())
        map->sendToPlayer(player);
}

void NetworkServer::handleFileCheck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
    {
        if (mayResend(packet->guid, NETWORK_LOG_CHECK_WITHOUT_PLAYER))
            std::cout << "Warning: p = NULL when receiving ID_FILE_CHECK. (this should not happen)" << std::endl;
        return;
    }
    FileCheckMessage message;
    if (!readFileCheckMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const std::string& path = message.path;
    // A path the server does not hold has the checksum 0; the look-up's line is printed with the
    // answer, at most once per interval.
    const ServerResource* resource = g_resourceManager.findResource(path);
    if (message.checksum != (resource != nullptr ? resource->checksum : 0))
    {
        const FileAnswer answer = takeFileAnswer(player, path, resource != nullptr);
        if (answer == FileAnswer::DROP)
            return;
        if (resource == nullptr)
            g_resourceManager.getFileCheckSum(path);
        std::cout << getPlayerLogPrefix(player->guid) << "File mismatch: " << sanitizeForLog(path) << std::endl;
        sendFileAnswer(player, path, answer);
        return;
    }
    if (resource == nullptr && mayResend(player->guid, NETWORK_LOG_UNHELD_CHECK))
        g_resourceManager.getFileCheckSum(path);
    player->filesToVerify.erase(path);
    continueVerification(player, true);
}

void NetworkServer::handleFileRequest(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    FilePathMessage message;
    if (!readFileRequestMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const std::string& path = message.path;
    // A path the server does not hold ends the connection; repeats of a held one are bounded.
    const bool held = g_resourceManager.findResource(path) != nullptr;
    const FileAnswer answer = held ? takeFileAnswer(player, path, true) : FileAnswer::SEND;
    if (answer == FileAnswer::DROP)
        return;
    std::cout << getPlayerLogPrefix(player->guid) << "Requesting file: " << sanitizeForLog(path) << std::endl;
    if (!held)
    {
        g_resourceManager.getFileData(path);
        disconnectClient(player->guid, "Invalid file request.");
        return;
    }
    sendFileAnswer(player, path, answer);
}

void NetworkServer::handleFileStored(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    FilePathMessage message;
    if (!readFileStoredMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    player->filesToVerify.erase(message.path);
    continueVerification(player, false);
}

void NetworkServer::handleClientReady(ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    // Without a mark the client gets the whole history.
    ClientReadyMessage message;
    readClientReadyMessage(in, message);
    ServerMap* map = currentRoundMap();
    const uint64_t mapId = map != nullptr ? map->getScriptMapId() : 0;
    // The first ready message after joining, or on a new map copy, is always taken; a repeat
    // announces the player again at most once per interval.
    uint64_t& readyMapId = resendRecords[player->guid.g].readyMapId;
    const bool first = !player->hasState(PSTATE_IN_GAME) || readyMapId != mapId;
    if (!first &&
        !takeRepeat(player, NETWORK_REPEAT_READY, NETWORK_LOG_REPEATED_READY, "Ignoring a repeated ready message."))
        return;
    readyMapId = mapId;
    if (map != nullptr)
        map->sendSentTilesHistory(player, message.mark);
    g_playerManager.sendPlayerToOthers(player);
    g_playerManager.sendPlayerDataToNewPlayer(player);
    player->setState(PSTATE_IN_GAME);
    // One life per map copy through this message: once placed on it, a dead player comes back by the
    // use key after the wait (and a living one stays where he is).
    if (map == nullptr || player->spawnMapId != mapId)
        player->spawn();
}
