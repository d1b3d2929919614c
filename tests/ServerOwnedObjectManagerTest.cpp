// What the projectile and grenade managers do alike through their common base, on the in-process
// server for both: a player's objects resent to him or updated to everybody, what a round's end and
// start delete of the objects scripts made, and how many objects a script may make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Grenade.h"
#include "GrenadeType.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerProjectileManager.h"
#include "WeaponsFixture.h"

namespace
{

using Ids = std::vector<uint32_t>;

template <typename Record>
Ids recordIds(const std::vector<Record>& records)
{
    Ids ids;
    for (const Record& record : records)
        ids.push_back(record.id);
    return ids;
}

// Each manager behind the same few calls; its objects are made where they stay put.
struct ProjectileKind
{
    static constexpr uint8_t RECORDS_ID = ID_PROJECTILES;
    static constexpr uint8_t UPDATE_ID = ID_PROJECTILES_UPDATE;

    static uint32_t addLive(RakNet::RakNetGUID owner)
    {
        Projectile* projectile = new Projectile(PROJECTILE_TYPE_BESCO, g_projectileManager.takeId(), owner,
            Vec2f(100.0f, 60.0f), Vec2f());
        g_projectileManager.add(projectile);
        return projectile->id;
    }
    static uint32_t addPending()
    {
        return g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_BESCO, 100.0f, 60.0f, 0.0f, 0.0f)->id;
    }
    // A script's new object, null when refused.
    static const Projectile* makeForScript()
    {
        return g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_BESCO, 100.0f, 60.0f, 0.0f, 0.0f);
    }
    // A lightning ball, which splits into 39 more (the first three of type 4); at rest it splits in the air.
    static constexpr size_t SPLITS = 39;
    static constexpr uint16_t SPLIT_TYPE = PROJECTILE_TYPE_LIGHTNING2;
    static const Projectile* makeSplittingForScript(float x)
    {
        return g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_LIGHTNING1, x, 60.0f, 0.0f, 0.0f);
    }
    static bool isScriptMade(uint32_t id) { return g_projectileManager.isScriptMade(id); }
    static const std::vector<Projectile*>& live() { return g_projectileManager.projectiles; }
    static void releaseForScript() { g_projectileManager.luaAddProjectiles(); }
    static void destroyLive(uint32_t id)
    {
        g_projectileManager.destroyProjectile(g_projectileManager.getProjectile(id), 0);
    }
    static size_t pendingCount() { return g_projectileManager.pending.size(); }
    static void resendAllTo(ServerPlayer* player) { g_projectileManager.sendAllProjectilesToPlayer(player); }
    static void updateObjectsOf(ServerPlayer* player) { g_projectileManager.sendPlayerProjectilesToAll(player); }
    static void clear() { g_projectileManager.clear(); }
    static void clearPending() { g_projectileManager.clearPending(); }
    static size_t liveCount() { return g_projectileManager.getNumProjectiles(); }
    static bool isLive(uint32_t id) { return g_projectileManager.getProjectile(id) != nullptr; }
    static bool isFound(uint32_t id) { return g_projectileManager.findProjectile(id) != nullptr; }
    static Ids ids(const SentMessage& message) { return recordIds(readProjectiles(message)); }
};

struct GrenadeKind
{
    static constexpr uint8_t RECORDS_ID = ID_GRENADES;
    static constexpr uint8_t UPDATE_ID = ID_GRENADES_UPDATE;

    static uint32_t addLive(RakNet::RakNetGUID owner)
    {
        Grenade* grenade =
            new Grenade(GRENADE_TYPE_MUSH, g_grenadeManager.takeId(), owner, Vec2f(100.0f, 60.0f), Vec2f());
        g_grenadeManager.add(grenade);
        return grenade->id;
    }
    static uint32_t addPending()
    {
        return g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_MUSH, 100.0f, 60.0f, 0.0f, 0.0f)->id;
    }
    static const Grenade* makeForScript()
    {
        return g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_MUSH, 100.0f, 60.0f, 0.0f, 0.0f);
    }
    // A Splitter, which bursts into three fragments after 600 ms.
    static constexpr size_t SPLITS = 3;
    static constexpr uint16_t SPLIT_TYPE = GRENADE_TYPE_SPLITTER2;
    static const Grenade* makeSplittingForScript(float x)
    {
        return g_grenadeManager.luaCreateGrenade(GRENADE_TYPE_SPLITTER1, x, 60.0f, 0.0f, 0.0f);
    }
    static bool isScriptMade(uint32_t id) { return g_grenadeManager.isScriptMade(id); }
    static const std::vector<Grenade*>& live() { return g_grenadeManager.grenades; }
    static void releaseForScript() { g_grenadeManager.luaAddGrenades(); }
    static void destroyLive(uint32_t id) { g_grenadeManager.destroyGrenade(g_grenadeManager.getGrenade(id), false); }
    static size_t pendingCount() { return g_grenadeManager.pending.size(); }
    static void resendAllTo(ServerPlayer* player) { g_grenadeManager.sendAllGrenadesToPlayer(player); }
    static void updateObjectsOf(ServerPlayer* player) { g_grenadeManager.sendPlayerGrenadesToAll(player); }
    static void clear() { g_grenadeManager.clear(); }
    static void clearPending() { g_grenadeManager.clearPending(); }
    static size_t liveCount() { return g_grenadeManager.getNumGrenades(); }
    static bool isLive(uint32_t id) { return g_grenadeManager.getGrenade(id) != nullptr; }
    static bool isFound(uint32_t id) { return g_grenadeManager.findGrenade(id) != nullptr; }
    static Ids ids(const SentMessage& message) { return recordIds(readGrenades(message)); }
};

template <typename Kind>
class OwnedObjects : public WeaponsTest
{
protected:
    void SetUp() override
    {
        start(room());
        owner = spawn("Owner", ownerGuid, 40.0f, ARENA_STAND_Y);
        other = spawn("Other", otherGuid, 300.0f, ARENA_STAND_Y);
        ASSERT_NE(owner, nullptr);
        ASSERT_NE(other, nullptr);
        server->clearMessages();
    }

    // The ids of each message of that kind the player was sent.
    std::vector<Ids> idsSent(RakNet::RakNetGUID guid, uint8_t id) const
    {
        std::vector<Ids> all;
        for (const SentMessage& message : sent(guid, id))
            all.push_back(Kind::ids(message));
        return all;
    }

    ServerPlayer* owner = nullptr;
    ServerPlayer* other = nullptr;
    RakNet::RakNetGUID ownerGuid;
    RakNet::RakNetGUID otherGuid;
};

using Kinds = ::testing::Types<ProjectileKind, GrenadeKind>;
struct KindNames
{
    template <typename Kind>
    static std::string GetName(int)
    {
        return std::is_same<Kind, ProjectileKind>::value ? "Projectiles" : "Grenades";
    }
};
TYPED_TEST_SUITE(OwnedObjects, Kinds, KindNames);

}

TYPED_TEST(OwnedObjects, AResendGoesToThePlayerAloneAndAPlayersObjectsGoToEverybody)
{
    using Kind = TypeParam;
    // Nothing to send, nothing sent.
    Kind::resendAllTo(this->other);
    const uint32_t first = Kind::addLive(this->ownerGuid);
    const uint32_t second = Kind::addLive(this->ownerGuid);
    Kind::updateObjectsOf(this->other);
    for (const RakNet::RakNetGUID& guid : {this->ownerGuid, this->otherGuid})
    {
        EXPECT_TRUE(this->sent(guid, Kind::RECORDS_ID).empty());
        EXPECT_TRUE(this->sent(guid, Kind::UPDATE_ID).empty());
    }

    const uint32_t others = Kind::addLive(this->otherGuid);
    Kind::resendAllTo(this->other);
    EXPECT_EQ(this->idsSent(this->otherGuid, Kind::RECORDS_ID), std::vector<Ids>({{first, second, others}}));
    EXPECT_TRUE(this->sent(this->ownerGuid, Kind::RECORDS_ID).empty());

    Kind::updateObjectsOf(this->owner);
    for (const RakNet::RakNetGUID& guid : {this->ownerGuid, this->otherGuid})
        EXPECT_EQ(this->idsSent(guid, Kind::UPDATE_ID), std::vector<Ids>({{first, second}}));
}

// A round's end deletes what scripts made and never added, its start everything: none of it goes live
// on the next map, a script's reference to it finds it gone, and its places in the cap are free again.
TYPED_TEST(OwnedObjects, TheRoundsEndDeletesTheWaitingObjectsAndItsStartEveryObjectFreeingTheirPlaces)
{
    using Kind = TypeParam;
    const uint32_t live = Kind::addLive(this->ownerGuid);
    const auto* splitting = Kind::makeSplittingForScript(100.0f);
    ASSERT_NE(splitting, nullptr);
    const uint32_t splittingId = splitting->id;
    Kind::releaseForScript();
    const uint32_t waiting = Kind::addPending();
    EXPECT_TRUE(Kind::isLive(live));
    EXPECT_FALSE(Kind::isLive(waiting));
    EXPECT_TRUE(Kind::isFound(waiting));

    Kind::clearPending();
    EXPECT_FALSE(Kind::isFound(waiting));
    EXPECT_EQ(Kind::pendingCount(), 0u);
    EXPECT_TRUE(Kind::isLive(live));
    EXPECT_TRUE(Kind::isScriptMade(splittingId));
    Kind::releaseForScript();
    EXPECT_EQ(Kind::liveCount(), 2u);

    Kind::clear();
    EXPECT_EQ(Kind::liveCount(), 0u);
    EXPECT_FALSE(Kind::isFound(live));
    EXPECT_FALSE(Kind::isScriptMade(splittingId));
    for (size_t held = 0; held < OBJECT_SCRIPT_LIMIT; ++held)
        ASSERT_NE(Kind::makeForScript(), nullptr) << held;
    EXPECT_EQ(Kind::makeForScript(), nullptr);
    Kind::clear();
}

// A script that makes objects in a loop, step after step, must not fill the server's memory and every
// step with them: once its manager holds OBJECT_SCRIPT_LIMIT objects, live (a player's too) or
// waiting, a script's new one is refused (nil to the script) until one is gone.
TYPED_TEST(OwnedObjects, AScriptMakesNoObjectWhileItsManagerHoldsTheLimit)
{
    using Kind = TypeParam;
    const uint32_t players = Kind::addLive(this->ownerGuid);
    for (size_t held = 1; held < OBJECT_SCRIPT_LIMIT; ++held)
        ASSERT_NE(Kind::makeForScript(), nullptr) << held;
    EXPECT_EQ(Kind::makeForScript(), nullptr);
    EXPECT_EQ(Kind::pendingCount(), OBJECT_SCRIPT_LIMIT - 1);

    // Gone live, they still count.
    Kind::releaseForScript();
    EXPECT_EQ(Kind::liveCount(), OBJECT_SCRIPT_LIMIT);
    EXPECT_EQ(Kind::makeForScript(), nullptr);

    Kind::destroyLive(players);
    EXPECT_NE(Kind::makeForScript(), nullptr);
    EXPECT_EQ(Kind::makeForScript(), nullptr);
    EXPECT_EQ(Kind::liveCount() + Kind::pendingCount(), OBJECT_SCRIPT_LIMIT);
}

// A script's object holds places in its manager's cap for all it may split into: only so many whole
// balls fit, and nothing more beside them. Then, step after step, their splits take those places and
// never the manager past its cap, all they split into is the script's too, and once they are gone the
// places are free again.
TYPED_TEST(OwnedObjects, AScriptsSplittingObjectHoldsPlacesInTheCapForAllItMaySplitInto)
{
    using Kind = TypeParam;
    const size_t fits = OBJECT_SCRIPT_LIMIT / (1 + Kind::SPLITS);
    size_t made = 0;
    // Spread over the room, a little apart.
    while (Kind::makeSplittingForScript(20.0f + float(made % 20) * 22.0f) != nullptr)
        ++made;
    EXPECT_EQ(made, fits);
    Kind::releaseForScript();
    EXPECT_EQ(Kind::makeForScript(), nullptr);
    size_t splits = 0;
    for (int step = 0; step < 400 && Kind::liveCount() > 0; ++step)
    {
        this->steps(1);
        ASSERT_LE(Kind::liveCount(), OBJECT_SCRIPT_LIMIT) << step;
        for (const auto* object : Kind::live())
        {
            EXPECT_TRUE(Kind::isScriptMade(object->id)) << step;
            splits += object->type == Kind::SPLIT_TYPE ? 1 : 0;
        }
    }
    EXPECT_GT(splits, 0u) << "they split";
    // Some types at rest never end: what is left is gone with the round's clear.
    Kind::clear();
    EXPECT_NE(Kind::makeForScript(), nullptr);
}
