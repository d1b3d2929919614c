#include "NetworkServer.h"

#include <iostream>
#include <string>

#include "BitStream.h"
#include "ClientMessages.h"
#include "ConfigFile.h"
#include "NetworkServerInternal.h"
#include "Packets.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "Utility.h"

namespace
{
// Milliseconds a player waits between spectate or team changes.
constexpr uint64_t NETWORK_CHANGE_COOLDOWN = 6000;
// Sauce needed to deflect, and to attract.
constexpr int16_t NETWORK_DEFLECT_MIN_SAUCE = 20;
constexpr int16_t NETWORK_ATTRACT_MIN_SAUCE = 7;
constexpr uint64_t NETWORK_QUACK_INTERVAL = 500;
// The lines about play messages that are refused.
const char* const NETWORK_LOG_OBJECTS_WITHOUT_PLAYER = "line objects without player";
const char* const NETWORK_LOG_MUTED = "line muted";
const char* const NETWORK_LOG_UNKNOWN_TEAM = "line unknown team";
const char* const NETWORK_LOG_OWN_TEAM = "line own team";

// Codes of ID_PLAYER_ACTION; codes 0 to 31 also set the key bit of the same number.
constexpr uint32_t PLAYER_ACTION_USE = 4;
constexpr uint32_t PLAYER_ACTION_FREEZE = 12;
constexpr uint32_t PLAYER_ACTION_DEFLECT = 13;
constexpr uint32_t PLAYER_ACTION_BUILD_MODE = 100;
constexpr uint32_t PLAYER_ACTION_PREV_BUILD_TILE = 101;
constexpr uint32_t PLAYER_ACTION_NEXT_BUILD_TILE = 102;

// The live map lets the F of a carrier fall.
void dropCarriedF(ServerPlayer* carrier)
{
    if (ServerMap* map = currentRoundMap())
        map->dropF(carrier);
}

// A spawned player who leaves play during the round (to spectate or change team) dies by his own
// hand and is teamless; false (nothing done) for anybody else.
bool killToLeavePlay(ServerPlayer* player)
{
    if (!player->hasState(PSTATE_SPAWNED) || isRoundInIntermission())
        return false;
    g_playerManager.killPlayer(player, player, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    player->playerInfo.team = TEAM_NONE;
    return true;
}

void setAimPoint(ServerPlayer* player, uint16_t x, uint16_t y)
{
    player->playerInfo.mouseX = x;
    player->playerInfo.mouseY = y;
}
}

void writeEchoReplyMessage(RakNet::BitStream& bs)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_CONTROL));
    bs.Write(static_cast<uint8_t>(CONTROL_ECHO_REPLY));
}

void writeAimPositionMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint16_t x, uint16_t y)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_AIM_POSITION));
    bs.Write(guid.g);
    bs.Write(x);
    bs.Write(y);
}

void NetworkServer::handleControl(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    ControlMessage message;
    if (!readControlMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    switch (message.code)
    {
    case CONTROL_ECHO_REQUEST:
    {
        RakNet::BitStream reply;
        writeEchoReplyMessage(reply);
        send(reply, packet->guid, RELIABLE_ORDERED);
        break;
    }
    case CONTROL_RESEND_OBJECTS:
        if (player == nullptr)
        {
            if (mayResend(packet->guid, NETWORK_LOG_OBJECTS_WITHOUT_PLAYER))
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
    if (!killToLeavePlay(player))
        player->onBeginSpectate();
    player->setState(PSTATE_SPECTATING);
    player->lastSpectateChangeTime = now();
    player->sendPlayerInfo(false);
}

void NetworkServer::handleStopSpectating(ServerPlayer* player)
{
    if (player == nullptr || !player->hasState(PSTATE_SPECTATING))
        return;
    if (arePlayingPlayersAtLimit())
        return;
    if (now() < player->lastSpectateChangeTime + NETWORK_CHANGE_COOLDOWN)
        return;
    // In team games a spectator returns by choosing a team.
    if (g_serverSettings.teamGame != 0)
        return;
    player->clearState(PSTATE_SPECTATING);
    player->lastSpectateChangeTime = now();
    if (isRoundPlaying())
        player->spawn();
    player->sendPlayerInfo(false);
}

void NetworkServer::handleChat(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in, bool teamChat)
{
    if (player == nullptr)
        return;
    ChatMessage message;
    if (!readChatMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const std::string& text = message.text;
    const uint8_t face = message.face;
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
        // Every line of a muted player is refused: the log tells of it once per interval.
        if (mayResend(player->guid, NETWORK_LOG_MUTED))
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
    FaceMessage message;
    if (!readFaceMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    if (player == nullptr)
        return;
    player->setFace(message.face);
    player->sendPlayerInfoFace(true);
}

void NetworkServer::handleMovement(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED))
        return;
    MovementMessage message;
    if (!readMovementMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    player->addPlayerMovement(message.movement);
}

void NetworkServer::handleAction(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || player->hasState(PSTATE_ZAPPED))
        return;
    ActionMessage message;
    if (!readActionMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const uint32_t action = message.action;
    if (action < 32)
        player->keys |= 1u << action;

    if (action == PLAYER_ACTION_USE)
    {
        player->handleEPress();
        return;
    }
    if (!isRoundPlaying() || !player->hasState(PSTATE_SPAWNED))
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
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED) || !isRoundPlaying() ||
        player->hasState(PSTATE_ZAPPED))
        return;
    AimPointMessage message;
    if (!readLmbClickMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, message.x, message.y);
    player->handleLmbClick();
}

void NetworkServer::handleAttract(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || !player->hasState(PSTATE_SPAWNED) || !isRoundPlaying())
        return;
    AimPointMessage message;
    if (!readAttractMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    if (!player->hasState(PSTATE_ZAPPED))
        setAimPoint(player, message.x, message.y);
    if (player->getSauce() < NETWORK_ATTRACT_MIN_SAUCE)
        player->quack();
    else
        player->attract(message.x, message.y);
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
    ThrowGrenadeMessage message;
    if (!readThrowGrenadeMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, message.x, message.y);
    player->throwGrenade();
}

void NetworkServer::handleAimPosition(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || player->hasState(PSTATE_ZAPPED))
        return;
    AimPointMessage message;
    if (!readAimPositionMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    setAimPoint(player, message.x, message.y);
    RakNet::BitStream relay;
    writeAimPositionMessage(relay, player->guid, message.x, message.y);
    g_playerManager.sendToAll(relay, RELIABLE_ORDERED);
}

void NetworkServer::handleTeamChange(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr || g_serverSettings.teamGame == 0)
        return;
    if (now() < player->lastTeamChangeTime + NETWORK_CHANGE_COOLDOWN)
        return;
    TeamChangeMessage message;
    if (!readTeamChangeMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    const uint8_t team = message.team;
    const std::string name = sanitizeForLog(player->name);
    // A refusal does not start the cool-down: its lines go at most once per interval.
    if (team != TEAM_BLUE && team != TEAM_RED)
    {
        if (mayResend(player->guid, NETWORK_LOG_UNKNOWN_TEAM))
            std::cout << "Player " << name << " is trying to join an unknown team." << std::endl;
        return;
    }
    if (team == player->playerInfo.team)
    {
        if (mayResend(player->guid, NETWORK_LOG_OWN_TEAM))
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

    if (killToLeavePlay(player))
        player->sendPlayerInfo(false);
    else
        player->onDeath();
    player->playerInfo.team = team;
    player->clearState(PSTATE_SPECTATING);
    if (!isRoundInIntermission())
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
    HatChoiceMessage message;
    if (!readHatChoiceMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    sendLobbySetHat(player->name, message.hat);
}

void NetworkServer::handleMoveAck(RakNet::Packet* packet, ServerPlayer* player, RakNet::BitStream& in)
{
    if (player == nullptr)
        return;
    MoveAckMessage message;
    if (!readMoveAckMessage(in, message))
    {
        dropMalformed(packet);
        return;
    }
    player->receiveMoveAck(message.id);
}
