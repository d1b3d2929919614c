// The script interface: what each class gives a script, print's rule, handles of objects that go
// away, read-only views, non-finite numbers, the instruction budget and the protected entries.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "ServerMapFixture.h"
#include "Grenade.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "Projectile.h"
#include "ProjectileTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TestClock.h"
#include "TestSettings.h"

namespace
{
// The clock scripts of a test move with advanceClock(ms).
TestClock* g_scriptClock = nullptr;

class ScriptInterface : public ServerMapTest
{
protected:
    void SetUp() override
    {
        ServerMapTest::SetUp();
        testing::internal::CaptureStdout();
        initLua();
        testing::internal::GetCapturedStdout();
        map = drawnMap({"t..%", "#u..", "...."});
        map->setTilesetCoords(1, 0, 1, 4, 5);
        ServerMap::setScriptMap(map.get());
    }

    void TearDown() override
    {
        ServerMap::setScriptMap(nullptr);
        map.reset();
        ServerMapTest::TearDown();
    }

    // Runs the chunk as a script; its error text, empty when it ran through. printed gets its output.
    std::string run(const std::string& chunk, std::string* printed = nullptr)
    {
        testing::internal::CaptureStdout();
        std::string error;
        if (luaL_loadstring(g_lua, chunk.c_str()) != LUA_OK || lua_pcall(g_lua, 0, 0, 0) != LUA_OK)
        {
            error = lua_tostring(g_lua, -1);
            lua_pop(g_lua, 1);
        }
        const std::string output = testing::internal::GetCapturedStdout();
        if (printed != nullptr)
            *printed = output;
        return error;
    }

    std::vector<std::string> lines(const std::string& chunk)
    {
        std::string printed;
        const std::string error = run(chunk, &printed);
        EXPECT_EQ(error, "");
        return splitLines(printed);
    }

    std::unique_ptr<ServerMap> map;
};

TEST_F(ScriptInterface, PrintTakesExactlyOneString)
{
    struct Case
    {
        const char* chunk;
        const char* printed;  // null: a script error
    };
    const Case cases[] = {
        {"print('hello')", "hello\n"},
        {"print('')", "\n"},
        // Control bytes of names a script prints do not reach the log as they are.
        {"print('a\\1b\\nc')", "a?b?c\n"},
        {"print(1)", nullptr},
        {"print()", nullptr},
        {"print('a', 'b')", nullptr},
        {"print(nil)", nullptr},
    };
    for (const Case& c : cases)
    {
        std::string printed;
        const std::string error = run(c.chunk, &printed);
        if (c.printed != nullptr)
        {
            EXPECT_EQ(error, "") << c.chunk;
            EXPECT_EQ(printed, c.printed) << c.chunk;
        }
        else
        {
            EXPECT_EQ(error.rfind("No matching overload found, candidates:", 0), 0u) << c.chunk << ": " << error;
            EXPECT_EQ(printed, "") << c.chunk;
        }
    }
}

TEST_F(ScriptInterface, ALongLineIsCutAfterItsFirst1000BytesAndMarkedWithItsLength)
{
    struct Case
    {
        const char* chunk;
        std::string printed;
    };
    const std::string kept(LUA_PRINT_LINE_LIMIT, 'a');
    const Case cases[] = {
        {"print(string.rep('a', 1000))", kept + "\n"},
        {"print(string.rep('a', 1001))", kept + " [cut from 1001 bytes]\n"},
        {"print(string.rep('a', 2 * 1024 * 1024))", kept + " [cut from 2097152 bytes]\n"},
        // Line ends and control bytes before and after the cut.
        {"print(string.rep('a', 999) .. '\\n\\n\\1')", kept.substr(1) + "? [cut from 1002 bytes]\n"},
    };
    for (const Case& c : cases)
    {
        std::string printed;
        EXPECT_EQ(run(c.chunk, &printed), "") << c.chunk;
        EXPECT_EQ(printed, c.printed) << c.chunk;
    }
}

TEST_F(ScriptInterface, PrintsBeyond16KBASecondAreCountedAndTheCountPrintedWhenTheSecondIsOver)
{
    TestClock clock;
    // Lines of 1000 bytes with their line ends: 16 fit in a second, the 17th does not.
    const std::string line(LUA_PRINT_LINE_LIMIT - 1, 'b');
    const std::string sixteen = [&] {
        std::string lines;
        for (int i = 0; i < 16; ++i)
            lines += line + "\n";
        return lines;
    }();
    const std::string fill = "for i = 1, 40 do print(string.rep('b', 999)) end";
    std::string printed;
    EXPECT_EQ(run(fill, &printed), "");
    EXPECT_EQ(printed, sixteen);
    // A short line after a dropped one is dropped too.
    clock.advance(LUA_PRINT_WINDOW - 1);
    EXPECT_EQ(run("print('late')", &printed), "");
    EXPECT_EQ(printed, "");
    // The first print of the next second brings the count.
    clock.advance(1);
    EXPECT_EQ(run("print('next')", &printed), "");
    EXPECT_EQ(printed, "Script output: 25 lines dropped in the last second\nnext\n");

    // Without a later print the loop's flush brings it, once the second is over, and once only.
    EXPECT_EQ(run(fill, &printed), "");
    EXPECT_EQ(printed, sixteen);
    struct Flush
    {
        uint64_t advance;
        const char* printed;
    };
    const Flush flushes[] = {
        {0, ""},
        {LUA_PRINT_WINDOW - 1, ""},
        {1, "Script output: 24 lines dropped in the last second\n"},
        {LUA_PRINT_WINDOW, ""},
    };
    for (const Flush& f : flushes)
    {
        clock.advance(f.advance);
        testing::internal::CaptureStdout();
        flushScriptLineCounts();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f.printed) << f.advance;
    }
    EXPECT_EQ(run("print('a') print('b')", &printed), "");
    EXPECT_EQ(printed, "a\nb\n");

    // A state made again starts with a whole second; the old count is printed when the old one closes.
    EXPECT_EQ(run("for i = 1, 17 do print(string.rep('b', 999)) end", &printed), "");
    EXPECT_EQ(printed, sixteen);
    testing::internal::CaptureStdout();
    closeLua();
    initLua();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Script output: 1 line dropped in the last second\n"
                                                      "Initializing Lua\n");
    EXPECT_EQ(run(fill, &printed), "");
    EXPECT_EQ(printed, sixteen);
}

TEST_F(ScriptInterface, ErrorsShareThePrintsBound)
{
    TestClock clock;
    std::string printed;
    EXPECT_EQ(run("for i = 1, 17 do print(string.rep('b', 999)) end", &printed), "");
    // The second's bytes are spent: an error's line is only counted, like a print's.
    testing::internal::CaptureStdout();
    reportScriptError("mapOnUpdate", "late");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(run("print('late')", &printed), "");
    EXPECT_EQ(printed, "");
    clock.advance(LUA_PRINT_WINDOW);
    testing::internal::CaptureStdout();
    flushScriptLineCounts();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Script output: 3 lines dropped in the last second\n");
}

TEST_F(ScriptInterface, AScriptSeesWhatEachClassGives)
{
    TestClock clock;
    g_scriptClock = &clock;
    g_projectileTypeManager.init();
    testing::internal::CaptureStdout();
    map->onRoundBegin();
    testing::internal::GetCapturedStdout();
    g_round = new ServerRound(GAME_MODE_DEATHMATCH);
    g_round->roundTimer.elapsedTime = 3723500;
    PlayerScope first(1, 100.0f, 50.0f, true);
    PlayerScope second(2, 300.0f, 50.0f, false);
    ServerPlayer& p = *first.player;
    p.playerInfo.health = 75;
    p.playerInfo.sauce = 30;
    p.playerInfo.kills = -2;
    p.playerInfo.deaths = 4;
    p.playerInfo.captures = 1;
    p.playerInfo.team = TEAM_RED;
    p.playerInfo.mouseX = 640;
    p.playerInfo.mouseY = 480;
    p.personalMsg = "gg";
    p.velocity = Vec2f(8.0f, -2.0f);
    lua_register(g_lua, "advanceClock", [](lua_State* L) {
        g_scriptClock->advance(static_cast<uint64_t>(lua_tointeger(L, 1)));
        return 0;
    });

    const std::vector<std::string> printed = lines(R"(
        local m = zubMap
        print(m:getName() .. '|' .. m:getFilename() .. '|' .. m:getTilesetFilename() .. '|' .. m:getScriptFilename())
        print(m:getWidth() .. 'x' .. m:getHeight() .. ' ' .. m:getWidthInPixels() .. 'x' .. m:getHeightInPixels())
        print(tostring(m:tileIsSolidAt(0, 0)) .. ' ' .. tostring(m:tileIsSolidAt(1, 0)) .. ' ' ..
            tostring(m:tileIsSolidAt(-1, 0)) .. ' ' .. tostring(m:tileIsDestructibleAt(3, 0)) .. ' ' ..
            tostring(m:tileIsDeadlyAt(3, 0)) .. ' ' .. tostring(m:tileIsClimbableAt(0, 1)) .. ' ' ..
            tostring(m:tileIsHiddenAt(0, 1)))
        print(m:tileGetTagAt(0, 0) .. ' ' .. m:tileGetTagAt(1, 1) .. ' ' .. m:tileGetTagAt(4, 0))
        local c = m:tileGetTilesetCoordsAt(1, 0, 1)
        local noLayer = m:tileGetTilesetCoordsAt(1, 0, 3)
        local outside = m:tileGetTilesetCoordsAt(-1, 0, 0)
        print(c.x .. ',' .. c.y .. ' ' .. noLayer.x .. ',' .. noLayer.y .. ' ' .. outside.x .. ',' .. outside.y)
        local b = m:tileGetBounds(7)
        local none = m:tileGetBounds(99)
        local at = m:tileGetPosition(9)
        print(b.x .. ' ' .. b.y .. ' ' .. b.w .. ' ' .. b.h .. ' / ' .. none.w .. ' ' .. none.h .. ' / ' .. at.x .. ',' .. at.y)
        print(tostring(m:tileIsActive(7)) .. ' ' .. tostring(m:tileIsSolid(7)) .. ' ' .. tostring(m:tileIsSolid(9)))
        print(zubRound:getTime() .. ' ' .. zubRound:getTimeMinsSecs() .. ' ' .. zubRound:getTimeHoursMinsSecs())

        local pm = zubPlayerManager
        print(pm:getNumConnectedPlayers() .. ' ' .. pm:getNumSpawnedPlayers())
        print(tostring(pm:isPlayerAtRect(100, 50, 4, 4)) .. ' ' .. tostring(pm:isPlayerAtRect(0, 0, 10, 10)) .. ' ' ..
            tostring(pm:isPlayerAtCircle(109, 65, 20)) .. ' ' .. tostring(pm:isPlayerAtCircle(0, 0, 5)))
        local p = pm:getPlayerClosestToPoint(290, 50)
        print(p:getName() .. ' ' .. p:getWinMsg() .. ' ' .. p:getHealth() .. ' ' .. p:getSauce() .. ' ' .. p:getKills() .. ' ' ..
            p:getDeaths() .. ' ' .. p:getCaptures() .. ' ' .. p:getTeam() .. ' ' .. p:getMouseX() .. ' ' .. p:getMouseY())
        print(tostring(pm:isValidPlayer(p)) .. ' ' .. tostring(pm:isValidPlayer(nil)) .. ' ' ..
            tostring(p == pm:getPlayerClosestToPoint(0, 0)))
        print(zubProjectileManager:getNumProjectileTypes() .. ' ' .. zubGrenadeManager:getNumGrenadeTypes())

        local pos = p:getPosition()
        local vel = p:getVelocity()
        local center = p:getCenterPosition()
        print(p:getPositionX() .. ' ' .. p:getPositionY() .. ' ' .. p:getVelocityX() .. ' ' .. p:getVelocityY())
        p:setPosition(120, 60)
        p:setVelocityX(5)
        print(pos.x .. ' ' .. pos.y .. ' ' .. vel.x .. ' ' .. vel.y .. ' ' .. center.x .. ' ' .. center.y)

        local v = ZubVec2f(3, 4)
        print(v:getLength() .. ' ' .. v:getLengthTo(0, 0) .. ' ' .. v:getDot(ZubVec2f(1, 2)) .. ' ' .. v:getDot(pos))
        v:normalize()
        local zero = ZubVec2f()
        zero:normalize()
        local turned = ZubVec2f(0, 1)
        turned:rotate(90)
        print(v.x .. ' ' .. v.y .. ' ' .. tostring(zero.x ~= zero.x) .. ' ' .. math.floor(turned.x + 0.5) .. ' ' ..
            math.floor(turned.y + 0.5))
        local i = ZubVec2i(2, 3)
        i.x = 5
        local origin = ZubVec2i()
        print(i.x .. ' ' .. i.y .. ' ' .. origin.x .. ' ' .. origin.y)
        local a = ZubIntRect()
        a.w = 10
        a.h = 10
        local r = ZubIntRect()
        r.x, r.w, r.h = 10, 5, 5
        local touching = a:intersects(r)
        r.x = 9
        print(tostring(touching) .. ' ' .. tostring(a:intersects(r)) .. ' ' .. r.x .. ' ' .. r.y .. ' ' .. r.w .. ' ' .. r.h)

        local t = ZubTimer()
        advanceClock(500)
        t:update()
        local stopped = t:getTime()
        t:start()
        advanceClock(1500)
        local stale = t:getTime()
        t:update()
        print(stopped .. ' ' .. stale .. ' ' .. t:getTime())
        t:restart()
        print(tostring(t:getTime()))
    )");
    const std::vector<std::string> expected = {
        "Tiny|m.zbm|tiles.png|",
        "4x3 64x48",
        "true false false true false false false",
        "7 9 0",
        "4,5 0,0 0,0",
        "0 0 1 1 / 0 0 / 1,1",
        "true true false",
        "3723.5 62:03 01:02:03",
        "2 1",
        "true false true false",
        "P1 gg 75 30 -2 4 1 2 640 480",
        "true false true",
        "17 11",
        "100 50 8 -2",
        "120 60 5 -2 109 61",
        "5 5 11 600",
        "0.60000002384186 0.80000001192093 true 1 0",
        "5 3 0 0",
        "false true 9 0 5 5",
        "0 0 1.5",
        "0",
    };
    EXPECT_EQ(printed, expected);
    // The setters moved the player and changed his speed.
    EXPECT_EQ(p.x, 120.0f);
    EXPECT_EQ(p.velocity.x, 5.0f);
    delete g_round;
    g_round = nullptr;
}
TEST_F(ScriptInterface, APlayerWhoLeftFailsTheScriptThatStillHoldsHim)
{
    auto leaving = std::make_unique<PlayerScope>(1, 100.0f, 50.0f, true);
    ASSERT_EQ(run("kept = zubPlayerManager:getPlayerClosestToPoint(0, 0)\n"
                  "keptPosition = kept:getPosition()\n"
                  "keptCenter = kept:getCenterPosition()"),
        "");
    leaving.reset();
    // A newcomer may take the same address: he is not the player the script holds.
    PlayerScope newcomer(2, 100.0f, 50.0f, true);
    std::string printed;
    EXPECT_EQ(run("print(tostring(zubPlayerManager:isValidPlayer(kept)))\n"
                  "print(tostring(zubPlayerManager:isValidPlayer(zubPlayerManager:getPlayerClosestToPoint(0, 0))))\n"
                  "print(tostring(keptCenter.x))",
                  &printed),
        "");
    EXPECT_EQ(printed, "false\ntrue\n109\n");
    for (const char* call : {"kept:getName()", "kept:setPosition(1, 2)", "kept:sendChatMsg('hi')", "keptPosition.x"})
    {
        const std::string chunk = std::string("local x = ") + call;
        EXPECT_EQ(run(chunk), "[string \"" + chunk + "\"]:1: the player has left the game");
    }
    EXPECT_EQ(newcomer.player->x, 100.0f);
}

TEST_F(ScriptInterface, NonFiniteNumbersFailAndLeaveThePlayerAsHeWas)
{
    PlayerScope scope(1, 100.0f, 50.0f, true);
    ServerPlayer& player = *scope.player;
    player.velocity = Vec2f(3.0f, 4.0f);
    ASSERT_EQ(run("p = zubPlayerManager:getPlayerClosestToPoint(0, 0)"), "");
    const char* const calls[] = {"p:setPosition(0/0, 5)", "p:setPosition(5, math.huge)", "p:setPositionX(-math.huge)",
        "p:setPositionY(0/0)", "p:setVelocity(1, 0/0)", "p:setVelocityX(math.huge)", "p:setVelocityY(-0/0)"};
    for (const char* call : calls)
    {
        const std::string error = run(call);
        EXPECT_NE(error.find("must be a finite number"), std::string::npos) << call << ": " << error;
        EXPECT_EQ(player.x, 100.0f) << call;
        EXPECT_EQ(player.y, 50.0f) << call;
        EXPECT_EQ(player.velocity, Vec2f(3.0f, 4.0f)) << call;
    }
}

TEST_F(ScriptInterface, APlayersOwnVectorsAreReadOnly)
{
    PlayerScope scope(1, 100.0f, 50.0f, true);
    ASSERT_EQ(run("p = zubPlayerManager:getPlayerClosestToPoint(0, 0)"), "");
    for (const char* call : {"p:getPosition().x = 1", "p:getVelocity().y = 1", "p:getPosition():normalize()",
             "p:getVelocity():rotate(90)"})
        EXPECT_NE(run(call).find("cannot be changed"), std::string::npos) << call;
    EXPECT_EQ(scope.player->x, 100.0f);
    // A copy is the script's own.
    std::string printed;
    EXPECT_EQ(run("local c = p:getCenterPosition()\nc.x, c.y = 1, 0\nc:normalize()\nprint(tostring(c.x))", &printed), "");
    EXPECT_EQ(printed, "1\n");
}

TEST_F(ScriptInterface, ArgumentsThatFitNoMemberFailWithTheBindingsMessage)
{
    for (const char* call : {"zubMap:tileMove('up', 1, 2)", "zubMap:tileSetSolid(7, 1)", "zubMap:tileActivate()",
             "zubEffect:playSound(1, 2)", "ZubVec2f('a')"})
        EXPECT_EQ(run(call).rfind("No matching overload found, candidates:", 0), 0u) << call;
}

TEST_F(ScriptInterface, IntegerArgumentsSaturate)
{
    testing::internal::CaptureStdout();
    map->onRoundBegin();
    testing::internal::GetCapturedStdout();
    std::string printed;
    // A tag beyond 16 bits names the last tag, not the tag it would wrap to; cells far away are
    // outside the map.
    map->tiles[2][3].flags = TILE_FLAG_TAGGED;
    map->tiles[2][3].tag = 65535;
    map->addTaggedTile(65535, 3, 2);
    EXPECT_EQ(run("print(tostring(zubMap:tileIsActive(65536 + 7)))\n"
                  "print(tostring(zubMap:tileIsActive(1e300)))\n"
                  "print(tostring(zubMap:tileIsSolidAt(-1e300, 0)) .. ' ' .. zubMap:tileGetTagAt(0/0, 0/0))",
                  &printed),
        "");
    EXPECT_EQ(printed, "true\ntrue\nfalse 7\n");
}

// The members ZubProjectile and ZubGrenade share, on an object of each made by the script.
struct EntityCase
{
    const char* manager;  // the global
    const char* create;   // its create member
    const char* add;      // its add member
    int lastType;         // the highest type a script may make
};

TEST_F(ScriptInterface, ProjectilesAndGrenadesAreMadeAndSteeredByHandle)
{
    g_projectileTypeManager.init();
    PlayerScope owner(1, 100.0f, 50.0f, true);
    const EntityCase cases[] = {
        {"zubProjectileManager", "createProjectile", "addProjectiles", 16},
        {"zubGrenadeManager", "createGrenade", "addGrenades", 10},
    };
    for (const EntityCase& c : cases)
    {
        const std::string manager = c.manager;
        const std::string create = manager + ":" + c.create;
        const std::string chunk =
            "print(tostring(" + create + "(0, 1, 2, 3, 4)) .. ' ' .. tostring(" + create + "(" +
            std::to_string(c.lastType + 1) + ", 1, 2, 3, 4)))\n"
            "o = " + create + "(" + std::to_string(c.lastType) + ", 10, 20, 30, -40)\n"
            "pos, vel = o:getPosition(), o:getVelocity()\n"
            "print(o:getPositionX() .. ' ' .. o:getPositionY() .. ' ' .. o:getVelocityX() .. ' ' .. o:getVelocityY() .. ' ' ..\n"
            "  tostring(o:getOwner()))\n"
            "o:setPosition(11, 21) o:setPositionX(12) o:setVelocity(1, 2) o:setVelocityY(5)\n"
            "print(pos.x .. ' ' .. pos.y .. ' ' .. vel.x .. ' ' .. vel.y)\n"
            "o:setOwner(zubPlayerManager:getPlayerClosestToPoint(0, 0)) o:setOwner(nil)\n"
            "print(o:getOwner():getName() .. ' ' .. tostring(o == o))\n"
            "o:setDeflectCharge(300)\n" +
            manager + ":" + c.add + "()\n";
        std::string printed;
        ASSERT_EQ(run(chunk, &printed), "") << c.manager;
        EXPECT_EQ(printed, "nil nil\n10 20 30 -40 nil\n12 21 1 5\nP1 true\n") << c.manager;

        // What the script made is the manager's, with what the script set.
        uint32_t id = 0;
        if (manager == "zubProjectileManager")
        {
            ASSERT_EQ(g_projectileManager.projectiles.size(), 1u);
            const Projectile& made = *g_projectileManager.projectiles.front();
            EXPECT_EQ(made.type, 16);
            EXPECT_EQ(made.owner, owner.player->guid);
            EXPECT_EQ(+made.deflectCharge, 255);
            id = made.id;
            g_projectileManager.clear();
        }
        else
        {
            ASSERT_EQ(g_grenadeManager.grenades.size(), 1u);
            const Grenade& made = *g_grenadeManager.grenades.front();
            EXPECT_EQ(made.type, 10);
            EXPECT_EQ(made.owner, owner.player->guid);
            EXPECT_EQ(+made.deflectCharge, 255);
            id = made.id;
            g_grenadeManager.clear();
        }
        EXPECT_NE(id, 0u);

        // Gone: a script that kept it learns so from the error of its next call.
        const std::string gone = manager == "zubProjectileManager" ? "the projectile is gone" : "the grenade is gone";
        for (const char* call : {"o:getPositionX()", "o:setVelocity(1, 1)", "pos.x", "o:getOwner()"})
        {
            const std::string error = run(std::string("local x = ") + call);
            EXPECT_EQ(error.substr(error.find("]:1: ") + 5), gone) << c.manager << " " << call;
        }
        // Non-finite numbers make nothing.
        for (const char* numbers : {"(1, 0/0, 2, 3, 4)", "(1, 1, 2, math.huge, 4)"})
            EXPECT_NE(run(create + numbers).find("must be a finite number"), std::string::npos) << numbers;
        EXPECT_TRUE(g_projectileManager.pending.empty());
        EXPECT_TRUE(g_grenadeManager.pending.empty());
    }
}
// The in-process server on the rotation a.zbm, b.zbm: two rooms, both with the script s.lua.
InProcessSetup scriptedRotation(const std::string& script)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    setup.maps = {{"a.zbm", testMapFile("Alpha", "P", "zubarok_basic.png", "green_hills.png", "s.lua")},
        {"b.zbm", testMapFile("Beta", "P", "zubarok_basic.png", "green_hills.png", "s.lua")}};
    setup.files = {{"UserData/Maps/s.lua", script}};
    return setup;
}

bool isCountLine(const std::string& line)
{
    return line.rfind("Script output: ", 0) == 0;
}

// The map changes a count line says were refused.
size_t refusedMapChanges(const std::string& line)
{
    static const std::regex count("Script output: (?:[0-9]+ lines? dropped, )?([0-9]+) map changes? refused in the "
                                  "last second");
    std::smatch match;
    return std::regex_match(line, match, count) ? std::stoul(match[1].str()) : 0;
}

// A text of 3,008 bytes in a script: a line end and an escape sequence, then 3,000 x.
const char* const SCRIPT_LONG_TEXT = "'a\\nb\\27[2Jc' .. string.rep('x', 3000)";
const size_t SCRIPT_LONG_TEXT_SIZE = 3008;

TEST(ScriptLines, EachPathCutsALongLineAndShowsItsControlBytesAsQuestionMarks)
{
    struct Case
    {
        const char* label;
        std::string script;
        std::string prefix;  // of the script's line
        std::string shown;   // the text's first bytes there
        size_t whole;        // bytes of the whole line
    };
    const std::string text = SCRIPT_LONG_TEXT;
    const Case cases[] = {
        {"print", "function mapOnUpdate() print(" + text + ") end\n", "", "a?b?[2Jc", SCRIPT_LONG_TEXT_SIZE},
        // Errors show their line ends as blanks.
        {"error", "function mapOnUpdate() error(" + text + ", 0) end\n", "Script error in mapOnUpdate: ", "a b?[2Jc",
            29 + SCRIPT_LONG_TEXT_SIZE},
        {"setMap", "function mapOnUpdate() zubRound:setMap(" + text + ", false) end\n",
            "Error: Failed to change map to ", "a?b?[2Jc", 31 + SCRIPT_LONG_TEXT_SIZE + 16},
        {"load error", "error(" + text + ", 0)\n", "Lua Error (0x1): ", "a b?[2Jc", 17 + SCRIPT_LONG_TEXT_SIZE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        InProcessServer server(scriptedRotation(c.script));
        ASSERT_TRUE(startServer(server));
        server.advance(100);
        const auto found = server.findLine(c.prefix + c.shown.substr(0, 3));
        ASSERT_TRUE(found) << server.output();
        std::string expected = c.prefix + c.shown;
        expected.resize(LUA_PRINT_LINE_LIMIT, 'x');
        EXPECT_EQ(server.lines()[*found], expected + " [cut from " + std::to_string(c.whole) + " bytes]");
        // Nothing of the text starts a line of its own or reaches the log as it is.
        for (const std::string& line : server.lines())
        {
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line.substr(0, 100);
            EXPECT_NE(line.rfind("b", 0), 0u) << line.substr(0, 100);
        }
    }
}

TEST(ScriptLines, AFloodOnEveryPathWritesAtMostTheBoundEachSecondAndCountsTheRest)
{
    struct Flood
    {
        const char* label;
        const char* script;
    };
    const Flood floods[] = {
        {"print", "function mapOnUpdate() n = (n or 0) + 1 print(n .. string.rep('p', 1500)) end\n"},
        {"error", "function mapOnUpdate() n = (n or 0) + 1 error(n .. string.rep('e', 1500), 0) end\n"},
        {"setMap",
            "function mapOnUpdate() for i = 1, 20 do zubRound:setMap(i .. string.rep('n', 2000), false) end end\n"},
        {"map change", "function mapOnUpdate() zubRound:nextMap(true) end\n"},
        {"map change at the round start", "function mapOnRoundBegin() zubRound:nextMap(true) end\n"},
        // Each map change loads the script again.
        {"load error",
            "function mapOnUpdate() zubRound:prevMap(true) end\nerror(os.clock() .. string.rep('l', 5000), 0)\n"},
    };
    for (const Flood& f : floods)
    {
        SCOPED_TRACE(f.label);
        InProcessServer server(scriptedRotation(f.script));
        ASSERT_TRUE(startServer(server));
        const size_t from = server.lines().size();
        server.advance(3000);

        // Each second's lines up to its count line, and the last second's so far.
        size_t countLines = 0;
        size_t bytes = 0;
        for (size_t i = from; i < server.lines().size(); ++i)
        {
            const std::string& line = server.lines()[i];
            EXPECT_LE(line.size(), LUA_PRINT_LINE_LIMIT + 32) << line.substr(0, 100);
            if (isCountLine(line))
            {
                ++countLines;
                bytes = 0;
                continue;
            }
            bytes += line.size() + 1;
            EXPECT_LE(bytes, LUA_PRINT_WINDOW_BYTES) << i;
        }
        EXPECT_GE(countLines, 1u) << server.output(from).substr(0, 2000);
        EXPECT_LE(countLines, 4u);
        // From the start on, 3 s and less than one LUA_MAP_CHANGE_INTERVAL.
        EXPECT_LE(server.countLines("Ending round."), 1u);
        EXPECT_TRUE(isRoundPlaying());
    }
}

TEST(ScriptLines, AScriptChangesTheMapAtMostOnceAnIntervalAndTheCallsBeyondAreCounted)
{
    InProcessServer server(scriptedRotation(
        "calls = calls or 0\n"
        "function mapOnUpdate() if changing then calls = calls + 1 zubRound:nextMap(true) end end\n"));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, "Player", player));
    server.clearMessages();
    ASSERT_EQ(luaL_dostring(g_lua, "changing = true"), LUA_OK);
    server.advance(PHYSICS_UPDATE_INTERVAL);
    ASSERT_TRUE(g_round->lastScriptMapChange);
    const uint64_t changed = *g_round->lastScriptMapChange;
    EXPECT_EQ(server.countLines("Ending round."), 1u);
    EXPECT_EQ(server.count(player, ID_ROUND_END), 1u);

    // The calls until the interval is over change nothing and send nothing.
    ASSERT_GT(changed + LUA_MAP_CHANGE_INTERVAL, server.clock().now());
    server.advance(changed + LUA_MAP_CHANGE_INTERVAL - 1 - server.clock().now());
    EXPECT_EQ(server.countLines("Ending round."), 1u);
    EXPECT_EQ(server.count(player, ID_ROUND_END), 1u);
    EXPECT_EQ(*g_round->lastScriptMapChange, changed);
    // The first call from then on changes the map.
    server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(server.countLines("Ending round."), 2u);
    EXPECT_EQ(server.count(player, ID_ROUND_END), 2u);
    EXPECT_GE(*g_round->lastScriptMapChange, changed + LUA_MAP_CHANGE_INTERVAL);

    // Every call refused is in a count line, one a second.
    ASSERT_EQ(luaL_dostring(g_lua, "changing = false"), LUA_OK);
    server.advance(LUA_PRINT_WINDOW);
    size_t refused = 0;
    size_t countLines = 0;
    for (const std::string& line : server.lines())
    {
        refused += refusedMapChanges(line);
        countLines += isCountLine(line) ? 1 : 0;
    }
    lua_getglobal(g_lua, "calls");
    EXPECT_EQ(refused + 2, static_cast<size_t>(lua_tointeger(g_lua, -1)));
    lua_pop(g_lua, 1);
    EXPECT_GE(countLines, LUA_MAP_CHANGE_INTERVAL / LUA_PRINT_WINDOW - 1);
    EXPECT_LE(countLines, LUA_MAP_CHANGE_INTERVAL / LUA_PRINT_WINDOW + 1);
    EXPECT_NE(g_playerManager.getPlayer(player), nullptr);
}

}  // namespace
