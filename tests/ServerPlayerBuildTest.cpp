// Building on the in-process server: digging with a click or the held fire key, taking piles by
// click and by walking, the selection, placing, the cells that refuse both, dropping the carried
// tiles, what a joining client is shown; and the bytes of the build messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BitStream.h"
#include "DamageType.h"
#include "Effects.h"
#include "MapDataReader.h"
#include "PlayerAwardManager.h"
#include "ServerSettings.h"
#include "TestMessages.h"
#include "WeaponsFixture.h"

namespace
{
using Bytes = std::vector<uint8_t>;

const uint32_t ACTION_BUILD_MODE = 100;
const uint32_t ACTION_PREV_BUILD_TILE = 101;
const uint32_t ACTION_NEXT_BUILD_TILE = 102;

MoBuildTile buildTile(uint8_t tilesetX, uint8_t tilesetY, uint8_t flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE,
    uint8_t health = 20, uint16_t tag = 0)
{
    MoBuildTile tile;
    tile.tilesetX = tilesetX;
    tile.tilesetY = tilesetY;
    tile.flags = flags;
    tile.health = health;
    tile.tag = tag;
    return tile;
}

std::vector<MoBuildTile> pileAt(float x, float y, std::vector<MoBuildTile> tiles)
{
    for (MoBuildTile& tile : tiles)
    {
        tile.x = x;
        tile.y = y;
    }
    return tiles;
}

bool sameTile(const MoBuildTile& a, const MoBuildTile& b)
{
    return a.type == b.type && a.x == b.x && a.y == b.y && a.tilesetX == b.tilesetX && a.tilesetY == b.tilesetY &&
           a.health == b.health && a.flags == b.flags && a.tag == b.tag;
}

// The cell's centre, as a client aims at it.
uint16_t centreOf(int cell)
{
    return static_cast<uint16_t>(cell * 16 + 8);
}

// A room whose floor row 9 holds destructible tiles of health 12 (two digs each) at columns 5 and 6,
// far away at 20 and 21, and an indestructible one at 4. The builder stands at the spawn point
// (centre 49, 142: reach 64 takes columns 4 to 6 of rows 7 to 9), the watcher far right.
class Building : public WeaponsTest
{
protected:
    void SetUp() override
    {
        Arena arena = room();
        for (int column : {5, 6, 20, 21})
            arena.art[9][column] = 'd';
        arena.art[9][4] = '#';
        arena.legend = {{'d', destructibleTile(12)}};
        start(arena);
        builder = spawn("Builder", guid);
        watcher = spawn("Watcher", watcherGuid, 300.0f);
        ASSERT_NE(builder, nullptr);
        ASSERT_NE(watcher, nullptr);
        // The client's first report: from now on every step is an input tick of the builder.
        server->send(guid, movementMessage(0, builder->x, builder->y));
        // Past the dig interval after the server clock's start.
        server->advance(1000);
        server->clearMessages();
    }

    Tile& cell(int column, int row) { return map().tiles[row][column]; }
    // The map's piles become these, in this order.
    void setPiles(const std::vector<std::vector<MoBuildTile>>& piles)
    {
        map().buildTilePiles.clear();
        for (const std::vector<MoBuildTile>& pile : piles)
            map().buildTilePiles.add(pile);
    }

    void action(uint32_t code)
    {
        server->send(guid, OutMessage(ID_PLAYER_ACTION).u32(code));
        server->pass();
    }

    // A click queued for the next pass; click() handles it at once.
    void queueClickAt(uint16_t x, uint16_t y) { server->send(guid, OutMessage(ID_LMB_CLICK).u16(x).u16(y)); }
    void clickAt(uint16_t x, uint16_t y)
    {
        queueClickAt(x, y);
        server->pass();
    }
    void click(int column, int row) { clickAt(centreOf(column), centreOf(row)); }

    // The builder carries these, the last selected.
    void carry(const std::vector<MoBuildTile>& tiles)
    {
        builder->buildTiles = tiles;
        builder->buildTileIndex = static_cast<int32_t>(tiles.size()) - 1;
        builder->playerInfo.buildTile = tiles.empty() ? MoBuildTile() : tiles.back();
        builder->playerInfo.buildTileCount = static_cast<uint32_t>(tiles.size());
    }

    // The dig effects the watcher was shown, as the cell corners they name.
    std::vector<Vec2f> digs() const
    {
        std::vector<Vec2f> corners;
        for (const SentMessage& message : sent(watcherGuid, ID_EFFECT_AT_POSITION))
        {
            MessageReader reader(message.bytes);
            if (reader.u16() == EFFECT_DAMAGE_TILE_WITH_SOUND)
                corners.push_back(reader.record<Vec2f>());
        }
        return corners;
    }

    // The selection and count of the watcher's last ID_PLAYER_INFO_BUILD about the builder.
    std::optional<std::pair<MoBuildTile, uint32_t>> lastBuildInfo() const
    {
        const std::vector<SentMessage> infos = sent(watcherGuid, ID_PLAYER_INFO_BUILD);
        if (infos.empty())
            return std::nullopt;
        MessageReader reader(infos.back().bytes);
        EXPECT_EQ(reader.u64(), guid.g);
        reader.u8();
        const MoBuildTile tile = reader.record<MoBuildTile>();
        const uint32_t count = reader.u32();
        EXPECT_EQ(reader.unreadBits(), 0u);
        return std::make_pair(tile, count);
    }

    ServerPlayer* builder = nullptr;
    ServerPlayer* watcher = nullptr;
    RakNet::RakNetGUID guid;
    RakNet::RakNetGUID watcherGuid;
};
}

TEST(BuildMessages, BuildersWriteTheLayouts)
{
    MoBuildTile tile;
    tile.x = 56.0f;
    tile.y = 72.0f;
    tile.tilesetX = 3;
    tile.tilesetY = 4;
    tile.health = 40;
    tile.flags = 0x03;
    tile.tag = 0x0102;
    // The 17-byte record reversed whole: tag, flags, health, tileset row and column, y, x, length, type.
    const Bytes record = {0x01, 0x02, 0x03, 0x28, 0x04, 0x03, 0x42, 0x90, 0x00, 0x00, 0x42, 0x60, 0x00, 0x00, 0x00,
        0x0E, 0x06};

    RakNet::BitStream dropped;
    ServerMap::writeBuildPileDroppedMessage(dropped, tile, 0x00010203);
    EXPECT_EQ(streamBytes(dropped), concat({{186, 0x06, 0x00, 0x01, 0x02, 0x03}, record}));

    RakNet::BitStream removed;
    writeBuildPileRemovedMessage(removed, Vec2f(56.0f, 72.0f));
    EXPECT_EQ(streamBytes(removed), (Bytes{187, 0x42, 0x90, 0x00, 0x00, 0x42, 0x60, 0x00, 0x00}));

    RakNet::BitStream taken;
    writeBuildPileTakenMessage(taken, RakNet::RakNetGUID(0x1122334455667788ull), tile, 65535);
    EXPECT_EQ(streamBytes(taken), concat({{188, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, record,
                                        {0x00, 0x00, 0xFF, 0xFF}}));

    Tile placed;
    placed.tilesetX[0] = 1;
    placed.tilesetX[1] = 2;
    placed.tilesetX[2] = 3;
    placed.tilesetY[0] = 4;
    placed.tilesetY[1] = 5;
    placed.tilesetY[2] = 6;
    placed.flags = 0x13;
    placed.health = 40;
    placed.tag = 0x0102;
    placed.damage = 0;
    RakNet::BitStream tilePlaced;
    writeTilePlacedMessage(tilePlaced, 0x0105, 8, placed);
    EXPECT_EQ(streamBytes(tilePlaced), (Bytes{189, 0x01, 0x05, 0x00, 0x08, 0x00, 0x01, 0x02, 0x28, 0x13, 0x06, 0x05,
                                           0x04, 0x03, 0x02, 0x01}));
}

TEST_F(Building, AClickDigsADestructibleTileAtMostEvery250MsAndTheLastDigLeavesAPile)
{
    action(ACTION_BUILD_MODE);
    server->clearMessages();
    click(5, 9);
    const uint64_t dug = g_timer.elapsedTime;
    ASSERT_EQ(digs(), std::vector<Vec2f>{Vec2f(80.0f, 144.0f)}) << "the effect at the cell's corner";
    EXPECT_EQ(+cell(5, 9).damage, 6) << "a quarter of 24";
    steps(1);
    const std::vector<SentMessage> updates = sent(watcherGuid, ID_TILE_UPDATES);
    ASSERT_EQ(updates.size(), 1u);
    MessageReader reader(updates[0].bytes);
    EXPECT_EQ(reader.u32(), 0u);
    ASSERT_EQ(reader.u32(), 1u);
    EXPECT_EQ(reader.u16(), 5);
    EXPECT_EQ(reader.u16(), 9);
    EXPECT_EQ(+reader.record<Tile>().damage, 6);

    // 250 ms later the interval is not over yet; a millisecond after it is.
    server->advance(dug + 250 - g_timer.elapsedTime);
    click(5, 9);
    EXPECT_EQ(digs().size(), 1u);
    EXPECT_EQ(+cell(5, 9).damage, 6);
    const size_t piles = map().buildTilePiles.size();
    server->advance(1);
    click(5, 9);
    EXPECT_EQ(+cell(5, 9).flags, 0) << "dug out";
    ASSERT_EQ(sent(watcherGuid, ID_BUILD_PILE_DROPPED).size(), 1u);
    EXPECT_EQ(sent(watcherGuid, ID_TILE_DESTROYED).size(), 1u);
    ASSERT_EQ(map().buildTilePiles.size(), piles + 1);
    EXPECT_EQ(+map().buildTilePiles.back().back().x, 88.0f);
    EXPECT_EQ(+map().buildTilePiles.back().back().y, 152.0f);
    EXPECT_EQ(builder->blocksDestroyed, 1u);
}

TEST_F(Building, HoldingFireDigsEvery250MsAndGodModeDigsAnywhereWithoutWaiting)
{
    cell(5, 9).health = 200;
    action(ACTION_BUILD_MODE);
    builder->playerInfo.mouseX = centreOf(5);
    builder->playerInfo.mouseY = centreOf(9);
    server->send(guid, movementMessage(KEY_FIRE, builder->x, builder->y));
    server->pass();
    server->clearMessages();
    // Steps come every 15 ms: the first step digs, then every 17th (255 ms later).
    for (int step = 0; step < 60; ++step)
    {
        steps(1);
        EXPECT_EQ(digs().size(), static_cast<size_t>(step / 17 + 1)) << "step " << step;
    }
    EXPECT_EQ(+cell(5, 9).damage, 4 * 6);

    // God mode: far beyond reach, 9999 at a blow, and the next cell in the next step.
    builder->setState(PSTATE_GOD_MODE);
    builder->playerInfo.mouseX = centreOf(20);
    steps(1);
    EXPECT_EQ(+cell(20, 9).flags, 0);
    builder->playerInfo.mouseX = centreOf(21);
    steps(1);
    EXPECT_EQ(+cell(21, 9).flags, 0);
}

TEST_F(Building, APileIsTakenByAClickWithinReachOnlyAsTheFirstThingOfAPress)
{
    const MoBuildTile bottom = buildTile(1, 2);
    const MoBuildTile top = buildTile(3, 4, TILE_FLAG_SOLID, 0);
    setPiles({pileAt(88.0f, 136.0f, {bottom, top}), pileAt(72.0f, 120.0f, {buildTile(5, 6)}),
        pileAt(136.0f, 136.0f, {buildTile(7, 8)})});
    action(ACTION_BUILD_MODE);
    server->clearMessages();

    // Beyond reach (87 px): not taken, and its cell is not built on either.
    clickAt(136, 136);
    // A press that dug first takes no pile.
    queueClickAt(centreOf(5), centreOf(9));
    queueClickAt(88, 136);
    server->pass();
    EXPECT_EQ(digs().size(), 1u);
    EXPECT_TRUE(sent(watcherGuid, ID_BUILD_PILE_REMOVED).empty());
    EXPECT_EQ(map().buildTilePiles.size(), 3u);

    // A fresh press takes the pile whose square holds the aim: removed, then taken, by everybody.
    steps(1);
    server->clearMessages();
    clickAt(93, 141);
    const std::vector<SentMessage> toWatcher = server->messagesTo(watcherGuid);
    ASSERT_EQ(toWatcher.size(), 2u);
    EXPECT_EQ(toWatcher[0].id(), ID_BUILD_PILE_REMOVED);
    EXPECT_EQ(MessageReader(toWatcher[0].bytes).record<Vec2f>(), Vec2f(88.0f, 136.0f));
    EXPECT_EQ(toWatcher[1].id(), ID_BUILD_PILE_TAKEN);
    MessageReader taken(toWatcher[1].bytes);
    EXPECT_EQ(taken.u64(), guid.g);
    EXPECT_TRUE(sameTile(taken.record<MoBuildTile>(), pileAt(88.0f, 136.0f, {top})[0]));
    EXPECT_EQ(taken.u32(), 2u);
    EXPECT_EQ(server->count(guid, ID_BUILD_PILE_TAKEN), 1u);
    ASSERT_EQ(builder->buildTiles.size(), 2u);
    EXPECT_EQ(+builder->buildTiles[0].tilesetX, 1) << "bottom to top";
    EXPECT_EQ(builder->buildTileIndex, 1);
    EXPECT_EQ(+builder->playerInfo.buildTile.tilesetX, 3);
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 2u);

    // The same press places nothing and digs nothing, but takes a further pile.
    click(4, 8);
    click(6, 9);
    EXPECT_EQ(+cell(4, 8).flags, 0);
    EXPECT_EQ(+cell(6, 9).damage, 0);
    clickAt(72, 120);
    EXPECT_EQ(builder->buildTiles.size(), 3u);
    EXPECT_EQ(map().buildTilePiles.size(), 1u) << "the pile beyond reach is still there";
}

TEST_F(Building, TheSelectionWrapsBothWaysAndNeedsTwoTiles)
{
    carry({buildTile(1, 1)});
    action(ACTION_NEXT_BUILD_TILE);
    action(ACTION_PREV_BUILD_TILE);
    EXPECT_TRUE(sent(watcherGuid, ID_PLAYER_INFO_BUILD).empty());

    carry({buildTile(1, 1), buildTile(2, 2), buildTile(3, 3)});
    const struct
    {
        uint32_t action;
        int32_t index;
    } presses[] = {{ACTION_NEXT_BUILD_TILE, 0}, {ACTION_NEXT_BUILD_TILE, 1}, {ACTION_PREV_BUILD_TILE, 0},
        {ACTION_PREV_BUILD_TILE, 2}, {ACTION_PREV_BUILD_TILE, 1}};
    for (const auto& press : presses)
    {
        action(press.action);
        EXPECT_EQ(builder->buildTileIndex, press.index);
        const auto info = lastBuildInfo();
        ASSERT_TRUE(info);
        EXPECT_EQ(+info->first.tilesetX, press.index + 1);
        EXPECT_EQ(info->second, 3u);
    }
    EXPECT_EQ(sent(watcherGuid, ID_PLAYER_INFO_BUILD).size(), 5u);
}

TEST_F(Building, PlacingWritesTheMiddleLayerAndUsesUpTheSelectedTileThenTheOneBefore)
{
    cell(5, 8).tilesetX[0] = 7;
    cell(5, 8).tilesetY[2] = 9;
    cell(5, 8).health = 99;
    const MoBuildTile first = buildTile(1, 1);
    const MoBuildTile second = buildTile(2, 2, TILE_FLAG_SOLID, 0);
    const MoBuildTile tagged = buildTile(3, 4, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE | TILE_FLAG_TAGGED, 30, 5);
    carry({first, second, tagged});
    action(ACTION_BUILD_MODE);
    server->clearMessages();

    click(5, 8);
    const Tile& placed = cell(5, 8);
    EXPECT_EQ(+placed.tilesetX[1], 3);
    EXPECT_EQ(+placed.tilesetY[1], 4);
    EXPECT_EQ(+placed.tilesetX[0], 7) << "the other layers stay";
    EXPECT_EQ(+placed.tilesetY[2], 9);
    EXPECT_EQ(+placed.health, 30);
    EXPECT_EQ(+placed.damage, 0);
    EXPECT_EQ(+placed.flags, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE | TILE_FLAG_TAGGED);
    EXPECT_EQ(+placed.tag, 5);
    const TaggedTiles* group = map().getTaggedTiles(5);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->members.size(), 1u);
    EXPECT_EQ(group->members[0].x, 5);
    EXPECT_EQ(group->members[0].y, 8);
    const std::vector<SentMessage> announced = sent(watcherGuid, ID_TILE_PLACED);
    ASSERT_EQ(announced.size(), 1u);
    MessageReader reader(announced[0].bytes);
    EXPECT_EQ(reader.u16(), 5);
    EXPECT_EQ(reader.u16(), 8);
    EXPECT_TRUE(reader.record<Tile>() == placed);
    EXPECT_EQ(reader.unreadBits(), 0u);
    auto info = lastBuildInfo();
    ASSERT_TRUE(info);
    EXPECT_TRUE(sameTile(info->first, second)) << "the record before the used one";
    EXPECT_EQ(info->second, 2u);
    EXPECT_EQ(builder->tilesPlaced, 1u);
    EXPECT_NE(std::find(map().rowsToPack.begin(), map().rowsToPack.end(), 8), map().rowsToPack.end());

    // Each fresh press places the selected tile; the last one leaves nothing selected.
    steps(1);
    click(5, 7);
    EXPECT_EQ(+cell(5, 7).tilesetX[1], 2);
    steps(1);
    click(4, 7);
    EXPECT_EQ(+cell(4, 7).tilesetX[1], 1);
    info = lastBuildInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(+info->first.tilesetX, 0);
    EXPECT_EQ(+info->first.tilesetY, 0);
    EXPECT_EQ(info->second, 0u);
    EXPECT_TRUE(builder->buildTiles.empty());
    EXPECT_EQ(builder->tilesPlaced, 3u);
    const PlayerAwardEntry* award = g_playerManager.awards.getEntry(PLAYER_AWARD_TILES_PLACED);
    ASSERT_NE(award, nullptr);
    EXPECT_EQ(award->holder, guid);
    EXPECT_EQ(award->value, 3u);

    steps(1);
    click(6, 8);
    EXPECT_EQ(+cell(6, 8).flags, 0);
    EXPECT_EQ(sent(watcherGuid, ID_TILE_PLACED).size(), 3u);
}

// The selected tile is the carried one at the selection's index: placing it uses up that one.
TEST_F(Building, PlacingUsesUpTheSelectedTileWhereverItIsCarried)
{
    carry({buildTile(1, 1), buildTile(2, 2), buildTile(3, 3)});
    action(ACTION_PREV_BUILD_TILE);
    action(ACTION_BUILD_MODE);
    click(5, 8);
    EXPECT_EQ(+cell(5, 8).tilesetX[1], 2);
    ASSERT_EQ(builder->buildTiles.size(), 2u);
    EXPECT_EQ(+builder->buildTiles[0].tilesetX, 1);
    EXPECT_EQ(+builder->buildTiles[1].tilesetX, 3);
    EXPECT_EQ(builder->buildTileIndex, 0);
    EXPECT_EQ(+builder->playerInfo.buildTile.tilesetX, 1);
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 2u);
}

// Cells a click neither digs nor builds on; "MovableTiles" off still lets a click dig.
TEST_F(Building, RefusedCellsAreLeftAsTheyAre)
{
    struct Case
    {
        const char* name;
        int column;
        int row;
        std::function<void()> prepare;
        std::function<void()> undo;
        bool digs;          // the cell made destructible is dug all the same
        bool canBeDug;      // the cell can be made destructible for the case
        uint16_t aimX = 0;  // 0: the cell's centre
        uint16_t aimY = 0;
    };
    uint64_t pile = 0;  // the serial of the case's pile
    const Case cases[] = {
        {"indestructible", 4, 9, [] {}, [] {}, false, false},
        {"out of reach", 7, 8, [] {}, [] {}, false, true},
        {"an item spawner", 5, 8,
            [this] {
                MoWeaponSpawner spawner;
                spawner.x = 90.0f;
                spawner.y = 130.0f;
                map().weaponSpawners.push_back(spawner);
            },
            [this] { map().weaponSpawners.pop_back(); }, false, true},
        // Aimed at the cell's corner, outside the pile's square: the click does not take it.
        {"a pile", 5, 8, [this, &pile] { pile = map().buildTilePiles.add(pileAt(88.0f, 136.0f, {buildTile(9, 9)})); },
            [this, &pile] { map().buildTilePiles.remove(pile); }, false, true, 81, 129},
        {"a spawned player", 5, 8, [this] { place(*watcher, 80.0f, ARENA_STAND_Y); },
            [this] { place(*watcher, 300.0f, ARENA_STAND_Y); }, false, true},
        {"a climbable cell", 5, 8, [this] { cell(5, 8).flags = TILE_FLAG_CLIMBABLE; }, [] {}, false, false},
        {"a hidden cell", 5, 8, [this] { cell(5, 8).flags = TILE_FLAG_HIDDEN; }, [] {}, false, false},
        {"no MovableTiles", 5, 8, [] { g_serverSettings.movableTiles = 0; },
            [] { g_serverSettings.movableTiles = 1; }, true, true},
    };
    action(ACTION_BUILD_MODE);
    for (const Case& c : cases)
    {
        for (const bool destructible : {false, true})
        {
            if (destructible && !c.canBeDug)
                continue;
            SCOPED_TRACE(std::string(c.name) + (destructible ? ", destructible" : ", empty"));
            const Tile original = cell(c.column, c.row);
            if (destructible)
                cell(c.column, c.row) = destructibleTile(200);
            c.prepare();
            carry({buildTile(1, 1)});
            const Tile before = cell(c.column, c.row);
            server->clearMessages();
            clickAt(c.aimX != 0 ? c.aimX : centreOf(c.column), c.aimY != 0 ? c.aimY : centreOf(c.row));
            const bool dug = destructible && c.digs;
            EXPECT_EQ(digs().size(), dug ? 1u : 0u);
            if (!dug)
            {
                EXPECT_TRUE(cell(c.column, c.row) == before);
            }
            EXPECT_TRUE(sent(watcherGuid, ID_TILE_PLACED).empty());
            EXPECT_TRUE(sent(watcherGuid, ID_BUILD_PILE_TAKEN).empty());
            EXPECT_EQ(builder->buildTiles.size(), 1u);
            c.undo();
            cell(c.column, c.row) = original;
            // The next click is a fresh press.
            steps(1);
        }
    }
}

// Replayed movement between rounds must not build on the next round's map copy.
TEST_F(Building, NothingIsBuiltBetweenRounds)
{
    carry({buildTile(1, 1)});
    builder->setState(PSTATE_BUILD_MODE);
    map().buildTilePiles.add(pileAt(88.0f, 136.0f, {buildTile(9, 9)}));
    g_round->state = ROUND_STATE_INTERMISSION;
    for (const auto& [column, row] : {std::pair<int, int>(5, 8), {5, 9}, {4, 8}})
    {
        builder->playerInfo.mouseX = centreOf(column);
        builder->playerInfo.mouseY = centreOf(row);
        EXPECT_FALSE(builder->placeCurrentBuildTile());
    }
    builder->checkBuildTileCollision();
    place(*builder, 80.0f, ARENA_STAND_Y);
    builder->checkBuildTileCollision();
    EXPECT_EQ(+cell(4, 8).flags, 0);
    EXPECT_EQ(+cell(5, 9).damage, 0);
    EXPECT_EQ(map().buildTilePiles.size(), 1u);
    EXPECT_EQ(builder->buildTiles.size(), 1u);
    g_round->state = ROUND_STATE_PLAYING;
}

TEST_F(Building, WalkingIntoPilesTakesThemInAnyModeUpToWhatAPlayerCanCarry)
{
    setPiles({pileAt(60.0f, 150.0f, {buildTile(1, 1), buildTile(2, 2)}),
        pileAt(200.0f, 150.0f, {buildTile(3, 3)}), pileAt(40.0f, 140.0f, {buildTile(4, 4)})});
    steps(1);
    // Both piles he stands in, in list order; the selection is the last one's top.
    EXPECT_EQ(sent(watcherGuid, ID_BUILD_PILE_TAKEN).size(), 2u);
    EXPECT_EQ(builder->buildTiles.size(), 3u);
    EXPECT_EQ(+builder->playerInfo.buildTile.tilesetX, 4);
    EXPECT_EQ(builder->buildTileIndex, 2);
    ASSERT_EQ(map().buildTilePiles.size(), 1u);

    // In build mode too, but never beyond 65535 tiles: a pile that does not fit stays.
    builder->setState(PSTATE_BUILD_MODE);
    carry(std::vector<MoBuildTile>(SERVER_PLAYER_MAX_BUILD_TILES - 1, buildTile(1, 1)));
    setPiles({pileAt(49.0f, 150.0f, {buildTile(2, 2), buildTile(2, 2)}),
        pileAt(50.0f, 150.0f, {buildTile(3, 3)})});
    server->clearMessages();
    steps(1);
    EXPECT_EQ(builder->buildTiles.size(), SERVER_PLAYER_MAX_BUILD_TILES);
    EXPECT_EQ(+builder->playerInfo.buildTileCount, SERVER_PLAYER_MAX_BUILD_TILES);
    ASSERT_EQ(map().buildTilePiles.size(), 1u);
    EXPECT_EQ(map().buildTilePiles.begin()->size(), 2u);
    // Nor by a click.
    steps(1);
    clickAt(49, 150);
    EXPECT_EQ(map().buildTilePiles.size(), 1u);
    EXPECT_EQ(sent(watcherGuid, ID_BUILD_PILE_TAKEN).size(), 1u);
}

// With room for one more tile and two piles under him, the walk takes the one laid down first,
// though it lies in the cell further right; a row of piles lies high above, out of everybody's way.
TEST_F(Building, WalkingTakesThePilesInTheOrderTheyWereLaidDown)
{
    carry(std::vector<MoBuildTile>(SERVER_PLAYER_MAX_BUILD_TILES - 1, buildTile(1, 1)));
    std::vector<std::vector<MoBuildTile>> piles = {
        pileAt(56.0f, 150.0f, {buildTile(7, 7)}), pileAt(40.0f, 150.0f, {buildTile(8, 8)})};
    for (int column = 1; column < 29; ++column)
        piles.push_back(pileAt(centreOf(column), 24.0f, {buildTile(9, 9)}));
    setPiles(piles);
    steps(1);
    EXPECT_EQ(+builder->buildTiles.back().tilesetX, 7);
    ASSERT_EQ(map().buildTilePiles.size(), piles.size() - 1);
    EXPECT_EQ(+map().buildTilePiles.begin()->back().tilesetX, 8);
}

// The piles play leaves, a destroyed tile's and a dead player's, are where the walk looks.
TEST_F(Building, PilesLeftByADestroyedTileAndByADeathAreTakenByWalkingIntoThem)
{
    const size_t piles = map().buildTilePiles.size();
    map().damageTile(20, 9, 9999, Vec2f(0.0f, 0.0f), 0.0f, nullptr, true, nullptr);
    ASSERT_EQ(map().buildTilePiles.size(), piles + 1);
    place(*builder, 320.0f, ARENA_STAND_Y);
    steps(1);
    ASSERT_EQ(builder->buildTiles.size(), 1u);
    EXPECT_EQ(map().buildTilePiles.size(), piles);

    g_playerManager.killPlayer(builder, builder, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    ASSERT_EQ(map().buildTilePiles.size(), piles + 1);
    builder->spawn();
    place(*watcher, 320.0f, ARENA_STAND_Y);
    steps(1);
    EXPECT_EQ(watcher->buildTiles.size(), 1u);
    EXPECT_EQ(map().buildTilePiles.size(), piles);
}

TEST_F(Building, TheCarriedTilesDropAsOnePileWhereThePlayerDiesOrLeavesInsideTheMap)
{
    carry({buildTile(1, 1), buildTile(2, 2), buildTile(3, 3)});
    g_playerManager.killPlayer(builder, builder, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    const std::vector<SentMessage> dropped = sent(watcherGuid, ID_BUILD_PILE_DROPPED);
    ASSERT_EQ(dropped.size(), 1u);
    MessageReader reader(dropped[0].bytes);
    EXPECT_EQ(reader.u8(), MAP_OBJECT_BUILD_TILE);
    EXPECT_EQ(reader.u32(), 3u);
    const MoBuildTile top = reader.record<MoBuildTile>();
    EXPECT_EQ(+top.tilesetX, 3);
    EXPECT_EQ(+top.x, 49.0f) << "the player's centre";
    EXPECT_EQ(+top.y, 142.0f);
    ASSERT_FALSE(map().buildTilePiles.empty());
    const std::vector<MoBuildTile>& pile = map().buildTilePiles.back();
    ASSERT_EQ(pile.size(), 3u);
    for (size_t i = 0; i < pile.size(); ++i)
    {
        EXPECT_EQ(+pile[i].tilesetX, static_cast<int>(i) + 1) << "in carried order";
        EXPECT_EQ(+pile[i].x, 49.0f);
        EXPECT_EQ(+pile[i].y, 142.0f);
    }
    EXPECT_TRUE(builder->buildTiles.empty());
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 0u) << "no stale count";
    EXPECT_EQ(+builder->playerInfo.buildTile.tilesetX, 0);

    // A leaver beyond the map's corner drops 8 pixels inside it.
    builder->spawn();
    place(*builder, -40.0f, 500.0f);
    carry({buildTile(4, 4)});
    server->clearMessages();
    server->disconnect(guid);
    server->pass();
    ASSERT_EQ(sent(watcherGuid, ID_BUILD_PILE_DROPPED).size(), 1u);
    EXPECT_EQ(+map().buildTilePiles.back().back().x, 8.0f);
    EXPECT_EQ(+map().buildTilePiles.back().back().y, 12 * 16 - 8.0f);
}

TEST_F(Building, TilesThatAreNotDroppedStayCountedAndTheRoundResetEmptiesThem)
{
    // Without "MovableTiles" a death drops nothing: the count still tells what is carried.
    g_serverSettings.movableTiles = 0;
    const size_t piles = map().buildTilePiles.size();
    carry({buildTile(1, 1), buildTile(2, 2)});
    g_playerManager.killPlayer(builder, builder, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    EXPECT_EQ(map().buildTilePiles.size(), piles);
    EXPECT_EQ(builder->buildTiles.size(), 2u);
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 2u);

    // Between rounds the map is the next round's: nothing is dropped on it.
    g_serverSettings.movableTiles = 1;
    builder->spawn();
    carry({buildTile(1, 1)});
    g_round->state = ROUND_STATE_INTERMISSION;
    builder->onDeath();
    EXPECT_EQ(map().buildTilePiles.size(), piles);
    EXPECT_TRUE(sent(watcherGuid, ID_BUILD_PILE_DROPPED).empty());
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 1u);
    g_round->state = ROUND_STATE_PLAYING;

    builder->reset();
    EXPECT_TRUE(builder->buildTiles.empty());
    EXPECT_EQ(+builder->playerInfo.buildTileCount, 0u);
}

TEST_F(Building, AJoiningClientGetsEveryChangedCellAndOnlyThePilesStillLying)
{
    action(ACTION_BUILD_MODE);
    // Both tiles dug out, one pile taken and placed on the cell above.
    for (const int column : {5, 6})
    {
        for (int dig = 0; dig < 2; ++dig)
        {
            click(column, 9);
            server->advance(300);
        }
        ASSERT_EQ(+cell(column, 9).flags, 0);
    }
    clickAt(88, 152);
    ASSERT_EQ(builder->buildTiles.size(), 1u);
    steps(1);
    click(5, 8);
    ASSERT_NE(+cell(5, 8).flags, 0);
    steps(1);

    const RakNet::RakNetGUID joiner = server->join("Joiner");
    ASSERT_NE(joiner, RakNet::UNASSIGNED_RAKNET_GUID) << server->failure();
    const std::optional<SentMessage> message = server->verifyFiles(joiner);
    ASSERT_TRUE(message) << server->failure();
    const MapData data = readMapData(message->bytes);
    ASSERT_TRUE(data.ok);
    ASSERT_EQ(data.tiles.size(), map().tiles.size());
    for (size_t row = 0; row < data.tiles.size(); ++row)
        for (size_t column = 0; column < data.tiles[row].size(); ++column)
            EXPECT_TRUE(data.tiles[row][column] == map().tiles[row][column]) << column << ", " << row;
    EXPECT_EQ(+data.tiles[8][5].tilesetX[1], 3);
    EXPECT_EQ(+data.tiles[9][5].flags, 0);
    EXPECT_EQ(+data.tiles[9][6].flags, 0);
    ASSERT_EQ(data.piles.size(), 1u);
    EXPECT_EQ(data.piles[0].first, 1u);
    EXPECT_EQ(+data.piles[0].second.x, 104.0f);
    EXPECT_EQ(+data.piles[0].second.y, 152.0f);
}
