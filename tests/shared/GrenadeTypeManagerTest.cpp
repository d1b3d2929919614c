#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GrenadeTypeManager.h"

namespace
{
struct GrenadeRow
{
    uint16_t id;
    const char* name;
    const char* image;
    int32_t damage;
    float force;
    float radius;
    uint16_t explosionEffect;
    int32_t width;
    int32_t height;
    float weight;
    float slideFriction;
    int32_t fuseTime;
    float throwSpeed;
    bool hasFuse;
    float spin;
    bool attractable;
    bool customBox;
    int32_t boxX, boxY, boxWidth, boxHeight;
    uint8_t flag2, flag3;
};

const GrenadeRow GRENADE_TABLE[] = {
    {1, "Explonade", "explonade.png", 70, 400, 42, 2, 8, 10, 12, 1.0f, 2000, 375, true,
     1.0f, true, false, 0, 0, 0, 0, 0, 0},
    {2, "Splitter", "splitter1.png", 60, 320, 32, 4, 10, 11, 10, 0.5f, 600, 320, true,
     1.0f, true, false, 0, 0, 0, 0, 0, 0},
    {3, "Valkondis", "valkondis.png", 50, 480, 48, 6, 20, 9, 10, 0, 0, 0, false,
     1.0f, false, true, 4, 0, 12, 5, 0, 0},
    {4, "Deflectonade", "deflectonade.png", 0, 320, 32, 4, 10, 13, 10, 0, 900, 320, true,
     1.0f, true, false, 0, 0, 0, 0, 0, 0},
    {5, "Senor Bombus", "bombus.png", 128, 1000, 72, 8, 16, 16, 20, 0.01f, 4000, 240, true,
     2.0f, true, true, 2, 8, 12, 8, 1, 0},
    {6, "Tryptanade", "mush.png", 0, 0, 72, 0, 16, 16, 10, 0, 0, 240, false,
     1.0f, true, true, 3, 3, 10, 10, 0, 0},
    {7, "Blobus", "blobus.png", 66, 250, 28, 9, 10, 10, 12, 0.5f, 4000, 375, true,
     1.0f, true, false, 0, 0, 0, 0, 1, 0},
    {8, "Teleporb", "teleporb.png", 0, 0, 0, 0, 32, 32, 0, 0, 0, 750, false,
     0.0f, true, true, 12, 12, 8, 8, 0, 1},
    {9, "Infroom", "infroom.png", 25, 275, 72, 0, 16, 16, 10, 0, 0, 240, false,
     1.0f, true, true, 3, 3, 10, 10, 0, 0},
    {10, "Electroom", "electroom.png", 10, 768, 72, 0, 16, 16, 10, 0, 0, 240, false,
     1.0f, true, true, 3, 3, 10, 10, 0, 0},
    {256, "Splitter (small)", "splitter2.png", 30, 250, 26, 5, 5, 7, 8, 1.0f, 2000, 0, true,
     1.0f, true, false, 0, 0, 0, 0, 0, 0},
};

struct MessageRow
{
    uint16_t id;
    const char* victimMessage;
    const char* killMessage;
    const char* suicideMessage;
};

const MessageRow MESSAGE_TABLE[] = {
    {1, "You were explonaded by [killer]!", "[killed] was explonaded by [killer].", "[killed] self destructed."},
    {2, "You were blown up by [killer]'s Splitter!", "[killed] was blown up by [killer]'s Splitter.",
     "[killed] self destructed."},
    {3, "You were blown up by [killer]'s Valkondis!", "[killed] was blown up by [killer]'s Valkondis.",
     "[killed] was blown up by its own Valkondis."},
    {4, "You were killed by a deflectonade!? (problem)", "[killed] was killed by a deflectonade!? (problem)",
     "[killed] was killed by a deflectonade!? (problem)"},
    {5, "You were disintegrated by [killer]'s Bombus blast!",
     "[killed] was disintegrated by [killer]'s Bombus blast.", "[killed] self destructed."},
    {6, "", "", ""},
    {7, "You were splashed by [killer]'s Blobus!", "[killed] was splashed by [killer]'s Blobus.",
     "[killed] committed suicide by Blobus."},
    {8, "", "", ""},
    {9, "You were incinerated by [killer]'s Infroom blast!",
     "[killed] was incinerated by [killer]'s Infroom blast.", "[killed] incinerated itself."},
    {10, "You were zapped by [killer]'s Electroom blast!", "[killed] was zapped by [killer]'s Electroom blast.",
     "[killed] zapped itself."},
    {256, "You were blown up by [killer]'s Splitter!", "[killed] was blown up by [killer]'s Splitter.",
     "[killed] self destructed."},
};

std::string unknownTypeLine(int id)
{
    return "Warning: Trying to fetch unknown grenade type. (" + std::to_string(id) + ")\n";
}

class GrenadeTypeManagerTest : public testing::Test
{
protected:
    void SetUp() override { manager.init(); }

    GrenadeTypeManager manager;
};
}

TEST_F(GrenadeTypeManagerTest, EveryTypeMatchesTheCatalogue)
{
    testing::internal::CaptureStdout();
    for (const GrenadeRow& row : GRENADE_TABLE)
    {
        SCOPED_TRACE(row.name);
        const GrenadeType* type = manager.getGrenadeType(row.id);
        if (type == nullptr)
        {
            ADD_FAILURE() << "missing type";
            continue;
        }
        EXPECT_EQ(type->name, row.name);
        EXPECT_EQ(type->imageFile, std::string("AppData/Images/Grenades/") + row.image);
        EXPECT_EQ(type->damage, row.damage);
        EXPECT_FLOAT_EQ(type->force, row.force);
        EXPECT_FLOAT_EQ(type->radius, row.radius);
        EXPECT_EQ(type->explosionEffect, row.explosionEffect);
        EXPECT_EQ(type->width, row.width);
        EXPECT_EQ(type->height, row.height);
        EXPECT_FLOAT_EQ(type->weight, row.weight);
        EXPECT_FLOAT_EQ(type->slideFriction, row.slideFriction);
        EXPECT_EQ(type->fuseTime, row.fuseTime);
        EXPECT_FLOAT_EQ(type->throwSpeed, row.throwSpeed);
        EXPECT_EQ(type->hasFuse, row.hasFuse);
        EXPECT_FLOAT_EQ(type->spin, row.spin);
        EXPECT_EQ(type->attractable, row.attractable);
        EXPECT_EQ(type->customBox, row.customBox);
        EXPECT_EQ(type->boxX, row.boxX);
        EXPECT_EQ(type->boxY, row.boxY);
        EXPECT_EQ(type->boxWidth, row.boxWidth);
        EXPECT_EQ(type->boxHeight, row.boxHeight);
        EXPECT_EQ(type->maxCarry, 8);
        EXPECT_EQ(type->clientFlag1, 1);
        EXPECT_EQ(type->clientFlag2, row.flag2);
        EXPECT_EQ(type->clientFlag3, row.flag3);
    }
    for (const MessageRow& row : MESSAGE_TABLE)
    {
        SCOPED_TRACE(row.id);
        const GrenadeType* type = manager.getGrenadeType(row.id);
        if (type == nullptr)
        {
            ADD_FAILURE() << "missing type";
            continue;
        }
        EXPECT_EQ(type->victimMessage, row.victimMessage);
        EXPECT_EQ(type->killMessage, row.killMessage);
        EXPECT_EQ(type->suicideMessage, row.suicideMessage);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(manager.getCount(), 11u);
}

TEST_F(GrenadeTypeManagerTest, PickableIdsAreOneToTenWithoutTheFragment)
{
    const std::vector<uint16_t> expected = {GRENADE_TYPE_EXPLONADE, GRENADE_TYPE_SPLITTER1, GRENADE_TYPE_VALKONDIS,
                                            GRENADE_TYPE_DEFLECTONADE, GRENADE_TYPE_BOMBUS, GRENADE_TYPE_MUSH,
                                            GRENADE_TYPE_BLOBUS, GRENADE_TYPE_TELEPORB, GRENADE_TYPE_INFROOM,
                                            GRENADE_TYPE_ZROOM};
    EXPECT_EQ(manager.getIds(), expected);
    EXPECT_EQ(expected.front(), 1);
    EXPECT_EQ(expected.back(), 10);
}

TEST_F(GrenadeTypeManagerTest, FragmentIsInTheCatalogueOnly)
{
    testing::internal::CaptureStdout();
    const GrenadeType* fragment = manager.getGrenadeType(GRENADE_TYPE_SPLITTER2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(fragment, nullptr);
    EXPECT_EQ(GRENADE_TYPE_SPLITTER2, 256);
    EXPECT_EQ(fragment->name, "Splitter (small)");
    for (uint16_t id : manager.getIds())
        EXPECT_NE(id, GRENADE_TYPE_SPLITTER2);
}

TEST_F(GrenadeTypeManagerTest, UnknownIdsWarnOnOneLineAndGiveNull)
{
    for (int id : {0, 11, 255, 257, 65535})
    {
        SCOPED_TRACE(id);
        testing::internal::CaptureStdout();
        EXPECT_EQ(manager.getGrenadeType(static_cast<uint16_t>(id)), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), unknownTypeLine(id));
    }
}

TEST(GrenadeTypeManagerEmptyTest, WarnsBeforeInit)
{
    GrenadeTypeManager manager;
    testing::internal::CaptureStdout();
    EXPECT_EQ(manager.getGrenadeType(GRENADE_TYPE_EXPLONADE), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), unknownTypeLine(1));
    EXPECT_TRUE(manager.getIds().empty());
}

TEST_F(GrenadeTypeManagerTest, DuplicateIdKeepsFirstTypeAndListsTheIdOnce)
{
    const GrenadeType* explonade = manager.getGrenadeType(GRENADE_TYPE_EXPLONADE);
    EXPECT_FALSE(manager.add(GRENADE_TYPE_EXPLONADE, std::make_unique<GrenadeTypeBombus>()));
    EXPECT_FALSE(manager.add(GRENADE_TYPE_SPLITTER2, std::make_unique<GrenadeTypeSplitter2>()));
    EXPECT_FALSE(manager.add(42, nullptr));
    manager.init();
    EXPECT_EQ(manager.getGrenadeType(GRENADE_TYPE_EXPLONADE), explonade);
    EXPECT_EQ(manager.getIds().size(), 10u);
    EXPECT_EQ(manager.getCount(), 11u);

    EXPECT_TRUE(manager.add(300, std::make_unique<GrenadeTypeBlobus>()));
    EXPECT_EQ(manager.getIds().back(), 300);
}
