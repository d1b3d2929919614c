// Abilities, building and chat spam protection through the real server and protocol clients: a
// player attracts, deflects and quacks before a watcher; digs, takes a pile and places it, and a
// client joining afterwards is shown the result; an online player who floods the chat is muted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Effects.h"
#include "FakeMasterServer.h"
#include "JoinHelper.h"
#include "MapDataReader.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "WeaponsFixture.h"

namespace
{
using namespace std::chrono_literals;

// Floor row 9 holds destructible tiles of health 12 (two digs each) right of both spawn points:
// columns 5 and 6 for the one at x 40, 21 and 22 for the one at x 300.
ServerSetup arenaSetup(const SettingsOverrides& more)
{
    Arena arena = room();
    arena.spawns = {Vec2f(40.0f, ARENA_STAND_Y), Vec2f(300.0f, ARENA_STAND_Y)};
    for (int column : {5, 6, 21, 22})
        arena.art[9][column] = 'd';
    arena.legend = {{'d', destructibleTile(12)}};
    SettingsOverrides settings = {{"PlayerSpawnProtectDuration", "0"}, {"MovableTiles", "true"},
        {"DestructibleTiles", "true"}, {"TilePlacementReach", "64"}};
    settings.insert(settings.end(), more.begin(), more.end());
    return arenaProcessSetup(arena, settings);
}

// The next ID_PLAYER_INFO_INVENTORY about `about`: its sauce.
std::optional<int16_t> nextSauce(TestClient& client, const TestClient& about)
{
    while (const auto message = client.waitFor(ID_PLAYER_INFO_INVENTORY))
    {
        MessageReader reader = message->reader();
        if (reader.u64() != about.guid().g)
            continue;
        reader.u16();
        return static_cast<int16_t>(reader.u16());
    }
    return std::nullopt;
}

// Waits for that effect on `about`, passing over others (the end of spawn protection, ...).
bool effectOn(TestClient& client, const TestClient& about, uint16_t effect)
{
    while (const auto message = client.waitFor(ID_EFFECT_ON_PLAYER))
    {
        MessageReader reader = message->reader();
        if (reader.u16() == effect && reader.u64() == about.guid().g)
            return true;
    }
    return false;
}

size_t countEffects(const TestClient& client, uint8_t id, uint16_t effect)
{
    size_t count = 0;
    for (const ReceivedMessage& message : client.messages())
        if (message.id == id && message.reader().u16() == effect)
            ++count;
    return count;
}
}

// The start sauce, 27, meets the deflect's 20 exactly after one attract.
TEST(AbilitiesProcess, AttractAndDeflectTakeTheirSauceAndShowTheOthersAQuackIsShownToEverybody)
{
    ServerProcess server(arenaSetup({{"PlayerStartSauce", "27"}}));
    ASSERT_TRUE(server.startReady());
    TestClient actor, watcher;
    ASSERT_TRUE(joinAndSpawn(actor, server, "Actor"));
    ASSERT_TRUE(joinAndSpawn(watcher, server, "Watcher"));

    actor.send(OutMessage(ID_ATTRACT).u16(200).u16(100));
    const auto attracted = watcher.waitFor(ID_EFFECT_AT_POSITION);
    ASSERT_TRUE(attracted);
    MessageReader attractReader = attracted->reader();
    EXPECT_EQ(attractReader.u16(), EFFECT_ATTRACT);
    EXPECT_EQ(attractReader.record<Vec2f>(), Vec2f(200.0f, 100.0f));
    EXPECT_EQ(nextSauce(watcher, actor), 20);
    EXPECT_EQ(nextSauce(actor, actor), 20);

    // Past the deflect's and the quack's 500 ms after the server's start.
    std::this_thread::sleep_for(600ms);
    actor.send(OutMessage(ID_PLAYER_ACTION).u32(13));
    EXPECT_TRUE(effectOn(watcher, actor, EFFECT_DEFLECT_INVOKE));
    EXPECT_EQ(nextSauce(watcher, actor), 0);
    EXPECT_EQ(nextSauce(actor, actor), 0);
    ASSERT_TRUE(actor.echo());
    EXPECT_EQ(countEffects(actor, ID_EFFECT_AT_POSITION, EFFECT_ATTRACT), 0u) << "the actor shows his own";
    EXPECT_EQ(countEffects(actor, ID_EFFECT_ON_PLAYER, EFFECT_DEFLECT_INVOKE), 0u);

    // Without sauce the deflect quacks, to everybody, with the shout; so does the attract.
    actor.send(OutMessage(ID_PLAYER_ACTION).u32(13));
    for (TestClient* client : {&watcher, &actor})
    {
        EXPECT_TRUE(effectOn(*client, actor, EFFECT_NO_SAUCE));
        const auto face = client->waitFor(ID_PLAYER_INFO_FACE);
        ASSERT_TRUE(face);
        MessageReader faceReader = face->reader();
        EXPECT_EQ(faceReader.u64(), actor.guid().g);
        EXPECT_EQ(faceReader.u8(), PFACE_SHOUT);
    }
    actor.send(OutMessage(ID_ATTRACT).u16(200).u16(100));
    EXPECT_TRUE(effectOn(watcher, actor, EFFECT_NO_SAUCE));
    EXPECT_TRUE(effectOn(actor, actor, EFFECT_NO_SAUCE));
}

TEST(BuildProcess, APlayerDigsTakesAPileAndPlacesItAndAClientJoiningLaterIsShownTheResult)
{
    ServerProcess server(arenaSetup({}));
    ASSERT_TRUE(server.startReady());
    TestClient builder, watcher;
    ASSERT_TRUE(joinAndSpawn(builder, server, "Builder"));
    ASSERT_TRUE(joinAndSpawn(watcher, server, "Watcher"));
    const Vec2f at = ownSpawn(builder);
    const int first = at.x < 100.0f ? 5 : 21;
    const int second = first + 1;
    auto click = [&builder](int x, int y) { builder.send(OutMessage(ID_LMB_CLICK).u16(uint16_t(x)).u16(uint16_t(y))); };

    // The client reports its input from now on; build mode on.
    builder.send(movementMessage(0, at.x, at.y));
    builder.send(OutMessage(ID_PLAYER_ACTION).u32(100));
    const auto buildMode = watcher.waitFor(ID_PLAYER_INFO_BUILD);
    ASSERT_TRUE(buildMode);
    MessageReader modeReader = buildMode->reader();
    EXPECT_EQ(modeReader.u64(), builder.guid().g);
    EXPECT_EQ(modeReader.u8(), 1);

    // A dig (digs wait 250 ms, counted from the server's start too): its effect at the cell's
    // corner, then the damaged cell.
    std::this_thread::sleep_for(300ms);
    click(first * 16 + 8, 9 * 16 + 8);
    const auto dug = watcher.waitFor(ID_EFFECT_AT_POSITION);
    ASSERT_TRUE(dug);
    MessageReader dugReader = dug->reader();
    EXPECT_EQ(dugReader.u16(), EFFECT_DAMAGE_TILE_WITH_SOUND);
    EXPECT_EQ(dugReader.record<Vec2f>(), Vec2f(first * 16.0f, 144.0f));
    const auto updated = watcher.waitFor(ID_TILE_UPDATES);
    ASSERT_TRUE(updated);
    MessageReader updateReader = updated->reader();
    EXPECT_EQ(updateReader.u32(), 0u);
    ASSERT_EQ(updateReader.u32(), 1u);
    EXPECT_EQ(updateReader.u16(), first);
    EXPECT_EQ(updateReader.u16(), 9);
    EXPECT_EQ(+updateReader.record<Tile>().damage, 6);

    // Each tile dug out (digs 250 ms apart) leaves a pile.
    for (const int column : {first, second, second})
    {
        std::this_thread::sleep_for(300ms);
        click(column * 16 + 8, 9 * 16 + 8);
    }
    for (const int column : {first, second})
    {
        const auto dropped = watcher.waitFor(ID_BUILD_PILE_DROPPED);
        ASSERT_TRUE(dropped);
        MessageReader droppedReader = dropped->reader();
        EXPECT_EQ(droppedReader.u8(), MAP_OBJECT_BUILD_TILE);
        EXPECT_EQ(droppedReader.u32(), 1u);
        const MoBuildTile pile = droppedReader.record<MoBuildTile>();
        EXPECT_EQ(+pile.x, column * 16.0f + 8.0f);
        EXPECT_EQ(+pile.y, 152.0f);
        EXPECT_TRUE(watcher.waitFor(ID_TILE_DESTROYED));
    }

    // The first pile is taken by a click in a fresh press, then placed on the cell above its old
    // place.
    std::this_thread::sleep_for(50ms);
    click(first * 16 + 8, 152);
    const auto removed = watcher.waitFor(ID_BUILD_PILE_REMOVED);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->reader().record<Vec2f>(), Vec2f(first * 16.0f + 8.0f, 152.0f));
    const auto taken = watcher.waitFor(ID_BUILD_PILE_TAKEN);
    ASSERT_TRUE(taken);
    MessageReader takenReader = taken->reader();
    EXPECT_EQ(takenReader.u64(), builder.guid().g);
    EXPECT_EQ(+takenReader.record<MoBuildTile>().tilesetX, 3);
    EXPECT_EQ(takenReader.u32(), 1u);
    std::this_thread::sleep_for(50ms);
    click(first * 16 + 8, 8 * 16 + 8);
    const auto placed = watcher.waitFor(ID_TILE_PLACED);
    ASSERT_TRUE(placed);
    MessageReader placedReader = placed->reader();
    EXPECT_EQ(placedReader.u16(), first);
    EXPECT_EQ(placedReader.u16(), 8);
    const Tile placedTile = placedReader.record<Tile>();
    EXPECT_EQ(+placedTile.tilesetX[1], 3);
    EXPECT_EQ(+placedTile.tilesetY[1], 4);
    EXPECT_EQ(+placedTile.flags, TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE);
    EXPECT_EQ(+placedTile.health, 12);

    // A client joining now: every changed cell, and only the pile still lying.
    TestClient joiner;
    ASSERT_TRUE(joinGame(joiner, server, "Joiner"));
    std::optional<ReceivedMessage> map;
    ASSERT_TRUE(verifyFiles(joiner, server, &map));
    const MapData data = readMapData(map->bytes);
    ASSERT_TRUE(data.ok);
    ASSERT_EQ(data.tiles.size(), 12u);
    EXPECT_TRUE(data.tiles[8][first] == placedTile);
    EXPECT_EQ(+data.tiles[9][first].flags, 0);
    EXPECT_EQ(+data.tiles[9][second].flags, 0);
    EXPECT_EQ(+data.tiles[9][first - 1].flags, 0) << "the cells around as they were";
    EXPECT_EQ(+data.tiles[10][first].flags, TILE_FLAG_SOLID);
    ASSERT_EQ(data.piles.size(), 1u);
    EXPECT_EQ(data.piles[0].first, 1u);
    EXPECT_EQ(+data.piles[0].second.x, second * 16.0f + 8.0f);
}

TEST(ChatSpamProcess, AnOnlinePlayerWhoFloodsTheChatIsMutedAndToldAlone)
{
    FakeMasterServer master;
    for (const auto& [token, name] : {std::pair<uint64_t, const char*>(81, "Talker"), {82, "Listener"}})
        master.addAccount(token, masterAccount(name));
    SettingsOverrides settings = master.settings();
    settings.insert(settings.end(), {{"ChatSpamProtect", "true"}, {"ChatSpamProtectCount", "3"},
        {"ChatSpamProtectDuration", "5"}, {"ChatSpamProtectMuteDuration", "10"}});
    ServerProcess server(arenaSetup(settings));
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    TestClient talker, listener;
    for (const auto& [client, token] : {std::pair<TestClient*, uint64_t>(&talker, 81), {&listener, 82}})
    {
        ASSERT_TRUE(client->connect(server.port()));
        client->send(accountJoinRequest(token));
        ASSERT_TRUE(client->waitFor(ID_JOIN_ACCEPTED));
        std::optional<ReceivedMessage> map;
        ASSERT_TRUE(verifyFiles(*client, server, &map));
        ASSERT_TRUE(becomeReady(*client, *map));
    }

    for (const char* text : {"one", "two", "three"})
        talker.send(OutMessage(ID_CHAT_MESSAGE).u8(0).text(text));
    // The talker alone is told, in a server line.
    std::optional<ReceivedMessage> told;
    while ((told = talker.waitFor(ID_CHAT_MESSAGE)) && told->reader().u64() == talker.guid().g)
    {
    }
    ASSERT_TRUE(told);
    MessageReader toldReader = told->reader();
    EXPECT_EQ(toldReader.u64(), talker.serverGuid().g);
    toldReader.u8();
    EXPECT_EQ(toldReader.text(1024), "You are muted for 10 seconds.");
    EXPECT_TRUE(server.waitForExactLine("Talker: is muted for 10 seconds."));

    // The listener heard the first two lines only.
    ASSERT_TRUE(listener.echo());
    std::vector<std::string> heard;
    for (const ReceivedMessage& message : listener.messages())
    {
        if (message.id != ID_CHAT_MESSAGE)
            continue;
        MessageReader reader = message.reader();
        const uint64_t from = reader.u64();
        reader.u8();
        const std::string text = reader.text(1024);
        EXPECT_NE(text, "You are muted for 10 seconds.");
        if (from == talker.guid().g)
            heard.push_back(text);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
}
