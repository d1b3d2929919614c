#include <gtest/gtest.h>

#include <string>

#include "Hats.h"

namespace
{
struct HatRow
{
    const char* name;
    const char* image;
    int32_t offsetX;
    int32_t offsetY;
};

// Row index is the hat id.
const HatRow HAT_TABLE[] = {
    {"No Hat Selected", "u.png", 0, 0},
    {"Golden Top Hat", "goldentop.png", 0, -6},
    {"Leader Tricorne Bronze", "leaderbronze.png", 0, 2},
    {"Leader Tricorne Silver", "leadersilver.png", 0, 2},
    {"Leader Tricorne Gold", "leadergold.png", 0, 2},
    {"Dunce Cap Bronze", "worstbronze.png", 0, -6},
    {"Dunce Cap Silver", "worstsilver.png", 0, -6},
    {"Dunce Cap Gold", "worstgold.png", 0, -6},
    {"Mining Helmet Bronze", "minerbronze.png", 0, 3},
    {"Mining Helmet Silver", "minersilver.png", 0, 3},
    {"Mining Helmet Gold", "minergold.png", 0, 3},
    {"Murderer Ushanka Bronze", "murdererbronze.png", 0, 2},
    {"Murderer Ushanka Silver", "murderersilver.png", 0, 2},
    {"Murderer Ushanka Gold", "murderergold.png", 0, 2},
    {"Capturer Cap Bronze", "capturerbronze.png", 0, 2},
    {"Capturer Cap Silver", "capturersilver.png", 0, 2},
    {"Capturer Cap Gold", "capturergold.png", 0, 2},
    {"Emo Haircut Bronze", "emobronze.png", 0, 0},
    {"Emo Haircut Silver", "emosilver.png", 0, 0},
    {"Emo Haircut Gold", "emogold.png", 0, 0},
    {"Fyra Hat", "multifyra.png", 1, -3},
    {"Fiva Hat", "multifiva.png", 1, -4},
    {"Sixth Hat", "multisixth.png", 1, -7},
    {"Rainbow Hat", "multirainbow.png", 0, -8},
    {"Halo of Ten", "streakadorable.png", 1, -8},
    {"Banner of Evil", "streaktwenty.png", -4, -4},
    {"Knight Helmet", "weaponbilly.png", 1, -3},
    {"SWAT Attire", "weaponbesco.png", 1, 3},
    {"Light Top Hat", "weaponlightning.png", 0, -6},
    {"Jazz Hat", "weaponsax.png", 0, 2},
    {"Cowboy Hat", "weaponmagnum.png", 0, -1},
    {"Motherfly", "weaponmusklo.png", 0, -2},
    {"Camper Helmet", "weaponcamper.png", 2, 1},
    {"Guise of the Rocket Surgeon", "weaponinfernus.png", 2, 0},
    {"Welding Helmet", "weaponrussel.png", 1, 4},
    {"Mad-Goggles", "weaponzapper.png", 0, -4},
    {"Shrapnel Helmet", "grenadeexplonade.png", 0, 1},
    {"Hair of Olk", "grenadesplitter.png", 0, 0},
    {"Valkonhead", "grenadevalkondis.png", 1, 0},
    {"Bombus-On-Head", "grenadebombus.png", 1, -7},
    {"Tarharr", "grenadeblobus.png", 1, -1},
    {"Hot-Hat", "grenadeinfroom.png", 1, -4},
    {"Electroom Hat", "grenadeelectroom.png", 1, -5},
    {"Pumpkin Hat", "holidaypumpkin.png", 0, 0},
    {"Tomteluva", "holidayjul.png", 0, -5},
    {"Wexlor Hat", "personalgravelpip.png", 0, -7},
    {"Torvin Hat", "personaltorvin.png", 1, -6},
    {"Mopsel Cat", "personalmopsel.png", 1, -4},
    {"BeRRo Hat", "personalberro.png", 0, -6},
    {"Duck Face", "quack.png", 1, 2},
    {"Broken Top Hat", "devkiller.png", 0, -6},
    {"Golden Boot", "stomp.png", 3, -7},
    {"Bratwurst", "kills100.png", 8, -3},
    {"Pointy Helmet", "kills500.png", 1, -5},
    {"Skull Pole", "kills1000.png", 1, -10},
    {"Skeleton Pole", "kills5000.png", 1, -13},
    {"Crown of Murderous Deeds", "kills10000.png", 0, -6},
    {"Dino Head", "kills50000.png", -1, 4},
    {"King of the Forest", "kills100000.png", 0, -8},
    {"Alpha Hat", "alpha.png", 0, -10},
    {"Polar Bear Cub", "polar.png", 0, 1},
    {"Keyboard", "typekiller.png", 0, -6},
    {"Beta Hat", "beta.png", 1, -10},
};

class HatsTest : public testing::Test
{
protected:
    void SetUp() override { manager.init(); }

    HatManager manager;
};
}

TEST_F(HatsTest, EveryHatMatchesTheCatalogue)
{
    ASSERT_EQ(manager.getCount(), std::size(HAT_TABLE));
    ASSERT_EQ(manager.getCount(), 63u);
    for (int id = 0; id < 63; ++id)
    {
        SCOPED_TRACE(id);
        const Hat* hat = manager.getHat(id);
        ASSERT_NE(hat, nullptr);
        EXPECT_EQ(hat->id, id);
        EXPECT_EQ(hat->name, HAT_TABLE[id].name);
        EXPECT_EQ(hat->imageFile, HAT_TABLE[id].image);
        EXPECT_EQ(hat->offsetX, HAT_TABLE[id].offsetX);
        EXPECT_EQ(hat->offsetY, HAT_TABLE[id].offsetY);
        const bool flagClear = (id >= 20 && id <= 24) || id == 62;
        EXPECT_EQ(hat->clientFlag, !flagClear);
    }
}

TEST_F(HatsTest, DescriptionsOfEachFamily)
{
    const struct
    {
        int id;
        const char* description;
    } cases[] = {
        {0, ""},
        {1, "Only available to ZUB developers."},
        {4, "Awarded to the top player of all time."},
        {9, "Awarded to the player who destroyed the most blocks during the previous week."},
        {10, "Awarded to the player who has destroyed the most blocks of all time."},
        {11, "Awarded to the player who accumulated the greatest number of kills during the previous day."},
        {23, "Awarded to players who get a multikill of 7."},
        {25, "Awarded to players who have a kill streak of 20."},
        {34, "Awarded randomly when getting a kill with the Railgun weapon."},
        {35, "Awarded randomly when getting a kill with the Improved Fly Zapper weapon."},
        {36, "Awarded randomly when getting a kill with an Explonade."},
        {37, "Awarded randomly when getting a kill with a Splitter."},
        {44, "Awarded to players who log in on Jul (Christmas). (Dec 24-26)"},
        {48, "Awarded to BeRRo as thanks for his extensive support for ZUB."},
        {58, "Awarded for reaching a total kill count of 100000."},
        {62, "Awarded to those who purchased the game during the Beta phase."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const Hat* hat = manager.getHat(c.id);
        ASSERT_NE(hat, nullptr);
        EXPECT_EQ(hat->description, c.description);
    }
}

TEST_F(HatsTest, IdsOutsideZeroToSixtyTwoFindNothing)
{
    ASSERT_NE(manager.getHat(62), nullptr);
    EXPECT_EQ(manager.getHat(62)->name, "Beta Hat");
    EXPECT_EQ(manager.getHat(0)->name, "No Hat Selected");
    for (int id : {63, 64, 255, 256, -1, -2147483647 - 1})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(manager.getHat(id), nullptr);
    }
}

TEST_F(HatsTest, AwardHatIdsNameTheirHats)
{
    EXPECT_EQ(manager.getHat(HAT_STREAK_ADORABLE)->name, "Halo of Ten");
    EXPECT_EQ(manager.getHat(HAT_STREAK_TWENTY)->name, "Banner of Evil");
    EXPECT_EQ(manager.getHat(HAT_QUACK)->name, "Duck Face");
    EXPECT_EQ(manager.getHat(HAT_DEV_KILLER)->name, "Broken Top Hat");
    EXPECT_EQ(manager.getHat(HAT_STOMP)->name, "Golden Boot");
    EXPECT_EQ(manager.getHat(HAT_TYPE_KILLER)->name, "Keyboard");
    EXPECT_EQ(HAT_STREAK_ADORABLE, 24);
    EXPECT_EQ(HAT_STREAK_TWENTY, 25);
    EXPECT_EQ(HAT_QUACK, 49);
    EXPECT_EQ(HAT_DEV_KILLER, 50);
    EXPECT_EQ(HAT_STOMP, 51);
    EXPECT_EQ(HAT_TYPE_KILLER, 61);
}

TEST(HatManagerEmptyTest, FindsNothingBeforeInit)
{
    HatManager manager;
    EXPECT_EQ(manager.getHat(0), nullptr);
    EXPECT_EQ(manager.getHat(62), nullptr);
}

TEST_F(HatsTest, InitTwiceKeepsSixtyThreeHats)
{
    manager.init();
    EXPECT_EQ(manager.getCount(), 63u);
    EXPECT_EQ(manager.getHat(62)->id, 62);
    EXPECT_EQ(manager.getHat(63), nullptr);
}
