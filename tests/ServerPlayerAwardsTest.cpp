// Award counters and hat requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DamageType.h"
#include "Hats.h"
#include "InProcessTest.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

TEST(ServerPlayerAwards, EveryWeaponAndGrenadeKillHasItsHat)
{
    const struct
    {
        DamageType type;
        uint16_t id;
        uint8_t hat;
    } table[] = {
        {DAMAGE_PROJECTILE, 1, 26}, {DAMAGE_PROJECTILE, 2, 27}, {DAMAGE_PROJECTILE, 3, 28},
        {DAMAGE_PROJECTILE, 4, 28}, {DAMAGE_PROJECTILE, 5, 28}, {DAMAGE_PROJECTILE, 6, 28},
        {DAMAGE_PROJECTILE, 7, 29}, {DAMAGE_PROJECTILE, 8, 29}, {DAMAGE_PROJECTILE, 9, 29},
        {DAMAGE_PROJECTILE, 10, 29}, {DAMAGE_PROJECTILE, 11, 29}, {DAMAGE_PROJECTILE, 12, 30},
        {DAMAGE_PROJECTILE, 13, 31}, {DAMAGE_PROJECTILE, 14, 32}, {DAMAGE_PROJECTILE, 15, 33},
        {DAMAGE_PROJECTILE, 16, 34}, {DAMAGE_PROJECTILE, 18, 35},
        {DAMAGE_GRENADE, 1, 36}, {DAMAGE_GRENADE, 2, 37}, {DAMAGE_GRENADE, 256, 37}, {DAMAGE_GRENADE, 3, 38},
        {DAMAGE_GRENADE, 5, 39}, {DAMAGE_GRENADE, 7, 40}, {DAMAGE_GRENADE, 9, 41}, {DAMAGE_GRENADE, 10, 42},
        // Nothing for the rest: projectile types without a hat, the grenades that do not kill by
        // themselves, and every other cause of death (drains arrive as their weapon or grenade).
        {DAMAGE_PROJECTILE, 0, 0}, {DAMAGE_PROJECTILE, 17, 0}, {DAMAGE_PROJECTILE, 19, 0},
        {DAMAGE_PROJECTILE, 256, 0}, {DAMAGE_GRENADE, 0, 0}, {DAMAGE_GRENADE, 4, 0}, {DAMAGE_GRENADE, 6, 0},
        {DAMAGE_GRENADE, 8, 0}, {DAMAGE_GRENADE, 11, 0}, {DAMAGE_GRENADE, 257, 0}, {DAMAGE_STOMP, 1, 0},
        {DAMAGE_EXPLOSION, 1, 0}, {DAMAGE_MUSKLO_DRAIN, 13, 0}, {DAMAGE_INFROOM_DRAIN, 9, 0},
        {DAMAGE_INFERNUS_DRAIN, 15, 0}, {DAMAGE_NONE, 1, 0}, {DAMAGE_SUICIDE, 1, 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(getWeaponHat(row.type, row.id), row.hat) << int(row.type) << " " << row.id;
}

namespace
{
const RakNet::RakNetGUID MASTER = InProcessServer::masterGuid();

// An online server, registered, with a player of each kind: with and without the account flag. The
// hat chances draw from `draw` (counted in `draws`).
class HatRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InProcessSetup setup;
        setup.settings = {{"Offline", online ? "false" : "true"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", "9010"}};
        server.reset(new InProcessServer(setup));
        server->answerMasterAttempts({MasterAnswer::REGISTER});
        ASSERT_TRUE(startServer(*server));
        if (online)
        {
            flaggedGuid = server->joinAccount(masterAccount("Flagged", 0, 1));
            guestGuid = server->joinAccount(masterAccount("Guest"));
        }
        else
        {
            ASSERT_TRUE(joinPlayer(*server, "Flagged", flaggedGuid));
            ASSERT_TRUE(joinPlayer(*server, "Guest", guestGuid));
        }
        ASSERT_NE(flaggedGuid, RakNet::UNASSIGNED_RAKNET_GUID) << server->failure();
        ASSERT_NE(guestGuid, RakNet::UNASSIGNED_RAKNET_GUID) << server->failure();
        // Spawned: only a player in play quacks.
        for (const RakNet::RakNetGUID& guid : {flaggedGuid, guestGuid})
        {
            const std::optional<SentMessage> map = server->verifyFiles(guid);
            ASSERT_TRUE(map) << server->failure();
            ASSERT_TRUE(server->becomeReady(guid, *map)) << server->failure();
        }
        flagged = g_playerManager.getPlayer(flaggedGuid);
        guest = g_playerManager.getPlayer(guestGuid);
        flagged->accountFlag = 1;
        setHatChanceDraw([this] {
            ++draws;
            return draw;
        });
        // The server clock up to date with the test clock.
        server->pass();
        server->clearMessages();
    }

    void TearDown() override
    {
        setHatChanceDraw(nullptr);
    }

    // The hat requests sent since the last call, as (player, hat); each checked for its form.
    std::vector<std::pair<std::string, int>> requests()
    {
        std::vector<std::pair<std::string, int>> found;
        for (const SentMessage& message : server->peer().sent)
        {
            if (message.id() != ID_LOBBY_MESSAGE || message.subCode() != LOBBY_HAT_AWARD)
                continue;
            EXPECT_EQ(message.to, MASTER);
            EXPECT_EQ(message.reliability, RELIABLE_ORDERED);
            EXPECT_EQ(message.priority, HIGH_PRIORITY);
            MessageReader reader(message.bytes, 2);
            const std::string name = reader.text();
            const int hat = reader.u8();
            EXPECT_EQ(message.bytes, OutMessage(183).u8(LOBBY_HAT_AWARD).text(name).u8(uint8_t(hat)).bytes());
            found.emplace_back(name, hat);
        }
        server->clearMessages();
        return found;
    }

    using Requests = std::vector<std::pair<std::string, int>>;

    // Every deed that may earn a hat: twenty kills in a row, a quack, a stomp, a stomp kill, a kill
    // of a developer and of a player typing, and a kill of that damage type.
    static void earnEveryHat(ServerPlayer& player, DamageType weaponType)
    {
        for (int kill = 0; kill < 20; ++kill)
        {
            player.incSpree();
            player.incNumRecentKills();
        }
        player.quack();
        player.incStomps();
        player.sendStompHatRequest();
        player.sendDevKillerHatRequest();
        player.sendTypeKillerHatRequest();
        player.sendWeaponHatRequest(weaponType, 1);
    }

    bool online = true;
    std::unique_ptr<InProcessServer> server;
    RakNet::RakNetGUID flaggedGuid, guestGuid;
    ServerPlayer* flagged = nullptr;
    ServerPlayer* guest = nullptr;
    int draw = 0;
    int draws = 0;
};

class OfflineHatRequests : public HatRequests
{
protected:
    OfflineHatRequests() { online = false; }
};
}

// Kills at most 3000 ms apart make a multi-kill; its 4th to 7th kill ask for hats 20 to 23.
TEST_F(HatRequests, MultiKillHatsFromTheFourthToTheSeventhQuickKill)
{
    for (int kill = 1; kill <= 8; ++kill)
    {
        guest->incNumRecentKills();
        EXPECT_EQ(uint16_t{guest->playerInfo.recentKills}, kill);
        const Requests expected =
            kill >= 4 && kill <= 7 ? Requests{{"Guest", kill + 16}} : Requests{};
        EXPECT_EQ(requests(), expected) << kill;
        server->advance(3000);
    }
    // 3001 ms apart, each kill starts again.
    server->advance(1);
    for (int kill = 1; kill <= 8; ++kill)
    {
        guest->incNumRecentKills();
        EXPECT_EQ(uint16_t{guest->playerInfo.recentKills}, 1);
        server->advance(3001);
    }
    EXPECT_TRUE(requests().empty());
    // A hat owned is not asked for again: the fifth quick kill still asks for its own.
    guest->playerInfo.hatMask = 1ull << 20;
    for (int kill = 1; kill <= 5; ++kill)
        guest->incNumRecentKills();
    EXPECT_EQ(requests(), (Requests{{"Guest", 21}}));
    EXPECT_EQ(draws, 0);
}

TEST_F(HatRequests, StreakHatsOnceEachAtTenAndTwenty)
{
    Requests all;
    for (int kill = 1; kill <= 25; ++kill)
    {
        guest->incSpree();
        for (const auto& request : requests())
            all.push_back(request);
        EXPECT_EQ(uint16_t{guest->playerInfo.spree}, kill);
        if (kill == 10)
        {
            EXPECT_EQ(all, (Requests{{"Guest", HAT_STREAK_ADORABLE}}));
        }
    }
    EXPECT_EQ(all, (Requests{{"Guest", HAT_STREAK_ADORABLE}, {"Guest", HAT_STREAK_TWENTY}}));
}

// A lucky kill with a weapon or grenade: 1 in 500, for account-flagged players only.
TEST_F(HatRequests, EveryRowOfTheWeaponTableOnALuckyDraw)
{
    const struct
    {
        DamageType type;
        uint16_t id;
        int hat;
    } rows[] = {
        {DAMAGE_PROJECTILE, 1, 26}, {DAMAGE_PROJECTILE, 2, 27}, {DAMAGE_PROJECTILE, 3, 28}, {DAMAGE_PROJECTILE, 6, 28},
        {DAMAGE_PROJECTILE, 7, 29}, {DAMAGE_PROJECTILE, 11, 29}, {DAMAGE_PROJECTILE, 12, 30},
        {DAMAGE_PROJECTILE, 13, 31}, {DAMAGE_PROJECTILE, 14, 32}, {DAMAGE_PROJECTILE, 15, 33},
        {DAMAGE_PROJECTILE, 16, 34}, {DAMAGE_PROJECTILE, 18, 35}, {DAMAGE_GRENADE, 1, 36}, {DAMAGE_GRENADE, 2, 37},
        {DAMAGE_GRENADE, 256, 37}, {DAMAGE_GRENADE, 3, 38}, {DAMAGE_GRENADE, 5, 39}, {DAMAGE_GRENADE, 7, 40},
        {DAMAGE_GRENADE, 9, 41}, {DAMAGE_GRENADE, 10, 42}, {DAMAGE_GRENADE, 4, -1}, {DAMAGE_PROJECTILE, 17, -1},
        {DAMAGE_STOMP, 1, -1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << int(row.type) << " " << row.id);
        draw = 500;
        flagged->sendWeaponHatRequest(row.type, row.id);
        guest->sendWeaponHatRequest(row.type, row.id);
        const Requests expected = row.hat < 0 ? Requests{} : Requests{{"Flagged", row.hat}};
        EXPECT_EQ(requests(), expected);
        draw = 499;
        flagged->sendWeaponHatRequest(row.type, row.id);
        EXPECT_TRUE(requests().empty());
    }
}

// The chances of a quack (1 in 1000) and of a stomp kill (1 in 500, twice in Deathmatch: once for
// anyone, once for account-flagged players).
TEST_F(HatRequests, QuackAndStompChances)
{
    const struct
    {
        int draw;
        Requests quack;
        Requests stomps;
        Requests deathmatchStomp;
    } cases[] = {
        {0, {{"Flagged", HAT_QUACK}, {"Guest", HAT_QUACK}}, {{"Flagged", HAT_STOMP}, {"Guest", HAT_STOMP}},
            {{"Flagged", HAT_STOMP}}},
        {500, {}, {{"Flagged", HAT_STOMP}, {"Guest", HAT_STOMP}}, {{"Flagged", HAT_STOMP}}},
        {1000, {{"Flagged", HAT_QUACK}, {"Guest", HAT_QUACK}}, {{"Flagged", HAT_STOMP}, {"Guest", HAT_STOMP}},
            {{"Flagged", HAT_STOMP}}},
        {1, {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.draw);
        draw = c.draw;
        flagged->quack();
        guest->quack();
        EXPECT_EQ(requests(), c.quack);
        const uint32_t stomps = guest->stomps;
        flagged->incStomps();
        guest->incStomps();
        EXPECT_EQ(guest->stomps, stomps + 1);
        EXPECT_EQ(requests(), c.stomps);
        flagged->sendStompHatRequest();
        guest->sendStompHatRequest();
        EXPECT_EQ(requests(), c.deathmatchStomp);
    }
}

TEST_F(HatRequests, DeveloperAndTypingKillersWithAnAccount)
{
    for (ServerPlayer* player : {flagged, guest})
    {
        player->sendDevKillerHatRequest();
        player->sendTypeKillerHatRequest();
    }
    EXPECT_EQ(requests(), (Requests{{"Flagged", HAT_DEV_KILLER}, {"Flagged", HAT_TYPE_KILLER}}));
    EXPECT_EQ(draws, 0);
}

// Owning every hat, nobody asks for any; the chances are still drawn.
TEST_F(HatRequests, NeverAHatAlreadyOwned)
{
    for (ServerPlayer* player : {flagged, guest})
    {
        player->playerInfo.hatMask = ~0ull;
        earnEveryHat(*player, DAMAGE_PROJECTILE);
    }
    EXPECT_TRUE(requests().empty());
    // The flagged player's quack, two stomp chances and weapon chance; the other's quack and stomp.
    EXPECT_EQ(draws, 4 + 2);
}

TEST_F(OfflineHatRequests, AnOfflineServerCountsButNeverAsks)
{
    for (ServerPlayer* player : {flagged, guest})
    {
        earnEveryHat(*player, DAMAGE_GRENADE);
        EXPECT_EQ(uint16_t{player->playerInfo.spree}, 20);
        EXPECT_EQ(uint16_t{player->playerInfo.recentKills}, 20);
        EXPECT_EQ(player->stomps, 1u);
    }
    EXPECT_TRUE(requests().empty());
    for (const SentMessage& message : server->peer().sent)
        EXPECT_NE(message.id(), ID_LOBBY_MESSAGE);
    EXPECT_EQ(draws, 0);
}

TEST_F(HatRequests, TheOtherCountersCountOnePerDeed)
{
    guest->incBlocksDestroyed();
    guest->incDeflects();
    guest->incDeflects();
    guest->incAttracts();
    guest->incSuicides();
    guest->incSuicides();
    guest->incSuicides();
    EXPECT_EQ(guest->blocksDestroyed, 1u);
    EXPECT_EQ(guest->deflects, 2u);
    EXPECT_EQ(guest->attracts, 1u);
    EXPECT_EQ(guest->suicides, 3u);
    EXPECT_TRUE(requests().empty());
}
