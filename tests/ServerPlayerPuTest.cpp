// Power-ups on the in-process server: one object per type, taking and taking again, the refused
// types, expiry strictly after the duration, the sauce, deflect and hiccup power-ups; and the bytes
// of the pick-up and expiry messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "BitStream.h"
#include "Effects.h"
#include "GrenadeType.h"
#include "GrenadeTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerPlayerPu.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes pickupBytes(RakNet::RakNetGUID guid, uint16_t type)
{
    return OutMessage(ID_POWERUP_PICKUP).u64(guid.g).u16(type).bytes();
}

Bytes expiredBytes(RakNet::RakNetGUID guid, uint32_t type)
{
    return OutMessage(ID_POWERUP_EXPIRED).u64(guid.g).u32(type).bytes();
}
}

TEST(PowerupMessages, PickupAndExpiryBytes)
{
    RakNet::BitStream pickup;
    writePowerupPickupMessage(pickup, RakNet::RakNetGUID(0x0102030405060708ull), 0x0809);
    EXPECT_EQ(streamBytes(pickup), (Bytes{192, 1, 2, 3, 4, 5, 6, 7, 8, 0x08, 0x09}));
    RakNet::BitStream expired;
    writePowerupExpiredMessage(expired, RakNet::RakNetGUID(0x0102030405060708ull), 0x0A0B0C0D);
    EXPECT_EQ(streamBytes(expired), (Bytes{193, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, 0x0C, 0x0D}));
    // The emptied power-up spawner carries a four-byte item, the filled one two bytes.
    RakNet::BitStream emptied;
    writePowerupSpawnerEmptiedMessage(emptied, 0x01020304);
    EXPECT_EQ(streamBytes(emptied), (Bytes{191, 1, 2, 3, 4, 0, 0, 0, 0}));
}

class Powerups : public WeaponsTest
{
protected:
    void SetUp() override
    {
        start(room());
        holder = spawn("Holder", holderGuid);
        watcher = spawn("Watcher", watcherGuid, 300.0f);
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(watcher, nullptr);
        server->clearMessages();
    }

    // The clock moves on and the holder's power-ups take their turn, as in his step.
    void after(uint64_t milliseconds)
    {
        server->clock().advance(milliseconds);
        holder->updatePowerups();
    }

    // The ids of the messages to guid, in order.
    std::vector<uint8_t> ids(RakNet::RakNetGUID guid) const
    {
        std::vector<uint8_t> found;
        for (const SentMessage& message : server->messagesTo(guid))
            found.push_back(message.id());
        return found;
    }

    ServerPlayer* holder = nullptr;
    ServerPlayer* watcher = nullptr;
    RakNet::RakNetGUID holderGuid;
    RakNet::RakNetGUID watcherGuid;
};

TEST_F(Powerups, OneObjectPerTypeAndItsBit)
{
    for (uint32_t type = PLPU_DEFLECT; type <= PLPU_HICCUP; ++type)
    {
        ServerPlayerPu* powerup = createPlPu(type, holder);
        ASSERT_NE(powerup, nullptr) << type;
        EXPECT_EQ(powerup->type, type);
        EXPECT_EQ(powerup->owner, holder);
        EXPECT_EQ(powerup->duration, 30000);
        EXPECT_FALSE(powerup->timer.stopped);
        EXPECT_EQ(powerup->timer.elapsedTime, 0u);
        delete powerup;

        // Taken, its bit is what the rules elsewhere read.
        holder->pickupPlPu(static_cast<uint16_t>(type));
        EXPECT_TRUE(holder->hasPowerup(static_cast<int32_t>(type))) << type;
    }
    EXPECT_EQ(holder->powerupList.size(), 9u);
    EXPECT_EQ(+holder->playerInfo.powerups, 0x3FEu);
    EXPECT_EQ(holder->getHitbox().w, 24) << "the trash can";
    for (const uint32_t type : {0u, 10u, 0xFFFFFFFFu})
        EXPECT_EQ(createPlPu(type, holder), nullptr) << type;
}

TEST_F(Powerups, TakingEndsProtectionAndTakingAgainRestartsTheTime)
{
    holder->setState(PSTATE_SPAWN_PROTECTED);
    holder->pickupPlPu(PLPU_WINGS);
    EXPECT_FALSE(holder->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(+holder->playerInfo.face, PFACE_HAPPY);
    EXPECT_EQ(holder->faceDuration, 1000u);
    EXPECT_EQ(+holder->playerInfo.powerups, 1u << PLPU_WINGS);
    for (const RakNet::RakNetGUID& to : {holderGuid, watcherGuid})
    {
        EXPECT_EQ(countBytes(to, pickupBytes(holderGuid, PLPU_WINGS)), 1u);
        // The glass shatters before the pick-up is told.
        const std::vector<uint8_t> order = ids(to);
        const auto shatter = std::find(order.begin(), order.end(), ID_EFFECT_ON_PLAYER);
        const auto pickup = std::find(order.begin(), order.end(), ID_POWERUP_PICKUP);
        EXPECT_LT(shatter, pickup);
    }

    // The same type again: the message again, the one object with a fresh time.
    after(20000);
    server->clearMessages();
    holder->pickupPlPu(PLPU_WINGS);
    ASSERT_EQ(holder->powerupList.size(), 1u);
    EXPECT_EQ(holder->powerupList[0]->timer.elapsedTime, 0u);
    EXPECT_EQ(countBytes(watcherGuid, pickupBytes(holderGuid, PLPU_WINGS)), 1u);
    after(29000);
    EXPECT_TRUE(holder->hasPowerup(PLPU_WINGS)) << "49 s after the first pick-up, 29 s after the second";
    after(1001);
    EXPECT_FALSE(holder->hasPowerup(PLPU_WINGS));
}

TEST_F(Powerups, AnUnknownTypeChangesNothing)
{
    for (const uint16_t type : {uint16_t{0}, uint16_t{10}, uint16_t{0xFFFF}})
    {
        holder->setState(PSTATE_SPAWN_PROTECTED);
        holder->setFace(PFACE_NORMAL);
        server->clearMessages();
        const size_t linesBefore = server->lines().size();
        holder->pickupPlPu(type);
        EXPECT_TRUE(hasLine(*server, "Failed to create player powerup.", linesBefore)) << type;
        EXPECT_EQ(+holder->playerInfo.powerups, 0u) << type;
        EXPECT_TRUE(holder->powerupList.empty()) << type;
        EXPECT_TRUE(holder->hasState(PSTATE_SPAWN_PROTECTED)) << type;
        EXPECT_EQ(+holder->playerInfo.face, PFACE_NORMAL) << type;
        EXPECT_TRUE(server->messagesTo(watcherGuid).empty()) << type;
    }
}

TEST_F(Powerups, TheSaucePowerupFillsTheSauce)
{
    holder->playerInfo.sauce = 10;
    holder->pickupPlPu(PLPU_SAUCE);
    EXPECT_EQ(holder->getSauce(), 100);
    const std::vector<SentMessage> inventory = aboutPlayer(watcherGuid, ID_PLAYER_INFO_INVENTORY, holderGuid);
    ASSERT_EQ(inventory.size(), 1u);
    MessageReader reader(inventory[0].bytes);
    reader.u64();
    reader.u16();
    EXPECT_EQ(reader.u16(), 100);
    const std::vector<uint8_t> order = ids(watcherGuid);
    EXPECT_LT(std::find(order.begin(), order.end(), ID_PLAYER_INFO_INVENTORY),
        std::find(order.begin(), order.end(), ID_POWERUP_PICKUP));
    // While it lasts, spending leaves the sauce full.
    holder->addSauce(-30);
    EXPECT_EQ(holder->getSauce(), 100);
}

TEST_F(Powerups, PowerupsExpireStrictlyAfterTheirDurationInListOrder)
{
    holder->pickupPlPu(PLPU_WINGS);
    holder->pickupPlPu(PLPU_GOLDEN_BOOTS);
    holder->pickupPlPu(PLPU_RAPID_FIRE);
    after(1);
    holder->pickupPlPu(PLPU_RAPID_FIRE);
    server->clearMessages();
    after(29999);
    EXPECT_EQ(holder->powerupList.size(), 3u);
    EXPECT_TRUE(sent(watcherGuid, ID_POWERUP_EXPIRED).empty());

    // Two expire in the same step: two messages in list order, the pain face.
    holder->setFace(PFACE_HAPPY);
    after(1);
    ASSERT_EQ(holder->powerupList.size(), 1u);
    EXPECT_EQ(holder->powerupList[0]->type, uint32_t(PLPU_RAPID_FIRE));
    EXPECT_EQ(+holder->playerInfo.powerups, 1u << PLPU_RAPID_FIRE);
    for (const RakNet::RakNetGUID& to : {holderGuid, watcherGuid})
    {
        const std::vector<SentMessage> expired = sent(to, ID_POWERUP_EXPIRED);
        ASSERT_EQ(expired.size(), 2u);
        EXPECT_EQ(expired[0].bytes, expiredBytes(holderGuid, PLPU_WINGS));
        EXPECT_EQ(expired[1].bytes, expiredBytes(holderGuid, PLPU_GOLDEN_BOOTS));
    }
    EXPECT_EQ(+holder->playerInfo.face, PFACE_PAIN);
    EXPECT_EQ(holder->faceDuration, 500u);
}

TEST_F(Powerups, ADeathTakesThemWithoutExpiry)
{
    holder->pickupPlPu(PLPU_QUAD_DMG);
    holder->pickupPlPu(PLPU_HICCUP);
    g_playerManager.killPlayer(holder, watcher, DAMAGE_STOMP, 0, Vec2f(), 0.0f);
    EXPECT_TRUE(holder->powerupList.empty());
    EXPECT_EQ(+holder->playerInfo.powerups, 0u);
    server->clearMessages();
    holder->spawn(true);
    steps(int(PLPU_DURATION / PHYSICS_UPDATE_INTERVAL) + 2);
    EXPECT_TRUE(sent(watcherGuid, ID_POWERUP_EXPIRED).empty());
    EXPECT_TRUE(sent(watcherGuid, ID_THROW_GRENADE).empty());
}

TEST_F(Powerups, TheDeflectPowerupDeflectsInEachStep)
{
    holder->pickupPlPu(PLPU_DEFLECT);
    // The deflection ends spawn protection before anything else.
    holder->setState(PSTATE_SPAWN_PROTECTED);
    server->clearMessages();
    after(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(holder->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(countBytes(watcherGuid, effectOnPlayerBytes(EFFECT_SHATTER_SPAWN_GLASS, holderGuid)), 1u);
}

TEST_F(Powerups, TheHiccupThrowsOneToThreeExplonadesAndSparesTheGrenades)
{
    const GrenadeType* explonade = g_grenadeTypeManager.getGrenadeType(GRENADE_TYPE_EXPLONADE);
    ASSERT_NE(explonade, nullptr);
    holder->pickupGrenade(GRENADE_TYPE_MUSH, 3);
    aim(*holder, 200.0f, 100.0f);
    std::srand(11);
    holder->pickupPlPu(PLPU_HICCUP);
    server->clearMessages();

    // The first hiccup comes more than 1000 ms after the pick-up; each later one after its own wait.
    uint32_t wait = 1000;
    std::set<size_t> counts;
    for (int hiccup = 0; hiccup < 20; ++hiccup)
    {
        after(wait);
        EXPECT_TRUE(sent(watcherGuid, ID_THROW_GRENADE).empty()) << hiccup;
        holder->setFace(PFACE_NORMAL);
        after(1);
        const std::vector<SentMessage> throws = sent(watcherGuid, ID_THROW_GRENADE);
        const std::vector<SentMessage> made = sent(watcherGuid, ID_GRENADES);
        ASSERT_GE(throws.size(), 1u) << hiccup;
        ASSERT_LE(throws.size(), 3u) << hiccup;
        ASSERT_EQ(made.size(), throws.size()) << hiccup;
        counts.insert(throws.size());
        EXPECT_EQ(+holder->playerInfo.face, PFACE_SHOUT);
        for (size_t i = 0; i < throws.size(); ++i)
        {
            // The hiccup marker, the holder's own count, his aim point.
            Bytes expected = {ID_THROW_GRENADE};
            const Bytes id = guidBytes(holderGuid);
            expected.insert(expected.end(), id.begin(), id.end());
            expected.insert(expected.end(), {0x23, 0x29, 3, 0x00, 0xC8, 0x00, 0x64});
            EXPECT_EQ(throws[i].bytes, expected);
            const std::vector<GrenadeRecord> records = readGrenades(made[i]);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].type, GRENADE_TYPE_EXPLONADE);
            EXPECT_EQ(records[0].owner, holderGuid.g);
            EXPECT_EQ(records[0].position, holder->getCenterPos());
            EXPECT_NEAR(std::hypot(records[0].velocity.x, records[0].velocity.y), explonade->throwSpeed, 0.01);
            EXPECT_EQ(records[0].fuseStart, g_round->roundTimer.elapsedTime);
            EXPECT_EQ(records[0].deflectCharge, 0);
        }
        EXPECT_EQ(+holder->playerInfo.grenadeTypeId, GRENADE_TYPE_MUSH);
        EXPECT_EQ(+holder->playerInfo.grenadeCount, 3);
        const auto* hiccupPu = static_cast<const plPuHiccup*>(holder->powerupList[0]);
        wait = hiccupPu->hiccupInterval;
        EXPECT_GE(wait, 400u);
        EXPECT_LE(wait, 1200u);
        server->clearMessages();
        g_grenadeManager.clear();
    }
    EXPECT_EQ(counts, (std::set<size_t>{1, 2, 3}));

    // With quad damage the grenades carry its charge.
    holder->pickupPlPu(PLPU_QUAD_DMG);
    after(wait + 1);
    const std::vector<SentMessage> made = sent(watcherGuid, ID_GRENADES);
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(readGrenades(made[0])[0].deflectCharge, 2);
}
