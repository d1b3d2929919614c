// Map scripts on the in-process server and its test clock: collisions through the players' tile
// probes, sleeping groups that wake and blink, a lift that carries a player, and sounds and texts
// to the players.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include <lua.hpp>

#include "InProcessTest.h"
#include "LuaWrapEffect.h"
#include "MapWriter.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "TestClient.h"
#include "TestPaths.h"

namespace
{
const float SPAWN_X = 56.0f;
const float SPAWN_Y = 131.0f;

// A closed room, 20 x 12, with its floor on row 10. The floor's cells in columns 3 and 4 are a
// lift (tag 7, solid); above it, in row 8, a trigger zone (tag 9, not solid). The one spawn point
// puts a player on the lift with his body in the zone.
std::string liftMap()
{
    MapWriter writer(20, 12);
    writer.name = "Lift";
    writer.tilesetFilename = "zubarok_basic.png";
    writer.scriptFilename = "lift.lua";
    Tile wall;
    wall.flags = TILE_FLAG_SOLID;
    wall.tilesetX[1] = 1;
    Tile lift;
    lift.flags = TILE_FLAG_SOLID | TILE_FLAG_TAGGED;
    lift.tag = 7;
    lift.tilesetX[1] = 5;
    lift.tilesetY[1] = 6;
    lift.health = 40;
    Tile zone;
    zone.flags = TILE_FLAG_TAGGED;
    zone.tag = 9;
    std::vector<std::string> rows(12, "#" + std::string(18, '.') + "#");
    rows[0] = rows[11] = std::string(20, '#');
    rows[8] = "#..zz..............#";
    rows[10] = "###LL###############";
    std::string error;
    EXPECT_TRUE(writer.drawTiles(rows, {{'#', wall}, {'L', lift}, {'z', zone}}, error)) << error;
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, SPAWN_X, SPAWN_Y);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

InProcessSetup liftSetup(const std::string& script)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
    setup.maps = {{"lift.zbm", liftMap()}};
    setup.files = {{"UserData/Maps/lift.lua", script}};
    return setup;
}

// Runs a chunk in the server's script state as a callback would.
::testing::AssertionResult lua(const std::string& chunk)
{
    if (luaL_dostring(g_lua, chunk.c_str()) == LUA_OK)
        return ::testing::AssertionSuccess();
    const std::string error = lua_tostring(g_lua, -1);
    lua_pop(g_lua, 1);
    return ::testing::AssertionFailure() << error;
}

size_t countFrom(const InProcessServer& server, const std::string& line, size_t from)
{
    size_t count = 0;
    for (size_t i = from; i < server.lines().size(); ++i)
        count += server.lines()[i] == line ? 1 : 0;
    return count;
}

TEST(MapScriptPlay, TouchingAnActiveGroupCallsTheCollisionCallbackWithTagCellAndPlayer)
{
    InProcessServer server(liftSetup(
        "function mapOnTilePlayerCollision(tag, x, y, player)\n"
        "  if tag == 9 then print('hit ' .. tag .. ' ' .. x .. ' ' .. y .. ' ' .. player:getName()) end\n"
        "end\n"));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID alice;
    ASSERT_TRUE(spawnPlayer(server, "Alice", alice));

    size_t from = server.lines().size();
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(countFrom(server, "hit 9 3 8 Alice", from), 1u) << server.output(from);
    EXPECT_EQ(countFrom(server, "hit 9 4 8 Alice", from), 1u) << server.output(from);

    // Nothing while the group is off or asleep.
    ASSERT_TRUE(lua("zubMap:tileDeactivate(9)"));
    from = server.lines().size();
    server.advance(10 * PHYSICS_UPDATE_INTERVAL);
    ASSERT_TRUE(lua("zubMap:tileActivate(9) zubMap:tileSleep(9, 0.5)"));
    server.advance(500);
    EXPECT_EQ(countFrom(server, "hit 9 3 8 Alice", from), 0u) << server.output(from);
    server.advance(2 * PHYSICS_UPDATE_INTERVAL);
    EXPECT_GE(countFrom(server, "hit 9 3 8 Alice", from), 1u) << server.output(from);
}

TEST(MapScriptPlay, ASleepingGroupWakesOnTheFirstStepAfterItsTimeAndCanKeepBlinking)
{
    InProcessServer server(liftSetup(
        "function mapOnUpdate() if sleepNow then sleepNow = false zubMap:tileSleep(7, 1.5) end end\n"
        "function mapOnTileActivate(tag) print('on ' .. tag) zubMap:tileSleep(tag, 1.5) end\n"
        "function mapOnTileDeactivate(tag) print('off ' .. tag) end\n"));
    ASSERT_TRUE(startServer(server));
    server.advance(PHYSICS_UPDATE_INTERVAL);

    // The group falls asleep in a step; steps come every 15 ms, so one comes exactly 1.5 s later.
    const size_t from = server.lines().size();
    ASSERT_TRUE(lua("sleepNow = true"));
    while (!server.findLine("off 7", from, true))
        server.advance(1);
    const uint64_t slept = server.clock().now();
    while (server.clock().now() < slept + 1500)
    {
        server.advance(1);
        ASSERT_FALSE(server.findLine("on 7", from, true)) << server.clock().now() - slept;
    }
    // The first step after it wakes the group; its callback puts it to sleep again.
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(countFrom(server, "on 7", from), 1u);
    EXPECT_EQ(countFrom(server, "off 7", from), 2u);
    EXPECT_FALSE(g_round->getMap()->ttIsActive(7));
    server.advance(1500);
    EXPECT_EQ(countFrom(server, "on 7", from), 1u);
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(countFrom(server, "on 7", from), 2u);
    EXPECT_EQ(countFrom(server, "off 7", from), 3u);
}

TEST(MapScriptPlay, ALiftCarriesThePlayerStandingOnItAndTellsEveryone)
{
    InProcessServer server(liftSetup("function mapOnUpdate() if lift then lift = false zubMap:tileMove(7, 0, -1) end end\n"));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID alice;
    ASSERT_TRUE(spawnPlayer(server, "Alice", alice));
    RakNet::RakNetGUID bob;
    ASSERT_TRUE(joinPlayer(server, "Bob", bob));
    server.advance(100);
    ServerPlayer* player = g_playerManager.getPlayer(alice);
    ASSERT_NE(player, nullptr);
    const float y = player->y;
    ASSERT_EQ(y, SPAWN_Y);
    server.clearMessages();

    ASSERT_TRUE(lua("lift = true"));
    server.advance(PHYSICS_UPDATE_INTERVAL);
    // Carried by 16 px from where the step's own movement left her (standing creeps by < 1 px).
    const float carried = player->y;
    EXPECT_NEAR(carried, y - 16.0f + 0.5f, 0.5f);
    const ServerMap* map = g_round->getMap();
    for (const RakNet::RakNetGUID& guid : {alice, bob})
    {
        const auto updates = server.take(guid, ID_TILE_UPDATES);
        ASSERT_TRUE(updates);
        MessageReader reader(updates->bytes);
        // The moves in the order they were made, then each changed cell once.
        ASSERT_EQ(reader.u32(), 2u);
        for (const uint16_t column : {3, 4})
        {
            EXPECT_EQ(reader.u16(), column);
            EXPECT_EQ(reader.u16(), 10);
            EXPECT_EQ(reader.u16(), column);
            EXPECT_EQ(reader.u16(), 9);
        }
        ASSERT_EQ(reader.u32(), 4u);
        for (const auto& cell : {std::pair<int, int>{3, 10}, {3, 9}, {4, 10}, {4, 9}})
        {
            EXPECT_EQ(reader.u16(), cell.first);
            EXPECT_EQ(reader.u16(), cell.second);
            const Tile tile = reader.record<Tile>();
            EXPECT_EQ(std::memcmp(&tile, &map->tiles[cell.second][cell.first], sizeof(Tile)), 0);
        }
        EXPECT_EQ(+map->tiles[9][3].tag, 7);
        EXPECT_EQ(+map->tiles[9][3].tilesetX[1], 5);
        EXPECT_EQ(+map->tiles[10][3].flags, 0);
        ASSERT_EQ(reader.u8(), 1);
        EXPECT_EQ(reader.u64(), alice.g);
        EXPECT_EQ(reader.f32(), 0.0f);
        EXPECT_EQ(reader.f32(), -16.0f);
        EXPECT_EQ(reader.f32(), POSITION_UNPLACED);
        EXPECT_EQ(reader.f32(), carried);
        EXPECT_TRUE(reader.ok());
        EXPECT_EQ(reader.unreadBits(), 0u);
    }
    // The carried player alone gets the move acknowledged, after the update.
    const std::vector<SentMessage> toAlice = server.messagesTo(alice);
    size_t updateAt = toAlice.size();
    size_t ackAt = toAlice.size();
    for (size_t i = 0; i < toAlice.size(); ++i)
    {
        if (toAlice[i].id() == ID_TILE_UPDATES)
            updateAt = i;
        if (toAlice[i].id() == ID_MOVE_ACK)
            ackAt = i;
    }
    EXPECT_LT(updateAt, ackAt);
    EXPECT_LT(ackAt, toAlice.size());
    EXPECT_EQ(server.count(bob, ID_MOVE_ACK), 0u);
    // She stays on the lift.
    server.advance(100);
    EXPECT_NEAR(player->y, y - 16.0f + 0.5f, 0.5f);
    EXPECT_TRUE(player->hasState(PSTATE_ON_GROUND));
}

// N of a line "Script output: N lines dropped in the last second", else nothing.
std::optional<size_t> droppedCount(const std::string& line)
{
    const std::string prefix = "Script output: ";
    const std::string suffix = " lines dropped in the last second";
    if (line.size() <= prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(digits);
}

TEST(MapScriptPlay, AScriptPrintingEveryStepWritesAtMost16KBASecondAndTheCountOfTheRest)
{
    InProcessServer server(liftSetup(
        "calls = 0\n"
        "function mapOnUpdate() if printing then calls = calls + 1 print(string.rep('x', 2000)) end end\n"));
    ASSERT_TRUE(startServer(server));
    const size_t from = server.lines().size();
    ASSERT_TRUE(lua("printing = true"));
    server.advance(3000);
    // The last second's count comes without a further print, once that second is over.
    ASSERT_TRUE(lua("printing = false"));
    server.advance(LUA_PRINT_WINDOW);

    const std::string cut = std::string(LUA_PRINT_LINE_LIMIT, 'x') + " [cut from 2000 bytes]";
    const size_t linesPerSecond = LUA_PRINT_WINDOW_BYTES / (cut.size() + 1);
    size_t seconds = 0;
    size_t written = 0;
    size_t dropped = 0;
    size_t writtenThisSecond = 0;
    for (size_t i = from; i < server.lines().size(); ++i)
    {
        const std::string& line = server.lines()[i];
        if (line == cut)
        {
            ++written;
            ++writtenThisSecond;
            continue;
        }
        const std::optional<size_t> count = droppedCount(line);
        ASSERT_TRUE(count) << line.substr(0, 100);
        // Every second prints again, as much as fits.
        EXPECT_EQ(writtenThisSecond, linesPerSecond) << seconds;
        EXPECT_GT(*count, 0u);
        dropped += *count;
        ++seconds;
        writtenThisSecond = 0;
    }
    EXPECT_EQ(writtenThisSecond, 0u);
    EXPECT_GE(seconds, 3u);
    EXPECT_LE(seconds, 4u);
    lua_getglobal(g_lua, "calls");
    EXPECT_EQ(written + dropped, static_cast<size_t>(lua_tointeger(g_lua, -1)));
    lua_pop(g_lua, 1);
}

TEST(MapScriptPlay, SoundsAndTextsReachThePlayersTheScriptNames)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID alice;
    ASSERT_TRUE(spawnPlayer(server, "Alice", alice));
    RakNet::RakNetGUID bob;
    ASSERT_TRUE(spawnPlayer(server, "Bob", bob));
    ServerPlayer* target = g_playerManager.getPlayer(bob);
    ASSERT_NE(target, nullptr);
    // Both may have spawned on one spot: Bob steps aside.
    target->x += 30.0f;
    ASSERT_TRUE(lua("bob = zubPlayerManager:getPlayerClosestToPoint(" + std::to_string(int(target->x)) + ", " +
                    std::to_string(int(target->y)) + ")"));
    ASSERT_TRUE(lua("assert(bob:getName() == 'Bob')"));
    server.clearMessages();

    struct Case
    {
        std::string call;
        std::vector<uint8_t> message;  // empty: nothing sent
        bool toAlice;
    };
    const std::string longName(300, 'n');
    const Case cases[] = {
        {"zubEffect:playSound('boom', 0.5)",
            OutMessage(ID_PLAY_SOUND).text("boom").f32(POSITION_UNPLACED).f32(POSITION_UNPLACED).f32(0.5f).bytes(),
            true},
        {"zubEffect:playSoundAt('ding', 12.5, -3, 2)",
            OutMessage(ID_PLAY_SOUND).text("ding").f32(12.5f).f32(-3.0f).f32(2.0f).bytes(), true},
        {"zubEffect:playSoundToPlayer('psst', bob, 1)",
            OutMessage(ID_PLAY_SOUND).text("psst").f32(POSITION_UNPLACED).f32(POSITION_UNPLACED).f32(1.0f).bytes(),
            false},
        {"zubEffect:playSoundToPlayer('nobody', nil, 1)", {}, false},
        {"zubEffect:playSound('" + longName + "', 1)",
            OutMessage(ID_PLAY_SOUND)
                .text(longName.substr(0, 255))
                .f32(POSITION_UNPLACED)
                .f32(POSITION_UNPLACED)
                .f32(1.0f)
                .bytes(),
            true},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(lua(c.call));
        const auto toBob = server.take(bob, ID_PLAY_SOUND);
        const auto toAlice = server.take(alice, ID_PLAY_SOUND);
        if (c.message.empty())
        {
            EXPECT_FALSE(toBob) << c.call;
            EXPECT_FALSE(toAlice) << c.call;
            continue;
        }
        ASSERT_TRUE(toBob) << c.call;
        EXPECT_EQ(toBob->bytes, c.message) << c.call;
        EXPECT_EQ(toBob->reliability, RELIABLE_ORDERED);
        EXPECT_EQ(toBob->priority, HIGH_PRIORITY);
        EXPECT_EQ(toBob->channel, 0);
        EXPECT_EQ(toAlice.has_value(), c.toAlice) << c.call;
        if (toAlice)
        {
            EXPECT_EQ(toAlice->bytes, c.message) << c.call;
        }
    }

    // Texts to the player alone.
    ASSERT_TRUE(lua("bob:sendChatMsg('just you') bob:sendConsoleMsg('see console')"));
    EXPECT_EQ(server.count(bob, ID_CHAT_MESSAGE), 1u);
    EXPECT_EQ(server.count(bob, ID_CONSOLE_MESSAGE), 1u);
    EXPECT_EQ(server.count(alice, ID_CHAT_MESSAGE), 0u);
    EXPECT_EQ(server.count(alice, ID_CONSOLE_MESSAGE), 0u);

    // Bob leaves: the script's player is gone, and a sound for him goes nowhere.
    server.disconnect(bob);
    server.pass();
    server.clearMessages();
    ASSERT_TRUE(lua("gone = not zubPlayerManager:isValidPlayer(bob) zubEffect:playSoundToPlayer('late', bob, 1)"));
    ASSERT_TRUE(lua("assert(gone)"));
    EXPECT_EQ(server.count(alice, ID_PLAY_SOUND), 0u);
}

std::string exampleFile(const std::string& relative)
{
    std::ifstream in(std::string(sourceDirPath()) + "/server/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(MapScriptPlay, TheExampleScriptedMapRunsItsLiftGlassAndSwitch)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
    setup.maps = {{"dm_clockwork.zbm", exampleFile("UserData/Maps/dm_clockwork.zbm")}};
    setup.files = {{"UserData/Maps/dm_clockwork.lua", exampleFile("UserData/Maps/dm_clockwork.lua")}};
    InProcessServer server(setup);
    server.passStep = 5;
    ASSERT_TRUE(startServer(server));
    EXPECT_TRUE(hasLine(server, "Clockwork Yard: the lift runs and the glass blinks"));
    RakNet::RakNetGUID rider;
    ASSERT_TRUE(spawnPlayer(server, "Rider", rider));
    RakNet::RakNetGUID walker;
    ASSERT_TRUE(spawnPlayer(server, "Walker", walker));
    ServerMap* map = g_round->getMap();
    const int liftRow = map->ttGetPosition(1).y;
    ASSERT_EQ(liftRow, 18);

    // The rider stands on the lift, which starts up after its pause and takes him along.
    ServerPlayer* player = g_playerManager.getPlayer(rider);
    player->x = 18 * 16 + 8.0f;
    player->y = 18 * 16 - 29.0f;
    player->velocity = Vec2f(0.0f, 0.0f);
    server.advance(2000 + 5 * 250 + 100);
    EXPECT_LE(map->ttGetPosition(1).y, 13);
    EXPECT_LT(player->y, 13 * 16 - 28.0f);
    EXPECT_TRUE(player->hasState(PSTATE_SPAWNED));

    // The glass blinks: shown three seconds, hidden two.
    EXPECT_FALSE(map->ttIsActive(2));
    EXPECT_FALSE(map->isTileSolid(11, 10));
    server.advance(2000);
    EXPECT_TRUE(map->ttIsActive(2));
    EXPECT_TRUE(map->isTileSolid(11, 10));

    // The walker steps on the switch: the wall breaks with a sound, once.
    server.clearMessages();
    ServerPlayer* other = g_playerManager.getPlayer(walker);
    other->x = 23 * 16 - 3.0f;
    other->y = 18 * 16 - 29.0f;
    other->velocity = Vec2f(0.0f, 0.0f);
    server.advance(100);
    EXPECT_TRUE(hasLine(server, "Walker opened the side room"));
    EXPECT_EQ(server.countLines("opened the side room"), 1u);
    EXPECT_EQ(server.count(walker, ID_CHAT_MESSAGE), 1u);
    EXPECT_GE(server.count(rider, ID_PLAY_SOUND), 1u);
    EXPECT_FALSE(map->ttIsActive(4));
    for (int row = 14; row < 18; ++row)
    {
        EXPECT_FALSE(map->isTileSolid(33, row)) << row;
        EXPECT_FALSE(map->isTileSolid(34, row)) << row;
    }
    EXPECT_EQ(server.count(rider, ID_TILE_DESTROYED), 8u);
    EXPECT_EQ(map->getTaggedTiles(3), nullptr);
    EXPECT_FALSE(server.findLine("Script error"));
}
}  // namespace
