// Tile damage on the in-process server: the quarter rule, the tile rules, destroyed tiles with their
// piles, messages and history, a projectile's power, explosions on tiles by distance, the spawn place;
// and the bytes of the two tile messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerSettings.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// The cells of an ID_TILE_UPDATES (no moves, no carried players in these tests).
std::vector<std::pair<uint16_t, uint16_t>> updatedCells(const SentMessage& message)
{
    MessageReader reader(message.bytes);
    EXPECT_EQ(reader.u32(), 0u);
    const uint32_t count = reader.u32();
    std::vector<std::pair<uint16_t, uint16_t>> cells;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint16_t x = reader.u16();
        const uint16_t y = reader.u16();
        reader.record<Tile>();
        cells.emplace_back(x, y);
    }
    return cells;
}
}

TEST(TileMessages, TheDestroyedTileAndThePileHaveTheirLayouts)
{
    Tile tile;
    tile.tilesetX[0] = 1;
    tile.tilesetX[1] = 2;
    tile.tilesetX[2] = 3;
    tile.tilesetY[0] = 4;
    tile.tilesetY[1] = 5;
    tile.tilesetY[2] = 6;
    tile.flags = 0x03;
    tile.health = 40;
    tile.tag = 0x0102;
    tile.damage = 7;
    RakNet::BitStream destroyed;
    ServerMap::writeTileDestroyedMessage(destroyed, 3, 4, tile, Vec2f(1.5f, -2.0f), 25.0f);
    EXPECT_EQ(streamBytes(destroyed), (Bytes{182, 0x00, 0x03, 0x00, 0x04,
                                          0x07, 0x01, 0x02, 0x28, 0x03, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                          0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00, 0x41, 0xC8, 0x00, 0x00}));

    MoBuildTile pile;
    pile.x = 56.0f;
    pile.y = 72.0f;
    pile.tilesetX = 3;
    pile.tilesetY = 4;
    pile.health = 40;
    pile.flags = 0x03;
    pile.tag = 0x0102;
    RakNet::BitStream dropped;
    ServerMap::writeBuildPileDroppedMessage(dropped, pile, 1);
    EXPECT_EQ(streamBytes(dropped), (Bytes{186, 0x06, 0x00, 0x00, 0x00, 0x01,
                                        0x01, 0x02, 0x03, 0x28, 0x04, 0x03, 0x42, 0x90, 0x00, 0x00, 0x42, 0x60,
                                        0x00, 0x00, 0x00, 0x0E, 0x06}));
}

class TileDamage : public WeaponsTest
{
protected:
    // A row of destructible tiles of health 40 in the air (row 5, columns 5 to 20).
    void SetUp() override
    {
        Arena arena = room();
        for (int column = 5; column <= 20; ++column)
            arena.art[5][column] = 'd';
        arena.legend = {{'d', destructibleTile(40)}};
        start(arena);
        player = spawn("Player", guid);
        ASSERT_NE(player, nullptr);
        server->clearMessages();
    }

    Tile& tile(int column) { return map().tiles[5][column]; }

    ServerPlayer* player = nullptr;
    RakNet::RakNetGUID guid;
};

TEST_F(TileDamage, ATileTakesAQuarterOfEachBlowShownAtItsCornerAndSentWithTheNextStep)
{
    struct Case
    {
        int32_t amount;
        uint8_t before;
        uint8_t after;
    };
    const Case cases[] = {{3, 0, 0}, {4, 0, 1}, {7, 0, 1}, {8, 0, 2}, {20, 5, 10}, {100, 12, 37}};
    int column = 5;
    std::vector<std::pair<uint16_t, uint16_t>> changed;
    for (const Case& c : cases)
    {
        tile(column).damage = c.before;
        server->clearMessages();
        EXPECT_FALSE(map().damageTile(column, 5, c.amount, Vec2f(), 0.0f, nullptr, column % 2 == 0, nullptr));
        EXPECT_EQ(tile(column).damage, c.after) << c.amount;
        Vec2f corner;
        const uint16_t effect = column % 2 == 0 ? EFFECT_DAMAGE_TILE_WITH_SOUND : EFFECT_DAMAGE_TILE;
        const bool damaged = c.after != c.before;
        EXPECT_EQ(effectAt(guid, effect, corner), damaged) << c.amount;
        if (damaged)
        {
            EXPECT_EQ(corner, Vec2f(column * 16.0f, 5 * 16.0f));
            changed.emplace_back(column, 5);
        }
        ++column;
    }
    server->clearMessages();
    steps(1);
    const std::vector<SentMessage> updates = sent(guid, ID_TILE_UPDATES);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updatedCells(updates[0]), changed);
}

TEST_F(TileDamage, TheTileRulesAndIndestructibleTilesSpendAProjectileWithoutChange)
{
    Projectile bullet(PROJECTILE_TYPE_SNIPER, 1, player->guid, Vec2f(), Vec2f());
    struct Case
    {
        const char* name;
        bool destructibleTiles;
        uint8_t flags;
        int32_t amount;
    };
    const Case cases[] = {
        {"rule off", false, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE, 99},
        {"indestructible", true, TILE_FLAG_SOLID, 99},
        {"too weak", true, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE, 3},
    };
    for (const Case& c : cases)
    {
        g_serverSettings.destructibleTiles = c.destructibleTiles ? 1 : 0;
        tile(6).flags = c.flags;
        bullet.power = 24;
        server->clearMessages();
        EXPECT_FALSE(map().damageTile(6, 5, c.amount, Vec2f(), 0.0f, player, false, &bullet)) << c.name;
        EXPECT_EQ(bullet.power, 0) << c.name;
        EXPECT_EQ(tile(6).damage, 0) << c.name;
        EXPECT_TRUE(server->messagesTo(guid).empty()) << c.name;
    }
    g_serverSettings.destructibleTiles = 1;
    // Outside the map nothing happens, not even to the projectile.
    bullet.power = 24;
    EXPECT_FALSE(map().damageTile(-1, 5, 99, Vec2f(), 0.0f, player, false, &bullet));
    EXPECT_FALSE(map().damageTile(5, 12, 99, Vec2f(), 0.0f, player, false, &bullet));
    EXPECT_EQ(bullet.power, 24);
}

TEST_F(TileDamage, AProjectilePaysWhatTheTileStillNeededOrAllWhenItOnlyDamagesIt)
{
    Projectile bullet(PROJECTILE_TYPE_SNIPER, 1, player->guid, Vec2f(), Vec2f());
    bullet.power = 24;
    tile(5).damage = 30;
    EXPECT_TRUE(map().damageTile(5, 5, 99, Vec2f(), 0.0f, nullptr, false, &bullet));
    EXPECT_EQ(bullet.power, 14);
    EXPECT_FALSE(map().damageTile(6, 5, 99, Vec2f(), 0.0f, nullptr, false, &bullet));
    EXPECT_EQ(bullet.power, 14 - 9999);
    // A map tile with more damage than health breaks at any blow and gives no power back.
    bullet.power = 24;
    tile(7).damage = 60;
    EXPECT_TRUE(map().damageTile(7, 5, 99, Vec2f(), 0.0f, nullptr, false, &bullet));
    EXPECT_EQ(bullet.power, 24);
    // A tile of health 0 breaks at any blow of 4 or more.
    tile(8).health = 0;
    EXPECT_TRUE(map().damageTile(8, 5, 4, Vec2f(), 0.0f, nullptr, false, nullptr));
}

TEST_F(TileDamage, ADestroyedTileBecomesAPileIsAnnouncedAtOnceAndKeptInTheHistory)
{
    const uint64_t mapWritten = g_timer.elapsedTime;
    tile(9).tilesetX[0] = 7;
    tile(9).tilesetX[2] = 8;
    tile(9).flags |= TILE_FLAG_TAGGED;
    tile(9).tag = 5;
    map().addTaggedTile(5, 9, 5);
    // Damaged earlier in the same step, then broken: only the destruction tells of it.
    EXPECT_FALSE(map().damageTile(9, 5, 40, Vec2f(), 0.0f, nullptr, false, nullptr));
    const size_t piles = map().buildTilePiles.size();
    server->clearMessages();
    EXPECT_TRUE(map().damageTile(9, 5, 200, Vec2f(150.0f, 70.0f), 31.0f, player, false, nullptr));

    const std::vector<SentMessage> all = server->messagesTo(guid);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id(), ID_BUILD_PILE_DROPPED);
    EXPECT_EQ(all[1].id(), ID_TILE_DESTROYED);
    MessageReader pileReader(all[0].bytes);
    EXPECT_EQ(pileReader.u8(), 6);
    EXPECT_EQ(pileReader.u32(), 1u);
    const MoBuildTile pile = pileReader.record<MoBuildTile>();
    EXPECT_EQ(+pile.x, 9 * 16.0f + 8.0f);
    EXPECT_EQ(+pile.y, 5 * 16.0f + 8.0f);
    EXPECT_EQ(+pile.tilesetX, 3);
    EXPECT_EQ(+pile.tilesetY, 4);
    EXPECT_EQ(+pile.health, 40);
    EXPECT_EQ(+pile.flags, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE | TILE_FLAG_TAGGED);
    EXPECT_EQ(+pile.tag, 5);
    ASSERT_EQ(map().buildTilePiles.size(), piles + 1);
    EXPECT_EQ(map().buildTilePiles.back().size(), 1u);

    MessageReader reader(all[1].bytes);
    EXPECT_EQ(reader.u16(), 9);
    EXPECT_EQ(reader.u16(), 5);
    const Tile cleared = reader.record<Tile>();
    EXPECT_EQ(+cleared.flags, 0);
    EXPECT_EQ(+cleared.damage, 0);
    EXPECT_EQ(+cleared.tag, 0);
    EXPECT_EQ(+cleared.tilesetX[1], 0);
    EXPECT_EQ(+cleared.tilesetY[1], 0);
    EXPECT_EQ(+cleared.tilesetX[0], 7);
    EXPECT_EQ(+cleared.tilesetX[2], 8);
    EXPECT_EQ(+cleared.health, 40);
    EXPECT_EQ(reader.record<Vec2f>(), Vec2f(150.0f, 70.0f));
    EXPECT_EQ(reader.f32(), 31.0f);
    EXPECT_EQ(reader.unreadBits(), 0u);
    EXPECT_TRUE(map().tiles[5][9] == cleared);
    EXPECT_EQ(player->blocksDestroyed, 1u);
    EXPECT_TRUE(map().getTaggedTiles(5) == nullptr || map().getTaggedTiles(5)->members.empty());

    steps(1);
    EXPECT_TRUE(sent(guid, ID_TILE_UPDATES).empty());
    // A client whose map was written before the blow gets the cell with the history.
    server->clearMessages();
    map().sendSentTilesHistory(player, mapWritten);
    const std::vector<SentMessage> history = sent(guid, ID_TILE_HISTORY);
    ASSERT_EQ(history.size(), 1u);
    MessageReader historyReader(history[0].bytes);
    ASSERT_EQ(historyReader.u32(), 1u);
    EXPECT_EQ(historyReader.u16(), 9);
    EXPECT_EQ(historyReader.u16(), 5);
    EXPECT_TRUE(historyReader.record<Tile>() == cleared);
}

TEST_F(TileDamage, WithoutMovableTilesNoPileIsLeftAndALeaverBreaksTilesAllTheSame)
{
    g_serverSettings.movableTiles = 0;
    const size_t piles = map().buildTilePiles.size();
    ServerPlayer gone("Gone", RakNet::RakNetGUID(0x77), 77);
    EXPECT_TRUE(map().damageTile(10, 5, 200, Vec2f(), 0.0f, &gone, false, nullptr));
    EXPECT_EQ(map().buildTilePiles.size(), piles);
    EXPECT_TRUE(sent(guid, ID_BUILD_PILE_DROPPED).empty());
    EXPECT_EQ(sent(guid, ID_TILE_DESTROYED).size(), 1u);
    EXPECT_EQ(gone.blocksDestroyed, 0u);
    // A script's blow on what is left of it changes nothing.
    EXPECT_FALSE(map().luaDamageTileAt(10, 5, 200, true));
    EXPECT_EQ(sent(guid, ID_TILE_DESTROYED).size(), 1u);
    EXPECT_TRUE(map().luaDamageTileAt(11, 5, 200, true));
}

// A tile made breakable again and again (by a script) drops piles until the map holds as many as it
// has cells; then it breaks without one.
TEST_F(TileDamage, AMapHoldsAtMostAPileForEachOfItsCells)
{
    const Tile breakable = tile(9);
    const size_t cells = size_t(map().getWidth()) * map().getHeight();
    for (size_t blow = 0; blow <= cells + 10; ++blow)
    {
        tile(9) = breakable;
        ASSERT_TRUE(map().damageTile(9, 5, 200, Vec2f(), 0.0f, nullptr, false, nullptr)) << blow;
    }
    EXPECT_EQ(map().buildTilePiles.size(), cells);
    EXPECT_EQ(sent(guid, ID_BUILD_PILE_DROPPED).size(), cells);
    EXPECT_EQ(sent(guid, ID_TILE_DESTROYED).size(), cells + 11);
}

TEST_F(TileDamage, AnExplosionDamagesTheSolidCellsInItsRadiusByDistance)
{
    // Centred on the cell of column 12 (centre x 200): the cells 16 and 32 px away on either side,
    // and those 48 px away exactly at the radius.
    for (int column = 5; column <= 20; ++column)
        tile(column).health = 255;
    map().handleExplosion(Vec2f(200.0f, 88.0f), 100.0f, 48.0f, 500.0f, player);
    struct Case
    {
        int column;
        uint8_t damage;
    };
    // Inside half the radius the whole 100 (a quarter of it, 25); at 32 px 100 x (1 - smoothstep(24,
    // 48, 32)) = 74, a quarter 18; at the radius nothing.
    const Case cases[] = {{12, 25}, {11, 25}, {13, 25}, {10, 18}, {14, 18}, {9, 0}, {15, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(tile(c.column).damage, c.damage) << c.column;

    // A tile it breaks carries the blast's centre and the share of its force the distance leaves:
    // all of it at the centre, 1 - smoothstep(24, 48, 32) = 20 / 27 of it 32 px away.
    struct Broken
    {
        float x;
        int column;
        float share;
    };
    const Broken broken[] = {{296.0f, 18, 1.0f}, {360.0f, 20, 20.0f / 27.0f}};
    for (const Broken& b : broken)
    {
        tile(b.column).health = 10;
        tile(b.column).damage = 0;
        server->clearMessages();
        map().handleExplosion(Vec2f(b.x, 88.0f), 100.0f, 48.0f, 500.0f, nullptr);
        const std::vector<SentMessage> destroyed = sent(guid, ID_TILE_DESTROYED);
        ASSERT_EQ(destroyed.size(), 1u) << b.column;
        MessageReader reader(destroyed[0].bytes);
        EXPECT_EQ(reader.u16(), b.column);
        reader.u16();
        reader.record<Tile>();
        EXPECT_EQ(reader.record<Vec2f>(), Vec2f(b.x, 88.0f));
        EXPECT_NEAR(reader.f32(), 500.0f * 0.08f * b.share, 0.001f) << b.column;
    }

    // A radius beyond the map's edge visits only its cells; one near the radius takes a little.
    tile(5).health = 40;
    map().handleExplosion(Vec2f(-30.0f, 88.0f), 4000.0f, 120.0f, 0.0f, nullptr);
    EXPECT_GT(tile(5).damage, 0);
}

TEST(SpawnPlace, ASpawnBreaksTheDestructibleTilesOfTheNewBodyOnly)
{
    // The spawn box of (40, 131) covers columns 2 and 3, rows 8 and 9.
    Arena arena = room();
    arena.art[8][2] = 'd';
    arena.art[9][3] = '#';
    arena.legend = {{'d', destructibleTile(200)}};
    InProcessSetup setup;
    setup.maps = {{"arena.zbm", arenaFile(arena)}};
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    InProcessServer server(setup);
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID guid;
    ASSERT_TRUE(spawnPlayer(server, "Spawner", guid));
    EXPECT_FALSE(g_round->getMap()->isTileSolid(2, 8));
    EXPECT_TRUE(g_round->getMap()->isTileSolid(3, 9));
    const auto destroyed = server.take(guid, ID_TILE_DESTROYED);
    ASSERT_TRUE(destroyed);
    MessageReader reader(destroyed->bytes);
    EXPECT_EQ(reader.u16(), 2);
    EXPECT_EQ(reader.u16(), 8);
    reader.record<Tile>();
    EXPECT_EQ(reader.record<Vec2f>(), Vec2f(49.0f, 142.0f));
    EXPECT_EQ(reader.f32(), 25.0f);
    EXPECT_FALSE(server.take(guid, ID_TILE_DESTROYED));
}
