#include "ServerPlayer.h"

#include "BitStream.h"
#include "Main.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayerManager.h"
#include "SharedVariables.h"

ServerPlayer::ServerPlayer(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId)
    : Player(name, guid, shortId), ip("N/A"), lastQuackTime(0), lastSpectateChangeTime(0), lastTeamChangeTime(0),
      deathTime(0), spawnTime(0), moveAckPending(false), moveAckId(0)
{
    connectionTimer.restart();
}

ServerPlayer::~ServerPlayer()
{
}

std::string ServerPlayer::toString() const
{
    return "Name: " + name + " | IP: " + ip + " | Ping: " + std::to_string(ping);
}

void ServerPlayer::reset()
{
    Player::reset();
}

void ServerPlayer::setFace(uint8_t face)
{
    if (hasState(PSTATE_CROUCHING) || playerInfo.face == face)
        return;
    Player::setFace(face);
    sendPlayerInfoFace(false);
}

void ServerPlayer::spawn()
{
}

void ServerPlayer::onDeath()
{
    keys = 0;
    playerInfo.health = 0;
    playerInfo.sauce = 0;
    clearState(PSTATE_FREEZING);
    clearState(PSTATE_DEATH_CLEAR_MASK);
    playerInfo.spree = 0;
    playerInfo.recentKills = 0;
    deathTime = g_timer.elapsedTime;
}

void ServerPlayer::onBeginSpectate()
{
    onDeath();
}

void ServerPlayer::addPlayerMovement(const PlayerMovement& /*movement*/)
{
}

void ServerPlayer::receiveMoveAck(uint64_t id)
{
    if (id == moveAckId)
        moveAckPending = false;
}

void ServerPlayer::handleLmbClick()
{
}

void ServerPlayer::handleEPress()
{
}

void ServerPlayer::throwGrenade()
{
}

void ServerPlayer::attract(uint16_t /*x*/, uint16_t /*y*/)
{
}

void ServerPlayer::deflect(bool /*toOthers*/)
{
}

void ServerPlayer::freezeProj()
{
}

void ServerPlayer::quack()
{
    lastQuackTime = g_timer.elapsedTime;
}

void ServerPlayer::incBuildTileIndex()
{
}

void ServerPlayer::decBuildTileIndex()
{
}

float ServerPlayer::onChatRequest()
{
    return -1.0f;
}

void ServerPlayer::updateSpam()
{
}

void ServerPlayer::writeHeader(RakNet::BitStream& bs, unsigned char id) const
{
    bs.Write(static_cast<RakNet::MessageID>(id));
    bs.Write(guid.g);
}

void ServerPlayer::sendToPlayers(const RakNet::BitStream& bs, bool toOthers) const
{
    if (toOthers)
        g_playerManager.sendToAllButOne(bs, guid, RELIABLE_ORDERED);
    else
        g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void ServerPlayer::sendPlayerInfo(bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO);
    bs.Write(playerInfo);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoFace(bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_FACE);
    const uint8_t face = playerInfo.face;
    bs.Write(face);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoStates(bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_STATES);
    const uint32_t states = playerInfo.playerStates;
    bs.Write(states);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoStatesOr(uint32_t bit, bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_STATES_OR);
    bs.Write(bit);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoStatesAnd(uint32_t bit, bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_STATES_AND);
    bs.Write(bit);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoTeam(bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_TEAM);
    const uint8_t team = playerInfo.team;
    bs.Write(team);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoBuild(bool toOthers)
{
    RakNet::BitStream bs;
    writeHeader(bs, ID_PLAYER_INFO_BUILD);
    const uint8_t buildMode = hasState(PSTATE_BUILD_MODE) ? 1 : 0;
    const MoBuildTile buildTile = playerInfo.buildTile;
    const uint32_t buildTileCount = playerInfo.buildTileCount;
    bs.Write(buildMode);
    bs.Write(buildTile);
    bs.Write(buildTileCount);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendConsoleMsg(const std::string& text)
{
    RakNet::BitStream bs;
    writeConsoleMessage(bs, text, MAX_NETWORK_STRING_SIZE);
    g_server.send(bs, guid, RELIABLE_ORDERED);
}

void ServerPlayer::sendChat(const std::string& text)
{
    RakNet::BitStream bs;
    writeChatMessage(bs, ID_CHAT_MESSAGE, g_server.getMyGuid(), PFACE_NORMAL, text, MAX_NETWORK_STRING_SIZE);
    g_server.send(bs, guid, RELIABLE_ORDERED);
}
