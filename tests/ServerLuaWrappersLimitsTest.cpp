// What the scripts' calls make the server send and make, on the in-process server and its test clock:
// each call that sends floods past its window, the objects beyond a window's number, the charge for
// an object's life, and the one count line a second of what was dropped; what the game's rules send
// for what scripts did: the tile updates of their tile changes and the step's correction of a player
// they moved.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <lua.hpp>

#include "Grenade.h"
#include "GrenadeType.h"
#include "InProcessTest.h"
#include "InteractableObject.h"
#include "MapDataReader.h"
#include "MapWriter.h"
#include "Packets.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TestPaths.h"
#include "WeaponsFixture.h"

namespace
{
// A closed room, 20 x 12, its floor on row 10, one spawn point. In row 5: a solid destructible cell
// of tag 5 with health 255 at column 10, and at column 12 an empty cell a script may make
// destructible (health 0: any blow destroys it).
// A map of the rows: '#' a wall, 't' the tile given; its name, its script and one spawn point.
std::string roomMap(const char* name, const char* script, const std::vector<std::string>& rows, const Tile& t,
    float spawnX, float spawnY)
{
    MapWriter writer(static_cast<uint16_t>(rows.front().size()), static_cast<uint16_t>(rows.size()));
    writer.name = name;
    writer.tilesetFilename = "zubarok_basic.png";
    writer.scriptFilename = script;
    Tile wall;
    wall.flags = TILE_FLAG_SOLID;
    wall.tilesetX[1] = 1;
    std::string error;
    EXPECT_TRUE(writer.drawTiles(rows, {{'#', wall}, {'t', t}}, error)) << error;
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, spawnX, spawnY);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

std::string limitsMap()
{
    Tile tagged;
    tagged.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE | TILE_FLAG_TAGGED;
    tagged.tag = 5;
    tagged.health = 255;
    tagged.tilesetX[1] = 2;
    std::vector<std::string> rows(12, "#" + std::string(18, '.') + "#");
    rows[0] = rows[10] = rows[11] = std::string(20, '#');
    rows[5] = "#.........t........#";
    return roomMap("Limits", "limits.lua", rows, tagged, 56.0f, 131.0f);
}

// "update", when a script sets it, runs in every step.
InProcessSetup limitsSetup(const std::string& movableTiles)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"},
        {"MovableTiles", movableTiles}};
    setup.maps = {{"limits.zbm", limitsMap()}};
    setup.files = {{"UserData/Maps/limits.lua", "function mapOnUpdate() if update then update() end end\n"}};
    return setup;
}

::testing::AssertionResult lua(const std::string& chunk)
{
    if (luaL_dostring(g_lua, chunk.c_str()) == LUA_OK)
        return ::testing::AssertionSuccess();
    const std::string error = lua_tostring(g_lua, -1);
    lua_pop(g_lua, 1);
    return ::testing::AssertionFailure() << error;
}

double luaNumber(const char* name)
{
    lua_getglobal(g_lua, name);
    const double value = lua_tonumber(g_lua, -1);
    lua_pop(g_lua, 1);
    return value;
}

std::string countLine(size_t messages, size_t objects)
{
    return "Script sends: " + std::to_string(messages) + " messages dropped, " + std::to_string(objects) +
           " objects not made in the last second";
}

// The count lines from line `from` on.
std::vector<std::string> countLines(const InProcessServer& server, size_t from)
{
    std::vector<std::string> found;
    for (size_t i = from; i < server.lines().size(); ++i)
        if (server.lines()[i].rfind("Script sends: ", 0) == 0)
            found.push_back(server.lines()[i]);
    return found;
}

// Two spawned players, Alice and Bob; the script knows Bob as "bob".
struct TwoPlayers
{
    RakNet::RakNetGUID alice;
    RakNet::RakNetGUID bob;
};

::testing::AssertionResult spawnTwo(InProcessServer& server, TwoPlayers& players)
{
    if (!startServer(server))
        return ::testing::AssertionFailure() << "no start";
    if (!spawnPlayer(server, "Alice", players.alice) || !spawnPlayer(server, "Bob", players.bob))
        return ::testing::AssertionFailure() << server.output();
    ServerPlayer* bob = g_playerManager.getPlayer(players.bob);
    // Both spawned on the one spot: Bob steps aside.
    bob->x += 40.0f;
    return lua("bob = zubPlayerManager:getPlayerClosestToPoint(" + std::to_string(int(bob->x)) + ", " +
               std::to_string(int(bob->y)) + ") assert(bob:getName() == 'Bob')");
}

// Each call that sends, made 150 times in a window (120 for a blow on a tile that breaks at the
// 255th): the receivers get LUA_MESSAGES_PER_PLAYER of them, the next window as many again, and each
// window's drops are counted in one line once it is over.
TEST(ScriptLimits, EachCallThatSendsReachesAPlayerAtMostTheBoundOfItsWindow)
{
    InProcessServer server(limitsSetup("false"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));

    struct Case
    {
        const char* call;  // with i, the call's number
        uint8_t id;
        bool toAll;  // else to Bob alone
        size_t calls = 150;
    };
    const Case cases[] = {
        {"bob:sendChatMsg('line ' .. i)", ID_CHAT_MESSAGE, false},
        {"bob:sendConsoleMsg('line ' .. i)", ID_CONSOLE_MESSAGE, false},
        {"zubEffect:playSound('boom', i)", ID_PLAY_SOUND, true},
        {"zubEffect:playSoundAt('ding', i, 2, 1)", ID_PLAY_SOUND, true},
        {"zubEffect:playSoundToPlayer('psst', bob, i)", ID_PLAY_SOUND, false},
        {"bob:setPosition(100 + i % 7, 100)", ID_PLAYER_POSITION_SNAP, true},
        {"bob:setPositionX(100 + i % 7)", ID_PLAYER_POSITION_SNAP, true},
        {"bob:setPositionY(100 + i % 7)", ID_PLAYER_POSITION_SNAP, true},
        {"bob:setVelocity(1 + i % 2, 0)", ID_MOVEMENT_CORRECTION, false},
        {"bob:setVelocityX(1 + i % 2)", ID_MOVEMENT_CORRECTION, false},
        {"bob:setVelocityY(1 + i % 2)", ID_MOVEMENT_CORRECTION, false},
        {"bob:setFace(1 + i % 2)", ID_PLAYER_INFO_FACE, true},
        // A cell made destructible again and destroyed again, every call.
        {"zubMap:tileSetDestructibleAt(12, 5, true) zubMap:tileDamageAt(12, 5, 1000, false)", ID_TILE_DESTROYED,
            true},
        // A blow of one point of damage on the group's cell of health 255, every call.
        {"zubMap:tileDamage(5, 4, false)", ID_EFFECT_AT_POSITION, true, 120},
    };
    for (const Case& c : cases)
    {
        server.advance(LUA_SEND_WINDOW);
        const size_t from = server.lines().size();
        for (int window = 0; window < 2; ++window)
        {
            server.clearMessages();
            ASSERT_TRUE(lua("for i = 1, " + std::to_string(c.calls) + " do " + c.call + " end")) << c.call;
            EXPECT_EQ(server.count(players.bob, c.id), LUA_MESSAGES_PER_PLAYER) << c.call << " " << window;
            EXPECT_EQ(server.count(players.alice, c.id), c.toAll ? LUA_MESSAGES_PER_PLAYER : 0) << c.call;
            server.advance(LUA_SEND_WINDOW);
        }
        const size_t dropped = (c.calls - LUA_MESSAGES_PER_PLAYER) * (c.toAll ? 2 : 1);
        EXPECT_EQ(countLines(server, from), std::vector<std::string>(2, countLine(dropped, 0))) << c.call;
    }
}

// Long lines fill a window by its bytes first; from the first one that does not fit on, nothing more
// goes in that window.
TEST(ScriptLimits, AWindowHoldsAtMostItsBytesAndNothingAfterTheFirstMessageThatDoesNotFit)
{
    InProcessServer server(limitsSetup("false"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    server.clearMessages();
    ASSERT_TRUE(lua("for i = 1, 20 do bob:sendConsoleMsg(string.rep('x', 5000)) end bob:sendConsoleMsg('short')"));
    const size_t sent = server.count(players.bob, ID_CONSOLE_MESSAGE);
    size_t bytes = 0;
    for (const SentMessage& message : server.messagesTo(players.bob))
        bytes += message.bytes.size();
    EXPECT_GT(sent, 0u);
    EXPECT_LE(bytes, LUA_MESSAGE_BYTES_PER_PLAYER);
    EXPECT_GT(bytes + 5100, LUA_MESSAGE_BYTES_PER_PLAYER);
    server.advance(LUA_SEND_WINDOW);
    EXPECT_EQ(countLines(server, 0), std::vector<std::string>{countLine(21 - sent, 0)});
}

// A script's projectile or grenade takes places of its kind's window for all it may become: itself,
// all it may split into, the area it may leave. 200 made in a window give as many as the window holds;
// in one step, as many as the allowance pays for at LUA_OBJECT_UNITS and LUA_SPLIT_UNITS for each
// object they may split into.
TEST(ScriptLimits, AScriptsObjectTakesPlacesOfTheWindowForAllItMayBecomeAndIsChargedForItsSplits)
{
    struct Case
    {
        const char* create;  // with the type t
        int type;
        uint32_t places;
        uint32_t splits;
    };
    const Case cases[] = {
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 3, 40, 39},  // lightning, three times
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 4, 13, 12},
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 5, 4, 3},
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 6, 1, 0},
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 9, 2, 0},    // a note and its stun field
        {"zubProjectileManager:createProjectile(t, 160, 40, 0, 0)", 12, 1, 0},
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 2, 4, 3},          // a Splitter and its fragments
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 4, 2, 0},          // the Deflectonade's area
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 6, 2, 0},          // a cloud
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 9, 2, 0},
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 10, 2, 0},         // a zap
        {"zubGrenadeManager:createGrenade(t, 160, 40, 0, 0)", 1, 1, 0},
    };
    InProcessServer server(limitsSetup("false"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    for (const Case& c : cases)
    {
        const std::string label = std::string(c.create) + " of type " + std::to_string(c.type);
        server.advance(LUA_SEND_WINDOW);
        ASSERT_TRUE(lua("t = " + std::to_string(c.type) + " made = 0\n"
                        "for i = 1, 200 do if " + c.create + " then made = made + 1 end end\n"))
            << label;
        EXPECT_EQ(luaNumber("made"), double(LUA_OBJECTS_PER_WINDOW / c.places)) << label;

        // In a step, on the allowance.
        server.advance(LUA_SEND_WINDOW);
        g_projectileManager.clear();
        g_grenadeManager.clear();
        const size_t before = server.lines().size();
        ASSERT_TRUE(lua("made = 0\n"
                        "function update()\n"
                        "  update = nil\n"
                        "  for i = 1, 200 do if " + std::string(c.create) + " then made = made + 1 end end\n"
                        "end\n"))
            << label;
        server.advance(PHYSICS_UPDATE_INTERVAL);
        // The loop's own instructions take a little of the allowance too.
        const uint64_t units = LUA_OBJECT_UNITS + LUA_SPLIT_UNITS * c.splits;
        const uint64_t windowMakes = LUA_OBJECTS_PER_WINDOW / c.places;
        EXPECT_LE(luaNumber("made"), double(std::min(LUA_INSTRUCTION_BUDGET / units, windowMakes))) << label;
        EXPECT_GE(luaNumber("made"), double(std::min((LUA_INSTRUCTION_BUDGET - 5000) / units, windowMakes))) << label;
        if (LUA_INSTRUCTION_BUDGET / units < windowMakes)
        {
            EXPECT_TRUE(server.findLine("script ran too long", before)) << label << server.output(before);
        }
        g_projectileManager.clear();
        g_grenadeManager.clear();
    }
}

// Every player's window full for the second to come: as many sounds to everybody as it holds.
::testing::AssertionResult fillWindows()
{
    return lua("for i = 1, " + std::to_string(LUA_MESSAGES_PER_PLAYER) + " do zubEffect:playSound('full', i) end");
}

// What a player was sent in a second, by message id, and how many objects the records among it
// announced.
struct SecondSent
{
    std::map<uint8_t, size_t> byId;
    size_t projectiles = 0;
    size_t grenades = 0;
    size_t all = 0;

    size_t of(std::initializer_list<uint8_t> ids) const
    {
        size_t n = 0;
        for (const uint8_t id : ids)
            n += byId.count(id) != 0 ? byId.at(id) : 0;
        return n;
    }
};

SecondSent sentTo(const InProcessServer& server, RakNet::RakNetGUID guid)
{
    SecondSent sent;
    for (const SentMessage& message : server.messagesTo(guid))
    {
        ++sent.byId[message.id()];
        ++sent.all;
        if (message.id() == ID_PROJECTILES || message.id() == ID_GRENADES)
            (message.id() == ID_PROJECTILES ? sent.projectiles : sent.grenades) += MessageReader(message.bytes).u16();
    }
    return sent;
}

// The kinds the rules send about what a script's object breaks or hurts, which go within the windows.
const std::initializer_list<uint8_t> RULES_WINDOWED_IDS = {ID_EFFECT_AT_POSITION, ID_EFFECT_ON_PLAYER, ID_PLAYER_HIT,
    ID_TILE_DESTROYED, ID_PLAYER_POSITION_SNAP, ID_MOVEMENT_CORRECTION};

// A script that floods the rules through its objects, in every step for a second of server clock:
// lightning balls at the window's rate, each splitting three times over, and grenades of every type
// inside cells made breakable again in every step. What reaches a player stays within the windows:
// the objects a script's own make are counted in its window (all a ball becomes in the projectiles'),
// the effects, hits and broken cells in the messages', and what the objects send of their own (their
// records, their ends, the piles of their broken cells, the step's tile update) is bounded by those.
TEST(ScriptLimits, WhatAScriptsObjectsBecomeBreakAndHurtReachesAPlayerWithinTheWindows)
{
    struct Case
    {
        const char* label;
        const char* update;
    };
    const Case cases[] = {
        {"lightning balls",
            "function update()\n"
            "  step = (step or 0) + 1\n"
            "  for i = 1, 2 do zubProjectileManager:createProjectile(3, 160, 40, (step % 13 - 6) * 30, 0) end\n"
            "  zubProjectileManager:addProjectiles()\n"
            "end\n"},
        {"grenades in cells made breakable again",
            "function update()\n"
            "  step = (step or 0) + 1\n"
            "  for i = 1, 2 do\n"
            "    zubGrenadeManager:createGrenade(1 + (step + i) % 10, 248 + (i - 1) * 16, 120, 0, 0)\n"
            "  end\n"
            "  zubGrenadeManager:addGrenades()\n"
            "  for y = 6, 8 do for x = 13, 18 do\n"
            "    zubMap:tileSetSolidAt(x, y, true) zubMap:tileSetDestructibleAt(x, y, true)\n"
            "    zubMap:tileSetHiddenAt(x, y, false)\n"
            "  end end\n"
            "end\n"},
        {"clouds and zaps on the players",
            "function update()\n"
            "  step = (step or 0) + 1\n"
            "  for _, p in ipairs({alice, bob}) do\n"
            "    local x, y = p:getPositionX() + 9, p:getPositionY() + 11\n"
            "    zubGrenadeManager:createGrenade(step % 2 == 0 and 6 or 10, x, y, 0, 0)\n"
            "  end\n"
            "  zubGrenadeManager:addGrenades()\n"
            "end\n"},
        {"teleporbs of a player's and blasts beside the players",
            "function update()\n"
            "  step = (step or 0) + 1\n"
            "  local x, y = alice:getPositionX() + 9, alice:getPositionY() - 24\n"
            "  local orb = zubGrenadeManager:createGrenade(8, x + (step % 5 - 2) * 8, y, 0, 400)\n"
            "  if orb then orb:setOwner(alice) end\n"
            "  zubGrenadeManager:createGrenade(1, bob:getPositionX() + 30, bob:getPositionY() + 11, 0, 0)\n"
            "  zubGrenadeManager:addGrenades()\n"
            "end\n"},
    };
    for (const Case& c : cases)
    {
        InProcessServer server(limitsSetup("true"));
        TwoPlayers players;
        ASSERT_TRUE(spawnTwo(server, players)) << c.label;
        ASSERT_TRUE(lua("alice = zubPlayerManager:getPlayerClosestToPoint(" +
                        std::to_string(int(g_playerManager.getPlayer(players.alice)->x)) + ", " +
                        std::to_string(int(g_playerManager.getPlayer(players.alice)->y)) + ")"));
        server.advance(LUA_SEND_WINDOW);
        server.clearMessages();
        ASSERT_TRUE(lua(c.update)) << c.label;
        server.advance(LUA_SEND_WINDOW);
        for (const RakNet::RakNetGUID& guid : {players.alice, players.bob})
        {
            const SecondSent sent = sentTo(server, guid);
            std::string ids;
            for (const auto& [id, n] : sent.byId)
                ids += " " + std::to_string(id) + ":" + std::to_string(n);
            EXPECT_LE(sent.projectiles, LUA_OBJECTS_PER_WINDOW) << c.label;
            EXPECT_LE(sent.grenades, LUA_OBJECTS_PER_WINDOW) << c.label;
            EXPECT_GT(sent.projectiles + sent.grenades, 0u) << c.label;
            EXPECT_LE(sent.of(RULES_WINDOWED_IDS), LUA_MESSAGES_PER_PLAYER) << c.label << ids;
            EXPECT_LE(sent.of({ID_BUILD_PILE_DROPPED}), LUA_OBJECTS_PER_WINDOW) << c.label;
            // Beside the windows: a record and an end of each object, a pile for a broken cell, a
            // tile update a step, a death of each player, and the server's own positions and pings.
            const size_t steps = LUA_SEND_WINDOW / PHYSICS_UPDATE_INTERVAL + 1;
            const size_t bound = LUA_MESSAGES_PER_PLAYER + 3 * LUA_OBJECTS_PER_WINDOW + steps + 2 + 4;
            EXPECT_LE(sent.all, bound) << c.label << ids;
        }
    }
}

// A player's lightning ball and Splitter split and send as they always did while the windows are
// full, beside a script's of the same kinds, whose split effect and blast are dropped there. Both
// announce all they become, and only the script's parts are the script's.
TEST(ScriptLimits, APlayersLightningBallAndSplitterSendAsBeforeWhileAScriptsDropWhatTheWindowsHaveNoRoomFor)
{
    InProcessServer server(limitsSetup("false"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    server.passStep = PHYSICS_UPDATE_INTERVAL;
    server.advance(LUA_SEND_WINDOW);
    server.clearMessages();
    // The windows full for the second to come.
    ASSERT_TRUE(fillWindows());
    Projectile* ball = new Projectile(PROJECTILE_TYPE_LIGHTNING1, g_projectileManager.takeId(), players.alice,
        Vec2f(100.0f, 40.0f), Vec2f(40.0f, 0.0f));
    g_projectileManager.add(ball);
    Grenade* splitter = new Grenade(GRENADE_TYPE_SPLITTER1, g_grenadeManager.takeId(), players.alice,
        Vec2f(100.0f, 60.0f), Vec2f(0.0f, 0.0f));
    splitter->fuseStart = fuseClock();
    g_grenadeManager.launch(splitter);
    ASSERT_TRUE(lua("zubProjectileManager:createProjectile(3, 220, 40, -40, 0)\n"
                    "zubGrenadeManager:createGrenade(2, 220, 60, 0, 0) zubGrenadeManager:addGrenades()"));
    // Past the balls' split after 250 ms and the Splitters' fuse of 600 ms, within the window.
    server.advance(50 * PHYSICS_UPDATE_INTERVAL);

    for (const RakNet::RakNetGUID& guid : {players.alice, players.bob})
    {
        size_t splitEffects = 0;
        size_t blasts = 0;
        for (const SentMessage& message : server.messagesTo(guid))
        {
            if (message.id() != ID_EFFECT_AT_POSITION)
                continue;
            MessageReader reader(message.bytes);
            const uint16_t effect = reader.u16();
            const Vec2f where = reader.record<Vec2f>();
            if (effect == EFFECT_LIGHTNING_SPLIT1 || effect == EFFECT_EXPLOSION_SPLITTER)
            {
                // Only the player's, on the left.
                EXPECT_LT(where.x, 160.0f) << effect;
                ++(effect == EFFECT_LIGHTNING_SPLIT1 ? splitEffects : blasts);
            }
        }
        EXPECT_EQ(splitEffects, 1u);
        EXPECT_EQ(blasts, 1u);
        // Both balls' three fragments, both Splitters' three, each announced.
        size_t fragments = 0;
        size_t splitterFragments = 0;
        for (const SentMessage& message : server.messagesTo(guid))
        {
            if (message.id() == ID_PROJECTILES)
                for (const ProjectileRecord& record : readProjectiles(message))
                    fragments += record.type == PROJECTILE_TYPE_LIGHTNING2 ? 1 : 0;
            if (message.id() == ID_GRENADES)
                for (const GrenadeRecord& record : readGrenades(message))
                    splitterFragments += record.type == GRENADE_TYPE_SPLITTER2 ? 1 : 0;
        }
        EXPECT_EQ(fragments, 6u);
        EXPECT_EQ(splitterFragments, 6u);
    }
    // What is left of them: the player's own parts his, the script's (owned by nobody) the script's.
    size_t scripts = 0;
    size_t playersParts = 0;
    const auto check = [&](const auto& objects, const auto& manager) {
        for (const auto* object : objects)
        {
            const bool byScript = object->owner == RakNet::UNASSIGNED_RAKNET_GUID;
            EXPECT_EQ(manager.isScriptMade(object->id), byScript) << object->type;
            ++(byScript ? scripts : playersParts);
        }
    };
    check(g_projectileManager.projectiles, g_projectileManager);
    check(g_grenadeManager.grenades, g_grenadeManager);
    EXPECT_GT(scripts, 0u);
    EXPECT_GT(playersParts, 0u);
}

// A script's note that breaks cells and flies on leaves a stun field at each: the first is the one its
// creation took a place of the projectiles' window for, each further one takes a place when it is
// left, and none is left once the window is spent. Each field is the script's.
TEST(ScriptLimits, AScriptsNoteLeavesStunFieldsBeyondItsFirstOnlyFromTheWindow)
{
    InProcessServer server(limitsSetup("false"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    server.passStep = PHYSICS_UPDATE_INTERVAL;
    // Places of the window left once the note is made; none left: only its first field.
    for (const uint32_t left : {LUA_OBJECTS_PER_WINDOW - 2, 1u, 0u})
    {
        server.advance(LUA_SEND_WINDOW);
        ServerObjectManager::m_instance.clear();
        // Four cells in a row that any blow breaks, and the note flying into them.
        ASSERT_TRUE(lua("for x = 12, 15 do\n"
                        "  zubMap:tileSetSolidAt(x, 3, true) zubMap:tileSetDestructibleAt(x, 3, true)\n"
                        "end\n"
                        "zubProjectileManager:createProjectile(11, 170, 56, 400, 0) zubProjectileManager:addProjectiles()"));
        ASSERT_TRUE(takeLuaObjects(LuaObjectKind::PROJECTILE, LUA_OBJECTS_PER_WINDOW - 2 - left));
        server.advance(20 * PHYSICS_UPDATE_INTERVAL);
        const std::vector<InteractableObject*>& fields = ServerObjectManager::m_instance.objects;
        for (const InteractableObject* field : fields)
            EXPECT_TRUE(ServerObjectManager::m_instance.isScriptMade(field->id));
        if (left == LUA_OBJECTS_PER_WINDOW - 2)
        {
            EXPECT_GE(fields.size(), 4u) << "a field at each broken cell";
        }
        else
        {
            EXPECT_EQ(fields.size(), 1 + left);
        }
        g_projectileManager.clear();
    }
}

// A script that turns a player's face in every step while its objects hurt or stun him: the pain
// face they give him goes within his window as the script's own faces do, so that beside the window
// he gets only the end of his last timed face.
TEST(ScriptLimits, ThePainAScriptsObjectsCauseReachesAPlayerWithinHisWindow)
{
    struct Case
    {
        const char* label;
        const char* hurt;  // the objects of a step, about alice at x, y
    };
    const Case cases[] = {
        {"blasts at the edge of their reach", "zubProjectileManager:createProjectile(1, x + 40, y, 0, 900)"},
        {"notes through him", "zubProjectileManager:createProjectile(7, x - 30, y + 10, 600, 0)"},
    };
    for (const Case& c : cases)
    {
        InProcessServer server(limitsSetup("false"));
        TwoPlayers players;
        ASSERT_TRUE(spawnTwo(server, players)) << c.label;
        const ServerPlayer* alice = g_playerManager.getPlayer(players.alice);
        ASSERT_TRUE(lua("alice = zubPlayerManager:getPlayerClosestToPoint(" + std::to_string(int(alice->x)) +
                        ", " + std::to_string(int(alice->y)) + ")"));
        server.advance(LUA_SEND_WINDOW);
        server.clearMessages();
        ASSERT_TRUE(lua(std::string("function update()\n"
                                    "  step = (step or 0) + 1\n"
                                    "  alice:setFace(step % 3 + 1)\n"
                                    "  local x, y = alice:getPositionX(), alice:getPositionY()\n  ") +
                        c.hurt + "\n  zubProjectileManager:addProjectiles()\nend\n"))
            << c.label;
        server.advance(LUA_SEND_WINDOW);
        const SecondSent sent = sentTo(server, players.alice);
        EXPECT_GT(sent.of({ID_PLAYER_HIT}) + sent.of({ID_PLAYER_INFO_STATES_OR}), 0u) << c.label;
        EXPECT_LE(sent.of(RULES_WINDOWED_IDS) + sent.of({ID_PLAYER_INFO_FACE}), LUA_MESSAGES_PER_PLAYER + 1)
            << c.label;
    }
}

// A cell that a script's grenade breaks while a player's window is full reaches him with the tile
// updates, as a cell of the script's own blow does; its pile is one of the window's.
TEST(ScriptLimits, ACellAScriptsGrenadeBreaksReachesAPlayerWhoseWindowIsFullWithTheTileUpdates)
{
    InProcessServer server(limitsSetup("true"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    server.advance(LUA_SEND_WINDOW);
    // A Splitter resting on the cell that any blow breaks; it bursts after 600 ms.
    ASSERT_TRUE(lua("zubMap:tileSetSolidAt(12, 5, true) zubMap:tileSetDestructibleAt(12, 5, true)\n"
                    "zubGrenadeManager:createGrenade(2, 200, 76, 0, 0) zubGrenadeManager:addGrenades()"));
    server.advance(500);
    server.clearMessages();
    ASSERT_TRUE(fillWindows());
    server.advance(200);
    ASSERT_FALSE(g_round->getMap()->isTileSolid(12, 5)) << "the blast broke the cell";
    bool updated = false;
    for (const RakNet::RakNetGUID& guid : {players.alice, players.bob})
    {
        EXPECT_EQ(server.count(guid, ID_TILE_DESTROYED), 0u);
        EXPECT_EQ(server.count(guid, ID_EFFECT_AT_POSITION), 0u) << "the blast's visual is dropped too";
        EXPECT_EQ(server.count(guid, ID_BUILD_PILE_DROPPED), 1u);
        for (const SentMessage& message : server.messagesTo(guid))
        {
            if (message.id() != ID_TILE_UPDATES)
                continue;
            MessageReader reader(message.bytes);
            const uint32_t moves = reader.u32();
            for (uint32_t i = 0; i < 4 * moves && reader.ok(); ++i)
                reader.u16();
            const uint32_t cells = reader.u32();
            for (uint32_t i = 0; i < cells && reader.ok(); ++i)
            {
                const uint16_t x = reader.u16();
                const uint16_t y = reader.u16();
                reader.record<Tile>();
                updated = updated || (x == 12 && y == 5 && guid == players.bob);
            }
        }
    }
    EXPECT_TRUE(updated) << "Bob learns the broken cell from the tile updates";
}

// Projectiles, grenades and the piles of destroyed tiles: 200 of each made in a window give nil (no
// pile) beyond LUA_OBJECTS_PER_WINDOW, as many again in the next window (of the types that become
// nothing more: each takes one place). A cell whose announcement a player's window dropped reaches
// him with the tile updates. Inside a step, each object made is charged LUA_OBJECT_UNITS: the step's
// allowance makes only so many.
TEST(ScriptLimits, ObjectsBeyondTheWindowsNumberGiveNilAndEachIsChargedItsLife)
{
    InProcessServer server(limitsSetup("true"));
    TwoPlayers players;
    ASSERT_TRUE(spawnTwo(server, players));
    ASSERT_TRUE(lua("single = {1, 2, 6, 12, 13, 14, 15, 16}\n"
                    "function flood()\n"
                    "  projectiles, grenades = 0, 0\n"
                    "  for i = 1, 200 do\n"
                    "    if zubProjectileManager:createProjectile(single[1 + i % #single], 8, 8, 0, 0) then\n"
                    "      projectiles = projectiles + 1\n"
                    "    end\n"
                    "    if zubGrenadeManager:createGrenade(1 + 2 * (i % 4), 8, 8, 0, 0) then\n"
                    "      grenades = grenades + 1\n"
                    "    end\n"
                    "    zubMap:tileSetDestructibleAt(12, 5, true) zubMap:tileDamageAt(12, 5, 1000, false)\n"
                    "  end\n"
                    "  zubProjectileManager:addProjectiles() zubGrenadeManager:addGrenades()\n"
                    "end\n"));
    ServerMap* map = g_round->getMap();
    const size_t from = server.lines().size();
    for (int window = 0; window < 2; ++window)
    {
        // Two windows' piles would be more than the small map's cells.
        map->buildTilePiles.clear();
        const size_t piles = map->buildTilePiles.size();
        server.clearMessages();
        ASSERT_TRUE(lua("flood()"));
        // Made in the wall, they would break and blow up there in the steps to come, and what the
        // windows drop of that would count too.
        g_projectileManager.clear();
        g_grenadeManager.clear();
        EXPECT_EQ(luaNumber("projectiles"), LUA_OBJECTS_PER_WINDOW) << window;
        EXPECT_EQ(luaNumber("grenades"), LUA_OBJECTS_PER_WINDOW) << window;
        EXPECT_EQ(map->buildTilePiles.size() - piles, LUA_OBJECTS_PER_WINDOW) << window;
        EXPECT_EQ(server.count(players.alice, ID_BUILD_PILE_DROPPED), LUA_OBJECTS_PER_WINDOW);
        EXPECT_EQ(server.count(players.alice, ID_TILE_DESTROYED), LUA_MESSAGES_PER_PLAYER);
        // The last destruction went to nobody: the step's update carries the cell.
        server.advance(PHYSICS_UPDATE_INTERVAL);
        const auto update = server.take(players.alice, ID_TILE_UPDATES);
        ASSERT_TRUE(update);
        MessageReader reader(update->bytes);
        reader.u32();
        ASSERT_EQ(reader.u32(), 1u);
        EXPECT_EQ(reader.u16(), 12);
        EXPECT_EQ(reader.u16(), 5);
        server.advance(LUA_SEND_WINDOW);
    }
    const std::string expected = countLine(2 * (200 - LUA_MESSAGES_PER_PLAYER), 3 * (200 - LUA_OBJECTS_PER_WINDOW));
    EXPECT_EQ(countLines(server, from), std::vector<std::string>(2, expected));

    // In a step: a projectile after another until the allowance is spent.
    ASSERT_TRUE(lua("made = 0\n"
                    "function update()\n"
                    "  update = nil\n"
                    "  for i = 1, 100 do\n"
                    "    if zubProjectileManager:createProjectile(1, 8, 8, 0, 0) then made = made + 1 end\n"
                    "  end\n"
                    "end\n"));
    const size_t before = server.lines().size();
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_GT(luaNumber("made"), 0.0);
    EXPECT_LE(luaNumber("made"), double(LUA_INSTRUCTION_BUDGET / LUA_OBJECT_UNITS));
    const std::optional<size_t> error = server.findLine("Script error in mapOnUpdate: ", before);
    ASSERT_TRUE(error) << server.output(before);
    EXPECT_NE(server.lines()[*error].find("script ran too long"), std::string::npos) << server.lines()[*error];
}

// Whatever ends a round (its script, the console, the time limit), what its script made and never
// added ends with it: the grenades it kept waiting and the projectile of its last step. None goes live
// on the next map, the script's references find them gone, and the next round's script has the whole
// cap and windows of its own: its add announces its own grenades alone.
TEST(ScriptLimits, WhatARoundsScriptMadeAndNeverAddedEndsWithTheRound)
{
    struct Case
    {
        const char* label;
        const char* timeLimit;  // minutes, or "0" for none
        const char* finishAt;   // the step whose script asks the next map, or "nil"
        const char* console;    // the line that ends the round, or null
    };
    const Case cases[] = {
        {"the script's nextMap", "0", "100", nullptr},
        {"the console's nextmap", "0", "nil", "nextmap"},
        {"the time limit", "0.05", "nil", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        InProcessSetup setup = limitsSetup("false");
        setup.settings.push_back({"TimeBetweenRounds", "1"});
        if (std::string(c.timeLimit) != "0")
            setup.settings.push_back({"TimeLimit", "true"});
        setup.settings.push_back({"TimeLimitValue", c.timeLimit});
        InProcessServer server(setup);
        TwoPlayers players;
        ASSERT_TRUE(spawnTwo(server, players));
        ASSERT_TRUE(lua(std::string("made, steps, finishAt = 0, 0, ") + c.finishAt + "\n"
                        "function update()\n"
                        "  steps = steps + 1\n"
                        "  BALL = zubProjectileManager:createProjectile(6, 100, 60, 0, 0)\n"
                        "  ballStep = BALL and steps or ballStep\n"
                        "  if made < 60 then\n"
                        "    local g = zubGrenadeManager:createGrenade(1, 100, 60, 0, 0)\n"
                        "    if g then made, LEFT = made + 1, g end\n"
                        "  end\n"
                        "  if steps == finishAt then\n"
                        "    for i = 1, 20 do zubGrenadeManager:createGrenade(1, 100, 60, 0, 0) end\n"
                        "    update = nil\n"
                        "    zubRound:nextMap(true)\n"
                        "  end\n"
                        "end\n"));
        const size_t from = server.lines().size();
        for (int pass = 0; pass < 500 && !server.findLine("Ending round.", from); ++pass)
        {
            server.advance(PHYSICS_UPDATE_INTERVAL);
            if (c.console != nullptr && luaNumber("steps") >= 100)
            {
                server.console(c.console);
                server.pass();
            }
        }
        ASSERT_TRUE(server.findLine("Ending round.", from)) << server.output(from);
        EXPECT_EQ(luaNumber("made"), 60.0);
        EXPECT_EQ(luaNumber("ballStep"), luaNumber("steps")) << "the last step made a projectile";
        ASSERT_TRUE(lua("update = nil"));
        if (!isRoundPlaying())
            server.advance(1100);
        ASSERT_TRUE(server.findLine("Starting a new ", from));
        ASSERT_TRUE(isRoundPlaying());

        EXPECT_TRUE(g_projectileManager.pending.empty());
        EXPECT_TRUE(g_grenadeManager.pending.empty());
        EXPECT_TRUE(g_projectileManager.projectiles.empty());
        EXPECT_TRUE(g_grenadeManager.grenades.empty());
        ASSERT_TRUE(lua("grenadeGone = select(2, pcall(function() return LEFT:getPositionX() end))\n"
                        "ballGone = select(2, pcall(function() return BALL:getPositionX() end))\n"));
        lua_getglobal(g_lua, "grenadeGone");
        lua_getglobal(g_lua, "ballGone");
        EXPECT_NE(std::string(luaL_optstring(g_lua, -2, "")).find("the grenade is gone"), std::string::npos);
        EXPECT_NE(std::string(luaL_optstring(g_lua, -1, "")).find("the projectile is gone"), std::string::npos);
        lua_pop(g_lua, 2);

        // As many as the budget lets a step make, in each of the round's first steps.
        server.clearMessages();
        ASSERT_TRUE(lua("made2, steps2 = 0, 0\n"
                        "function update()\n"
                        "  steps2 = steps2 + 1\n"
                        "  if steps2 > 7 then return end\n"
                        "  for i = 1, 20 do\n"
                        "    if zubGrenadeManager:createGrenade(1, 100, 60, 0, 0) then made2 = made2 + 1 end\n"
                        "  end\n"
                        "  zubGrenadeManager:addGrenades()\n"
                        "end\n"));
        server.advance(7 * PHYSICS_UPDATE_INTERVAL);
        EXPECT_EQ(luaNumber("made2"), double(LUA_OBJECTS_PER_WINDOW));
        EXPECT_EQ(sentTo(server, players.alice).grenades, LUA_OBJECTS_PER_WINDOW);
    }
}

// A script that makes two grenades a step and adds none, then adds them all in one step, as a hoard
// to flood its players at once: the objects waiting hold their places of the window until they go
// live, so no more of them wait than one window holds, and what reaches a player in each second of
// server clock stays within the window. A Splitter holds four places: itself and its three fragments.
TEST(ScriptLimits, AHoardOfWaitingObjectsReachesAPlayerWithinTheObjectWindow)
{
    struct Case
    {
        int type;
        uint32_t places;
    };
    for (const Case c : {Case{1, 1}, Case{2, 4}})
    {
        SCOPED_TRACE(c.type);
        InProcessServer server(limitsSetup("false"));
        TwoPlayers players;
        ASSERT_TRUE(spawnTwo(server, players));
        ASSERT_TRUE(lua("step, made, type = 0, 0, " + std::to_string(c.type) + "\n"
                        "function update()\n"
                        "  step = step + 1\n"
                        "  if step < 560 then\n"
                        "    for i = 1, 2 do\n"
                        "      if zubGrenadeManager:createGrenade(type, 200 + (step * 2 + i) % 150, 60, 0, 0) then\n"
                        "        made = made + 1\n"
                        "      end\n"
                        "    end\n"
                        "  elseif step == 560 then\n"
                        "    zubGrenadeManager:addGrenades()\n"
                        "  end\n"
                        "end\n"));
        size_t announced = 0;
        for (int second = 0; second < 11; ++second)
        {
            server.clearMessages();
            server.advance(1000);
            const size_t records = sentTo(server, players.alice).grenades;
            EXPECT_LE(records, LUA_OBJECTS_PER_WINDOW) << "second " << second;
            announced += records;
        }
        // The Splitters' fragments among the records, within the places they held.
        EXPECT_EQ(luaNumber("made"), double(LUA_OBJECTS_PER_WINDOW / c.places));
        EXPECT_GE(announced, LUA_OBJECTS_PER_WINDOW / c.places);
        EXPECT_LE(announced, LUA_OBJECTS_PER_WINDOW);
    }
}

// A map script kept as a regression input of the map-script fuzz target.
std::string regressionScript(const std::string& name)
{
    std::ifstream in(std::string(sourceDirPath()) + "/fuzz/regressions/MapScript/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string exampleFile(const std::string& relative)
{
    std::ifstream in(std::string(sourceDirPath()) + "/server/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A joined, spawned player with the map message he joined with.
struct Joined
{
    RakNet::RakNetGUID guid;
    std::optional<SentMessage> map;
};

::testing::AssertionResult joinWithMap(InProcessServer& server, const std::string& name, Joined& joined)
{
    joined.guid = server.join(name);
    if (joined.guid == RakNet::UNASSIGNED_RAKNET_GUID)
        return ::testing::AssertionFailure() << server.failure();
    joined.map = server.verifyFiles(joined.guid);
    if (!joined.map || !server.becomeReady(joined.guid, *joined.map))
        return ::testing::AssertionFailure() << server.failure();
    return ::testing::AssertionSuccess();
}

// A player carried by a tile update: the GUID and where the update put him (-9001: not moved that way).
struct CarriedRecord
{
    uint64_t guid = 0;
    float x = 0.0f;
    float y = 0.0f;
};

// A client's copy of the map's cells: the map data he joined with, then each tile message after it in
// order; an update's moves as the server makes them (the moved layer, flags, health, damage and tag),
// then its cells. After each update `carried` holds its carried records.
class ClientCells
{
public:
    // Every message in order; false when they hold no map data.
    bool follow(const std::vector<SentMessage>& messages)
    {
        for (const SentMessage& message : messages)
            apply(message);
        return joined;
    }

    void apply(const SentMessage& message)
    {
        if (message.id() == ID_MAP_DATA)
        {
            const MapData data = readMapData(message.bytes);
            tiles = data.tiles;
            joined = data.ok;
            return;
        }
        if (!joined)
            return;
        MessageReader reader(message.bytes);
        if (message.id() == ID_TILE_UPDATES)
        {
            const uint32_t moves = reader.u32();
            for (uint32_t i = 0; i < moves && reader.ok(); ++i)
            {
                const uint16_t fromX = reader.u16(), fromY = reader.u16(), toX = reader.u16(), toY = reader.u16();
                if (at(fromX, fromY) != nullptr && at(toX, toY) != nullptr)
                    move(tiles[fromY][fromX], tiles[toY][toX]);
            }
            readCells(reader);
            carried.assign(reader.u8(), CarriedRecord());
            for (CarriedRecord& record : carried)
            {
                record.guid = reader.u64();
                reader.f32();
                reader.f32();
                record.x = reader.f32();
                record.y = reader.f32();
            }
        }
        else if (message.id() == ID_TILE_HISTORY)
            readCells(reader);
        else if (message.id() == ID_TILE_DESTROYED)
        {
            const uint16_t x = reader.u16(), y = reader.u16();
            set(x, y, reader.record<Tile>());
        }
    }

    const Tile* at(int x, int y) const
    {
        if (y < 0 || x < 0 || static_cast<size_t>(y) >= tiles.size() || static_cast<size_t>(x) >= tiles[y].size())
            return nullptr;
        return &tiles[y][x];
    }

    std::vector<CarriedRecord> carried;

private:
    static void move(Tile& from, Tile& to)
    {
        to.tilesetX[1] = from.tilesetX[1];
        to.tilesetY[1] = from.tilesetY[1];
        to.flags = from.flags;
        to.health = from.health;
        to.damage = from.damage;
        to.tag = from.tag;
        from.tilesetX[1] = from.tilesetY[1] = 0;
        from.flags = from.health = from.damage = 0;
        from.tag = 0;
    }

    void set(uint16_t x, uint16_t y, const Tile& tile)
    {
        if (at(x, y) != nullptr)
            tiles[y][x] = tile;
    }

    void readCells(MessageReader& reader)
    {
        const uint32_t cells = reader.u32();
        for (uint32_t i = 0; i < cells && reader.ok(); ++i)
        {
            const uint16_t x = reader.u16(), y = reader.u16();
            set(x, y, reader.record<Tile>());
        }
    }

    std::vector<std::vector<Tile>> tiles;
    bool joined = false;
};

// The cells of the client's copy that differ from the server's map.
size_t cellsDiffering(const ClientCells& client, const ServerMap& map)
{
    size_t differing = 0;
    for (int y = 0; y < map.getHeight(); ++y)
    {
        for (int x = 0; x < map.getWidth(); ++x)
        {
            const Tile* cell = client.at(x, y);
            if (cell == nullptr || std::memcmp(cell, &map.tiles[y][x], sizeof(Tile)) != 0)
                ++differing;
        }
    }
    return differing;
}

// Bytes of ID_TILE_UPDATES among the messages from index `from` on.
size_t tileUpdateBytes(const std::vector<SentMessage>& messages, size_t from)
{
    size_t bytes = 0;
    for (size_t i = from; i < messages.size(); ++i)
        if (messages[i].id() == ID_TILE_UPDATES)
            bytes += messages[i].bytes.size();
    return bytes;
}

// A closed room of width x height with its floor on the second row from the bottom and one spawn
// point on it; the script "flood.lua". With a lift: a group of tag 1, three cells at columns 5 to 7 of
// row height - 6.
std::string floodRoom(int width, int height, bool lift)
{
    Tile platform;
    platform.flags = TILE_FLAG_SOLID | TILE_FLAG_TAGGED;
    platform.tag = 1;
    platform.tilesetX[1] = 4;
    std::vector<std::string> rows(height, "#" + std::string(width - 2, '.') + "#");
    rows[0] = rows[height - 2] = rows[height - 1] = std::string(width, '#');
    if (lift)
        rows[height - 6].replace(5, 3, "ttt");
    return roomMap("Flood", "flood.lua", rows, platform, 40.0f, (height - 2) * 16.0f - 29.0f);
}

// The entries' clock stands still: a step's calls end by their units alone, however slow the build.
class FrozenEntryClock
{
public:
    FrozenEntryClock() { setLuaEntryClock([]() -> uint64_t { return 0; }); }
    ~FrozenEntryClock() { setLuaEntryClock(nullptr); }
    FrozenEntryClock(const FrozenEntryClock&) = delete;
    FrozenEntryClock& operator=(const FrozenEntryClock&) = delete;
};

// A script that changes tiles in every step: whatever it changes reaches each player within
// LUA_TILE_BYTES_PER_PLAYER in each second of server clock, a player who joins during the flood
// included, and once it stops every cell of each player's copy (his map data, then every tile
// message, in order) is the server's. The example map and a room of 24 x 16 with the finding's flood
// of every cell in every step; the room with a lift that the script moves in every step under a
// rider, whose updates carry his record first, the lift's cells under him and an acknowledgement of
// each move; a large map whose changes a player lacks for longer than the history keeps them.
TEST(ScriptLimits, TheTileUpdatesOfAScriptsChangesReachEachPlayerWithinTheBoundAndEndAsTheServersCells)
{
    const std::string lift = "step = 0\n"
                             "function mapOnUpdate()\n"
                             "  step = step + 1\n"
                             "  local v = step % 2\n"
                             "  for y = 0, zubMap:getHeight() - 1 do for x = 0, zubMap:getWidth() - 1 do\n"
                             "    zubMap:tileSetTilesetCoordsAt(x, y, 1, v, v)\n"
                             "  end end\n"
                             "  zubMap:tileMove(1, 0, step % 2 == 1 and -1 or 1)\n"
                             "end\n";
    // Each step the next 4,000 cells, once each.
    const std::string large = "step = 0\n"
                              "function mapOnUpdate()\n"
                              "  local W, H = zubMap:getWidth(), zubMap:getHeight()\n"
                              "  for i = step * 4000, math.min(step * 4000 + 3999, W * H - 1) do\n"
                              "    zubMap:tileSetTilesetCoordsAt(i % W, math.floor(i / W), 2, 9, 9)\n"
                              "  end\n"
                              "  step = step + 1\n"
                              "end\n";
    struct Case
    {
        const char* name;
        std::string mapName;  // the map file's name without ".zbm"; its script's is this with ".lua"
        std::string map;
        std::string script;
        uint64_t flood;  // milliseconds of server clock the script runs after the first player joined
        uint64_t after;  // milliseconds the cells have to reach the players once it stopped
        bool rider;      // the first player stands on the lift of tag 1
    };
    const Case cases[] = {
        {"the example map", "dm_clockwork", exampleFile("UserData/Maps/dm_clockwork.zbm"),
            regressionScript("tile-flood.lua"), 2000, 1000, false},
        {"a room of 24 x 16", "flood", floodRoom(24, 16, false), regressionScript("tile-flood.lua"), 2000, 1000,
            false},
        {"a lift in the room", "flood", floodRoom(24, 16, true), lift, 2000, 1000, true},
        {"a large map", "flood", floodRoom(1000, 250, false), large, 1000, 200000, false},
    };
    const FrozenEntryClock frozen;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        InProcessSetup setup;
        setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
        setup.maps = {{c.mapName + ".zbm", c.map}};
        setup.files = {{"UserData/Maps/" + c.mapName + ".lua", "function mapOnUpdate() end\n"}};
        InProcessServer server(setup);
        server.passStep = 5;
        ASSERT_TRUE(startServer(server));
        Joined alice;
        ASSERT_TRUE(joinWithMap(server, "Alice", alice));
        ServerMap* map = g_round->getMap();
        if (c.rider)
        {
            ServerPlayer* rider = g_playerManager.getPlayer(alice.guid);
            rider->x = 6 * 16.0f;
            rider->y = (map->getHeight() - 6) * 16.0f - 29.0f;
            rider->velocity = Vec2f(0.0f, 0.0f);
        }
        ASSERT_TRUE(lua(c.script));

        // Each second of the flood, Bob joining in the middle of the first.
        const size_t aliceFrom = server.messagesTo(alice.guid).size();
        server.advance(300);
        Joined bob;
        ASSERT_TRUE(joinWithMap(server, "Bob", bob));
        const size_t bobFrom = server.messagesTo(bob.guid).size();
        server.advance(LUA_SEND_WINDOW - 300);
        EXPECT_LE(tileUpdateBytes(server.messagesTo(alice.guid), aliceFrom), LUA_TILE_BYTES_PER_PLAYER);
        EXPECT_LE(tileUpdateBytes(server.messagesTo(bob.guid), bobFrom), LUA_TILE_BYTES_PER_PLAYER);
        for (uint64_t second = LUA_SEND_WINDOW; second < c.flood; second += LUA_SEND_WINDOW)
        {
            const size_t aliceSecond = server.messagesTo(alice.guid).size();
            const size_t bobSecond = server.messagesTo(bob.guid).size();
            server.advance(LUA_SEND_WINDOW);
            EXPECT_LE(tileUpdateBytes(server.messagesTo(alice.guid), aliceSecond), LUA_TILE_BYTES_PER_PLAYER);
            EXPECT_LE(tileUpdateBytes(server.messagesTo(bob.guid), bobSecond), LUA_TILE_BYTES_PER_PLAYER);
        }
        const size_t aliceBytes = tileUpdateBytes(server.messagesTo(alice.guid), aliceFrom);
        EXPECT_GT(aliceBytes, LUA_TILE_BYTES_PER_PLAYER / 2);
        EXPECT_LE(aliceBytes, LUA_TILE_BYTES_PER_PLAYER * (c.flood / LUA_SEND_WINDOW));

        const double steps = luaNumber("step");
        ASSERT_TRUE(lua("mapOnUpdate = nil"));
        server.advance(c.after);
        for (const Joined* player : {&alice, &bob})
        {
            ClientCells client;
            ASSERT_TRUE(client.follow(server.messagesTo(player->guid)));
            EXPECT_EQ(cellsDiffering(client, *map), 0u);
        }
        if (c.rider)
        {
            // Each step an update with the rider's record first, the lift's cells under him in his copy,
            // and an acknowledgement.
            ClientCells client;
            size_t records = 0;
            for (const SentMessage& message : server.messagesTo(alice.guid))
            {
                client.apply(message);
                if (message.id() != ID_TILE_UPDATES || client.carried.empty() ||
                    client.carried.front().guid != alice.guid.g)
                    continue;
                ++records;
                const int feetRow = static_cast<int>((client.carried.front().y + 29.0f) / 16.0f);
                for (int x = 5; x < 8; ++x)
                {
                    const Tile* cell = client.at(x, feetRow);
                    ASSERT_NE(cell, nullptr);
                    EXPECT_EQ(+cell->tag, 1) << "update " << records << ", column " << x;
                }
            }
            EXPECT_EQ(records, static_cast<size_t>(steps));
            EXPECT_EQ(server.count(alice.guid, ID_MOVE_ACK), static_cast<size_t>(steps));
        }
        EXPECT_FALSE(server.findLine("Script error"));
    }
}

// The finding's script moves, pushes and turns a player 20 times a step: the step's correction of
// him goes within his window with the snaps, corrections and faces of the calls, so no more than
// LUA_MESSAGES_PER_PLAYER of them reach him in the window's second. Once the script stops, a
// correction the window dropped is resent: the last one he gets shows where he is.
TEST(ScriptLimits, AScriptThatMovesAPlayerInEveryStepReachesHimWithinHisWindowAndTellsHimWhereHeEnds)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
    setup.maps = {{"dm_clockwork.zbm", exampleFile("UserData/Maps/dm_clockwork.zbm")}};
    setup.files = {{"UserData/Maps/dm_clockwork.lua", "function mapOnUpdate() end\n"}};
    InProcessServer server(setup);
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID moved;
    ASSERT_TRUE(spawnPlayer(server, "Moved", moved));
    const FrozenEntryClock frozen;
    ASSERT_TRUE(lua(regressionScript("corrections.lua")));

    server.clearMessages();
    server.advance(LUA_SEND_WINDOW);
    const uint8_t kinds[] = {ID_PLAYER_POSITION_SNAP, ID_MOVEMENT_CORRECTION, ID_PLAYER_INFO_FACE,
        ID_CONSOLE_MESSAGE, ID_MOVE_ACK};
    size_t reached = 0;
    for (const uint8_t id : kinds)
        reached += server.count(moved, id);
    EXPECT_LE(reached, LUA_MESSAGES_PER_PLAYER);
    EXPECT_GT(server.count(moved, ID_MOVEMENT_CORRECTION), 0u);

    ASSERT_TRUE(lua("mapOnUpdate = nil"));
    server.clearMessages();
    server.advance(3000);
    const ServerPlayer* player = g_playerManager.getPlayer(moved);
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(player->hasState(PSTATE_SPAWNED));
    std::optional<SentMessage> last;
    for (const SentMessage& message : server.messagesTo(moved))
        if (message.id() == ID_MOVEMENT_CORRECTION)
            last = message;
    ASSERT_TRUE(last);
    MessageReader reader(last->bytes);
    reader.u32();
    reader.u8();
    reader.u32();
    reader.u32();
    const Vec2f position = reader.record<Vec2f>();
    EXPECT_EQ(position.x, player->x);
    EXPECT_EQ(position.y, player->y);
    EXPECT_FALSE(server.findLine("Script error"));
}

}  // namespace
