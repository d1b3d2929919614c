#include "ServerPlayerManager.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Mask bits of a record of ID_PLAYER_POSITIONS: the fields that follow, and the sign of the
// horizontal speed (at most one of the last three).
const uint8_t POSITION_X = 0x1;
const uint8_t POSITION_Y = 0x2;
const uint8_t POSITION_STATES = 0x4;
const uint8_t POSITION_STANDING = 0x8;
const uint8_t POSITION_MOVING_RIGHT = 0x10;
const uint8_t POSITION_MOVING_LEFT = 0x20;
const float POSITION_SPEED_EPSILON = 0.0001f;
}

void ServerPlayerManager::sendPositionDataToAll()
{
    RakNet::BitStream bs;
    if (writePlayerPositions(bs, g_timer.elapsedTime))
        sendToAll(bs, UNRELIABLE_SEQUENCED);
}

bool ServerPlayerManager::writePlayerPositions(RakNet::BitStream& bs, uint64_t now)
{
    struct Record
    {
        const ServerPlayer* player;
        uint8_t mask;
        int16_t x;
        int16_t y;
    };
    const bool full = now > lastSentForced + SERVER_PLAYER_MANAGER_FULL_POSITIONS_INTERVAL;
    std::vector<Record> records;
    for (ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED) || records.size() == UINT8_MAX)
            continue;
        const float velX = player->velocity.x;
        const uint8_t direction = std::fabs(velX) < POSITION_SPEED_EPSILON
            ? POSITION_STANDING
            : (velX > 0.0f ? POSITION_MOVING_RIGHT : POSITION_MOVING_LEFT);
        const int16_t x = saturatingFloatToInt<int16_t>(player->x);
        const int16_t y = saturatingFloatToInt<int16_t>(player->y);
        if (full)
        {
            records.push_back(
                {player, static_cast<uint8_t>(POSITION_X | POSITION_Y | POSITION_STATES | direction), x, y});
            continue;
        }
        const uint32_t states = player->playerInfo.playerStates;
        const bool turned = std::fabs(player->lastSentVelocity.x - velX) > POSITION_SPEED_EPSILON;
        const bool landing = std::fabs(player->velocity.y) < 1.0f && player->lastSentVelocity.y > 0.0f;
        uint8_t mask = 0;
        if (x != player->lastSentX)
            mask |= POSITION_X;
        if (y != player->lastSentY)
            mask |= POSITION_Y;
        if (states != player->lastSentStates)
            mask |= POSITION_STATES;
        if (turned)
            mask |= direction;
        if (mask == 0 && !landing)
            continue;
        records.push_back({player, mask, x, y});
        if (mask & POSITION_X)
            player->lastSentX = x;
        if (mask & POSITION_Y)
            player->lastSentY = y;
        if (mask & POSITION_STATES)
            player->lastSentStates = states;
        if (turned)
            player->lastSentVelocity = player->velocity;
    }
    if (full)
        lastSentForced = now;
    else if (records.empty())
        return false;

    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_POSITIONS));
    bs.Write(static_cast<uint8_t>(records.size()));
    for (const Record& record : records)
    {
        bs.Write(record.player->shortId);
        bs.Write(record.mask);
        if (record.mask & POSITION_X)
            bs.Write(record.x);
        if (record.mask & POSITION_Y)
            bs.Write(record.y);
        if (record.mask & POSITION_STATES)
        {
            const uint32_t states = record.player->playerInfo.playerStates;
            bs.Write(states);
        }
    }
    return true;
}

void ServerPlayerManager::sendPingDataToAll()
{
    for (ServerPlayer* player : players)
    {
        player->ping = g_server.getAveragePing(player->guid);
        RakNet::BitStream bs;
        writePlayerPingMessage(bs, *player);
        sendToAll(bs, UNRELIABLE_SEQUENCED);
    }
}

void ServerPlayerManager::sendPlayerToOthers(ServerPlayer* player)
{
    if (player == nullptr)
        return;
    RakNet::BitStream bs;
    writePlayerDataMessage(bs, *player);
    sendToAllButOne(bs, player->guid);
}

void ServerPlayerManager::sendPlayerDataToNewPlayer(ServerPlayer* player)
{
    if (player == nullptr)
        return;
    for (const ServerPlayer* other : players)
    {
        if (other == player)
            continue;
        RakNet::BitStream bs;
        writePlayerDataMessage(bs, *other);
        g_server.send(bs, player->guid, RELIABLE_ORDERED);
    }
}
