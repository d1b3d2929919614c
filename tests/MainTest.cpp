#include "Main.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Clock.h"
#include "InProcessTest.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "Shutdown.h"
#include "TimerC.h"

TEST(ShutdownSteps, ReleaseOnlyWhatStartUpMade)
{
    const ServerSettings saved = g_serverSettings;
    testing::internal::CaptureStdout();

    // Nothing made yet: a start-up that threw before the script state.
    shutdownServer();
    EXPECT_EQ(nullptr, g_round);
    EXPECT_EQ(nullptr, g_lua);

    // Script state made, round not.
    initLua();
    ASSERT_NE(nullptr, g_lua);
    shutdownServer();
    EXPECT_EQ(nullptr, g_lua);

    // Both made.
    initLua();
    g_round = new ServerRound(GAME_MODE_DEATHMATCH);
    shutdownServer();
    EXPECT_EQ(nullptr, g_round);
    EXPECT_EQ(nullptr, g_lua);

    testing::internal::GetCapturedStdout();
    g_serverSettings = saved;
}

namespace
{
const char* const MASTER_ADDRESS = "127.0.0.1";
const uint16_t MASTER_PORT = 9010;
const char* const REGISTERED_LINE = "Successfully registered with master server.";
const char* const TIMEOUT_LINE = "Keepalive timeout.";

// An online server whose master server the test plays.
InProcessSetup onlineSetup()
{
    InProcessSetup setup;
    setup.settings = {{"Offline", "false"}, {"LobbyAddress", MASTER_ADDRESS}, {"LobbyPort", std::to_string(MASTER_PORT)}};
    return setup;
}

bool closedSilently(const InProcessServer& server, RakNet::RakNetGUID guid)
{
    for (const ClosedConnection& closed : server.closed())
    {
        if (closed.guid == guid && !closed.notified)
            return true;
    }
    return false;
}
}

// A master server that takes the connection and never answers fails the attempt after 16 s instead of
// holding start-up (and the console) forever, and the next attempt follows 10 s later. A registration on
// a later attempt counts as the master server's latest sign of life, so the time start-up took does not
// time the link out.
TEST(MasterServerRegistration, SilentMasterServerFailsTheAttemptAndTheNextOneRegisters)
{
    InProcessServer server(onlineSetup());
    server.answerMasterAttempts({MasterAnswer::ACCEPT, MasterAnswer::REGISTER});
    ASSERT_TRUE(startServer(server));

    const auto& attempts = server.peer().connectAttempts;
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[0].host, MASTER_ADDRESS);
    EXPECT_EQ(attempts[0].port, MASTER_PORT);
    EXPECT_EQ(attempts[1].time - attempts[0].time, 16000u + 10000u);
    const auto first = server.findLine("Connecting to master server.", 0, true);
    ASSERT_TRUE(first);
    const auto noAnswer = server.findLine("Master server did not answer.", *first, true);
    ASSERT_TRUE(noAnswer) << server.output();
    EXPECT_TRUE(hasLine(server, "2 tries left.", *noAnswer));
    const auto second = server.findLine("Connecting to master server.", *noAnswer, true);
    ASSERT_TRUE(second);
    EXPECT_TRUE(hasLine(server, REGISTERED_LINE, *second));
    // The silent connection is closed, without a notice.
    EXPECT_TRUE(closedSilently(server, InProcessServer::masterGuid()));
    EXPECT_FALSE(server.findLine("Shutting down."));
    EXPECT_FALSE(g_shutdown);

    // Sixteen keep-alive intervals of silence count from the registration on.
    server.advance(16000);
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
    server.advance(1);
    EXPECT_TRUE(hasLine(server, TIMEOUT_LINE));
}

struct FailedRegistration
{
    const char* name;
    MasterAnswer answer;
    // The lines of each attempt; %d stands for the tries left.
    std::vector<std::string> attemptLines;
    uint64_t attemptGap;  // milliseconds from one attempt to the next
};

void PrintTo(const FailedRegistration& failure, std::ostream* out)
{
    *out << failure.name;
}

class MasterServerRegistrationFailure : public ::testing::TestWithParam<FailedRegistration>
{
};

std::string withTriesLeft(const std::string& line, int triesLeft)
{
    const size_t mark = line.find("%d");
    if (mark == std::string::npos)
        return line;
    const std::string count = std::to_string(triesLeft) + (triesLeft == 1 ? " try" : " tries");
    return line.substr(0, mark) + count + line.substr(mark + 2 + std::string(" tries").size());
}

// Three failed attempts, each followed by a ten-second wait, and the server shuts down (status 0).
TEST_P(MasterServerRegistrationFailure, ThreeFailedAttemptsShutTheServerDown)
{
    const FailedRegistration& failure = GetParam();
    InProcessServer server(onlineSetup());
    server.answerMasterAttempts({failure.answer, failure.answer, failure.answer, MasterAnswer::REGISTER});
    ASSERT_TRUE(startServer(server));

    size_t from = 0;
    for (int triesLeft = 2; triesLeft >= 0; --triesLeft)
    {
        for (const std::string& pattern : failure.attemptLines)
        {
            const std::string line = withTriesLeft(pattern, triesLeft);
            const auto found = server.findLine(line, from, true);
            ASSERT_TRUE(found) << "\"" << line << "\" from line " << from << " in:\n" << server.output();
            from = *found + 1;
        }
    }
    EXPECT_TRUE(hasLine(server, "Shutting down.", from));
    EXPECT_TRUE(g_shutdown);
    const auto& attempts = server.peer().connectAttempts;
    ASSERT_EQ(attempts.size(), 3u);
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_EQ(attempts[i].time - attempts[i - 1].time, failure.attemptGap) << i;
    EXPECT_GE(server.clock().slept(), 3 * 10000u);
    EXPECT_FALSE(server.findLine(REGISTERED_LINE));
}

// A stop signal while start-up waits for the master server (the answer, or the ten seconds before the
// next attempt) ends the attempts at once: the server shuts down instead of waiting for them.
TEST_P(MasterServerRegistrationFailure, AStopSignalEndsTheAttemptsAtOnce)
{
    InProcessServer server(onlineSetup());
    server.answerMasterAttempts({GetParam().answer, GetParam().answer, GetParam().answer});
    server.clock().whenSleeping([] { g_stopRequested = 1; });
    ASSERT_TRUE(startServer(server));
    EXPECT_TRUE(g_shutdown);
    EXPECT_EQ(server.peer().connectAttempts.size(), 1u);
    EXPECT_LE(server.clock().slept(), 100u);
    EXPECT_FALSE(server.findLine("Shutting down."));
    EXPECT_FALSE(server.findLine("Master server did not answer."));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, MasterServerRegistrationFailure,
    ::testing::Values(
        FailedRegistration{"CannotStart",
                           MasterAnswer::CANNOT_START,
                           {"Failed to initiate connection attempt to master server.",
                            "Trying to reconnect in 10 seconds. (%d tries left)"},
                           10000},
        // The failure is taken within the first millisecond of waiting.
        FailedRegistration{"AttemptFails",
                           MasterAnswer::FAIL,
                           {"Connecting to master server.",
                            "Could not connect to master server. Trying to reconnect in 10 seconds...",
                            "%d tries left."},
                           1 + 10000},
        FailedRegistration{"NoAnswer",
                           MasterAnswer::SILENT,
                           {"Connecting to master server.", "Master server did not answer.", "%d tries left."},
                           16000 + 10000}),
    [](const ::testing::TestParamInfo<FailedRegistration>& info) { return std::string(info.param.name); });

// The running link: keep-alive answers, the time-out after 16 intervals of silence, the reconnection
// 10 s later.
class MasterServerLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.answerMasterAttempts({MasterAnswer::REGISTER, MasterAnswer::REGISTER});
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(hasLine(server, REGISTERED_LINE));
        ASSERT_TRUE(g_server.lobbyLink().hasRegisteredWithLobby);
    }

    InProcessServer server{onlineSetup()};
};

TEST_F(MasterServerLink, SilenceOfSixteenIntervalsClosesTheLinkAndItReconnectsTenSecondsLater)
{
    server.advance(16000);
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
    server.advance(1);
    ASSERT_TRUE(hasLine(server, TIMEOUT_LINE));
    const size_t timeout = *server.findLine(TIMEOUT_LINE);
    EXPECT_TRUE(closedSilently(server, InProcessServer::masterGuid()));
    EXPECT_FALSE(g_server.lobbyLink().hasRegisteredWithLobby);

    // The silent close reports the connection lost a pass later, which starts the wait once more.
    server.advance(10000);
    EXPECT_TRUE(hasLine(server, "Lost connection to master server. Trying to reconnect in 10 seconds...", timeout));
    EXPECT_FALSE(server.findLine("Reconnecting to master server.", timeout));
    EXPECT_EQ(server.peer().connectAttempts.size(), 1u);
    server.advance(2);
    ASSERT_TRUE(hasLine(server, "Reconnecting to master server.", timeout));
    ASSERT_EQ(server.peer().connectAttempts.size(), 2u);
    EXPECT_EQ(server.peer().connectAttempts[1].port, MASTER_PORT);
    server.advance(1);
    EXPECT_TRUE(hasLine(server, REGISTERED_LINE, timeout));
    EXPECT_TRUE(g_server.lobbyLink().hasRegisteredWithLobby);

    // The reconnection counts as a sign of life.
    server.advance(15000);
    EXPECT_EQ(server.countLines(TIMEOUT_LINE), 1u);
}

TEST_F(MasterServerLink, AnsweredKeepalivesKeepTheLinkUp)
{
    for (int second = 0; second < 60; ++second)
    {
        server.advance(1000);
        server.sendFromMaster(lobbyMessage(LOBBY_KEEPALIVE));
    }
    // The answer is taken in the next pass, with the time of the pass before.
    server.advance(16000);
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
    server.advance(1);
    EXPECT_TRUE(hasLine(server, TIMEOUT_LINE));
}

TEST_F(MasterServerLink, AfterABanTheLinkToleratesSixteenIntervalsOfTenSeconds)
{
    server.masterEvent(ID_CONNECTION_BANNED);
    server.pass();
    ASSERT_TRUE(hasLine(server, "You are banned from the master server."));
    server.advance(160000);
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
    server.advance(1);
    EXPECT_TRUE(hasLine(server, TIMEOUT_LINE));
}

TEST_F(MasterServerLink, NoTimeOutWhileWaitingForANewRegistration)
{
    server.sendFromMaster(lobbyMessage(LOBBY_REREGISTER));
    server.pass();
    EXPECT_TRUE(g_server.lobbyLink().isConnectingToLobby);
    EXPECT_FALSE(g_server.lobbyLink().hasRegisteredWithLobby);
    server.advance(60000);
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
    EXPECT_FALSE(server.findLine("Reconnecting to master server."));
}

TEST_F(MasterServerLink, NoTimeOutWhileAReconnectionIsDue)
{
    server.masterEvent(ID_DISCONNECTION_NOTIFICATION);
    server.pass();
    ASSERT_TRUE(hasLine(server, "Disconnected from master server. Trying to reconnect in 10 seconds..."));
    server.advance(10000);
    EXPECT_FALSE(server.findLine("Reconnecting to master server."));
    server.advance(1);
    EXPECT_TRUE(hasLine(server, "Reconnecting to master server."));
    EXPECT_FALSE(server.findLine(TIMEOUT_LINE));
}

struct Stall
{
    uint64_t milliseconds;
    uint64_t owed;  // what the physics timer still holds after the pass
    bool warned;
};

// Owed simulation time is paid off in steps of 15 ms; a backlog of 267 steps or more is dropped with
// a warning and the simulation goes on in real time.
TEST(MainLoop, AStallIsPaidOffInStepsOfFifteenMillisecondsUpToABound)
{
    const Stall stalls[] = {{100, 10, false}, {4004, 14, false}, {4005, 0, true}, {5000, 0, true}};
    for (const Stall& stall : stalls)
    {
        SCOPED_TRACE(std::to_string(stall.milliseconds) + " ms");
        InProcessServer server;
        ASSERT_TRUE(startServer(server));
        server.pass();
        ASSERT_EQ(g_physicsUpdateTimer.elapsedTime, 0u);
        server.clock().advance(stall.milliseconds);
        server.pass();
        EXPECT_EQ(g_physicsUpdateTimer.elapsedTime, stall.owed);
        EXPECT_EQ(server.countLines("Warning: Failed to complete physics updates in time."), stall.warned ? 1u : 0u);
    }
}

TEST(MainLoop, PingsGoOutInTheFirstPassAndThenEverySecond)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, "Pinged", player));
    server.pass();
    EXPECT_EQ(server.count(player, ID_PLAYER_PING), 1u);
    server.advance(999);
    EXPECT_EQ(server.count(player, ID_PLAYER_PING), 1u);
    server.advance(1);
    EXPECT_EQ(server.count(player, ID_PLAYER_PING), 2u);
    server.advance(10000);
    EXPECT_EQ(server.count(player, ID_PLAYER_PING), 12u);
}

// "exit", or a stop signal (SIGINT, SIGTERM), ends the server in the pass that sees it: nothing after
// the console runs.
TEST(MainLoop, ExitOrAStopSignalEndsTheLoopBeforeTheRestOfThePass)
{
    const std::pair<const char*, std::function<void(InProcessServer&)>> stops[] = {
        {"exit", [](InProcessServer& server) { server.console("exit"); }},
        {"signal", [](InProcessServer&) { g_stopRequested = 1; }},
    };
    for (const auto& [name, stop] : stops)
    {
        SCOPED_TRACE(name);
        InProcessServer server;
        ASSERT_TRUE(startServer(server));
        const RakNet::RakNetGUID client = server.connect();
        server.pass();
        stop(server);
        server.sendRaw(client, {ID_CONTROL, CONTROL_ECHO_REQUEST});
        const uint64_t serverTime = g_timer.elapsedTime;
        server.clock().advance(100);
        server.pass();
        EXPECT_TRUE(g_shutdown);
        EXPECT_EQ(server.count(client, ID_CONTROL), 0u);
        EXPECT_EQ(g_timer.elapsedTime, serverTime);
    }
}
