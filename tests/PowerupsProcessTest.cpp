// Power-ups through the real server and protocol clients: a player takes the sauce power-up with the
// use key and a second client sees the pick-up and the emptied spawner.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Effects.h"
#include "JoinHelper.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;
}

TEST(PowerupsProcess, TheUseKeyTakesAPowerupAndEverybodySeesIt)
{
    // Two spawn points, each over a sauce spawner.
    Arena arena = room();
    arena.spawns = {Vec2f(40.0f, ARENA_STAND_Y), Vec2f(300.0f, ARENA_STAND_Y)};
    for (const Vec2f& spawn : arena.spawns)
        arena.plPuSpawners.push_back({Vec2f(spawn.x, ARENA_FLOOR_Y), PLPU_SAUCE});
    ServerProcess server(arenaProcessSetup(arena, {{"PlayerSpawnProtectDuration", "600"}, {"PlayerStartSauce", "0"}}));
    ASSERT_TRUE(server.startReady());
    TestClient taker, watcher;
    ASSERT_TRUE(joinAndSpawn(taker, server, "Taker"));
    ASSERT_TRUE(joinAndSpawn(watcher, server, "Watcher"));
    const uint32_t index = ownSpawn(taker).x < 100.0f ? 0 : 1;

    taker.send(useKeyMessage());
    const auto pickup = watcher.waitFor(ID_POWERUP_PICKUP);
    ASSERT_TRUE(pickup);
    EXPECT_EQ(pickup->bytes, OutMessage(ID_POWERUP_PICKUP).u64(taker.guid().g).u16(PLPU_SAUCE).bytes());
    const auto emptied = watcher.waitFor(ID_POWERUP_SPAWNER);
    ASSERT_TRUE(emptied);
    EXPECT_EQ(emptied->bytes, OutMessage(ID_POWERUP_SPAWNER).u32(index).u32(0).bytes());
    EXPECT_EQ(emptied->bytes.size(), 9u);

    // The taker's own client: the glass shatters and the sauce fills before the pick-up is told.
    const auto own = taker.waitFor(ID_POWERUP_PICKUP);
    ASSERT_TRUE(own);
    const Bytes shatter = OutMessage(ID_EFFECT_ON_PLAYER).u16(EFFECT_SHATTER_SPAWN_GLASS).u64(taker.guid().g).bytes();
    long shatterAt = -1;
    long sauceAt = -1;
    const auto& all = taker.messages();
    for (size_t i = 0; i < all.size(); ++i)
    {
        if (all[i].bytes == shatter)
            shatterAt = static_cast<long>(i);
        if (all[i].id == ID_PLAYER_INFO_INVENTORY)
        {
            MessageReader reader = all[i].reader();
            if (reader.u64() == taker.guid().g && (reader.u16(), reader.u16() == 100))
                sauceAt = static_cast<long>(i);
        }
    }
    EXPECT_GE(shatterAt, 0);
    EXPECT_GT(sauceAt, shatterAt);
    EXPECT_GT(taker.indexOf(*own), sauceAt);
}
