#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "DrawnMap.h"
#include "Projectile.h"
#include "ProjectileTypeManager.h"
#include "TestClient.h"

namespace
{

const RakNet::RakNetGUID OWNER(0x0102030405060708ull);

class ProjectileTest : public ::testing::Test
{
protected:
    void SetUp() override { g_projectileTypeManager.init(); }

    static Projectile make(uint16_t type, float x, float y, float vx, float vy)
    {
        return Projectile(type, 1, OWNER, Vec2f(x, y), Vec2f(vx, vy));
    }
};

std::vector<uint8_t> recordBytes(const Projectile& projectile)
{
    RakNet::BitStream bs;
    projectile.saveToBitstream(bs);
    return streamBytes(bs);
}

}

TEST_F(ProjectileTest, ConstructionTakesSizeWholeWeightAndPowerFromType)
{
    const Projectile billy = make(PROJECTILE_TYPE_BILLY, 5.0f, 6.0f, 1.0f, 2.0f);
    EXPECT_EQ(billy.x, 5.0f);
    EXPECT_EQ(billy.y, 6.0f);
    EXPECT_EQ(billy.velocity, Vec2f(1.0f, 2.0f));
    EXPECT_EQ(billy.width, 16);
    EXPECT_EQ(billy.height, 6);
    EXPECT_EQ(billy.weight, 10.0f);
    EXPECT_EQ(billy.power, 3);  // damage 12 / 4
    EXPECT_EQ(billy.deflectCharge, 0);
    EXPECT_EQ(billy.age, 0.0f);
    EXPECT_EQ(billy.angle, 0.0f);
    EXPECT_EQ(billy.owner, OWNER);

    // A weight of 0.5 is cut to 0: the slug flies without gravity.
    EXPECT_EQ(make(PROJECTILE_TYPE_BESCO, 0, 0, 0, 0).weight, 0.0f);
    EXPECT_EQ(make(PROJECTILE_TYPE_MAGNUM, 0, 0, 0, 0).power, 12);  // damage 50 / 4
    EXPECT_EQ(make(PROJECTILE_TYPE_RAILGUN, 0, 0, 0, 0).power, 9999);
}

TEST_F(ProjectileTest, DamageDoublesPerDeflectionAndSaturates)
{
    Projectile railgun = make(PROJECTILE_TYPE_RAILGUN, 0, 0, 0, 0);
    EXPECT_EQ(railgun.getDamage(), 36);
    railgun.deflectCharge = 3;
    EXPECT_EQ(railgun.getDamage(), 288);
    // A script may set any charge; the damage must not wrap to a small or negative number.
    railgun.deflectCharge = 200;
    EXPECT_EQ(railgun.getDamage(), 2147483647);
}

TEST_F(ProjectileTest, RecordIsFiftyThreeBytesFieldByFieldBigEndian)
{
    Projectile projectile = make(PROJECTILE_TYPE_RAILGUN, 1.0f, 2.0f, 100.0f, -3.0f);
    projectile.id = 7;
    projectile.angle = 90.0f;
    projectile.deflectCharge = 2;
    projectile.age = 0.5f;
    const std::vector<uint8_t> expected = {
        0x40, 0x00, 0x00, 0x00, 0x3F, 0x80, 0x00, 0x00,  // position y 2.0, x 1.0
        0xC0, 0x40, 0x00, 0x00, 0x42, 0xC8, 0x00, 0x00,  // velocity y -3.0, x 100.0
        0x00, 0x00, 0x00, 0x05,                          // width 5
        0x00, 0x00, 0x00, 0x05,                          // height 5
        0x00, 0x00, 0x00, 0x00,                          // weight 0
        0x42, 0xB4, 0x00, 0x00,                          // angle 90
        0x00, 0x10,                                      // type 16
        0x00, 0x00, 0x00, 0x07,                          // id 7
        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // owner
        0x02,                                            // deflectCharge
        0x3F, 0x00, 0x00, 0x00,                          // age 0.5
        0x27, 0x0F,                                      // power 9999
    };
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(PROJECTILE_RECORD_SIZE));
    EXPECT_EQ(recordBytes(projectile), expected);
}

TEST_F(ProjectileTest, LoadReadsTheRecordBackAndRefusesAShortOne)
{
    Projectile sent = make(PROJECTILE_TYPE_MAGNUM, -12.25f, 300.5f, 7.0f, -8.0f);
    sent.id = 0xDEADBEEF;
    sent.deflectCharge = 4;
    sent.age = 1.5f;
    sent.power = -2;
    RakNet::BitStream bs;
    sent.saveToBitstream(bs);

    Projectile received = make(PROJECTILE_TYPE_BILLY, 0, 0, 0, 0);
    EXPECT_TRUE(received.loadFromBitstream(bs));
    EXPECT_EQ(recordBytes(received), recordBytes(sent));

    RakNet::BitStream cut(bs.GetData(), PROJECTILE_RECORD_SIZE - 1, false);
    EXPECT_FALSE(received.loadFromBitstream(cut));
}

TEST_F(ProjectileTest, GetAngleBetweenVectors)
{
    EXPECT_NEAR(getAngle(Vec2f(0, -5), Vec2f(1, 0)), 90.0f, 1e-4);
    EXPECT_NEAR(getAngle(Vec2f(-3, 0), Vec2f(1, 0)), 180.0f, 1e-4);
    EXPECT_NEAR(getAngle(Vec2f(2, 2), Vec2f(1, 0)), 45.0f, 1e-4);
    EXPECT_EQ(getAngle(Vec2f(0, 0), Vec2f(1, 0)), 0.0f);
}

TEST_F(ProjectileTest, MapCollisionTestsTheSideItMovesToward)
{
    // Row 1 has solid cells at columns 0 and 3; row 3 is a floor.
    const Map map = drawnMap({".....",
                              "#..#.",
                              ".....",
                              "#####"});
    struct Case
    {
        const char* what;
        bool alongX;
        float x, y, vx, vy;
        bool hit;
        int tileX, tileY;  // after the test; 42 = untouched
    };
    // The sniper bullet is a 1 x 1 box at its position; the Billy bullet a 16 x 6 box around (8, 3).
    const Case cases[] = {
        {"falling into the floor", false, 20.5f, 50.0f, 0, 10, true, 1, 3},
        {"rising past row 1, empty there", false, 20.5f, 20.0f, 0, -10, false, 42, 42},
        {"rising inside solid cell", false, 50.0f, 20.0f, 0, -10, true, 3, 1},
        {"still: tests the top row", false, 20.5f, 47.5f, 0, 0, false, 42, 42},
        {"still: the solid top row hits, not the empty one below", false, 50.5f, 31.5f, 0, 0, true, 3, 1},
        {"moving right into column 3", true, 48.5f, 20.0f, 10, 0, true, 3, 1},
        {"moving left, nothing there", true, 40.0f, 20.0f, -10, 0, false, -1, -1},
        {"still horizontally: tests the right column", true, 47.0f, 20.0f, 0, 0, false, -1, -1},
        {"still horizontally: the solid left column is not tested", true, 63.5f, 20.0f, 0, 0, false, -1, -1},
        {"below the map", false, 20.0f, 64.5f, 0, 10, false, 42, 42},
        {"right of the map", true, 80.5f, 20.0f, 10, 0, false, 42, 42},
    };
    for (const Case& c : cases)
    {
        Projectile bullet = make(PROJECTILE_TYPE_SNIPER, c.x, c.y, c.vx, c.vy);
        MapCollisionInfo info;
        info.tileX = info.tileY = 42;
        const bool hit = c.alongX ? bullet.checkMapCollisionX(map, info) : bullet.checkMapCollisionY(map, info);
        EXPECT_EQ(hit, c.hit) << c.what;
        EXPECT_EQ(info.tileX, c.tileX) << c.what;
        EXPECT_EQ(info.tileY, c.tileY) << c.what;
        EXPECT_EQ(bullet.x, c.x) << c.what << ": only the railgun moves";
    }
}

TEST_F(ProjectileTest, BoxJustLeftOfTheMapStillHitsColumnZero)
{
    const Map map = drawnMap({".....",
                              "#....",
                              "....."});
    MapCollisionInfo info;
    info.tileX = info.tileY = 42;
    // Billy box (x - 8, y - 3, 16, 6): at x = 3 it spans -5 .. 11; the division truncates to column 0.
    Projectile bullet = make(PROJECTILE_TYPE_BILLY, 3.0f, 20.0f, -100, 0);
    EXPECT_TRUE(bullet.checkMapCollisionX(map, info));
    EXPECT_EQ(info.tileX, 0);
    EXPECT_EQ(info.tileY, 1);

    // At x = -10 the box (-18 .. -2) is still inside the test range but touches nothing.
    bullet.x = -10.0f;
    EXPECT_FALSE(bullet.checkMapCollisionX(map, info));
    EXPECT_EQ(info.tileX, -1);

    // Entirely left of the map (x < -width): no test at all, the output untouched.
    info.tileX = info.tileY = 42;
    bullet.x = -16.5f;
    EXPECT_FALSE(bullet.checkMapCollisionX(map, info));
    EXPECT_EQ(info.tileX, 42);
}

TEST_F(ProjectileTest, AboveTheMapNeverCollidesEvenUnderASolidTopRow)
{
    const Map map = drawnMap({"#####", "....."});
    MapCollisionInfo info;
    info.tileX = info.tileY = 42;
    // A Billy bullet (16 x 6) turned upright reaches 8 pixels below its position: at y = -6.5
    // its box overlaps row 0, but the bullet counts as above the map.
    Projectile bullet = make(PROJECTILE_TYPE_BILLY, 30.0f, -6.5f, 0, -10);
    bullet.angle = 90.0f;
    ASSERT_GT(bullet.getBox().y + bullet.getBox().h, 0);
    EXPECT_FALSE(bullet.checkMapCollisionY(map, info));
    EXPECT_EQ(info.tileX, 42);
    bullet.y = -5.5f;
    EXPECT_TRUE(bullet.checkMapCollisionY(map, info));
    EXPECT_EQ(info.tileY, 0);
}

TEST_F(ProjectileTest, NoMapNoCollision)
{
    const Map map = drawnMap({});
    MapCollisionInfo info;
    Projectile bullet = make(PROJECTILE_TYPE_SNIPER, 0, 0, 1, 1);
    EXPECT_FALSE(bullet.checkMapCollisionX(map, info));
    EXPECT_FALSE(bullet.checkMapCollisionY(map, info));
}

TEST_F(ProjectileTest, RailgunReflectsOffAWallAndLandsOnePixelClear)
{
    // A wall at column 3 (pixels 48 .. 63).
    const Map map = drawnMap({"...#.",
                              "...#.",
                              "...#."});
    Projectile beam = make(PROJECTILE_TYPE_RAILGUN, 48.0f, 24.0f, 500.0f, 0.0f);
    MapCollisionInfo info;
    ASSERT_TRUE(beam.checkMapCollisionX(map, info));
    EXPECT_EQ(info.tileX, 3);
    EXPECT_EQ(info.tileY, 1);
    EXPECT_EQ(beam.velocity, Vec2f(-500.0f, 0.0f));
    EXPECT_NEAR(beam.angle, 180.0f, 1e-3);
    const IntRect box = beam.getBox();
    EXPECT_EQ(box.x + box.w, 48 - 1);
    EXPECT_FALSE(beam.checkMapCollisionX(map, info));
}

TEST_F(ProjectileTest, RailgunReflectsOffACeilingAndLandsOnePixelBelow)
{
    const Map map = drawnMap({"#####",
                              ".....",
                              "....."});
    Projectile beam = make(PROJECTILE_TYPE_RAILGUN, 24.0f, 17.0f, 0.0f, -500.0f);
    MapCollisionInfo info;
    ASSERT_TRUE(beam.checkMapCollisionY(map, info));
    EXPECT_EQ(info.tileX, 1);
    EXPECT_EQ(info.tileY, 0);
    EXPECT_EQ(beam.velocity, Vec2f(0.0f, 500.0f));
    EXPECT_NEAR(beam.angle, 90.0f, 1e-3);
    EXPECT_EQ(beam.getBox().y, 16 + 1);

    // Moving up-left: the reflected beam points down-left, angle below 180 on the y-down screen.
    Projectile slanted = make(PROJECTILE_TYPE_RAILGUN, 24.0f, 17.0f, -500.0f, -500.0f);
    ASSERT_TRUE(slanted.checkMapCollisionY(map, info));
    EXPECT_NEAR(slanted.angle, 135.0f, 1e-3);
    // Moving down-right into a floor: reflected up-right, angle 360 - 45.
    const Map floor = drawnMap({".....", ".....", "#####"});
    Projectile rising = make(PROJECTILE_TYPE_RAILGUN, 24.0f, 32.0f, 500.0f, 500.0f);
    ASSERT_TRUE(rising.checkMapCollisionY(floor, info));
    EXPECT_NEAR(rising.angle, 315.0f, 1e-3);
    EXPECT_EQ(rising.getBox().y + rising.getBox().h, 32 - 1);
}

TEST_F(ProjectileTest, RailgunReflectsOnlyWhilePowerIsAboveThreeThousand)
{
    const Map map = drawnMap({"...#.", "...#.", "...#."});
    struct Case
    {
        int16_t power;
        bool reflects;
    };
    const Case cases[] = {{9999, true}, {6999, true}, {3999, true}, {3001, true}, {3000, false}, {999, false}};
    for (const Case& c : cases)
    {
        Projectile beam = make(PROJECTILE_TYPE_RAILGUN, 48.0f, 24.0f, 500.0f, 0.0f);
        beam.power = c.power;
        MapCollisionInfo info;
        EXPECT_TRUE(beam.checkMapCollisionX(map, info)) << c.power;
        EXPECT_EQ(beam.velocity.x < 0.0f, c.reflects) << c.power;
        EXPECT_EQ(beam.x != 48.0f, c.reflects) << c.power;
        EXPECT_EQ(info.tileX, 3) << c.power;
    }
}
