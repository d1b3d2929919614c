// Play through the real server and protocol clients: the movement check with its exact physics,
// landings seen by others, deaths by the map, stomps, and the kill that reaches the score limit.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Effects.h"
#include "JoinHelper.h"
#include "MapWriter.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"

namespace
{
using namespace std::chrono_literals;

const float PX = 0.001f;

// A map drawn as text ('#' solid, 'X' deadly) with spawn points placed exactly: their feet line
// y + 29 lies on the floor below, so that a player spawns at rest on the ground.
std::string drawnMap(const std::string& name, const std::vector<std::string>& art, const std::vector<Vec2f>& spawns)
{
    MapWriter writer(static_cast<uint16_t>(art[0].size()), static_cast<uint16_t>(art.size()));
    writer.name = name;
    writer.tilesetFilename = "zubarok_basic.png";
    Tile solid;
    solid.flags = TILE_FLAG_SOLID;
    Tile deadly;
    deadly.flags = TILE_FLAG_DEADLY;
    std::string error;
    EXPECT_TRUE(writer.drawTiles(art, {{'#', solid}, {'X', deadly}}, error)) << error;
    for (const Vec2f& spawn : spawns)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, spawn.x, spawn.y);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// A closed room of width x height tiles with a floor of two rows.
std::vector<std::string> room(size_t width, size_t height)
{
    std::vector<std::string> art(height, "#" + std::string(width - 2, '.') + "#");
    art[0] = art[height - 1] = art[height - 2] = std::string(width, '#');
    return art;
}

ServerSetup setupWith(const std::string& map, const SettingsOverrides& settings)
{
    ServerSetup setup;
    setup.files = {{"UserData/Maps/play.zbm", map}};
    setup.mapList = "play.zbm\n";
    // The test's own settings come last: they win.
    setup.settings = {{"PlayerSpawnProtectDuration", "600"}, {"PlayerStartSauce", "0"}, {"TimeLimit", "false"},
        {"ScoreLimit", "false"}};
    setup.settings.insert(setup.settings.end(), settings.begin(), settings.end());
    return setup;
}

// The first message with this id about this player that no earlier wait returned.
std::optional<ReceivedMessage> waitAbout(TestClient& client, uint8_t id, RakNet::RakNetGUID guid,
    std::chrono::milliseconds timeout = TestClient::defaultWait())
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // At least one look, also without time to wait.
    for (auto left = timeout; left.count() >= 0;
         left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()))
    {
        auto message = client.waitFor(id, left);
        if (!message)
            break;
        MessageReader reader = message->reader();
        // The effect messages carry the effect before the player.
        if (id == ID_EFFECT_ON_PLAYER)
            reader.u16();
        if (reader.u64() == guid.g)
            return message;
    }
    return std::nullopt;
}

std::optional<ReceivedMessage> waitForEffect(TestClient& client, uint16_t effect, RakNet::RakNetGUID guid,
    std::chrono::milliseconds timeout = TestClient::defaultWait())
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto message = waitAbout(client, ID_EFFECT_ON_PLAYER, guid, left);
        if (!message)
            break;
        if (message->reader().u16() == effect)
            return message;
    }
    return std::nullopt;
}

// The stand-still creep of a player on the ground, per tick since the last snap to the floor:
// (y offset, vertical speed).
const Vec2f CREEP[3] = {Vec2f(0.0f, 0.0f), Vec2f(0.27f, 18.0f), Vec2f(0.81f, 36.0f)};

// One client's run of the movement check: from rest on the floor it holds keys; its report 16 ticks
// ahead is honest, its report at 32 ticks is 5 px off. The expectations, derived by hand, give x,
// the horizontal speed and the states exactly; y and the vertical speed depend on how far the
// stand-still creep (3 ticks long) was when the first report arrived, so one of the three phases
// must match.
struct MovementCase
{
    const char* name;
    uint32_t keys;
    float x16;       // x after 16 ticks, from the spawn
    float x32;       // after 32
    float velX32;
    bool jumps;
    uint32_t states32;
};

TEST(PlayProcess, ReportsAreReplayedAcceptedOrCorrectedWithTheServersExactPhysics)
{
    const float floorY = 14 * 16.0f;
    const float spawnY = floorY - 29.0f;
    ServerProcess server(setupWith(drawnMap("Flat", room(30, 16),
        {Vec2f(40.0f, spawnY), Vec2f(200.0f, spawnY), Vec2f(360.0f, spawnY)}), {}));
    ASSERT_TRUE(server.startReady());

    const uint32_t base = PSTATE_IN_GAME | PSTATE_SPAWNED | PSTATE_FACING_LEFT | PSTATE_SPAWN_PROTECTED;
    const MovementCase cases[] = {
        // 0.015 x (18 x (1 + ... + 11) + 200 x 5), then 3 px per tick.
        {"running", KEY_RIGHT, 32.82f, 80.82f, 200.0f, false, base | PSTATE_ON_GROUND | PSTATE_RUNNING},
        // 0.015 x (18 x (1 + ... + 7) + 133.2 x 9), then 133.2 x 0.015 per tick.
        {"crouch-running", KEY_DOWN | KEY_RIGHT, 25.542f, 57.51f, 133.2f, false,
            base | PSTATE_ON_GROUND | PSTATE_RUNNING | PSTATE_CROUCHING},
        {"jumping", KEY_UP, 0.0f, 0.0f, 0.0f, true, base},
    };
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const MovementCase& c : cases)
    {
        clients.emplace_back(new TestClient);
        ASSERT_TRUE(joinAndSpawn(*clients.back(), server, c.name));
    }
    for (size_t i = 0; i < clients.size(); ++i)
    {
        const MovementCase& c = cases[i];
        TestClient& client = *clients[i];
        const Vec2f spawn = ownSpawn(client);
        ASSERT_EQ(spawn.y, spawnY);
        const auto spawned = std::chrono::steady_clock::now();
        // y of a jump after k ticks: 0.015 x (-420k + 9k(k + 1)).
        const float y16 = c.jumps ? -64.08f : 0.0f;
        const float y32 = c.jumps ? -59.04f : 0.0f;
        client.send(movementMessage(c.keys, spawn.x, spawn.y));
        client.send(movementMessage(c.keys, spawn.x + c.x16, spawn.y + y16 + 0.4f, 1, 16));
        ASSERT_TRUE(client.echo());
        EXPECT_EQ(client.count(ID_MOVEMENT_CORRECTION), 0u) << c.name << ": the honest report was corrected";

        // Honest pacing: the report at tick 32 goes when the server clock allows it.
        std::this_thread::sleep_until(spawned + 300ms);
        client.send(movementMessage(c.keys, spawn.x + c.x32 + 5.0f, spawn.y + y32 + 0.4f, 2, 16));
        const auto correction = client.waitFor(ID_MOVEMENT_CORRECTION);
        ASSERT_TRUE(correction) << c.name;
        MessageReader reader = correction->reader();
        EXPECT_EQ(reader.u32(), 2u) << c.name << ": the id to use next";
        EXPECT_EQ(reader.u8(), 0x0F);
        EXPECT_EQ(reader.u32(), 0u);
        EXPECT_EQ(reader.u32(), c.states32) << c.name;
        const Vec2f position = reader.record<Vec2f>();
        const Vec2f velocity = reader.record<Vec2f>();
        EXPECT_TRUE(reader.ok());
        EXPECT_EQ(reader.unreadBits(), 0u);
        EXPECT_NEAR(position.x, spawn.x + c.x32, PX) << c.name;
        EXPECT_NEAR(velocity.x, c.velX32, PX) << c.name;
        bool phaseMatches = false;
        for (const Vec2f& creep : CREEP)
        {
            // A jump keeps the creep's offset and sets its own speed: 156 after 32 ticks.
            const float y = spawn.y + y32 + creep.x;
            const float velY = c.jumps ? 156.0f : creep.y;
            phaseMatches = phaseMatches ||
                           (std::fabs(position.y - y) <= PX && std::fabs(velocity.y - velY) <= PX);
        }
        EXPECT_TRUE(phaseMatches) << c.name << ": y " << position.y << ", velY " << velocity.y;
    }
}

TEST(PlayProcess, OthersSeeLandingsAsASnapThenTheStatesAndAStompLandingWithItsPlace)
{
    // Spawn points one pixel above the floor: a new player falls that pixel and lands.
    const float floorY = 6 * 16.0f;
    ServerProcess server(setupWith(drawnMap("Drop", room(24, 8),
        {Vec2f(40.0f, floorY - 30.0f), Vec2f(280.0f, floorY - 30.0f)}), {}));
    ASSERT_TRUE(server.startReady());
    TestClient watcher, lander;
    ASSERT_TRUE(joinAndSpawn(watcher, server, "Watcher"));
    ASSERT_TRUE(joinAndSpawn(lander, server, "Lander"));
    const Vec2f spawn = ownSpawn(lander);

    const auto snap = waitAbout(watcher, ID_PLAYER_POSITION_SNAP, lander.guid());
    ASSERT_TRUE(snap);
    MessageReader snapReader = snap->reader();
    snapReader.u64();
    EXPECT_EQ(snapReader.record<Vec2f>(), Vec2f(spawn.x, floorY - 29.0f));
    const uint32_t snapStates = snapReader.u32();
    EXPECT_EQ(snapStates & PSTATE_ON_GROUND, 0u) << "the snap goes before the landing's state";
    const auto states = waitAbout(watcher, ID_PLAYER_INFO_STATES, lander.guid());
    ASSERT_TRUE(states);
    MessageReader statesReader = states->reader();
    statesReader.u64();
    EXPECT_EQ(statesReader.u32(), snapStates | PSTATE_ON_GROUND);
    EXPECT_LT(watcher.indexOf(*snap), watcher.indexOf(*states));
    // The lander's own client already knows.
    EXPECT_TRUE(lander.echo());
    EXPECT_FALSE(waitAbout(lander, ID_PLAYER_POSITION_SNAP, lander.guid(), 0ms));

    // A jump, then a stomp from high enough: its start, then its landing with the place it hit.
    lander.send(movementMessage(KEY_UP, spawn.x, spawn.y));
    std::this_thread::sleep_for(200ms);
    lander.send(movementMessage(KEY_DOWN, spawn.x, spawn.y));
    const auto start = waitForEffect(watcher, EFFECT_PLAYER_STOMP_START, lander.guid());
    ASSERT_TRUE(start);
    EXPECT_EQ(start->bytes.size(), 11u);
    const auto landing = waitForEffect(watcher, EFFECT_PLAYER_STOMP_HIT_GROUND, lander.guid());
    ASSERT_TRUE(landing);
    MessageReader landingReader = landing->reader();
    landingReader.u16();
    landingReader.u64();
    EXPECT_EQ(landingReader.record<Vec2f>(), Vec2f(spawn.x + 9.0f, floorY));
    EXPECT_TRUE(landingReader.ok());
    const auto landedStates = waitAbout(watcher, ID_PLAYER_INFO_STATES, lander.guid());
    ASSERT_TRUE(landedStates);
    EXPECT_LT(watcher.indexOf(*landedStates), watcher.indexOf(*landing));
}

TEST(PlayProcess, TheMapKillsWalkersIntoDeadlyTilesAndFallersBelowIt)
{
    // Each spawn point has a deadly tile three columns to its left, at body height, and a pit
    // down to the map's bottom three columns to its right.
    const std::vector<std::string> art = {
        "########################",
        "#......................#",
        "#......................#",
        "#......................#",
        "#.X..........X.........#",
        "########..#########..###",
    };
    ServerProcess server(setupWith(drawnMap("Perils", art, {Vec2f(80.0f, 51.0f), Vec2f(256.0f, 51.0f)}), {}));
    ASSERT_TRUE(server.startReady());
    TestClient walker, faller;
    ASSERT_TRUE(joinAndSpawn(walker, server, "Walker"));
    ASSERT_TRUE(joinAndSpawn(faller, server, "Faller"));
    const Vec2f walkerSpawn = ownSpawn(walker);
    const Vec2f fallerSpawn = ownSpawn(faller);

    // Spawn protection does not save a body inside a deadly tile.
    walker.send(movementMessage(KEY_LEFT, walkerSpawn.x, walkerSpawn.y));
    for (TestClient* client : {&walker, &faller})
    {
        const auto snap = waitAbout(*client, ID_PLAYER_POSITION_SNAP, walker.guid());
        ASSERT_TRUE(snap);
        const auto killed = waitAbout(*client, ID_PLAYER_KILLED, walker.guid());
        ASSERT_TRUE(killed);
        EXPECT_LT(client->indexOf(*snap), client->indexOf(*killed));
        MessageReader reader = killed->reader();
        reader.u64();
        reader.record<Vec2f>();
        const PlayerInfo info = reader.record<PlayerInfo>();
        EXPECT_EQ(+info.deaths, 1);
        EXPECT_EQ(info.playerStates & PSTATE_SPAWNED, 0u);
        EXPECT_TRUE((info.playerStates & PSTATE_SPAWN_PROTECTED) != 0);
        EXPECT_EQ(reader.u64(), RakNet::UNASSIGNED_RAKNET_GUID.g);
        EXPECT_EQ(reader.u8(), 7);
        EXPECT_EQ(reader.u16(), 0);
        EXPECT_TRUE(reader.ok());
        EXPECT_EQ(reader.unreadBits(), 0u) << "the message ends after the id";
    }

    faller.send(movementMessage(KEY_RIGHT, fallerSpawn.x, fallerSpawn.y));
    for (TestClient* client : {&walker, &faller})
    {
        const auto killed = waitAbout(*client, ID_PLAYER_KILLED, faller.guid());
        ASSERT_TRUE(killed);
        MessageReader reader = killed->reader();
        reader.u64();
        EXPECT_GT(reader.record<Vec2f>().y, 6 * 16.0f + 16.0f);
        reader.record<PlayerInfo>();
        // The faller is his own killer and loses a kill for it.
        EXPECT_EQ(reader.u64(), faller.guid().g);
        EXPECT_EQ(+reader.record<PlayerInfo>().kills, -1);
        EXPECT_EQ(reader.u8(), 3);
        EXPECT_EQ(reader.u16(), 0);
        EXPECT_EQ(reader.unreadBits(), 0u);
    }
    EXPECT_EQ(walker.count(ID_PLAYER_KILLED), 2u);
}

// Two players on one spawn point: the stomper jumps straight up and stomps back down on the other.
class Stomps : public ::testing::Test
{
protected:
    static constexpr float FLOOR_Y = 6 * 16.0f;

    static ServerSetup setup(SettingsOverrides settings)
    {
        return setupWith(drawnMap("Stomp", room(12, 8), {Vec2f(88.0f, FLOOR_Y - 29.0f)}), settings);
    }

    // Jumps, stomps when high enough, and lets go of the keys once the stomp is over.
    static void stompOnce(TestClient& stomper, TestClient& observer)
    {
        stomper.send(movementMessage(KEY_UP, 0.0f, 0.0f));
        std::this_thread::sleep_for(200ms);
        stomper.send(movementMessage(KEY_DOWN, 0.0f, 0.0f));
        ASSERT_TRUE(waitForEffect(observer, EFFECT_PLAYER_STOMP_START, stomper.guid()));
        const auto ended = waitAbout(observer, ID_PLAYER_INFO_STATES_AND, stomper.guid());
        ASSERT_TRUE(ended);
        MessageReader reader = ended->reader();
        reader.u64();
        // The number of the stomping bit, not its mask.
        EXPECT_EQ(reader.u32(), 10u);
        stomper.send(movementMessage(0, 0.0f, 0.0f));
    }

    // Waits until the stomper stands on the ground again.
    static void landed(TestClient& stomper, TestClient& observer)
    {
        while (const auto states = waitAbout(observer, ID_PLAYER_INFO_STATES, stomper.guid()))
        {
            MessageReader reader = states->reader();
            reader.u64();
            if ((reader.u32() & PSTATE_ON_GROUND) != 0)
                return;
        }
        ADD_FAILURE() << "the stomper did not land";
    }
};

TEST_F(Stomps, AStompBouncesOffAProtectedPlayerHurtsAnUnprotectedOneAndKills)
{
    ServerProcess server(setup({{"PlayerSpawnProtectDuration", "2"}, {"PlayerStartHealth", "70"}}));
    ASSERT_TRUE(server.startReady());
    TestClient stomper, victim;
    ASSERT_TRUE(joinAndSpawn(stomper, server, "Stomper"));
    ASSERT_TRUE(joinAndSpawn(victim, server, "Victim"));
    const Vec2f spawn = ownSpawn(victim);

    // The victim is still protected: only a bounce, with the landing effect of a stomp on the ground.
    stompOnce(stomper, victim);
    EXPECT_TRUE(waitForEffect(victim, EFFECT_PLAYER_STOMP_END, stomper.guid()));
    const auto bounce = waitForEffect(victim, EFFECT_PLAYER_STOMP_HIT_GROUND, stomper.guid());
    ASSERT_TRUE(bounce);
    EXPECT_EQ(bounce->bytes.size(), 19u);
    EXPECT_TRUE(victim.echo());
    EXPECT_EQ(victim.count(ID_PLAYER_INFO_INVENTORY), 0u);
    landed(stomper, victim);

    // Once the protection is over the stomp hurts: 35 off the victim, 35 sauce for the stomper.
    ASSERT_TRUE(waitForEffect(victim, EFFECT_SHATTER_SPAWN_GLASS, victim.guid(), 4s));
    stompOnce(stomper, victim);
    const auto stomperInventory = waitAbout(victim, ID_PLAYER_INFO_INVENTORY, stomper.guid());
    ASSERT_TRUE(stomperInventory);
    MessageReader stomperReader = stomperInventory->reader();
    stomperReader.u64();
    stomperReader.u16();
    EXPECT_EQ(static_cast<int16_t>(stomperReader.u16()), 35);
    const auto victimInventory = waitAbout(victim, ID_PLAYER_INFO_INVENTORY, victim.guid());
    ASSERT_TRUE(victimInventory);
    MessageReader victimReader = victimInventory->reader();
    victimReader.u64();
    EXPECT_EQ(static_cast<int16_t>(victimReader.u16()), 35);
    const auto hit = victim.waitFor(ID_EFFECT_AT_POSITION);
    ASSERT_TRUE(hit);
    MessageReader hitReader = hit->reader();
    EXPECT_EQ(hitReader.u16(), EFFECT_PLAYER_STOMP_HIT_PLAYER);
    const Vec2f hitAt = hitReader.record<Vec2f>();
    // Below the middle of the stomper's feet, who bounced to 31 px above the victim.
    EXPECT_EQ(hitAt.x, spawn.x + 9.0f);
    EXPECT_NEAR(hitAt.y, spawn.y - 31.0f + 29.0f, 1.0f);
    landed(stomper, victim);

    // The next stomp kills, with the stomp's place and force.
    stompOnce(stomper, victim);
    const auto killed = waitAbout(victim, ID_PLAYER_KILLED, victim.guid());
    ASSERT_TRUE(killed);
    MessageReader reader = killed->reader();
    reader.u64();
    reader.record<Vec2f>();
    EXPECT_EQ(+reader.record<PlayerInfo>().health, 0);
    EXPECT_EQ(reader.u64(), stomper.guid().g);
    EXPECT_EQ(+reader.record<PlayerInfo>().kills, 1);
    EXPECT_EQ(reader.u8(), 4);
    EXPECT_EQ(reader.u16(), 0);
    const Vec2f place = reader.record<Vec2f>();
    EXPECT_EQ(place.x, spawn.x + 9.0f);
    EXPECT_NEAR(place.y, spawn.y - 31.0f + 30.0f, 1.0f);
    EXPECT_EQ(reader.f32(), 140.0f);
    EXPECT_EQ(reader.unreadBits(), 0u);
}

TEST_F(Stomps, TheKillAtTheScoreLimitIsAnnouncedThenTheRoundEndsOnceAndTheNextMapFollows)
{
    ServerSetup rotation = setup({{"PlayerSpawnProtectDuration", "0"}, {"PlayerStartHealth", "30"},
        {"ScoreLimit", "true"}, {"ScoreLimitValue", "1"}, {"TimeBetweenRounds", "1"}});
    rotation.files.push_back({"UserData/Maps/next.zbm", testMapFile("Next")});
    rotation.mapList = "play.zbm\nnext.zbm\n";
    ServerProcess server(rotation);
    ASSERT_TRUE(server.startReady());
    TestClient stomper, victim;
    ASSERT_TRUE(joinAndSpawn(stomper, server, "Stomper"));
    ASSERT_TRUE(joinAndSpawn(victim, server, "Victim"));
    // The stomp that kills ends the round: nothing more is said about it.
    stomper.send(movementMessage(KEY_UP, 0.0f, 0.0f));
    std::this_thread::sleep_for(200ms);
    stomper.send(movementMessage(KEY_DOWN, 0.0f, 0.0f));

    const auto killed = victim.waitFor(ID_PLAYER_KILLED);
    ASSERT_TRUE(killed);
    const auto end = victim.waitFor(ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_LT(victim.indexOf(*killed), victim.indexOf(*end));
    EXPECT_EQ(end->reader().text(), "Next");
    ASSERT_TRUE(server.waitForExactLine("Map is \"Next\".", 5s));
    EXPECT_TRUE(victim.waitFor(ID_CONTROL, CONTROL_ROUND_STARTED));
    EXPECT_EQ(server.countLines("Ending round."), 1u);
    EXPECT_EQ(victim.count(ID_ROUND_END), 1u);
}
}
