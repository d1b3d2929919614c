#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WeaponManager.h"

namespace
{
struct WeaponRow
{
    uint16_t id;
    const char* name;
    const char* image;
    uint16_t ammo;
    uint32_t fireInterval;
    float recoil;
    float hotspotX;
    float hotspotY;
    bool rotateHotspot;
    uint16_t projectileTypeId;
    uint8_t clientFlag1;
    uint32_t clientInt1;
    float clientFloat;
    uint32_t clientInt2;
    bool clientFlag2;
};

const WeaponRow WEAPON_TABLE[] = {
    {1, "Billy", "billy.png", 12, 1650, 300, 0, -12, false, 1, 0, 16, 10, 1, true},
    {2, "Besco", "besco.png", 18, 360, 0, 15, 0, true, 2, 1, 5, 20, 0, true},
    {3, "Lightning Gun", "lightninggun.png", 12, 1100, 50, 25, 0, true, 3, 1, 0, 15, 3, true},
    {4, "Brasko", "brasko.png", 12, 1100, 50, 2, 1, true, 7, 1, 3, 8, 0, true},
    {5, "Magnum", "magnum.png", 6, 1500, 280, 24, 0, true, 12, 1, 15, 15, 5, true},
    {6, "Musklo", "musklo.png", 40, 150, 0, 0, 0, true, 13, 0, 9, 24, 0, false},
    {7, "Camper Model 101", "sniper.png", 8, 2200, 200, 31, 0, true, 14, 1, 0, 20, 8, true},
    {8, "Infernus", "infernus.png", 200, 20, 0, 16, 0, true, 15, 1, 0, 20, 0, false},
    {9, "Der Russel", "railgun.png", 14, 1400, 80, 17, 0, true, 16, 1, 0, 15, 0, true},
    {10, "Improved Fly Zapper", "zapper.png", 6, 3000, 0, 23, 0, true, 18, 1, 0, 15, 0, true},
};

class WeaponManagerTest : public testing::Test
{
protected:
    void SetUp() override { manager.init(); }

    WeaponManager manager;
};
}

TEST_F(WeaponManagerTest, EveryWeaponMatchesTheCatalogue)
{
    for (const WeaponRow& row : WEAPON_TABLE)
    {
        SCOPED_TRACE(row.name);
        const Weapon* weapon = manager.getWeapon(row.id);
        ASSERT_NE(weapon, nullptr);
        EXPECT_EQ(weapon->name, row.name);
        EXPECT_EQ(weapon->imageFile, std::string("AppData/Images/Weapons/") + row.image);
        EXPECT_EQ(weapon->ammo, row.ammo);
        EXPECT_EQ(weapon->fireInterval, row.fireInterval);
        EXPECT_FLOAT_EQ(weapon->recoil, row.recoil);
        EXPECT_FLOAT_EQ(weapon->hotspot.x, row.hotspotX);
        EXPECT_FLOAT_EQ(weapon->hotspot.y, row.hotspotY);
        EXPECT_EQ(weapon->rotateHotspot, row.rotateHotspot);
        EXPECT_EQ(weapon->projectileTypeId, row.projectileTypeId);
        EXPECT_EQ(weapon->clientFlag1, row.clientFlag1);
        EXPECT_EQ(weapon->clientInt1, row.clientInt1);
        EXPECT_FLOAT_EQ(weapon->clientFloat, row.clientFloat);
        EXPECT_EQ(weapon->clientInt2, row.clientInt2);
        EXPECT_EQ(weapon->clientFlag2, row.clientFlag2);
    }
}

TEST_F(WeaponManagerTest, IdsAreOneToTenInOrder)
{
    const std::vector<uint16_t> expected = {WEAPON_BILLY, WEAPON_BESCO, WEAPON_LIGHTNING, WEAPON_BRASKO,
                                            WEAPON_MAGNUM, WEAPON_MUSKLO, WEAPON_SNIPER, WEAPON_INFERNUS,
                                            WEAPON_RAILGUN, WEAPON_ZAPPER};
    EXPECT_EQ(manager.getIds(), expected);
    EXPECT_EQ(expected.front(), 1);
    EXPECT_EQ(expected.back(), 10);
    EXPECT_EQ(manager.getCount(), 10u);
}

TEST_F(WeaponManagerTest, UnknownIdsGiveNullWithoutMessage)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getWeapon(WEAPON_NONE), nullptr);
    EXPECT_EQ(manager.getWeapon(11), nullptr);
    EXPECT_EQ(manager.getWeapon(65535), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(manager.getWeapon(10), nullptr);
    EXPECT_EQ(manager.getWeapon(10)->name, "Improved Fly Zapper");
}

TEST(WeaponManagerEmptyTest, KnowsNothingBeforeInit)
{
    WeaponManager manager;
    EXPECT_EQ(manager.getWeapon(WEAPON_BILLY), nullptr);
    EXPECT_TRUE(manager.getIds().empty());
}

TEST_F(WeaponManagerTest, DuplicateIdKeepsFirstWeaponAndListsTheIdOnce)
{
    const Weapon* billy = manager.getWeapon(WEAPON_BILLY);
    EXPECT_FALSE(manager.add(WEAPON_BILLY, std::make_unique<WeaponZapper>()));
    EXPECT_FALSE(manager.add(42, nullptr));
    EXPECT_EQ(manager.getWeapon(WEAPON_BILLY), billy);
    EXPECT_EQ(manager.getWeapon(42), nullptr);
    EXPECT_EQ(manager.getIds().size(), 10u);

    manager.init();
    EXPECT_EQ(manager.getIds().size(), 10u);
    EXPECT_EQ(manager.getWeapon(WEAPON_BILLY), billy);
}

TEST_F(WeaponManagerTest, AddAppendsNewIdsInOrder)
{
    EXPECT_TRUE(manager.add(300, std::make_unique<WeaponBesco>()));
    EXPECT_EQ(manager.getIds().back(), 300);
    ASSERT_NE(manager.getWeapon(300), nullptr);
    EXPECT_EQ(manager.getWeapon(300)->name, "Besco");
}

TEST_F(WeaponManagerTest, CarryLimitIsThreeTimesAmmo)
{
    EXPECT_EQ(3 * manager.getWeapon(WEAPON_INFERNUS)->ammo, 600);
    EXPECT_EQ(3 * manager.getWeapon(WEAPON_MAGNUM)->ammo, 18);
}
