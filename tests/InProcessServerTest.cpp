// The in-process server of the tests: it leaves the process as it found it, so tests stay independent.
#include "InProcessServer.h"

#include <gtest/gtest.h>

#include "Clock.h"
#include "ConfigFile.h"
#include "Directory.h"
#include "GetTime.h"
#include "InProcessTest.h"
#include "NetworkServer.h"
#include "ServerLuaWrappers.h"
#include "ServerMapManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "SharedVariables.h"
#include "Shutdown.h"
#include "TimerC.h"

namespace
{
void expectNothingLeft(const std::string& directory)
{
    EXPECT_EQ(g_round, nullptr);
    EXPECT_EQ(g_lua, nullptr);
    EXPECT_FALSE(g_server.hasPeer());
    EXPECT_TRUE(g_playerManager.players.empty());
    EXPECT_TRUE(g_mapManager.maps.empty());
    EXPECT_TRUE(g_resourceManager.resources.empty());
    EXPECT_TRUE(g_config.values.empty());
    EXPECT_TRUE(playersToVerify.empty());
    EXPECT_TRUE(g_fTypeNames.empty());
    EXPECT_TRUE(g_timer.stopped);
    EXPECT_EQ(g_timer.elapsedTime, 0u);
    EXPECT_FALSE(g_shutdown);
    EXPECT_EQ(g_currentDirectory, directory);
    // The library's clock again.
    EXPECT_LE(RakNet::GetTime() - getClockTime(), 1000u);
}
}

TEST(InProcessServer, PutsTheProcessWideObjectsBack)
{
    const std::string directory = g_currentDirectory;
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        {
            InProcessSetup setup;
            setup.settings = {{"Offline", "false"}};
            InProcessServer server(setup);
            server.answerMasterAttempts({MasterAnswer::REGISTER});
            ASSERT_TRUE(startServer(server));
            RakNet::RakNetGUID guid;
            ASSERT_TRUE(spawnPlayer(server, "Same", guid));
            // The same short id each time: nothing of the first run is left.
            EXPECT_EQ(g_playerManager.getPlayer(guid)->shortId, 1u);
            server.advance(20000);
        }
        expectNothingLeft(directory);
    }
}

TEST(InProcessServer, AFailedStartUpIsCleanedUpToo)
{
    const std::string directory = g_currentDirectory;
    {
        InProcessSetup setup;
        setup.settings = {{"GameMode", "dm"}};
        InProcessServer server(setup);
        EXPECT_FALSE(server.start());
        EXPECT_TRUE(hasLine(server, "Unknown Game Mode."));
    }
    expectNothingLeft(directory);
}
