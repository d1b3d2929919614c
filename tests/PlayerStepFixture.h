#ifndef PLAYER_STEP_FIXTURE_H
#define PLAYER_STEP_FIXTURE_H

// Players on a map drawn as text, stepped by hand: the physics, the movement check, contacts and
// kills without a network (messages go nowhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "ConfigFile.h"
#include "RoundMapFixture.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TimerC.h"

// The round's time in these tests, far from 0.
const uint64_t STEP_TEST_NOW = 1000000;

class PlayerStepTest : public ::testing::Test
{
protected:
    PlayerStepTest() : savedConfig(g_config.values), savedNow(g_timer.elapsedTime)
    {
        g_config.values["PlayerStartHealth"] = "100";
        g_config.values["PlayerStartSauce"] = "0";
        g_config.values["PlayerSpawnProtectDuration"] = "600";
        g_config.values["MaxPlayers"] = "16";
        g_timer.elapsedTime = STEP_TEST_NOW;
    }

    ~PlayerStepTest() override
    {
        auto& listed = g_playerManager.players;
        for (ServerPlayer* player : owned)
        {
            listed.erase(std::remove(listed.begin(), listed.end(), player), listed.end());
            delete player;
        }
        scope.reset();
        g_config.values = savedConfig;
        g_timer.elapsedTime = savedNow;
    }

    // The round plays this map in Deathmatch with the round's gravity and friction.
    void useMap(const std::vector<std::string>& rows)
    {
        // The old scope puts the round's map back before the new one takes its place.
        scope.reset();
        scope.reset(new RoundMapScope(rows));
        g_round->state = ROUND_STATE_PLAYING;
        g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
        g_serverSettings.teamGame = 0;
        g_serverSettings.friendlyFire = 0;
        g_serverSettings.scoreLimit = 0;
        g_serverSettings.gravity = 30.0f;
        g_serverSettings.friction = 1.2f;
    }

    ServerMap& map() { return *scope->map; }

    // A listed, spawned player at (x, y), at rest, on the ground when his feet line lies on a solid
    // tile, spawned now.
    ServerPlayer* addPlayer(float x, float y, const std::string& name = std::string())
    {
        const uint64_t id = 100 + owned.size();
        ServerPlayer* player = new ServerPlayer(name.empty() ? "P" + std::to_string(id) : name,
            RakNet::RakNetGUID(id), static_cast<uint8_t>(id));
        player->x = x;
        player->y = y;
        player->setState(PSTATE_IN_GAME | PSTATE_SPAWNED);
        player->playerInfo.health = 100;
        player->spawnTime = g_timer.elapsedTime;
        if (player->getDistanceAboveGround(currentRoundMap()) == 0)
            player->setState(PSTATE_ON_GROUND);
        owned.push_back(player);
        g_playerManager.players.push_back(player);
        return player;
    }

    // One input tick as a replay runs it.
    static void tick(ServerPlayer& player)
    {
        player.handleInput();
        player.moveX();
        player.moveY();
    }

    // A report of the client's movement.
    static PlayerMovement report(uint32_t id, uint32_t ticks, uint32_t keys, float x, float y)
    {
        PlayerMovement movement{};
        movement.id = id;
        movement.ticks = ticks;
        movement.keys = keys;
        movement.x = x;
        movement.y = y;
        return movement;
    }

    std::unique_ptr<RoundMapScope> scope;
    std::vector<ServerPlayer*> owned;
    std::map<std::string, std::string> savedConfig;
    uint64_t savedNow;
};

// A room 12 tiles wide and 12 high with a floor at row 10: a player standing on it has y 131.
const float FLOOR_Y = 131.0f;
inline std::vector<std::string> flatRoom()
{
    std::vector<std::string> rows(12, std::string(12, '.'));
    rows[10] = std::string(12, '#');
    rows[11] = std::string(12, '#');
    return rows;
}

#endif
