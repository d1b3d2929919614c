// What one map's script leaves in the state for the next one's: its own globals, while they fit; never
// a changed interface of the server. On the in-process server, a rotation of two maps whose first
// script asks for the next map; and the state made anew when the interface cannot be put back.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "InProcessTest.h"
#include "MapWriter.h"
#include "ServerLuaWrappers.h"

namespace
{
// A closed room, 8 x 5, with a spawn point and the script named.
std::string scriptedRoom(const std::string& name, const std::string& script)
{
    MapWriter writer(0, 0);
    std::string error;
    EXPECT_TRUE(MapWriter::fromDescription("name = " + name +
                                               "\ntileset = zubarok_basic.png\nback = green_hills.png\nmid = None\n"
                                               "script = " + script +
                                               "\ntile # 1 0 solid health=100\n"
                                               "map\n########\n#......#\n#......#\n#.P....#\n########\nend\n",
                    writer, error))
        << error;
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// The next map's script uses every name the old scripts below touch, counts its loads in R (a global
// of its own), and notes what the state held when it started loading.
const char* const NEXT_SCRIPT = "heldAtLoad = collectgarbage('count') * 1024\n"
                                "R = (R or 0) + 1\n"
                                "local timer = ZubTimer()\n"
                                "timer:start()\n"
                                "local v = ZubVec2f(3, 4)\n"
                                "local larger = math.max(v:getLength(), 1)\n"
                                "local players = zubPlayerManager:getNumConnectedPlayers()\n"
                                "function string.loud(s) return s:upper() .. '!' end\n"
                                "local protected = getmetatable(ZubVec2f) == true and getmetatable(v) == true\n"
                                "  and getmetatable(zubPlayerManager) == true\n"
                                "class 'NextKind'\n"
                                "function NextKind:__init(x) self.x = x end\n"
                                "function NextKind:twice() return self.x * 2 end\n"
                                "function mapOnRoundBegin() beganAt = zubRound:getTime() end\n"
                                "function mapOnUpdate() nextSteps = (nextSteps or 0) + 1 end\n"
                                "print(('next loaded: %s %d %d %s %d'):format(('x'):loud(), larger, players,\n"
                                "  tostring(protected), NextKind(3):twice()))\n";
const char* const NEXT_LOADED = "next loaded: X! 5 0 true 6";

// Old scripts count their loads in R too.
InProcessSetup rotation(const std::string& oldScript)
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    setup.maps = {{"old.zbm", scriptedRoom("Old", "old.lua")}, {"next.zbm", scriptedRoom("Next", "next.lua")}};
    setup.mapList = "old.zbm\nnext.zbm\n";
    setup.files = {{"UserData/Maps/old.lua", "R = (R or 0) + 1\n" + oldScript},
                   {"UserData/Maps/next.lua", NEXT_SCRIPT}};
    return setup;
}

// The entries' clock stands still: only their units bound them, whatever the machine.
uint64_t stillEntryClock()
{
    return 0;
}

class StillEntryClock
{
public:
    StillEntryClock() { setLuaEntryClock(stillEntryClock); }
    ~StillEntryClock() { setLuaEntryClock(nullptr); }
    StillEntryClock(const StillEntryClock&) = delete;
    StillEntryClock& operator=(const StillEntryClock&) = delete;
};

// The global's value, read raw (-1 when it is no number).
double globalNumber(const char* name)
{
    lua_rawgeti(g_lua, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(g_lua, name);
    lua_rawget(g_lua, -2);
    const double value = lua_type(g_lua, -1) == LUA_TNUMBER ? lua_tonumber(g_lua, -1) : -1.0;
    lua_pop(g_lua, 2);
    return value;
}

size_t countLinesWith(const InProcessServer& server, const std::string& text, size_t from = 0)
{
    size_t found = 0;
    for (size_t i = from; i < server.lines().size(); ++i)
        found += server.lines()[i].find(text) != std::string::npos ? 1 : 0;
    return found;
}

// Steps until the old script has asked for the next map and the round ended.
::testing::AssertionResult playUntilTheRoundEnds(InProcessServer& server)
{
    for (int i = 0; i < 100 && !server.findLine("Ending round.", 0, true); ++i)
        server.advance(100);
    if (!server.findLine("Ending round.", 0, true))
        return ::testing::AssertionFailure() << server.output();
    return ::testing::AssertionSuccess();
}

// The next map plays with its script loaded (its loads counted in R as loadsBefore + 1) and its
// callbacks running, and so does a reload of its script.
void expectTheNextScriptPlays(InProcessServer& server, int loadsBefore)
{
    const size_t ended = *server.findLine("Ending round.", 0, true);
    EXPECT_TRUE(hasLine(server, "Map is \"Next\".", ended));
    EXPECT_TRUE(hasLine(server, NEXT_LOADED, ended)) << server.output(ended);
    EXPECT_EQ(countLinesWith(server, "Error loading script"), 0u) << server.output(ended);
    EXPECT_EQ(countLinesWith(server, "Script error in "), 0u) << server.output(ended);
    EXPECT_GE(globalNumber("beganAt"), 0.0);
    EXPECT_EQ(globalNumber("R"), loadsBefore + 1);
    EXPECT_GE(globalNumber("heldAtLoad"), 0.0);
    EXPECT_LE(globalNumber("heldAtLoad"), double(LUA_LOAD_HELD_LIMIT));
    server.advance(150);
    EXPECT_GE(globalNumber("nextSteps"), 9.0);

    const size_t from = server.lines().size();
    server.console("reloadmapscript");
    server.pass();
    EXPECT_TRUE(hasLine(server, NEXT_LOADED, from)) << server.output(from);
    EXPECT_EQ(countLinesWith(server, "Error loading script", from), 0u) << server.output(from);
    EXPECT_EQ(globalNumber("R"), loadsBefore + 2);
}

// Whatever a script did to the names, libraries and classes the server gives, the next map's script
// finds them as at start-up, and the old script's own globals still there.
TEST(ScriptMapChange, TheNextMapsScriptFindsTheServersInterfaceAsAtStartUp)
{
    const char* const lines[] = {
        "ZubTimer = nil",
        "ZubVec2f = nil",
        "math.max = nil",
        "zubPlayerManager = nil",
        "zubRound = nil",
        "getmetatable('').__index = {}",
        "setmetatable(_G, {__newindex = function() end})",
        "ZubVec2f.getLength = nil",
        "setmetatable(string, {__newindex = function() end})",
        "zubPlayerManager.getNumConnectedPlayers = function() return -1 end",
    };
    for (const char* line : lines)
    {
        SCOPED_TRACE(line);
        StillEntryClock entryClock;
        InProcessServer server(rotation(std::string("function mapOnUpdate()\n"
                                                    "  steps = (steps or 0) + 1\n"
                                                    "  if steps == 2 then zubRound:nextMap(true) ") +
                                        line + " end\nend\n"));
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(playUntilTheRoundEnds(server));
        expectTheNextScriptPlays(server, 1);
        EXPECT_EQ(countLinesWith(server, "Script state: "), 0u) << server.output();
    }
}

// The next map's script finds at least half the state free: what earlier scripts left as garbage, the
// classes they made too, is collected and their globals stay; what they hold beyond is dropped with the
// state, in one line.
TEST(ScriptMapChange, TheNextMapsScriptFindsHalfTheStateFree)
{
    struct Case
    {
        const char* label;
        const char* oldScript;
        int loadsBefore;  // in R when the next script loads
        bool madeAnew;
    };
    // About 100 KB a step until the state holds the megabytes given.
    const auto filling = [](const char* megabytes, const char* then) {
        return std::string("local piece = string.rep('x', 1000)\n"
                           "function mapOnUpdate()\n"
                           "  held = held or {}\n"
                           "  if collectgarbage('count') < ") +
               megabytes +
               " * 1024 then\n"
               "    for i = 1, 100 do held[#held + 1] = piece .. #held end\n"
               "  else\n"
               "    zubRound:nextMap(true) " +
               then +
               "\n"
               "  end\n"
               "end\n";
    };
    const std::string nothing = filling("0", "");
    const std::string garbage = filling("12", "held = nil");
    const std::string full = filling("14", "");
    // 300 classes a step, each dropped at once: 30,000 classes, about 13 MB if none were freed.
    const char* const droppedClasses = "function mapOnUpdate()\n"
                                       "  made = made or 0\n"
                                       "  if made == 30000 then zubRound:nextMap(true) return end\n"
                                       "  for i = 1, 300 do\n"
                                       "    made = made + 1\n"
                                       "    local name = 'Kind' .. made\n"
                                       "    class(name)\n"
                                       "    _G[name] = nil\n"
                                       "  end\n"
                                       "end\n";
    const Case cases[] = {
        {"nothing held", nothing.c_str(), 1, false},
        {"12 MB of garbage", garbage.c_str(), 1, false},
        {"classes dropped as they are made", droppedClasses, 1, false},
        {"a global of 14 MB", full.c_str(), 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        StillEntryClock entryClock;
        InProcessServer server(rotation(c.oldScript));
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(playUntilTheRoundEnds(server));
        expectTheNextScriptPlays(server, c.loadsBefore);
        EXPECT_EQ(countLinesWith(server, "Script state: "), c.madeAnew ? 1u : 0u) << server.output();
        EXPECT_EQ(countLinesWith(server, "Script state: earlier scripts held 14."), c.madeAnew ? 1u : 0u);
        EXPECT_EQ(countLinesWith(server, " MB of the 16 MB; made anew for next.lua, their globals are gone"),
            c.madeAnew ? 1u : 0u);
    }
}

// An interface that cannot be put back (here the restore's budget ends at once) is not left half
// restored: the state is made anew, in one line.
TEST(ScriptState, AnInterfaceThatCannotBePutBackIsMadeAnew)
{
    testing::internal::CaptureStdout();
    initLua();
    ASSERT_EQ(luaL_dostring(g_lua, "mine = 1 ZubTimer = nil"), LUA_OK);
    setLuaInstructionBudget(50);
    prepareLuaForScript("x\n.lua");
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Initializing Lua\n"
        "Script state: earlier scripts left the server's names where they cannot be put back (script ran too long); "
        "made anew for x?.lua, their globals are gone\n");
    EXPECT_EQ(globalNumber("mine"), -1.0);
    EXPECT_EQ(luaL_dostring(g_lua, "assert(ZubTimer():getTime() == 0)"), LUA_OK);
    closeLua();
}
}  // namespace
