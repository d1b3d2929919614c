#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ProjectileTypeManager.h"

namespace
{
struct ProjectileRow
{
    uint16_t id;
    const char* name;
    const char* image; // empty: no image
    int32_t damage;
    int32_t width;
    int32_t height;
    float weight;
    float pivotX;
    float pivotY;
    bool useBox;
    int32_t boxX, boxY, boxWidth, boxHeight;
    uint8_t flag1, flag2, flag3;
    const char* victimMessage;
    const char* killMessage;
    const char* suicideMessage;
};

const char* const LIGHTNING_VICTIM = "You were electrocuted by [killer]!";
const char* const LIGHTNING_KILL = "[killed] was electrocuted by [killer].";
const char* const LIGHTNING_SUICIDE = "LIGHTY SUICIDE? (problem)";
const char* const BRASKO_VICTIM = "You got saxed by [killer]!";
const char* const BRASKO_KILL = "[killed] was killed by the deadly tunes of [killer].";
const char* const BRASKO_SUICIDE = "BRASKO SUICIDE? (problem)";

const ProjectileRow PROJECTILE_TABLE[] = {
    {1, "Billy Rockets", "billy.png", 12, 16, 6, 10, 8, 3, false, 0, 0, 0, 0, 1, 0, 0,
     "You were destroyed by [killer]'s Billy Rocket!", "[killed] was destroyed by [killer]'s Billy Rocket.",
     "[killed] self destructed."},
    {2, "Besco Slugs", "besco.png", 4, 3, 3, 0.5f, 1, 1, false, 0, 0, 0, 0, 0, 0, 0,
     "You were Bescoed by [killer]!", "[killed] was Bescoed by [killer].", "BESCO SUICIDE? (problem)"},
    {3, "Lightning Balls", "lightninggun1.png", 90, 22, 22, 0, 11, 11, true, 4, 4, 14, 14, 0, 0, 1,
     LIGHTNING_VICTIM, LIGHTNING_KILL, LIGHTNING_SUICIDE},
    {4, "Lightning Balls", "lightninggun2.png", 30, 18, 18, 0, 9, 9, true, 2, 2, 14, 14, 0, 0, 1,
     LIGHTNING_VICTIM, LIGHTNING_KILL, LIGHTNING_SUICIDE},
    {5, "Lightning Balls", "lightninggun3.png", 10, 16, 16, 0, 8, 8, true, 2, 2, 12, 12, 0, 0, 1,
     LIGHTNING_VICTIM, LIGHTNING_KILL, LIGHTNING_SUICIDE},
    {6, "Lightning Balls", "lightninggun4.png", 5, 14, 14, 0, 7, 7, true, 2, 2, 10, 10, 0, 0, 1,
     LIGHTNING_VICTIM, LIGHTNING_KILL, LIGHTNING_SUICIDE},
    {7, "Notes", "brasko0.png", 4, 11, 14, 0, 5, 7, false, 0, 0, 0, 0, 0, 0, 0,
     BRASKO_VICTIM, BRASKO_KILL, BRASKO_SUICIDE},
    {8, "Notes", "brasko1.png", 8, 11, 14, 0, 5, 7, false, 0, 0, 0, 0, 0, 0, 0,
     BRASKO_VICTIM, BRASKO_KILL, BRASKO_SUICIDE},
    {9, "Notes", "brasko2.png", 12, 5, 14, 0, 2, 7, false, 0, 0, 0, 0, 0, 0, 0,
     BRASKO_VICTIM, BRASKO_KILL, BRASKO_SUICIDE},
    {10, "Notes", "brasko3.png", 16, 7, 6, 0, 3, 3, false, 0, 0, 0, 0, 0, 0, 0,
     BRASKO_VICTIM, BRASKO_KILL, BRASKO_SUICIDE},
    {11, "Notes", "brasko4.png", 20, 16, 29, 0, 8, 15, true, 0, 7, 16, 15, 0, 0, 0,
     BRASKO_VICTIM, BRASKO_KILL, BRASKO_SUICIDE},
    {12, "Magnum Bullets", "magnum.png", 50, 15, 9, 0.5f, 7, 4, false, 0, 0, 0, 0, 0, 0, 0,
     "You were Magnum Blasted by [killer]!", "[killed] was blown to pieces by [killer]'s Magnum Blast.",
     "[killed] self destructed."},
    {13, "Stink Flies", "musklo.png", 4, 16, 16, 0, 8, 8, true, 4, 4, 8, 8, 0, 1, 0,
     "You choked on the horrible stench of [killer]!",
     "[killed] was vaporized by the unbearable stench of [killer].",
     "[killed] smelled its own armpits and died."},
    {14, "Camper Rounds", "sniper.png", 99, 1, 1, 0, 0, 0, false, 0, 0, 0, 0, 0, 1, 0,
     "You were sniped by [killer]!", "[killed] was sniped by [killer].", "[killed] sniped itself. (huh!?)"},
    {15, "Flames", "fire.png", 2, 10, 10, 0, 16, 16, true, 11, 11, 10, 10, 0, 0, 1,
     "You were torched by [killer]!", "[killed] was torched by [killer].", "[killed] self ignited."},
    {16, "Russel Strahlen", "railgun.png", 36, 5, 5, 0, 3, 3, true, 1, 1, 3, 3, 0, 0, 1,
     "You were railed by [killer]!", "[killed] was railed by [killer].", "[killed] railed itself."},
    {18, "Fly Zapper Cartridges", "", 0, 0, 0, 0, 0, 0, false, 0, 0, 0, 0, 0, 0, 0,
     "You were zapped by [killer]!", "[killed] was zapped by [killer].", "[killed] zapped itself."},
};

std::string unknownTypeLine(int id)
{
    return "Warning: Trying to fetch unknown projectile type. (" + std::to_string(id) + ")\n";
}

class ProjectileTypeManagerTest : public testing::Test
{
protected:
    void SetUp() override { manager.init(); }

    ProjectileTypeManager manager;
};
}

TEST_F(ProjectileTypeManagerTest, EveryTypeMatchesTheCatalogue)
{
    testing::internal::CaptureStdout();
    for (const ProjectileRow& row : PROJECTILE_TABLE)
    {
        SCOPED_TRACE(row.id);
        const ProjectileType* type = manager.getProjectileType(row.id);
        if (type == nullptr)
        {
            ADD_FAILURE() << "missing type";
            continue;
        }
        EXPECT_EQ(type->name, row.name);
        const std::string image = *row.image ? std::string("AppData/Images/Projectiles/") + row.image : "";
        EXPECT_EQ(type->imageFile, image);
        EXPECT_EQ(type->damage, row.damage);
        EXPECT_EQ(type->width, row.width);
        EXPECT_EQ(type->height, row.height);
        EXPECT_FLOAT_EQ(type->weight, row.weight);
        EXPECT_FLOAT_EQ(type->pivot.x, row.pivotX);
        EXPECT_FLOAT_EQ(type->pivot.y, row.pivotY);
        EXPECT_EQ(type->useBox, row.useBox);
        EXPECT_EQ(type->boxX, row.boxX);
        EXPECT_EQ(type->boxY, row.boxY);
        EXPECT_EQ(type->boxWidth, row.boxWidth);
        EXPECT_EQ(type->boxHeight, row.boxHeight);
        EXPECT_EQ(type->clientFlag1, row.flag1);
        EXPECT_EQ(type->clientFlag2, row.flag2);
        EXPECT_EQ(type->clientFlag3, row.flag3);
        EXPECT_EQ(type->victimMessage, row.victimMessage);
        EXPECT_EQ(type->killMessage, row.killMessage);
        EXPECT_EQ(type->suicideMessage, row.suicideMessage);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager.getCount(), std::size(PROJECTILE_TABLE));
    EXPECT_EQ(manager.getCount(), 17u);
}

TEST_F(ProjectileTypeManagerTest, UnknownIdsWarnOnOneLineAndGiveNull)
{
    for (int id : {0, 17, 19, 65535})
    {
        SCOPED_TRACE(id);
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.getProjectileType(static_cast<uint16_t>(id)), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), unknownTypeLine(id));
    }
}

TEST_F(ProjectileTypeManagerTest, ZapperIsTypeEighteen)
{
    const ProjectileType* zapper = manager.getProjectileType(PROJECTILE_TYPE_ZAPPER);
    ASSERT_NE(zapper, nullptr);
    EXPECT_EQ(PROJECTILE_TYPE_ZAPPER, 18);
    EXPECT_EQ(zapper->name, "Fly Zapper Cartridges");
    EXPECT_EQ(PROJECTILE_TYPE_RAILGUN, 16);
    EXPECT_EQ(PROJECTILE_TYPE_LIGHTNING1, 3);
    EXPECT_EQ(PROJECTILE_TYPE_BRASKO4, 11);
}

TEST(ProjectileTypeManagerEmptyTest, WarnsBeforeInit)
{
    ProjectileTypeManager manager;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getProjectileType(PROJECTILE_TYPE_BILLY), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), unknownTypeLine(1));
}

TEST_F(ProjectileTypeManagerTest, DuplicateIdKeepsFirstTypeAndInitTwiceChangesNothing)
{
    const ProjectileType* billy = manager.getProjectileType(PROJECTILE_TYPE_BILLY);
    EXPECT_FALSE(manager.add(PROJECTILE_TYPE_BILLY, std::make_unique<ProjectileTypeZapper>()));
    EXPECT_FALSE(manager.add(17, nullptr));
    manager.init();
    EXPECT_EQ(manager.getProjectileType(PROJECTILE_TYPE_BILLY), billy);
    EXPECT_EQ(manager.getCount(), 17u);
}
