#include "SharedVariables.h"

#include <gtest/gtest.h>

#include <string>

TEST(GameModeString, NamesAndUnknown)
{
    struct Case { int mode; const char* name; };
    const Case cases[] = {
        {GAME_MODE_DEATHMATCH, "Deathmatch"},
        {GAME_MODE_TEAM_DEATHMATCH, "Team Deathmatch"},
        {GAME_MODE_CAPTURE_THE_F, "Capture the F"},
        {0, "Unknown"}, {4, "Unknown"}, {-1, "Unknown"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getGameModeString(static_cast<GameMode>(c.mode)), c.name) << c.mode;
}

class FTypeListsTest : public testing::Test
{
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        g_fTypeNames.clear();
        g_fTypeImageFileNames.clear();
        g_fTypeSplashImageFileNames.clear();
    }
};

TEST_F(FTypeListsTest, TwelveEntriesInIndexOrder)
{
    initFTypeNames();
    initFTypeImageFileNames();
    initFTypeSplashImageFileNames();
    ASSERT_EQ(g_fTypeNames.size(), 12u);
    ASSERT_EQ(g_fTypeImageFileNames.size(), 12u);
    ASSERT_EQ(g_fTypeSplashImageFileNames.size(), 12u);
    EXPECT_EQ(g_fTypeNames[0], "Family");
    EXPECT_EQ(g_fTypeNames[5], "Fishbowl");
    EXPECT_EQ(g_fTypeNames[11], "Furnace");
    EXPECT_EQ(g_fTypeImageFileNames[0], "AppData/Images/ClientMisc/f/family.png");
    EXPECT_EQ(g_fTypeImageFileNames[11], "AppData/Images/ClientMisc/f/furnace.png");
    EXPECT_EQ(g_fTypeSplashImageFileNames[2], "AppData/Images/ClientMisc/f/fsplash_fang_SMOOTH.png");
    EXPECT_EQ(g_fTypeSplashImageFileNames[11], "AppData/Images/ClientMisc/f/fsplash_furnace_SMOOTH.png");
}

TEST_F(FTypeListsTest, SecondFillAppendsACopy)
{
    initFTypeNames();
    initFTypeNames();
    ASSERT_EQ(g_fTypeNames.size(), 24u);
    EXPECT_EQ(g_fTypeNames[12], "Family");
}

TEST(SharedConstants, VersionComparedAsWholeText)
{
    const std::string version = CLIENT_VERSION;
    EXPECT_EQ(version, "1.06");
    for (const char* other : {"1.0", "1.060", "1.07", "", "1.06 "})
        EXPECT_NE(version, other) << other;
    EXPECT_EQ(std::string(SERVER_VERSION), "1.06");
}

TEST(SharedConstants, PowerUpIdsRunFromOneToCount)
{
    EXPECT_EQ(PLPU_DEFLECT, 1);
    EXPECT_EQ(PLPU_HICCUP, NUMBER_OF_PLPU_TYPES);
}
