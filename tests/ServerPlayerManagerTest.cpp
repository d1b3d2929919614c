#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "NetworkServer.h"
#include "RakPeerInterface.h"
#include "ServerPlayer.h"
#include <unistd.h>

#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "TestClient.h"

namespace
{

// Reads a settings file written for the test into g_config and puts the old table back afterwards
// (nothing is written to the real settings files).
class ConfigScope
{
public:
    explicit ConfigScope(const std::string& contents) : saved(g_config)
    {
        path = std::filesystem::temp_directory_path() /
            ("zub-registry-" + std::to_string(::getpid()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)) + ".cfg");
        std::ofstream(path) << contents;
        g_config.readFile(path.string());
    }
    ~ConfigScope()
    {
        g_config = saved;
        std::filesystem::remove(path);
    }

private:
    ConfigFile saved;
    std::filesystem::path path;
};

class ServerPlayerManagerTest : public ::testing::Test
{
protected:
    ServerPlayerManagerTest() : config("MaxPlayers = 16\n"), savedSettings(g_serverSettings) {}
    ~ServerPlayerManagerTest() override { g_serverSettings = savedSettings; }

    // A listed player; guid and short id from the running count unless given.
    ServerPlayer* add(const std::string& name, uint64_t guid = 0)
    {
        ++created;
        ServerPlayer* player = new ServerPlayer(name, RakNet::RakNetGUID(guid != 0 ? guid : 1000 + created),
            static_cast<uint8_t>(created));
        EXPECT_TRUE(manager.addPlayer(player)) << name;
        return player;
    }

    static void placeSpawned(ServerPlayer* player, float x, float y, uint32_t moreStates = 0)
    {
        player->x = x;
        player->y = y;
        player->playerInfo.playerStates = PSTATE_SPAWNED | moreStates;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> result;
        for (const ServerPlayer* player : manager.players)
            result.push_back(player->getName());
        return result;
    }

    ConfigScope config;
    ServerSettings savedSettings;
    ServerPlayerManager manager;
    int created = 0;
};

}

TEST_F(ServerPlayerManagerTest, AddRefusesAtMaxPlayersAndForAListedPlayerOrGuid)
{
    ConfigScope two("MaxPlayers = 2\n");
    ServerPlayer* first = add("First");
    add("Second");
    ServerPlayer third("Third", RakNet::RakNetGUID(77), 3);
    EXPECT_FALSE(manager.addPlayer(&third));
    EXPECT_EQ(manager.getNumPlayers(), 2u);
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "Second"}));

    ConfigScope three("MaxPlayers = 3\n");
    ServerPlayer sameGuid("Clone", first->guid, 4);
    EXPECT_FALSE(manager.addPlayer(&sameGuid));
    EXPECT_FALSE(manager.addPlayer(first));
    EXPECT_FALSE(manager.addPlayer(nullptr));
    EXPECT_EQ(manager.getNumPlayers(), 2u);
    // The limit is read at each call.
    EXPECT_TRUE(manager.addPlayer(new ServerPlayer("Third", RakNet::RakNetGUID(77), 3)));
}

TEST_F(ServerPlayerManagerTest, RemoveDeletesAndKeepsTheOthersOrder)
{
    ServerPlayer* a = add("A");
    ServerPlayer* b = add("B");
    add("C");
    b->accountFlag = 1;
    b->playerInfo.playerStates = PSTATE_SPAWNED | PSTATE_CARRYING_F;

    testing::internal::CaptureStdout();
    EXPECT_TRUE(manager.removePlayer(b));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Player removed.\n"), std::string::npos);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "C"}));
    EXPECT_FALSE(manager.isValidPlayerPointer(b));
    EXPECT_TRUE(manager.isValidPlayerPointer(a));

    ServerPlayer stranger("Stranger", RakNet::RakNetGUID(5), 9);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(manager.removePlayer(&stranger));
    EXPECT_FALSE(manager.removePlayer(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager.getNumPlayers(), 2u);
}

TEST_F(ServerPlayerManagerTest, ShortIdsRunOneTo255AndSkipIdsInUse)
{
    for (int expected = 1; expected <= 255; ++expected)
        ASSERT_EQ(manager.getNewShortId(), expected);
    EXPECT_EQ(manager.getNewShortId(), 1);  // after 255 back to 1, never 0

    ServerPlayer* one = new ServerPlayer("One", RakNet::RakNetGUID(1), 1);
    ServerPlayer* two = new ServerPlayer("Two", RakNet::RakNetGUID(2), 2);
    ASSERT_TRUE(manager.addPlayer(one));
    ASSERT_TRUE(manager.addPlayer(two));
    manager.lastShortId = 255;
    EXPECT_EQ(manager.getNewShortId(), 3);

    two->shortId = 255;
    manager.lastShortId = 254;
    EXPECT_EQ(manager.getNewShortId(), 2);  // 255 and 1 are taken
    EXPECT_EQ(manager.lastShortId, 2);
}

TEST_F(ServerPlayerManagerTest, LookUpsByGuidAndWholeNameWithoutCase)
{
    ServerPlayer* lower = add("zubby", 11);
    ServerPlayer* other = add("Other", 12);
    add("ZUBBY", 13);
    EXPECT_EQ(manager.getPlayer(RakNet::RakNetGUID(12)), other);
    EXPECT_EQ(manager.getPlayer(RakNet::RakNetGUID(99)), nullptr);
    EXPECT_EQ(manager.getPlayer(std::string("ZUBBY")), lower);  // the first in list order
    EXPECT_EQ(manager.getPlayer(std::string("oThEr")), other);
    EXPECT_EQ(manager.getPlayer(std::string("zub")), nullptr);
    EXPECT_EQ(manager.getPlayer(std::string("zubby2")), nullptr);
    EXPECT_EQ(manager.getPlayer(std::string("")), nullptr);
}

TEST_F(ServerPlayerManagerTest, CountsCoverEveryListedPlayer)
{
    EXPECT_EQ(manager.getNumPlayers(), 0u);
    EXPECT_EQ(manager.getNumSpawnedPlayers(), 0);
    ServerPlayer* blueAlive = add("BlueAlive");
    ServerPlayer* blueDead = add("BlueDead");
    ServerPlayer* red = add("Red");
    ServerPlayer* spectator = add("Spectator");
    blueAlive->playerInfo.team = TEAM_BLUE;
    blueAlive->playerInfo.playerStates = PSTATE_SPAWNED;
    blueDead->playerInfo.team = TEAM_BLUE;
    red->playerInfo.team = TEAM_RED;
    red->playerInfo.playerStates = PSTATE_SPAWNED;
    spectator->playerInfo.playerStates = PSTATE_SPECTATING;
    EXPECT_EQ(manager.getNumPlayers(), 4u);
    EXPECT_EQ(manager.getNumSpawnedPlayers(), 2);
    EXPECT_EQ(manager.getNumPlayingPlayers(), 3u);
    EXPECT_EQ(manager.getNumBluePlayers(), 2u);
    EXPECT_EQ(manager.getNumRedPlayers(), 1u);
}

TEST_F(ServerPlayerManagerTest, SortByKillsOrByCapturesInCaptureTheF)
{
    struct Score
    {
        const char* name;
        int16_t kills;
        uint16_t deaths;
        uint16_t captures;
    };
    const Score scores[] = {{"A", 3, 5, 0}, {"B", 7, 9, 1}, {"C", 3, 1, 2}, {"D", 7, 9, 0}};
    for (const Score& s : scores)
    {
        ServerPlayer* player = add(s.name);
        player->playerInfo.kills = s.kills;
        player->playerInfo.deaths = s.deaths;
        player->playerInfo.captures = s.captures;
    }
    g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
    manager.sortPlayers();
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "D", "C", "A"}));
    g_serverSettings.gameMode = GAME_MODE_CAPTURE_THE_F;
    manager.sortPlayers();
    EXPECT_EQ(names(), (std::vector<std::string>{"C", "B", "D", "A"}));
}

TEST_F(ServerPlayerManagerTest, SnapshotWalkSurvivesRemovalsAndResortsInsideIt)
{
    ServerPlayer* a = add("A");
    ServerPlayer* b = add("B");
    ServerPlayer* c = add("C");
    ServerPlayer* d = add("D");
    g_serverSettings.gameMode = GAME_MODE_DEATHMATCH;
    std::vector<std::string> visited;
    manager.forEachPlayerSnapshot([&](ServerPlayer& player) {
        visited.push_back(player.getName());
        if (&player == a)
        {
            // A kill moves D to the front and a departure takes C out, both during the walk.
            d->playerInfo.kills = 5;
            manager.sortPlayers();
            manager.removePlayer(c);
            // A player joining during the walk is not part of it.
            manager.addPlayer(new ServerPlayer("Late", RakNet::RakNetGUID(500), 50));
        }
        if (&player == b)
            manager.removePlayer(b);  // the visited player itself leaves
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"A", "B", "D"}));
    EXPECT_EQ(names(), (std::vector<std::string>{"D", "A", "Late"}));
}

TEST_F(ServerPlayerManagerTest, SpawnedSnapshotWalkRechecksTheSpawnedState)
{
    ServerPlayer* a = add("A");
    ServerPlayer* b = add("B");
    ServerPlayer* c = add("C");
    ServerPlayer* dead = add("Dead");
    for (ServerPlayer* p : {a, b, c})
        p->playerInfo.playerStates = PSTATE_SPAWNED;
    std::vector<std::string> visited;
    manager.forEachSpawnedPlayerSnapshot([&](ServerPlayer& player) {
        visited.push_back(player.getName());
        if (&player == a)
        {
            b->clearState(PSTATE_SPAWNED);  // killed by A
            dead->setState(PSTATE_SPAWNED);  // spawned meanwhile: after the snapshot, but listed then
        }
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"A", "C", "Dead"}));
}

TEST_F(ServerPlayerManagerTest, SnapshotEntryOfAnotherGuidIsNotListed)
{
    ServerPlayer* a = add("A");
    EXPECT_TRUE(manager.isStillListed(PlayerSnapshotEntry{a, a->guid}));
    // Memory of a removed player reused by a newcomer: the GUID tells them apart.
    EXPECT_FALSE(manager.isStillListed(PlayerSnapshotEntry{a, RakNet::RakNetGUID(a->guid.g + 1)}));
    EXPECT_FALSE(manager.isStillListed(PlayerSnapshotEntry{nullptr, a->guid}));
}

TEST_F(ServerPlayerManagerTest, RoundEndStopsSuicideTimers)
{
    ServerPlayer* a = add("A");
    ServerPlayer* b = add("B");
    a->suicideTimer.restart();
    b->playerInfo.playerStates = PSTATE_SPAWNED;
    b->suicideTimer.restart();
    manager.onRoundEnd();
    EXPECT_TRUE(a->suicideTimer.stopped);
    EXPECT_TRUE(b->suicideTimer.stopped);
}

TEST_F(ServerPlayerManagerTest, FilesToVerifyGoToOneOrEveryPlayerAndKeepOldChecksums)
{
    manager.addFileToVerify("UserData/Tilesets/a.png", RakNet::UNASSIGNED_RAKNET_GUID);  // nobody listed
    ServerPlayer* a = add("A", 21);
    ServerPlayer* b = add("B", 22);
    manager.addFileToVerify("UserData/Tilesets/a.png", RakNet::RakNetGUID(99));
    EXPECT_TRUE(a->filesToVerify.empty());
    EXPECT_TRUE(b->filesToVerify.empty());

    a->filesToVerify["UserData/Tilesets/a.png"] = 77;
    manager.addFileToVerify("UserData/Tilesets/a.png", RakNet::UNASSIGNED_RAKNET_GUID);
    manager.addFileToVerify("UserData/Tilesets/b.png", RakNet::RakNetGUID(22));
    EXPECT_EQ(a->filesToVerify.size(), 1u);
    EXPECT_EQ(a->filesToVerify["UserData/Tilesets/a.png"], 77u);
    EXPECT_EQ(b->filesToVerify.size(), 2u);
    EXPECT_EQ(b->filesToVerify.count("UserData/Tilesets/b.png"), 1u);
}

TEST_F(ServerPlayerManagerTest, PlayerAtRectUsesTheBodyBoxOfSpawnedPlayers)
{
    ServerPlayer* player = add("Body");
    placeSpawned(player, 100.7f, 100.2f);  // body (103, 102, 12, 26)
    struct Case
    {
        int x, y, w, h;
        bool expected;
    };
    const Case standing[] = {
        {114, 102, 5, 5, true},  {115, 102, 5, 5, false},  // right edge: touching only
        {100, 100, 5, 3, true},  {100, 100, 5, 2, false},  // top edge
        {103, 127, 1, 1, true},  {103, 128, 1, 1, false},  // bottom edge
    };
    for (const Case& c : standing)
        EXPECT_EQ(manager.isPlayerAtRect(c.x, c.y, c.w, c.h), c.expected) << c.x << "," << c.y;

    placeSpawned(player, 100.7f, 100.2f, PSTATE_CROUCHING);  // body (103, 113, 12, 15)
    EXPECT_FALSE(manager.isPlayerAtRect(103, 100, 5, 13));
    EXPECT_TRUE(manager.isPlayerAtRect(103, 100, 5, 14));
    EXPECT_TRUE(manager.isPlayerAtRect(103, 127, 1, 1));
    EXPECT_FALSE(manager.isPlayerAtRect(103, 128, 1, 1));

    player->playerInfo.playerStates = 0;  // dead
    EXPECT_FALSE(manager.isPlayerAtRect(103, 113, 5, 5));
    player->playerInfo.playerStates = PSTATE_SPECTATING;
    EXPECT_FALSE(manager.isPlayerAtRect(103, 113, 5, 5));
}

TEST_F(ServerPlayerManagerTest, PlayerAtCircleTestsTheHitboxCorners)
{
    ServerPlayer* player = add("Corners");
    placeSpawned(player, 100.0f, 100.0f);  // hit box (100, 100, 18, 21)
    EXPECT_FALSE(manager.isPlayerAtCircle(109, 110, 5.0f));  // inside the box, but no corner
    EXPECT_TRUE(manager.isPlayerAtCircle(109, 110, 13.5f));  // all four corners at 13.45
    EXPECT_TRUE(manager.isPlayerAtCircle(121, 124, 5.0f));   // the right-bottom corner (118, 121)
    player->playerInfo.playerStates = 0;
    EXPECT_FALSE(manager.isPlayerAtCircle(121, 124, 5.0f));
}

TEST_F(ServerPlayerManagerTest, ClosestPlayerQueries)
{
    EXPECT_EQ(manager.closestPlayersDistanceToPoint(Vec2f(0, 0)), 999999.0f);
    EXPECT_EQ(manager.getPlayerClosestToPoint(0, 0), nullptr);

    ServerPlayer* dead = add("Dead");
    ServerPlayer* first = add("First");
    ServerPlayer* second = add("Second");
    dead->x = 0.0f;
    dead->y = 0.0f;
    EXPECT_EQ(manager.getPlayerClosestToPoint(0, 0), nullptr);
    placeSpawned(first, 0.0f, 0.0f);     // eye (9, 11)
    placeSpawned(second, 20.0f, 0.0f);   // eye (29, 11)
    EXPECT_FLOAT_EQ(manager.closestPlayersDistanceToPoint(Vec2f(12.0f, 15.0f)), 5.0f);
    placeSpawned(first, 0.0f, 0.0f, PSTATE_CROUCHING);  // eye (9, 22)
    EXPECT_FLOAT_EQ(manager.closestPlayersDistanceToPoint(Vec2f(9.0f, 30.0f)), 8.0f);

    EXPECT_EQ(manager.getPlayerClosestToPoint(10, 0), first);   // equal distance: the earlier one
    EXPECT_EQ(manager.getPlayerClosestToPoint(11, 0), second);  // strictly nearer
    EXPECT_EQ(manager.getPlayerClosestToPoint(-50, 3), first);
}

// The send helpers over a real loopback connection: a library peer of the test's, started and
// configured by the server, and three clients.
TEST_F(ServerPlayerManagerTest, SendHelpersReachTheRightPlayersOneByOne)
{
    ASSERT_FALSE(g_server.hasPeer()) << "the network front end is already running in this process";
    ConfigScope noPassword("MaxPlayers = 16\nServerPassword = false\n");
    struct PeerShutdown
    {
        RakNet::RakPeerInterface* peer = RakNet::RakPeerInterface::GetInstance();
        ~PeerShutdown()
        {
            g_server.shutdown();
            RakNet::RakPeerInterface::DestroyInstance(peer);
        }
    } network;
    g_server.usePeer(network.peer);
    ASSERT_TRUE(g_server.init(0, 16));
    const uint16_t port = network.peer->GetMyBoundAddress().GetPort();

    TestClient blue1, red, blue2;
    TestClient* clients[] = {&blue1, &red, &blue2};
    const uint8_t teams[] = {TEAM_BLUE, TEAM_RED, TEAM_BLUE};
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(clients[i]->connect(port));
        ServerPlayer* player = add("Client" + std::to_string(i), clients[i]->guid().g);
        player->playerInfo.team = teams[i];
    }

    const uint8_t TO_ALL = 250, BUT_ONE = 251, TEAM = 252, MARKER = 253;
    RakNet::BitStream toAll, butOne, team, marker;
    const std::pair<RakNet::BitStream*, uint8_t> messages[] = {
        {&toAll, TO_ALL}, {&butOne, BUT_ONE}, {&team, TEAM}, {&marker, MARKER}};
    for (const auto& m : messages)
    {
        m.first->Write(m.second);
        m.first->Write(static_cast<uint32_t>(0xC0FFEE));
    }
    manager.sendToAll(toAll, RELIABLE_ORDERED);
    manager.sendToAllButOne(butOne, red.guid(), RELIABLE_ORDERED);
    manager.sendChatToTeam(team, TEAM_BLUE);
    // Ordered on one channel: once the marker is in, everything sent before it is in too.
    manager.sendToAll(marker, RELIABLE_ORDERED);

    for (int i = 0; i < 3; ++i)
    {
        TestClient& client = *clients[i];
        ASSERT_TRUE(client.waitFor(MARKER)) << i;
        const auto toAll = client.waitFor(TO_ALL, std::chrono::milliseconds(0));
        ASSERT_TRUE(toAll) << i;
        EXPECT_EQ(toAll->bytes, (std::vector<uint8_t>{TO_ALL, 0x00, 0xC0, 0xFF, 0xEE}));
        EXPECT_EQ(client.count(TO_ALL), 1u) << i;
        const bool isRed = &client == &red;
        EXPECT_EQ(client.count(BUT_ONE), isRed ? 0u : 1u) << i;
        EXPECT_EQ(client.count(TEAM), isRed ? 0u : 1u) << i;
    }
}
