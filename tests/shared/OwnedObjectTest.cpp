// What projectiles and grenades do alike through their base: the step of one axis.
#include <gtest/gtest.h>

#include "Grenade.h"
#include "GrenadeTypeManager.h"
#include "OwnedObject.h"
#include "Projectile.h"
#include "ProjectileTypeManager.h"

namespace
{

class OwnedObjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_projectileTypeManager.init();
        g_grenadeTypeManager.init();
    }
};

}

TEST_F(OwnedObjectTest, AStepMovesBySpeedTimesTimeAtMostFourteenPixelsAndSaysWhetherItMoved)
{
    struct Case
    {
        const char* what;
        float from;
        float speed;
        float dt;
        float to;
        bool moved;
    };
    const Case cases[] = {
        {"slow", 100.0f, 200.0f, 0.015f, 103.0f, true},
        {"backward", 100.0f, -200.0f, 0.015f, 97.0f, true},
        {"fast: held to 14", 100.0f, 3000.0f, 0.015f, 114.0f, true},
        {"fast backward: held to 14", 100.0f, -3000.0f, 0.015f, 86.0f, true},
        {"at rest", 100.0f, 0.0f, 0.015f, 100.0f, false},
        {"no time", 100.0f, 200.0f, 0.0f, 100.0f, false},
        // Too little to change a coordinate this large: it has not moved.
        {"lost in rounding", 1.0e8f, 10.0f, 0.015f, 1.0e8f, false},
    };
    for (const Case& c : cases)
    {
        Projectile projectile(PROJECTILE_TYPE_BESCO, 1, RakNet::UNASSIGNED_RAKNET_GUID, Vec2f(c.from, -c.from),
            Vec2f(c.speed, -c.speed));
        Grenade grenade(GRENADE_TYPE_EXPLONADE, 1, RakNet::UNASSIGNED_RAKNET_GUID, Vec2f(-c.from, c.from),
            Vec2f(-c.speed, c.speed));
        EXPECT_EQ(projectile.stepX(c.dt), c.moved) << c.what;
        EXPECT_EQ(projectile.stepY(c.dt), c.moved) << c.what;
        EXPECT_EQ(grenade.stepX(c.dt), c.moved) << c.what;
        EXPECT_EQ(grenade.stepY(c.dt), c.moved) << c.what;
        EXPECT_FLOAT_EQ(projectile.x, c.to) << c.what;
        EXPECT_FLOAT_EQ(projectile.y, -c.to) << c.what;
        EXPECT_FLOAT_EQ(grenade.x, -c.to) << c.what;
        EXPECT_FLOAT_EQ(grenade.y, c.to) << c.what;
    }
}
