// A Capture the F round through the real server on the example map Twin Forts with a blue and a red
// protocol client: no take while the red team is empty, the take, a drop by the throw request, the
// return by touch, an enemy picking the dropped F up, no capture while the own F is away, the captures
// and the score limit. Players go to the bases with the administrators' "moveto".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Directory.h"
#include "JoinHelper.h"
#include "Map.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WeaponsFixture.h"

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Where a player stands in the cell of an F base, and where the bases and a red spawn point lie.
struct Places
{
    Vec2f blueBase;
    Vec2f redBase;
    Vec2f redSpawn;
    bool loaded = false;
};

// The example map as the server's working directory holds it.
Places loadPlaces(const ServerProcess& server, const std::string& file)
{
    const std::string saved = g_currentDirectory;
    g_currentDirectory = server.directory().string() + "/";
    Map map;
    Places places;
    places.loaded = map.load(file, false) && !map.playerSpawnersRed.empty();
    g_currentDirectory = saved;
    if (!places.loaded)
        return places;
    // A base lies at the top of its cell, 8 pixels left of it; a body standing on the cell's floor
    // (16 pixels lower) with its left edge at the cell's overlaps the base.
    for (int team = 0; team < 2; ++team)
    {
        const Vec2f stand(map.fSpawners[team].x + 8.0f, map.fSpawners[team].y + 16.0f - 29.0f);
        (team == 0 ? places.blueBase : places.redBase) = stand;
    }
    places.redSpawn = Vec2f(map.playerSpawnersRed[0].x, map.playerSpawnersRed[0].y);
    return places;
}

// A report whose only news is the keys held: the use key let go.
OutMessage keysReleased()
{
    return movementMessage(0, 0.0f, 0.0f);
}

OutMessage chat(const std::string& text)
{
    return OutMessage(ID_CHAT_MESSAGE).u8(0).text(text);
}

OutMessage moveTo(Vec2f at)
{
    return chat("/moveto " + std::to_string(static_cast<int>(at.x)) + " " + std::to_string(static_cast<int>(at.y)));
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

TEST(CaptureTheFProcess, ARoundOnTheExampleMapWithABlueAndARedPlayer)
{
    ServerSetup setup;
    setup.mapList = "ctf_twin_forts.zbm\n";
    setup.settings = {{"GameMode", "CTF"}, {"TimeLimit", "false"}, {"ScoreLimit", "true"}, {"ScoreLimitValue", "2"},
        {"PlayerSpawnProtectDuration", "0"}, {"ChatSpamProtect", "false"}};
    ServerProcess server(setup);
    const Places places = loadPlaces(server, "ctf_twin_forts.zbm");
    ASSERT_TRUE(places.loaded);
    const Vec2f nearBlueBase(places.blueBase.x + 10.0f, places.blueBase.y);
    ASSERT_TRUE(server.startReady());
    TestClient blue, red;
    ASSERT_TRUE(joinAndSpawn(blue, server, "Blue"));
    ASSERT_TRUE(joinAndSpawn(red, server, "Red"));
    const RakNet::RakNetGUID blueGuid = blue.guid();
    const RakNet::RakNetGUID redGuid = red.guid();

    // Blue on the red base with the use key: with nobody in the red team the F stays.
    ASSERT_TRUE(joinTeam(blue, TEAM_BLUE));
    blue.send(useKeyMessage());
    blue.send(moveTo(places.redBase));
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
    EXPECT_EQ(at.x, places.redBase.x - 7.0f);
    // A player standing still creeps below a pixel.
    EXPECT_GE(at.y, places.redBase.y - 33.0f);
    EXPECT_LT(at.y, places.redBase.y - 32.0f);
    EXPECT_EQ(droppedReader.unreadBits(), 0u);

    // Red walks into it with the use key: home it goes, returned by red.
    red.send(useKeyMessage());
    red.send(moveTo(places.redBase));
    EXPECT_TRUE(receives(blue, teamAndGuid(ID_F_RETURNED, TEAM_RED, redGuid)));
    red.send(moveTo(places.redSpawn));
    EXPECT_TRUE(red.echo());

    // Blue takes it again and drops it; then, an enemy of that F, picks it up where it fell.
    blue.send(useKeyMessage());
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)));
    blue.send(keysReleased());
    blue.send(OutMessage(ID_THROW_GRENADE).u16(0).u16(0).u16(0));
    ASSERT_TRUE(red.waitFor(ID_F_DROPPED));
    blue.send(useKeyMessage());
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_PICKED_UP, TEAM_RED, blueGuid)));

    // Red takes the blue F; blue on his own base cannot capture while it is away.
    red.send(moveTo(places.blueBase));
    EXPECT_TRUE(receives(blue, teamAndGuid(ID_F_TAKEN, TEAM_BLUE, redGuid)));
    blue.send(moveTo(nearBlueBase));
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
    blue.send(moveTo(places.redBase));
    EXPECT_TRUE(receives(red, teamAndGuid(ID_F_TAKEN, TEAM_RED, blueGuid)));
    blue.send(moveTo(nearBlueBase));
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
