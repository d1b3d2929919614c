// A Capture the F round through the real server with a blue and a red protocol client: no take while
// the red team is empty, the take, a drop by the throw request, the return by touch, an enemy picking
// the dropped F up, no capture while the own F is away, the captures and the score limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JoinHelper.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WeaponsFixture.h"

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const float BLUE_BASE_X = 40.0f;
const float RED_BASE_X = 300.0f;
// The blue spawn point stands on the red base; the red one away from both.
const float BLUE_SPAWN_X = 307.0f;
const float RED_SPAWN_X = 420.0f;

OutMessage useKey()
{
    return OutMessage(ID_PLAYER_ACTION).u32(4);
}

// A report whose only news is the keys held: the use key let go.
OutMessage keysReleased()
{
    PlayerMovement record{};
    return OutMessage(ID_PLAYER_MOVEMENT).record(record);
}

OutMessage chat(const std::string& text)
{
    return OutMessage(ID_CHAT_MESSAGE).u8(0).text(text);
}

OutMessage moveTo(float x)
{
    return chat("/moveto " + std::to_string(static_cast<int>(x)) + " " + std::to_string(static_cast<int>(ARENA_STAND_Y)));
}

Bytes teamAndGuid(uint8_t id, uint8_t team, RakNet::RakNetGUID guid)
{
    return OutMessage(id).u8(team).u64(guid.g).bytes();
}

// Asks for the team until the server, past its first seconds, takes the player in.
::testing::AssertionResult joinTeam(TestClient& client, uint8_t team)
{
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline)
    {
        client.send(OutMessage(ID_TEAM_CHANGE).u8(team));
        while (const auto info = client.waitFor(ID_PLAYER_INFO_TEAM, 300ms))
        {
            MessageReader reader = info->reader();
            if (reader.u64() == client.guid().g && reader.u8() == team)
                return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "the server never took the player into team " << int(team);
}

// Waits for exactly these bytes.
::testing::AssertionResult receives(TestClient& client, const Bytes& bytes, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        const auto message = client.waitFor(bytes.at(0), left);
        if (!message)
            break;
        if (message->bytes == bytes)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no message of id " << int(bytes.at(0)) << " with the expected bytes";
}
}

TEST(CaptureTheFProcess, ARoundWithABlueAndARedPlayer)
{
    Arena arena = room();
    arena.blueSpawns = {Vec2f(BLUE_SPAWN_X, ARENA_STAND_Y)};
    arena.redSpawns = {Vec2f(RED_SPAWN_X, ARENA_STAND_Y)};
    arena.blueBase = Vec2f(BLUE_BASE_X, ARENA_FLOOR_Y);
    arena.redBase = Vec2f(RED_BASE_X, ARENA_FLOOR_Y);
    ServerSetup setup;
    setup.files = {{"UserData/Maps/ctf.zbm", arenaFile(arena)}};
    setup.mapList = "ctf.zbm\n";
    setup.settings = {{"GameMode", "CTF"}, {"TimeLimit", "false"}, {"ScoreLimit", "true"}, {"ScoreLimitValue", "2"},
        {"PlayerSpawnProtectDuration", "0"}, {"ChatSpamProtect", "false"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    TestClient blue, red;
    ASSERT_TRUE(joinAndSpawn(blue, server, "Blue"));
    ASSERT_TRUE(joinAndSpawn(red, server, "Red"));
    const RakNet::RakNetGUID blueGuid = blue.guid();
    const RakNet::RakNetGUID redGuid = red.guid();

    // Blue spawns on the red base and holds the use key: with nobody in the red team the F stays.
    ASSERT_TRUE(joinTeam(blue, TEAM_BLUE));
    blue.send(useKey());
    EXPECT_TRUE(blue.echo());
    EXPECT_TRUE(red.receivesNone(ID_F_TAKEN, 300ms));

    // Red joins its team: blue takes the F.
    ASSERT_TRUE(joinTeam(red, TEAM_RED));
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)));

    // Blue lets the key go and drops it with the throw request, above his head.
    blue.send(keysReleased());
    blue.send(OutMessage(ID_THROW_GRENADE).u16(0).u16(0).u16(0));
    const auto dropped = red.waitFor(ID_F_DROPPED);
    ASSERT_TRUE(dropped);
    MessageReader droppedReader = dropped->reader();
    EXPECT_EQ(droppedReader.u8(), TEAM_RED);
    EXPECT_EQ(droppedReader.u64(), blueGuid.g);
    const Vec2f at = droppedReader.record<Vec2f>();
    EXPECT_EQ(at.x, BLUE_SPAWN_X - 7.0f);
    // A player standing still creeps below a pixel.
    EXPECT_GE(at.y, ARENA_STAND_Y - 33.0f);
    EXPECT_LT(at.y, ARENA_STAND_Y - 32.0f);
    EXPECT_EQ(droppedReader.unreadBits(), 0u);

    // Red walks into it with the use key: home it goes, returned by red.
    red.send(useKey());
    red.send(moveTo(RED_BASE_X));
    EXPECT_TRUE(receives(blue, teamAndGuid(ID_F_RETURNED, TEAM_RED, redGuid)));
    red.send(moveTo(RED_SPAWN_X));
    EXPECT_TRUE(red.echo());

    // Blue takes it again and drops it; then, an enemy of that F, picks it up where it fell.
    blue.send(useKey());
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)));
    blue.send(keysReleased());
    blue.send(OutMessage(ID_THROW_GRENADE).u16(0).u16(0).u16(0));
    ASSERT_TRUE(red.waitFor(ID_F_DROPPED));
    blue.send(useKey());
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_PICKED_UP, TEAM_RED, blueGuid)));

    // Red takes the blue F; blue on his own base cannot capture while it is away.
    red.send(moveTo(BLUE_BASE_X));
    EXPECT_TRUE(receives(blue, teamAndGuid(ID_F_TAKEN, TEAM_BLUE, redGuid)));
    blue.send(moveTo(BLUE_BASE_X + 10.0f));
    EXPECT_TRUE(blue.echo());
    EXPECT_TRUE(red.receivesNone(ID_F_CAPTURED, 300ms));

    // Red drops it there: blue returns it by touch, and then captures.
    red.send(keysReleased());
    red.send(OutMessage(ID_THROW_GRENADE).u16(0).u16(0).u16(0));
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_RETURNED, TEAM_BLUE, blueGuid)));
    const auto captured = red.waitFor(ID_F_CAPTURED);
    ASSERT_TRUE(captured);
    ASSERT_EQ(captured->bytes.size(), 1u + 2 + 8 + 66 + 2);
    MessageReader capturedReader = captured->reader();
    EXPECT_EQ(capturedReader.u8(), TEAM_BLUE);
    EXPECT_EQ(capturedReader.u8(), TEAM_RED);
    EXPECT_EQ(capturedReader.u64(), blueGuid.g);
    const PlayerInfo info = capturedReader.record<PlayerInfo>();
    EXPECT_EQ(+info.team, TEAM_BLUE);
    EXPECT_EQ(+info.captures, 1);
    EXPECT_EQ(info.playerStates & PSTATE_CARRYING_F, 0u);
    EXPECT_NE(info.playerStates & PSTATE_SPAWNED, 0u);
    EXPECT_EQ(capturedReader.u16(), 1) << "the blue score";

    // The second capture reaches the score limit and ends the round, once.
    blue.send(moveTo(BLUE_SPAWN_X));
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)));
    blue.send(moveTo(BLUE_BASE_X + 10.0f));
    const auto second = red.waitFor(ID_F_CAPTURED);
    ASSERT_TRUE(second);
    MessageReader secondReader = second->reader();
    for (int skip = 0; skip < 1 + 1 + 8 + 66; ++skip)
        secondReader.u8();
    EXPECT_EQ(secondReader.u16(), 2);
    EXPECT_TRUE(red.waitFor(ID_ROUND_END));
    EXPECT_TRUE(red.receivesNone(ID_ROUND_END, 500ms));
    EXPECT_EQ(server.countLines("Ending round."), 1u);
}
