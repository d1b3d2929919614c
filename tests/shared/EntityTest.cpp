#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Entity.h"

TEST(EntityTest, NewEntityIsUnplacedAndAtRest)
{
    Position position;
    PhysicalProperties physics;
    EXPECT_EQ(position.x, -9001.0f);
    EXPECT_EQ(position.y, -9001.0f);
    EXPECT_EQ(physics.velocity, Vec2f(0.0f, 0.0f));
    EXPECT_EQ(physics.weight, 1.0f);
    EXPECT_EQ(physics.angle, 0.0f);
}

TEST(EntityTest, ToStringUsesDefaultFloatFormatting)
{
    Position position;
    PhysicalProperties physics;
    EXPECT_EQ(position.toString(), "Pos: -9001:-9001");
    position.x = 12.5f;
    position.y = 1.0f / 3.0f;
    EXPECT_EQ(position.toString(), "Pos: 12.5:0.333333");

    physics.velocity = Vec2f(-40.0f, 1234567.0f);
    physics.weight = 0.5f;
    EXPECT_EQ(physics.toString(), " | Velocity: -40:1.23457e+06 | Weight: 0.5");
}

TEST(EntityTest, DeflectedDamageDoublesPerChargeAndSaturates)
{
    const int32_t max = std::numeric_limits<int32_t>::max();
    const int32_t min = std::numeric_limits<int32_t>::min();
    struct Case
    {
        int32_t damage;
        uint8_t charge;
        int32_t expected;
    };
    const Case cases[] = {
        {36, 0, 36},
        {36, 3, 288},
        {70, 4, 1120},
        {0, 255, 0},
        {1, 30, 1 << 30},
        {1, 31, max},
        {100, 255, max},
        {-5, 40, min},
        {max, 1, max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deflectedDamage(c.damage, c.charge), c.expected) << c.damage << " x2^" << int(c.charge);
}
