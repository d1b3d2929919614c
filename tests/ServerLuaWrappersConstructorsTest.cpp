// The constructors of the script classes called as functions ("ZubVec2f.__init(x, 1, 2)"): they run
// only on a new object of their class or of a script class derived from it, once; any other object
// is a script error naming the class, the object stays as it was, the server goes on calling the
// map's callbacks, and no memory outside the script state grows.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include <lua.hpp>

#if defined(__SANITIZE_ADDRESS__)
#define ZUB_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZUB_TEST_ASAN 1
#endif
#endif
#ifdef ZUB_TEST_ASAN
// The sanitizer's allocator statistics (declared in its allocator_interface.h, which not every
// compiler ships).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "InProcessTest.h"
#include "ServerLuaWrappers.h"
#include "ServerRound.h"
#include "TestMessages.h"

namespace
{
// Script classes: one derived from a server class, one derived from that, one of the script's own,
// and one whose constructor calls its base's twice.
const char* const CLASSES_SCRIPT = R"(
class 'Point' (ZubVec2f)
function Point:__init() ZubVec2f.__init(self, 1, 2) end
class 'Inner' (Point)
function Inner:__init() Point.__init(self) end
class 'Plain'
function Plain:__init() end
class 'Twice' (ZubVec2f)
function Twice:__init() ZubVec2f.__init(self, 1, 2) ZubVec2f.__init(self, 3, 4) end
)";

// mapOnUpdate runs the timer on and, once the player has spawned, prints "globals: ..." (what the
// global objects answer), then takes one kind of object a step: "<kind> before: <values>", a line
// "<kind> with <argument>: " and the outcome of its __init called on each argument, "<kind> after:
// <values>" and the globals again. Then "legal: ..." and "twice: ..." (constructions that work, and
// one that constructs twice), then ZubVec2f.__init(5, 1, 2) outside pcall, then "after <step>".
const char* const CONSTRUCTORS_SCRIPT = R"(
local function xy(v) return v.x .. ',' .. v.y end
local function rect(r) return r.x .. ',' .. r.y .. ',' .. r.w .. ',' .. r.h end
local timer = ZubTimer()
timer:start()
local r = ZubIntRect()
r.x, r.y, r.w, r.h = 3, 4, 5, 6
local point = Point()
local kinds = {
  {'ZubTimer', timer, function(o) ZubTimer.__init(o) end, function(t) return tostring(t:getTime()) end},
  {'ZubVec2i', ZubVec2i(3, 4), function(o) ZubVec2i.__init(o, 7, 8) end, xy},
  {'ZubVec2f', ZubVec2f(3, 4), function(o) ZubVec2f.__init(o, 7, 8) end, xy},
  {'ZubIntRect', r, function(o) ZubIntRect.__init(o) end, rect},
  {'Point', point, function(o) Point.__init(o) end, xy},
}

local function globals(player)
  zubEffect:playSound('tick', 1)
  return zubMap:getWidth() .. ' ' .. zubMap:getName() .. ' ' .. zubPlayerManager:getNumSpawnedPlayers() .. ' ' ..
    player:getName() .. ' ' .. type(zubRound:getTime()) .. ' ' .. zubProjectileManager:getNumProjectileTypes() .. ' ' ..
    zubGrenadeManager:getNumGrenadeTypes()
end

local function arguments(kind, made, player)
  return {
    {'number', 5}, {'nil', nil}, {'table', {}}, {'string', 'text'},
    {'another class', kind == 'ZubIntRect' and ZubVec2i(0, 0) or ZubIntRect()},
    {'a script class', Plain()}, {'a Point', point}, {'a view', player:getPosition()},
    {'zubMap', zubMap}, {'zubEffect', zubEffect}, {'zubPlayerManager', zubPlayerManager}, {'zubRound', zubRound},
    {'zubProjectileManager', zubProjectileManager}, {'zubGrenadeManager', zubGrenadeManager},
    {'a player', player}, {'a projectile', zubProjectileManager:createProjectile(1, 40, 40, 0, 0)},
    {'made', made},
  }
end

local step = 0
function mapOnUpdate()
  timer:update()
  local player = zubPlayerManager:getPlayerClosestToPoint(0, 0)
  if not player then return end
  step = step + 1
  local kind = kinds[step]
  if step == 1 then print('globals: ' .. globals(player)) end
  if kind then
    local name, made, init, show = kind[1], kind[2], kind[3], kind[4]
    print(name .. ' before: ' .. show(made))
    for _, argument in ipairs(arguments(name, made, player)) do
      local ok, failure = pcall(init, argument[2])
      print(name .. ' with ' .. argument[1] .. ': ' .. (ok and 'constructed' or tostring(failure)))
    end
    print(name .. ' after: ' .. show(made))
    print('globals: ' .. globals(player))
  elseif step == #kinds + 1 then
    print('legal: ' .. xy(ZubVec2f(1, 2)) .. ' ' .. xy(ZubVec2f()) .. ' ' .. xy(ZubVec2i(5, 6)) .. ' ' ..
      rect(ZubIntRect()) .. ' ' .. type(ZubTimer():getTime()) .. ' ' .. xy(Point()) .. ' ' .. xy(Inner()))
    local ok, failure = pcall(Twice)
    print('twice: ' .. tostring(ok) .. ' ' .. tostring(failure))
  elseif step == #kinds + 2 then
    ZubVec2f.__init(5, 1, 2)
  else
    print('after ' .. step)
  end
end
)";

struct ConstructorKind
{
    const char* name;
    const char* serverClass;  // the class whose __init the call reaches
    const char* values;       // the made object's values, or null where only before and after compare
};

const ConstructorKind CONSTRUCTOR_KINDS[] = {
    {"ZubTimer", "ZubTimer", nullptr},
    {"ZubVec2i", "ZubVec2i", "3,4"},
    {"ZubVec2f", "ZubVec2f", "3,4"},
    {"ZubIntRect", "ZubIntRect", "3,4,5,6"},
    {"Point", "ZubVec2f", "1,2"},
};

struct ConstructorArgument
{
    const char* name;
    const char* given;  // what the error says it got
};

const ConstructorArgument CONSTRUCTOR_ARGUMENTS[] = {
    {"number", "number"},
    {"nil", "nil"},
    {"table", "table"},
    {"string", "string"},
    {"another class", nullptr},
    {"a script class", "a Plain object"},
    {"a Point", nullptr},
    {"a view", nullptr},
    {"zubMap", "a ZubMap object"},
    {"zubEffect", "a ZubEffect object"},
    {"zubPlayerManager", "a ZubPlayerManager object"},
    {"zubRound", "a ZubRound object"},
    {"zubProjectileManager", "a ZubProjectileManager object"},
    {"zubGrenadeManager", "a ZubGrenadeManager object"},
    {"a player", "a ZubPlayer object"},
    {"a projectile", "a ZubProjectile object"},
    {"made", "one already made"},
};

std::string expectedGiven(const ConstructorKind& kind, const ConstructorArgument& argument)
{
    // A Point and a player's position (a view the server made) hold a vector already.
    const std::string serverClass = kind.serverClass;
    if (argument.given != nullptr)
        return argument.given;
    if (std::string(argument.name) == "another class")
        return serverClass == "ZubIntRect" ? "a ZubVec2i object" : "a ZubIntRect object";
    const bool point = std::string(argument.name) == "a Point";
    if (serverClass == "ZubVec2f")
        return "one already made";
    return point ? "a Point object" : "a ZubVec2f object";
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The binding's errors are slow under the sanitizers: only the units bound these entries.
uint64_t frozenEntryClock()
{
    return 0;
}

class ScriptConstructors : public ::testing::Test
{
protected:
    void SetUp() override { setLuaEntryClock(frozenEntryClock); }
    void TearDown() override { setLuaEntryClock(nullptr); }

    static InProcessSetup scriptedSetup(const std::string& script)
    {
        std::string error;
        InProcessSetup setup;
        setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
        setup.maps = {{"room.zbm", roomMapFile("Room", "P", "zubarok_basic.png", "green_hills.png", "s.lua", error)}};
        EXPECT_EQ(error, "");
        setup.files = {{"UserData/Maps/s.lua", script}};
        return setup;
    }
};

TEST_F(ScriptConstructors, RunOnlyOnANewObjectOfTheirClassAndOnlyOnce)
{
    const std::string script = std::string(CLASSES_SCRIPT) + CONSTRUCTORS_SCRIPT;
    InProcessServer server(scriptedSetup(script));
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, "P", player));
    const size_t kinds = std::size(CONSTRUCTOR_KINDS);
    for (size_t i = 0; i < kinds + 6 && !server.findLine("after "); ++i)
        server.advance(PHYSICS_UPDATE_INTERVAL);

    const auto globals = server.findLine("globals: ");
    ASSERT_TRUE(globals) << server.output();
    EXPECT_EQ(server.countLines(server.lines()[*globals]), kinds + 1) << server.output();
    for (const ConstructorKind& kind : CONSTRUCTOR_KINDS)
    {
        const std::string name = kind.name;
        const auto before = server.findLine(name + " before: ");
        const auto after = server.findLine(name + " after: ");
        ASSERT_TRUE(before && after) << server.output();
        const std::string values = server.lines()[*before].substr(name.size() + 9);
        if (kind.values != nullptr)
        {
            EXPECT_EQ(values, kind.values);
        }
        EXPECT_EQ(server.lines()[*after], name + " after: " + values);
        for (const ConstructorArgument& argument : CONSTRUCTOR_ARGUMENTS)
        {
            const std::string prefix = name + " with " + argument.name + ": ";
            const std::string message = std::string(kind.serverClass) + ".__init needs a new " + kind.serverClass +
                                        " object, got " + expectedGiven(kind, argument);
            const auto line = server.findLine(prefix, *before);
            ASSERT_TRUE(line) << prefix << "\n" << server.output();
            EXPECT_TRUE(endsWith(server.lines()[*line], message)) << server.lines()[*line] << "\nexpected: " << message;
        }
    }
    EXPECT_TRUE(hasLine(server, "legal: 1,2 0,0 5,6 0,0,0,0 number 1,2 1,2"));
    const auto twice = server.findLine("twice: false ");
    ASSERT_TRUE(twice) << server.output();
    EXPECT_TRUE(endsWith(server.lines()[*twice], "ZubVec2f.__init needs a new ZubVec2f object, got one already made"))
        << server.lines()[*twice];
    // Outside pcall: the callback's error, and the next step calls it again.
    const auto reported = server.findLine("Script error in mapOnUpdate: ");
    ASSERT_TRUE(reported) << server.output();
    EXPECT_TRUE(endsWith(server.lines()[*reported], "ZubVec2f.__init needs a new ZubVec2f object, got number"))
        << server.lines()[*reported];
    EXPECT_TRUE(server.findLine("after " + std::to_string(kinds + 3), *reported, true)) << server.output();
    EXPECT_EQ(server.countLines("Script error"), 1u) << server.output();
    EXPECT_TRUE(isRoundPlaying());
}

// Bytes the process has allocated and not freed.
size_t heapInUse()
{
#ifdef ZUB_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// Bytes allocated outside the script state, once the state has collected its garbage (a collection
// frees what a cycle under way had found alive in the next, and objects whose finalizers it ran).
int64_t heapOutsideScripts()
{
    lua_gc(g_lua, LUA_GCCOLLECT, 0);
    lua_gc(g_lua, LUA_GCCOLLECT, 0);
    const size_t inState = static_cast<size_t>(lua_gc(g_lua, LUA_GCCOUNT, 0)) * 1024 + lua_gc(g_lua, LUA_GCCOUNTB, 0);
    return static_cast<int64_t>(heapInUse()) - static_cast<int64_t>(inState);
}

std::string runChunk(const char* chunk)
{
    std::string error;
    if (luaL_loadstring(g_lua, chunk) != LUA_OK || lua_pcall(g_lua, 0, 0, 0) != LUA_OK)
    {
        error = lua_tostring(g_lua, -1);
        lua_pop(g_lua, 1);
    }
    return error;
}

// Each kind's object made again, and a class that constructs twice, 2,000 times each: a constructor
// that ran again would leave a C++ object of 88 bytes or more behind each time.
TEST_F(ScriptConstructors, CalledAgainTheyMakeNoMemoryOutsideTheScriptState)
{
    InProcessServer server(scriptedSetup(CLASSES_SCRIPT));
    ASSERT_TRUE(startServer(server));
    ASSERT_EQ(runChunk(R"(
        local made = {ZubTimer(), ZubVec2i(1, 2), ZubVec2f(1, 2), ZubIntRect(), Point(), Inner()}
        local inits = {function(o) ZubTimer.__init(o) end, function(o, i) ZubVec2i.__init(o, i, i) end,
          function(o, i) ZubVec2f.__init(o, i, i) end, function(o) ZubIntRect.__init(o) end, Point.__init, Inner.__init}
        unexpected = 0
        local function expect(ok, failure)
          if ok or not failure:find('needs a new', 1, true) then unexpected = unexpected + 1 end
        end
        function again(times)
          for i = 1, times do
            for k = 1, #made do expect(pcall(inits[k], made[k], i)) end
            expect(pcall(Twice))
          end
        end
        again(2000)
    )"),
        "");
    const int64_t before = heapOutsideScripts();
    ASSERT_EQ(runChunk("again(2000)"), "");
    const int64_t grown = heapOutsideScripts() - before;
    EXPECT_LT(grown, 64 * 1024);
    EXPECT_EQ(runChunk("if unexpected > 0 then error(unexpected .. ' calls ran or failed otherwise') end"), "");
}

// A script class may be given several bases, itself among them, by calling what "class" answers
// again: its object is made once, by whichever base's constructor comes first, and the check's walk
// over the bases ends (it looks at 32 classes at most).
TEST_F(ScriptConstructors, AClassOfSeveralBasesOrItselfAsBaseIsMadeOnce)
{
    InProcessServer server(scriptedSetup(""));
    ASSERT_TRUE(startServer(server));
    ASSERT_EQ(runChunk(R"(
        local function failure(f, ...)
          local ok, message = pcall(f, ...)
          return ok and 'made' or tostring(message)
        end
        local both = class 'Both'
        both(ZubVec2f) both(ZubTimer)
        function Both:__init() ZubVec2f.__init(self, 1, 2) ZubTimer.__init(self) end
        local loop = class 'Loop'
        loop(Loop)
        function Loop:__init() end
        local alone = failure(ZubVec2f.__init, Loop(), 1, 2)
        loop(ZubVec2f)
        function Loop:__init() ZubVec2f.__init(self, 1, 2) end
        local made = Loop()
        local many = class 'Many'
        for i = 1, 40 do class('Base' .. i) many(_G['Base' .. i]) end
        many(ZubVec2f)
        function Many:__init() ZubVec2f.__init(self, 1, 2) end
        outcomes = {failure(Both), alone, made.x .. ',' .. made.y,
          failure(ZubVec2f.__init, made, 3, 4), made.x .. ',' .. made.y, failure(Many)}
    )"),
        "");
    const char* const expected[] = {"ZubTimer.__init needs a new ZubTimer object, got one already made",
        "ZubVec2f.__init needs a new ZubVec2f object, got a Loop object", "1,2",
        "ZubVec2f.__init needs a new ZubVec2f object, got one already made", "1,2",
        "ZubVec2f.__init needs a new ZubVec2f object, got one of a class with more than 31 bases"};
    lua_getglobal(g_lua, "outcomes");
    for (size_t i = 0; i < std::size(expected); ++i)
    {
        lua_rawgeti(g_lua, -1, static_cast<int>(i + 1));
        const char* outcome = lua_tostring(g_lua, -1);
        EXPECT_TRUE(outcome != nullptr && endsWith(outcome, expected[i])) << (outcome ? outcome : "nil");
        lua_pop(g_lua, 1);
    }
    lua_pop(g_lua, 1);
}
}  // namespace
