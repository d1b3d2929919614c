// Kicks, bans, the player list and the movement parameters, on the in-process server.
#include "ServerPlayerManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "MessageIdentifiers.h"
#include "Packets.h"
#include "Player.h"
#include "ServerPlayer.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "TestSettings.h"

using namespace command_test;

// The library times a ban on its own 32-bit millisecond clock: what does not fit the rest of it
// is a ban without time limit (0), never a length whose sum wraps.
TEST(BanLength, MinutesBecomeMillisecondsThatFitTheLibraryClock)
{
    const uint32_t max = 4294967295u;
    const struct
    {
        uint32_t minutes;
        uint32_t libraryNow;
        uint32_t length;
    } cases[] = {
        {0, 1000, 0},
        {10, 123456, 600000},
        {1, max - 60000, 60000},
        {1, max - 59999, 0},
        {71582, 47295, 4294920000u},
        {71582, 47296, 0},
        {71583, 0, 0},
        // 4294967295 x 60000 in 32 bits would wrap to a short ban.
        {max, 0, 0},
        {143166, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getLibraryBanLength(c.minutes, c.libraryNow), c.length) << c.minutes << " at " << c.libraryNow;
}

namespace
{
class Administration : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(joinPlayer(server, "Alice", alice));
        ASSERT_TRUE(joinPlayer(server, "Bob", bob));
        server.clearMessages();
        mark = server.lines().size();
    }

    InProcessServer server;
    RakNet::RakNetGUID alice, bob;
    size_t mark = 0;
};

bool wasClosed(const InProcessServer& server, RakNet::RakNetGUID guid)
{
    for (const ClosedConnection& closed : server.closed())
        if (closed.guid == guid)
            return true;
    return false;
}
}

TEST_F(Administration, AKickFindsThePlayerInAnyLetterCaseAndShowsTheNameAsTyped)
{
    server.console("kick bOB Flooding the chat");
    EXPECT_TRUE(hasLine(server, "Bob: Disconnecting. Reason: Flooding the chat", mark));
    EXPECT_TRUE(hasLine(server, "Kicked player bOB. Reason: Flooding the chat.", mark));
    EXPECT_EQ(g_playerManager.getPlayer(bob), nullptr);
    EXPECT_TRUE(wasClosed(server, bob));
    const auto notice = notices(server, bob);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0].text, "You have been kicked from the server. Reason: Flooding the chat");

    server.console("kick Nobody now");
    EXPECT_TRUE(hasLine(server, "Could not kick player Nobody. Player not found.", mark));
    EXPECT_NE(g_playerManager.getPlayer(alice), nullptr);
}

// The console and the chat share the kick and the ban, not where the reason starts: after the name
// or the minutes the console drops only a blank, the chat any one character.
TEST_F(Administration, WhereTheReasonStartsOnTheConsoleAndInTheChat)
{
    const struct
    {
        bool chat;
        const char* victim;
        const char* typed;
        const char* reason;
    } cases[] = {
        {false, "Vic", "kick vic\tidle", "\tidle"},
        {true, "Val", "/kick val\tidle", "idle"},
        {false, "Vera", "ban vera 0-spam", "-spam"},
        {true, "Vince", "/ban vince 0-spam", "spam"},
        {false, "Vito", "ban vito 0  two blanks", " two blanks"},
        {true, "Viv", "/ban viv 0  two blanks", " two blanks"},
    };
    for (const auto& c : cases)
    {
        RakNet::RakNetGUID victim;
        ASSERT_TRUE(joinPlayer(server, c.victim, victim)) << c.typed;
        if (c.chat)
            say(server, alice, c.typed);
        else
            server.console(c.typed);
        EXPECT_EQ(g_playerManager.getPlayer(victim), nullptr) << c.typed;
        const auto notice = notices(server, victim);
        ASSERT_FALSE(notice.empty()) << c.typed;
        EXPECT_EQ(notice.back().text, std::string("You have been kicked from the server. Reason: ") + c.reason)
            << c.typed;
    }
}

// The announcement goes to the others with the name as typed; the banned player gets his notice;
// the library gets the address and the length.
TEST_F(Administration, ABanAnnouncesItselfToTheOthersAndHandsTheLengthToTheLibrary)
{
    RakNet::RakNetGUID carol, dave;
    ASSERT_TRUE(joinPlayer(server, "Carol", carol));
    ASSERT_TRUE(joinPlayer(server, "Dave", dave));
    server.clearMessages();
    const struct
    {
        const char* line;
        RakNet::RakNetGUID banned;
        const char* printed;
        uint32_t length;
        const char* announcement;
        const char* notice;
    } cases[] = {
        {"ban bOB 10 cheating", bob, "Banning player bOB for 10 minutes.", 600000,
            "bOB has been banned from the server for 10 minutes.",
            "You have been kicked from the server. Reason: cheating"},
        {"ban carol", carol, "Banning player carol for 0 minutes.", 0, "carol has been banned from the server.",
            "You have been kicked from the server."},
        // Longer than the library's clock can time: without time limit, the minutes as typed.
        {"ban Dave 100000  two blanks", dave, "Banning player Dave for 100000 minutes.", 0,
            "Dave has been banned from the server for 100000 minutes.",
            "You have been kicked from the server. Reason:  two blanks"},
    };
    for (const auto& c : cases)
    {
        server.peer().bans.clear();
        server.console(c.line);
        EXPECT_TRUE(hasLine(server, c.printed, mark)) << c.line;
        ASSERT_EQ(server.peer().bans.size(), 1u) << c.line;
        EXPECT_EQ(server.peer().bans[0], std::make_pair(std::string("127.0.0.1"), c.length)) << c.line;
        EXPECT_EQ(g_playerManager.getPlayer(c.banned), nullptr) << c.line;
        const auto toAlice = notices(server, alice);
        ASSERT_EQ(toAlice.size(), 1u) << c.line;
        EXPECT_EQ(toAlice[0].sender, uint64_t{InProcessPeer::SERVER_GUID});
        EXPECT_EQ(toAlice[0].face, PFACE_NORMAL);
        EXPECT_EQ(toAlice[0].text, c.announcement);
        // Earlier announcements reached the banned player as one of the others; his own did not.
        const auto toBanned = notices(server, c.banned);
        ASSERT_FALSE(toBanned.empty()) << c.line;
        EXPECT_EQ(toBanned.back().face, PFACE_PAIN);
        EXPECT_EQ(toBanned.back().text, c.notice);
        for (const Notice& notice : toBanned)
            EXPECT_NE(notice.text, c.announcement);
    }

    const size_t before = server.lines().size();
    server.console("ban Nobody 5 x");
    EXPECT_TRUE(hasLine(server, "Banning player Nobody for 5 minutes.", before));
    EXPECT_TRUE(hasLine(server, "Could not ban player Nobody. Player not found.", before + 1));
    EXPECT_TRUE(notices(server, alice).empty());

    server.console("clearbans");
    EXPECT_TRUE(hasLine(server, "All bans removed.", before));
    EXPECT_TRUE(server.peer().bans.empty());
}

TEST_F(Administration, ThePlayerListShowsEachPlayer)
{
    server.console("listplayers");
    // No ping has been measured yet.
    const std::vector<std::string> expected = {
        "Listing players on \"Zubarok Server\".",
        "Listing connected players:",
        "Name: Alice | IP: 127.0.0.1 | Ping: 9001",
        "Name: Bob | IP: 127.0.0.1 | Ping: 9001",
    };
    const std::vector<std::string>& lines = server.lines();
    ASSERT_GE(lines.size(), mark + 1 + expected.size()) << server.output(mark);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + mark + 1, lines.begin() + mark + 1 + expected.size()), expected);

    server.disconnect(alice);
    server.disconnect(bob);
    server.pass();
    const size_t empty = server.lines().size();
    g_playerManager.listPlayers();
    EXPECT_EQ(server.output(empty), "Listing connected players:\n");
}

// Each setter rewrites its setting and changes the players listed now; a later player starts with
// the built-in value.
TEST_F(Administration, MovementSettersWriteTheSettingAndSetEveryListedPlayer)
{
    const struct
    {
        void (ServerPlayerManager::*set)(float);
        const char* key;
        float Player::*field;
        float value;
        const char* text;
        float builtIn;
    } cases[] = {
        {&ServerPlayerManager::setPlayersWeight, "PlayerBaseWeight", &Player::weight, 55.25f, "55.25", 40.0f},
        {&ServerPlayerManager::setPlayersMaxSpeedX, "PlayerBaseMaxSpeed", &Player::maxRunSpeed, 1.0f / 3.0f,
            "0.333333", 200.0f},
        {&ServerPlayerManager::setPlayersJumpPower, "PlayerBaseJumpPower", &Player::jumpSpeed, 500.0f, "500", 420.0f},
        {&ServerPlayerManager::setPlayersAccX, "PlayerBaseAcceleration", &Player::runAcceleration, 1234567.0f,
            "1.23457e+06", 1200.0f},
    };
    for (const auto& c : cases)
    {
        (g_playerManager.*c.set)(c.value);
        EXPECT_EQ(g_config.getValue<std::string>(c.key), c.text);
        const std::string file = readWholeFile(server.directory() + "/Settings/ServerSettings.cfg");
        EXPECT_NE(file.find(std::string(c.key) + " = " + c.text), std::string::npos) << c.key;
        for (RakNet::RakNetGUID guid : {alice, bob})
            EXPECT_EQ(g_playerManager.getPlayer(guid)->*c.field, c.value) << c.key;
    }
    RakNet::RakNetGUID later;
    ASSERT_TRUE(joinPlayer(server, "Later", later));
    for (const auto& c : cases)
        EXPECT_EQ(g_playerManager.getPlayer(later)->*c.field, c.builtIn) << c.key;
}

// ---- Through the real server: the library's ban keeps every datagram of the address out, so the
// banned player has a loopback address of his own.

namespace
{
// The text of the next server notice the client receives (relayed chat lines skipped).
std::string nextNotice(TestClient& client)
{
    while (const auto notice = client.waitFor(ID_CHAT_MESSAGE))
    {
        MessageReader reader = notice->reader();
        if (reader.u64() != client.serverGuid().g)
            continue;
        reader.u8();
        return reader.text();
    }
    return "(no notice)";
}
}

TEST(AdministrationProcess, KicksAndBansByNameAndABanKeepsTheAddressOutUntilCleared)
{
    ServerSetup setup;
    setup.mapList = "ct_a.zbm\n";
    setup.files = {{"UserData/Maps/ct_a.zbm", testMapFile("Alpha", "PPPP")}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    TestClient admin, carol, dave, bob("127.0.0.2");
    ASSERT_TRUE(joinAndSpawn(admin, server, "Admin"));
    ASSERT_TRUE(joinAndSpawn(carol, server, "Carol"));
    ASSERT_TRUE(joinAndSpawn(dave, server, "Dave"));
    ASSERT_TRUE(joinAndSpawn(bob, server, "Bob"));
    for (TestClient* client : {&admin, &carol, &dave, &bob})
        client->clearMessages();

    // An administrator (every player of an offline server) kicks by name in other letter case.
    admin.send(OutMessage(ID_CHAT_MESSAGE).u8(0).text("/kick dAVE Go away"));
    EXPECT_TRUE(server.waitForExactLine("Kicked player dAVE. Reason: Go away."));
    EXPECT_EQ(nextNotice(dave), "You have been kicked from the server. Reason: Go away");
    EXPECT_TRUE(dave.waitForDisconnect());

    admin.send(OutMessage(ID_CHAT_MESSAGE).u8(0).text("/ban bob 5 cheating"));
    EXPECT_TRUE(server.waitForExactLine("Banning player bob for 5 minutes."));
    EXPECT_TRUE(server.waitForExactLine("Bob: Disconnecting. Reason: cheating"));
    for (TestClient* other : {&admin, &carol})
        EXPECT_EQ(nextNotice(*other), "bob has been banned from the server for 5 minutes.");
    // The announcement would have come before the notice.
    EXPECT_EQ(nextNotice(bob), "You have been kicked from the server. Reason: cheating");
    EXPECT_TRUE(bob.waitForDisconnect());

    // The others stay; a new connection from the banned address gets the library's ban notice.
    EXPECT_TRUE(admin.echo());
    EXPECT_TRUE(carol.echo());
    TestClient again("127.0.0.2");
    EXPECT_FALSE(again.connect(server.port()));
    EXPECT_EQ(again.connectResult(), ID_CONNECTION_BANNED);

    server.sendLine("clearbans");
    EXPECT_TRUE(server.waitForExactLine("All bans removed."));
    TestClient afterwards("127.0.0.2");
    EXPECT_TRUE(joinGame(afterwards, server, "Bob"));
}
