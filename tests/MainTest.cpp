#include "Main.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ConfigFile.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"

TEST(LogPrefix, NamesThePlayerWithControlBytesReplacedOrElseTheGuid)
{
    g_config.values["MaxPlayers"] = "16";
    RakNet::RakNetGUID guid;
    guid.g = 4242;
    ServerPlayer* player = new ServerPlayer(std::string("Bob\x1b[31m\n\x7f", 10), guid, 1);
    ASSERT_TRUE(g_playerManager.addPlayer(player));

    EXPECT_EQ("Bob?[31m??: ", getPlayerLogPrefix(guid));
    EXPECT_EQ(std::string("Bob\x1b[31m\n\x7f", 10), player->name);  // the stored name stays as sent

    testing::internal::CaptureStdout();
    g_playerManager.removePlayer(player);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(guid.ToString()) + ": ", getPlayerLogPrefix(guid));
    g_config.values.erase("MaxPlayers");
}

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
