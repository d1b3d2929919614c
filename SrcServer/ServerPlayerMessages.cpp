#include "ServerPlayer.h"

#include <algorithm>
#include <string>

#include "BitStream.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayerManager.h"
#include "SharedVariables.h"
#include "TimerC.h"

namespace
{
// The id and the GUID of the player the message is about.
void writePlayerHeader(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID guid)
{
    bs.Write(static_cast<RakNet::MessageID>(id));
    bs.Write(guid.g);
}
}

bool ServerPlayer::isSpamProtected() const
{
    return g_config.getValue<bool>("ChatSpamProtect") &&
           (playerInfo.authority & (AUTHORITY_ADMIN | AUTHORITY_DEVELOPER)) == 0;
}

float ServerPlayer::onChatRequest()
{
    if (!isSpamProtected())
        return -1.0f;
    // Every attempt counts, also while muted; only the newest lines decide, so only they are kept.
    const int64_t count = g_config.getValue<int>("ChatSpamProtectCount");
    chatTimes.push_back(g_timer.elapsedTime);
    while (!chatTimes.empty() && static_cast<int64_t>(chatTimes.size()) > std::max<int64_t>(count, 0))
        chatTimes.pop_front();
    const float muteSeconds = g_config.getValue<float>("ChatSpamProtectMuteDuration");
    if (static_cast<int64_t>(chatTimes.size()) >= count)
    {
        muteTimer.restart();
        return muteSeconds;
    }
    if (muteTimer.stopped)
        return -1.0f;
    muteTimer.update();
    return muteSeconds - static_cast<float>(static_cast<double>(muteTimer.elapsedTime) / 1000.0);
}

void ServerPlayer::updateSpam()
{
    // Most passes find neither a mute nor a line to forget: the settings are read only when there is.
    if ((muteTimer.stopped && chatTimes.empty()) || !isSpamProtected())
        return;
    muteTimer.update();
    const float muteSeconds = g_config.getValue<float>("ChatSpamProtectMuteDuration");
    if (!muteTimer.stopped && static_cast<double>(muteSeconds) < static_cast<double>(muteTimer.elapsedTime) / 1000.0)
        muteTimer.stop();
    // Signed: the server clock starts at 0, and the window reaches back before it.
    const double windowStart = static_cast<double>(g_timer.elapsedTime) -
                               static_cast<double>(g_config.getValue<float>("ChatSpamProtectDuration")) * 1000.0;
    while (!chatTimes.empty() && windowStart > static_cast<double>(chatTimes.front()))
        chatTimes.pop_front();
}

void ServerPlayer::sendToPlayers(const RakNet::BitStream& bs, bool toOthers) const
{
    if (toOthers)
        g_playerManager.sendToAllButOne(bs, guid);
    else
        g_playerManager.sendToAll(bs);
}

void ServerPlayer::sendPlayerInfo(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoFace(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoFaceMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoStates(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoStatesMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoStatesOr(uint32_t bit, bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoStateBitMessage(bs, ID_PLAYER_INFO_STATES_OR, guid, bit);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendAreaStateOr(uint32_t bit, bool entered)
{
    if (entered)
    {
        sendPlayerInfoStatesOr(bit, false);
        return;
    }
    const RakNet::RakNetGUID player = guid;
    sendRulesMessageToAll([player, bit](RakNet::BitStream& bs) {
        writePlayerInfoStateBitMessage(bs, ID_PLAYER_INFO_STATES_OR, player, bit);
    });
}

void ServerPlayer::sendPlayerInfoStatesAnd(uint32_t bit, bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoStateBitMessage(bs, ID_PLAYER_INFO_STATES_AND, guid, bit);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoTeam(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoTeamMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoInventory(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoInventoryMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoPowerups(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoPowerupsMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoBuild(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoBuildMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendPlayerInfoHat(bool toOthers)
{
    RakNet::BitStream bs;
    writePlayerInfoHatMessage(bs, *this);
    sendToPlayers(bs, toOthers);
}

void ServerPlayer::sendEffectOnPlayer(uint16_t effect, bool toOthers) const
{
    if (!toOthers)
    {
        sendEffectOn(effect, guid);
        return;
    }
    RakNet::BitStream bs;
    writeEffectOnPlayerMessage(bs, effect, guid);
    g_playerManager.sendToAllButOne(bs, guid);
}

void ServerPlayer::luaSendConsoleMsg(const std::string& text)
{
    sendLuaMessage([&text](RakNet::BitStream& bs) { writeConsoleMessage(bs, text, MAX_NETWORK_STRING_SIZE); }, guid);
}

void ServerPlayer::luaSendChat(const std::string& text)
{
    sendLuaMessage(
        [&text](RakNet::BitStream& bs) {
            writeChatMessage(bs, ID_CHAT_MESSAGE, g_server.getMyGuid(), PFACE_NORMAL, text, MAX_NETWORK_STRING_SIZE);
        },
        guid);
}

void writePlayerInfoMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO, player.guid);
    bs.Write(player.playerInfo);
}

void writePlayerInfoFaceMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_FACE, player.guid);
    const uint8_t face = player.playerInfo.face;
    bs.Write(face);
}

void writePlayerInfoStatesMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_STATES, player.guid);
    const uint32_t states = player.playerInfo.playerStates;
    bs.Write(states);
}

void writePlayerInfoStateBitMessage(RakNet::BitStream& bs, unsigned char id, RakNet::RakNetGUID guid, uint32_t bit)
{
    writePlayerHeader(bs, id, guid);
    bs.Write(bit);
}

void writePlayerInfoTeamMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_TEAM, player.guid);
    const uint8_t team = player.playerInfo.team;
    bs.Write(team);
}

void writePlayerInfoInventoryMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_INVENTORY, player.guid);
    const PlayerInfo& info = player.playerInfo;
    const int16_t health = info.health;
    const int16_t sauce = info.sauce;
    const uint16_t weaponId = info.weaponId;
    const uint16_t grenadeTypeId = info.grenadeTypeId;
    const uint8_t grenadeCount = info.grenadeCount;
    const uint16_t ammo = info.ammo;
    bs.Write(health);
    bs.Write(sauce);
    bs.Write(weaponId);
    bs.Write(grenadeTypeId);
    bs.Write(grenadeCount);
    bs.Write(ammo);
}

void writePlayerInfoPowerupsMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_POWERUPS, player.guid);
    const uint32_t powerups = player.playerInfo.powerups;
    bs.Write(powerups);
}

void writeMovementCorrectionMessage(RakNet::BitStream& bs, const Player& player)
{
    // Every field of the correction is valid.
    const uint8_t flags = 0x0F;
    const uint32_t states = player.playerInfo.playerStates;
    bs.Write(static_cast<RakNet::MessageID>(ID_MOVEMENT_CORRECTION));
    bs.Write(player.movementId);
    bs.Write(flags);
    bs.Write(player.movementTicks);
    bs.Write(states);
    bs.Write(Vec2f(player.x, player.y));
    bs.Write(player.velocity);
}

void writePlayerPositionSnapMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_POSITION_SNAP, player.guid);
    const uint32_t states = player.playerInfo.playerStates;
    const uint8_t face = player.playerInfo.face;
    bs.Write(Vec2f(player.x, player.y));
    bs.Write(states);
    bs.Write(face);
}

void writePlayerInfoBuildMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_BUILD, player.guid);
    const uint8_t buildMode = player.hasState(PSTATE_BUILD_MODE) ? 1 : 0;
    const MoBuildTile buildTile = player.playerInfo.buildTile;
    const uint32_t buildTileCount = player.playerInfo.buildTileCount;
    bs.Write(buildMode);
    bs.Write(buildTile);
    bs.Write(buildTileCount);
}

void writePlayerInfoHatMessage(RakNet::BitStream& bs, const Player& player)
{
    writePlayerHeader(bs, ID_PLAYER_INFO_HAT, player.guid);
    const uint64_t hatMask = player.playerInfo.hatMask;
    const uint8_t hat = player.playerInfo.hat;
    bs.Write(hatMask);
    bs.Write(hat);
}

void writePlayerSpawnMessage(RakNet::BitStream& bs, const Player& player)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_SPAWN));
    bs.Write(player.guid.g);
    bs.Write(Vec2f(player.x, player.y));
    bs.Write(player.playerInfo);
}

void writePlayerDataMessage(RakNet::BitStream& bs, const ServerPlayer& player)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_DATA));
    bs.Write(player.guid.g);
    bs.Write(player.shortId);
    writeString(bs, player.name, 256);
    writeString(bs, player.skinText, 256);
    writeString(bs, player.personalMsg, 256);
    // The count always matches the bytes that follow.
    const uint32_t skinSize = std::min<uint32_t>(player.skinSize, static_cast<uint32_t>(player.skinData.size()));
    bs.Write(skinSize);
    if (skinSize > 0)
        bs.Write(reinterpret_cast<const char*>(player.skinData.data()), skinSize);
    bs.Write(Vec2f(player.x, player.y));
    bs.Write(player.playerInfo);
    bs.Write(player.accountFlag != 0);
}

void writeMoveAckMessage(RakNet::BitStream& bs, uint64_t id)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_MOVE_ACK));
    bs.Write(id);
}

void writePlayerPingMessage(RakNet::BitStream& bs, const Player& player)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_PING));
    bs.Write(player.guid.g);
    bs.Write(player.ping);
}

void writePowerupExpiredMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint32_t type)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_POWERUP_EXPIRED));
    bs.Write(guid.g);
    bs.Write(type);
}
