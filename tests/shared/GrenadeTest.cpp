#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "DrawnMap.h"
#include "Grenade.h"
#include "GrenadeTypeManager.h"
#include "TestClient.h"

namespace
{

class GrenadeTest : public ::testing::Test
{
protected:
    void SetUp() override { g_grenadeTypeManager.init(); }

    static Grenade make(uint16_t type, float x, float y, float vx, float vy)
    {
        return Grenade(type, 1, RakNet::RakNetGUID(5), Vec2f(x, y), Vec2f(vx, vy));
    }
};

std::vector<uint8_t> recordBytes(const Grenade& grenade)
{
    RakNet::BitStream bs;
    grenade.saveToBitstream(bs);
    return streamBytes(bs);
}

std::vector<std::string> rowsWithSolidRow(int width, int height, int solidRow)
{
    std::vector<std::string> rows = emptyRows(width, height);
    rows[solidRow] = std::string(width, '#');
    return rows;
}

std::vector<std::string> rowsWithSolidColumn(int width, int height, int solidColumn)
{
    std::vector<std::string> rows = emptyRows(width, height);
    for (std::string& row : rows)
        row[solidColumn] = '#';
    return rows;
}

}

TEST_F(GrenadeTest, ConstructionCopiesTypeAndStartsClear)
{
    const Grenade grenade = make(GRENADE_TYPE_EXPLONADE, 3.0f, 4.0f, 5.0f, 6.0f);
    EXPECT_EQ(grenade.x, 3.0f);
    EXPECT_EQ(grenade.y, 4.0f);
    EXPECT_EQ(grenade.velocity, Vec2f(5.0f, 6.0f));
    EXPECT_EQ(grenade.width, 8);
    EXPECT_EQ(grenade.height, 10);
    EXPECT_EQ(grenade.weight, 12.0f);
    EXPECT_EQ(grenade.angle, 0.0f);
    EXPECT_EQ(grenade.deflectCharge, 0);
    EXPECT_EQ(grenade.flags, 0u);
    EXPECT_EQ(grenade.stuckOffsetX, 0);
    EXPECT_EQ(grenade.stuckOffsetY, 0);
    // Sent to clients: never left unset.
    EXPECT_EQ(grenade.fuseStart, 0u);
    EXPECT_EQ(grenade.stuckTo, RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(make(GRENADE_TYPE_TELEPORB, 0, 0, 0, 0).weight, 0.0f);
}

TEST_F(GrenadeTest, DamageDoublesPerDeflectionAndSaturates)
{
    Grenade grenade = make(GRENADE_TYPE_EXPLONADE, 0, 0, 0, 0);
    EXPECT_EQ(grenade.getDamage(), 70);
    grenade.deflectCharge = 3;
    EXPECT_EQ(grenade.getDamage(), 560);
    grenade.deflectCharge = 255;
    EXPECT_EQ(grenade.getDamage(), 2147483647);
}

TEST_F(GrenadeTest, RecordIsSeventyOneBytesFieldByFieldBigEndian)
{
    Grenade grenade(GRENADE_TYPE_EXPLONADE, 0x0A0B0C0D, RakNet::RakNetGUID(0x1122334455667788ull),
        Vec2f(16.0f, 32.0f), Vec2f(0.5f, -1.0f));
    grenade.fuseStart = 0x123456789Aull;
    grenade.deflectCharge = 3;
    grenade.flags = GRENADE_FLAG_STUCK | GRENADE_FLAG_STUCK_HIGH | GRENADE_FLAG_WARNED;
    grenade.stuckTo = RakNet::RakNetGUID(0xA1A2A3A4A5A6A7A8ull);
    grenade.stuckOffsetX = -2;
    grenade.stuckOffsetY = 300;
    const std::vector<uint8_t> expected = {
        0x42, 0x00, 0x00, 0x00, 0x41, 0x80, 0x00, 0x00,  // position y 32, x 16
        0xBF, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00,  // velocity y -1, x 0.5
        0x00, 0x00, 0x00, 0x08,                          // width 8
        0x00, 0x00, 0x00, 0x0A,                          // height 10
        0x41, 0x40, 0x00, 0x00,                          // weight 12
        0x00, 0x00, 0x00, 0x00,                          // angle 0
        0x00, 0x01,                                      // type 1
        0x0A, 0x0B, 0x0C, 0x0D,                          // id
        0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,  // owner
        0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A,  // fuseStart
        0x03,                                            // deflectCharge
        0x00, 0x00, 0x00, 0x0E,                          // flags, bytes 55 .. 58
        0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,  // stuckTo
        0xFF, 0xFE,                                      // stuckOffsetX -2
        0x01, 0x2C,                                      // stuckOffsetY 300
    };
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(GRENADE_RECORD_SIZE));
    EXPECT_EQ(recordBytes(grenade), expected);
}

TEST_F(GrenadeTest, LoadReadsTheRecordBackAndRefusesAShortOne)
{
    Grenade sent = make(GRENADE_TYPE_BLOBUS, 100.25f, -7.0f, 3.0f, 4.0f);
    sent.fuseStart = 123456;
    sent.flags = GRENADE_FLAG_STUCK;
    sent.stuckTo = RakNet::RakNetGUID(99);
    sent.stuckOffsetX = 4;
    sent.stuckOffsetY = -9;
    RakNet::BitStream bs;
    sent.saveToBitstream(bs);

    Grenade received = make(GRENADE_TYPE_EXPLONADE, 0, 0, 0, 0);
    EXPECT_TRUE(received.loadFromBitstream(bs));
    EXPECT_EQ(recordBytes(received), recordBytes(sent));

    RakNet::BitStream cut(bs.GetData(), GRENADE_RECORD_SIZE - 1, false);
    EXPECT_FALSE(received.loadFromBitstream(cut));
}

TEST_F(GrenadeTest, MapBoxIsCentredSquareOrCustomBox)
{
    // Explonade 8 x 10: the 8 x 8 square around the centre.
    EXPECT_EQ(make(GRENADE_TYPE_EXPLONADE, 40.7f, 20.2f, 0, 0).getMapBox(), IntRect(36, 16, 8, 8));
    // Valkondis 20 x 9 with box (4, 0, 12, 5): from (int(x - 10), int(y - 4)).
    EXPECT_EQ(make(GRENADE_TYPE_VALKONDIS, 40.5f, 20.5f, 0, 0).getMapBox(), IntRect(34, 16, 12, 5));
}

TEST_F(GrenadeTest, ExplonadeComesToRestOnAFloor)
{
    const Map map = drawnMap(rowsWithSolidRow(6, 12, 10));  // floor top at y = 160
    Grenade grenade = make(GRENADE_TYPE_EXPLONADE, 40.0f, 157.0f, 0.0f, 50.0f);
    EXPECT_TRUE(grenade.checkMapCollisionY(map));
    EXPECT_EQ(grenade.y, 156.0f);
    // Resting with its box edge on the tile edge: no further hit.
    EXPECT_FALSE(grenade.checkMapCollisionY(map));
    EXPECT_EQ(grenade.y, 156.0f);
}

TEST_F(GrenadeTest, WallsStopHorizontalMovement)
{
    const Map map = drawnMap(rowsWithSolidColumn(10, 4, 5));  // pixels 80 .. 95
    const int half = 8 / 2;

    Grenade left = make(GRENADE_TYPE_EXPLONADE, 99.0f, 30.0f, -50.0f, 0.0f);
    EXPECT_TRUE(left.checkMapCollisionX(map));
    EXPECT_EQ(left.x, static_cast<float>(97 + half));

    Grenade right = make(GRENADE_TYPE_EXPLONADE, 77.0f, 30.0f, 50.0f, 0.0f);
    EXPECT_TRUE(right.checkMapCollisionX(map));
    EXPECT_EQ(right.x, static_cast<float>(80 - half));
    EXPECT_FALSE(right.checkMapCollisionX(map));

    // Moving left but the wall is on its right: column c0 is tested, nothing there.
    Grenade away = make(GRENADE_TYPE_EXPLONADE, 77.0f, 30.0f, -50.0f, 0.0f);
    EXPECT_FALSE(away.checkMapCollisionX(map));
    EXPECT_EQ(away.x, 77.0f);
}

TEST_F(GrenadeTest, StillOnAnAxisItTestsItsRightColumnOrItsTopRow)
{
    // A closed room: columns 0 and 5 and rows 0 and 3 are solid.
    const Map map = drawnMap({"######", "#....#", "#....#", "######"});
    struct Case
    {
        const char* what;
        bool alongX;
        float x, y;
        bool hit;
        float after;  // on the tested axis
    };
    // The Explonade's 8 x 8 box reaches into one wall, floor or ceiling at a time.
    const Case cases[] = {
        {"into the right wall: stopped at its edge", true, 78.0f, 30.0f, true, 80.0f - 4.0f},
        {"into the left wall: left alone", true, 18.0f, 30.0f, false, 18.0f},
        {"into the ceiling: pushed below it", false, 40.0f, 19.0f, true, 16.0f + 4.0f},
        {"into the floor: left alone", false, 40.0f, 45.0f, false, 45.0f},
    };
    for (const Case& c : cases)
    {
        Grenade still = make(GRENADE_TYPE_EXPLONADE, c.x, c.y, 0.0f, 0.0f);
        EXPECT_EQ(c.alongX ? still.checkMapCollisionX(map) : still.checkMapCollisionY(map), c.hit) << c.what;
        EXPECT_EQ(c.alongX ? still.x : still.y, c.after) << c.what;
    }
}

TEST_F(GrenadeTest, CustomBoxLandsAndHitsCeilingsWithItsBoxEdge)
{
    const Map map = drawnMap({"#####", ".....", "#####"});
    Grenade falling = make(GRENADE_TYPE_VALKONDIS, 40.0f, 32.5f, 0.0f, 50.0f);
    EXPECT_TRUE(falling.checkMapCollisionY(map));
    EXPECT_EQ(falling.getMapBox().y + falling.getMapBox().h, 32);

    Grenade rising = make(GRENADE_TYPE_VALKONDIS, 40.0f, 19.5f, 0.0f, -50.0f);
    EXPECT_TRUE(rising.checkMapCollisionY(map));
    EXPECT_EQ(rising.getMapBox().y, 16);
}

TEST_F(GrenadeTest, StuckGrenadePassesThroughTiles)
{
    const Map map = drawnMap({"#####", "#####", "#####"});
    Grenade blobus = make(GRENADE_TYPE_BLOBUS, 40.0f, 24.0f, 10.0f, 10.0f);
    blobus.flags = GRENADE_FLAG_STUCK;
    EXPECT_FALSE(blobus.checkMapCollisionX(map));
    EXPECT_FALSE(blobus.checkMapCollisionY(map));
    EXPECT_EQ(blobus.x, 40.0f);
    EXPECT_EQ(blobus.y, 24.0f);
    blobus.flags = 0;
    EXPECT_TRUE(blobus.checkMapCollisionY(map));
}

TEST_F(GrenadeTest, OutsideTheMapNeverCollides)
{
    const Map map = drawnMap({"#####", "#####"});
    Grenade above = make(GRENADE_TYPE_EXPLONADE, 40.0f, -10.5f, 0.0f, 50.0f);
    EXPECT_FALSE(above.checkMapCollisionY(map));
    Grenade right = make(GRENADE_TYPE_EXPLONADE, 80.5f, 8.0f, -50.0f, 0.0f);
    EXPECT_FALSE(right.checkMapCollisionX(map));
}
