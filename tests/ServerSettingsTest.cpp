#include "ServerSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BitStream.h"

namespace
{
std::string messageBytes(const ServerSettings& settings)
{
    RakNet::BitStream bs;
    writeServerSettingsMessage(bs, settings);
    return std::string(reinterpret_cast<const char*>(bs.GetData()), bs.GetNumberOfBytesUsed());
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
        text += ' ';
    }
    return text;
}
}

TEST(ServerSettings, TeamDeathmatchBlockTravelsReversedAfterTheId)
{
    ServerSettings settings = {};
    std::strcpy(settings.name, "Zubarok Server");
    settings.gameMode = GAME_MODE_TEAM_DEATHMATCH;
    settings.teamGame = 1;
    settings.numTeams = 2;
    settings.timeLimit = 1;
    settings.scoreLimit = 0;
    settings.offline = 1;
    settings.timeLimitValue = 600.0f;
    settings.scoreLimitValue = 25;
    settings.timeBetweenRounds = 10.0f;
    settings.destructibleTiles = 1;
    settings.movableTiles = 0;
    settings.tilePlacementReach = 64.0f;
    settings.friendlyFire = 0;
    settings.gravity = 30.0f;
    settings.friction = 1.2f;

    const std::string expected = std::string("\x95"  // ID_SERVER_SETTINGS
                                             "\x3f\x99\x99\x9a"  // friction 1.2
                                             "\x41\xf0\x00\x00"  // gravity 30.0
                                             "\x00"              // friendlyFire
                                             "\x42\x80\x00\x00"  // tilePlacementReach 64.0
                                             "\x00"              // movableTiles
                                             "\x01"              // destructibleTiles
                                             "\x41\x20\x00\x00"  // timeBetweenRounds 10.0
                                             "\x00\x00\x00\x19"  // scoreLimitValue 25
                                             "\x44\x16\x00\x00"  // timeLimitValue 600.0
                                             "\x01"              // offline
                                             "\x00"              // scoreLimit
                                             "\x01"              // timeLimit
                                             "\x02"              // numTeams
                                             "\x01"              // teamGame
                                             "\x00\x00\x00\x02", // gameMode
                                     37) +
        std::string(50, '\0') + "revreS korabuZ";  // the 64 name bytes, last first

    const std::string actual = messageBytes(settings);
    ASSERT_EQ(101u, actual.size());
    EXPECT_EQ(hex(expected), hex(actual));
}

TEST(ServerSettings, ZeroBlockIsSentAsOneHundredZeroBytes)
{
    const ServerSettings zero = {};
    const std::string actual = messageBytes(zero);
    ASSERT_EQ(101u, actual.size());
    EXPECT_EQ(std::string("\x95") + std::string(100, '\0'), actual);
}
