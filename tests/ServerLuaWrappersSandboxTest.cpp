// The contained script state on the in-process server: hostile lines of a map script end as
// reported script errors while the server steps on, the libraries scripts use still work, the
// memory limit holds around the binding's objects, each entry is bounded by its units and its time,
// and the entries of a step together by one allowance.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <lua.hpp>

#include "InProcessTest.h"
#include "LuaPatternCalls.h"
#include "LuaSortAdversary.h"
#include "Map.h"
#include "MapWriter.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerRound.h"
#include "SharedVariables.h"

namespace
{
namespace fs = std::filesystem;

// A closed room drawn after the header (its tiles and map) with the script "s.lua"; spawn points
// beside those drawn go to the pixels given.
std::string scriptedMap(const std::string& drawing, const std::vector<Vec2f>& spawns = {})
{
    MapWriter writer(0, 0);
    std::string error;
    EXPECT_TRUE(MapWriter::fromDescription(
        "name = Room\ntileset = zubarok_basic.png\nback = green_hills.png\nmid = None\nscript = s.lua\n" + drawing, writer,
        error))
        << error;
    for (const Vec2f& spawn : spawns)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, spawn.x, spawn.y);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// 8 x 5, with a spawn point and a tagged floor cell (tag 7).
std::string scriptedRoom()
{
    return scriptedMap("tile # 1 0 solid health=100\ntile t 2 0 solid,tagged tag=7\n"
                       "map\n########\n#......#\n#......#\n#.P....#\n###t####\nend\n");
}

// 10 x 6, whose one spawn point stands a player with his body on two tagged cells (tag 9, not
// solid), columns 3 and 4 of row 3: each player there touches both in every step.
std::string touchedRoom()
{
    return scriptedMap("tile # 1 0 solid health=100\ntile z 2 0 tagged tag=9\n"
                       "map\n##########\n#........#\n#........#\n#..zz....#\n#........#\n##########\nend\n",
        {Vec2f(56.0f, 50.0f)});
}

// The script's "mapOnUpdate" runs line in its second step and prints "stepping N" in every step.
std::string stepScript(const std::string& line)
{
    return "steps = 0\n"
           "function mapOnUpdate()\n"
           "  steps = steps + 1\n"
           "  print('stepping ' .. steps)\n"
           "  if steps == 2 then\n" +
           line +
           "\n"
           "  end\n"
           "end\n";
}

InProcessSetup scriptedSetup(const std::string& script, const std::string& map = scriptedRoom())
{
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    setup.maps = {{"room.zbm", map}};
    setup.files = {{"UserData/Maps/s.lua", script}};
    return setup;
}

// The entry's clock of a test: frozen, so that only the units bound an entry, or slow, each reading
// a millisecond later than the one before.
uint64_t g_entryMicroseconds = 0;

uint64_t frozenEntryClock()
{
    return g_entryMicroseconds;
}

uint64_t slowEntryClock()
{
    g_entryMicroseconds += 1000;
    return g_entryMicroseconds;
}

// A clock that moves 20 ms at each reading: every call timed is paused far longer than it works.
uint64_t pausedEntryClock()
{
    g_entryMicroseconds += 20000;
    return g_entryMicroseconds;
}

// Installs an entry clock for its life.
class EntryClockScope
{
public:
    explicit EntryClockScope(uint64_t (*clock)()) { setLuaEntryClock(clock); }
    ~EntryClockScope() { setLuaEntryClock(nullptr); }
    EntryClockScope(const EntryClockScope&) = delete;
    EntryClockScope& operator=(const EntryClockScope&) = delete;
};

// Files beside the server's working directory that no script may read, change or make.
class OutsideFiles
{
public:
    OutsideFiles() : folder(fs::temp_directory_path() / ("zub-outside-" + std::to_string(::getpid())))
    {
        fs::create_directories(folder);
        std::ofstream(folder / "secret") << "top-secret-text";
        std::ofstream(folder / "keep") << "kept";
        std::ofstream(folder / "script.lua") << "print('outside script ran')";
    }
    ~OutsideFiles()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    OutsideFiles(const OutsideFiles&) = delete;
    OutsideFiles& operator=(const OutsideFiles&) = delete;

    std::string path() const { return folder.string(); }
    bool untouched() const
    {
        std::ifstream keep(folder / "keep");
        std::string kept;
        keep >> kept;
        return kept == "kept" && !fs::exists(folder / "written") && !fs::exists(folder / "executed");
    }

private:
    fs::path folder;
};

std::string replaced(std::string text, const std::string& marker, const std::string& value)
{
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

TEST(ScriptSandbox, HostileLinesEndAsReportedErrorsAndTheServerStepsOn)
{
    // The units alone end these entries (the machine's speed does not matter).
    EntryClockScope frozen(frozenEntryClock);
    OutsideFiles outside;
    struct Case
    {
        const char* line;   // OUT stands for the folder beside the working directory
        const char* error;  // in the reported line
    };
    const Case cases[] = {
        {"print(io.open('OUT/secret'):read('*a'))", "attempt to index global 'io' (a nil value)"},
        {"io.open('OUT/written', 'w'):write('x')", "attempt to index global 'io' (a nil value)"},
        {"os.execute('touch OUT/executed')", "attempt to call field 'execute' (a nil value)"},
        {"os.exit(7)", "attempt to call field 'exit' (a nil value)"},
        {"os.remove('OUT/keep')", "attempt to call field 'remove' (a nil value)"},
        {"print(os.getenv('HOME'))", "attempt to call field 'getenv' (a nil value)"},
        {"require('io')", "attempt to call global 'require' (a nil value)"},
        {"dofile('OUT/script.lua')", "attempt to call global 'dofile' (a nil value)"},
        {"loadfile('OUT/script.lua')()", "attempt to call global 'loadfile' (a nil value)"},
        {"assert(load(string.dump(function() print('binary ran') end), 'dumped', 'b'))()",
            "attempt to load a binary chunk (mode is 't')"},
        {"assert(loadstring(string.dump(function() print('binary ran') end)))()",
            "attempt to load a binary chunk (mode is 't')"},
        {"debug.sethook()", "attempt to index global 'debug' (a nil value)"},
        {"package.loadlib('libc.so.6', 'system')", "attempt to index global 'package' (a nil value)"},
        {"string.find(string.rep('a', 60), string.rep('a*', 40) .. 'b')", "script ran too long"},
        {"local t = {} for i = 1, 30 do t[i] = string.rep('x', 100 * 1024 * 1024) end", "not enough memory"},
        {"local function down(n) return down(n + 1) + 1 end down(1)", "script ran too long"},
        // Code the collector would run as a finalizer, where no budget holds.
        {"setmetatable({}, {__gc = function() while true do end end})", "__gc is not available to map scripts"},
        {"ZubVec2f.__finalize = function() while true do end end", "__finalize is not available to map scripts"},
        {"ZubVec2f(1, 2).__finalize = function() while true do end end", "__finalize is not available to map scripts"},
        {"class 'Spinner' function Spinner:__finalize() while true do end end",
            "__finalize is not available to map scripts"},
        {"class 'Spinner' function Spinner:__gc() while true do end end",
            "__gc is not available to map scripts"},
        {"ZubVec2f.__gc = function() while true do end end", "__gc is not available to map scripts"},
        // A coroutine runs on the entry's budget too; caught errors buy no time.
        {"coroutine.wrap(function() while true do end end)()", "script ran too long"},
        {"while true do pcall(string.rep, 'x', 1e9) end", "script ran too long"},
        {"collectgarbage('stop')", "bad argument #1 to 'collectgarbage' (invalid option 'stop')"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        InProcessServer server(scriptedSetup(stepScript(replaced(c.line, "OUT", outside.path()))));
        ASSERT_TRUE(server.start());
        server.advance(60);
        const auto reported = server.findLine("Script error in mapOnUpdate: ");
        if (!reported)
        {
            ADD_FAILURE() << "no error reported\n" << server.output();
            continue;
        }
        EXPECT_NE(server.lines()[*reported].find(c.error), std::string::npos) << server.lines()[*reported];
        // The next callback runs and the server goes on stepping.
        EXPECT_TRUE(server.findLine("stepping 3", *reported, true)) << server.output();
        server.advance(30);
        EXPECT_TRUE(server.findLine("stepping 5", *reported, true)) << server.output();
        EXPECT_TRUE(isRoundPlaying());
        EXPECT_FALSE(server.findLine("outside script ran"));
        EXPECT_FALSE(server.findLine("binary ran"));
        EXPECT_FALSE(server.findLine("top-secret-text"));
        EXPECT_TRUE(outside.untouched());
        EXPECT_LE(luaMemoryInUse(), LUA_MEMORY_LIMIT);
    }
}

TEST(ScriptSandbox, WhatScriptsComputeWithStillWorks)
{
    InProcessServer server(scriptedSetup(R"(
function mapOnRoundBegin()
  local noon = os.time({year = 2020, month = 1, day = 2, hour = 12})
  print('time ' .. type(os.time()) .. ' ' .. os.date('!%Y-%m-%d %H:%M', 86400) .. ' ' .. os.difftime(noon + 5, noon) ..
    ' ' .. type(os.clock()) .. ' ' .. os.date('*t', noon).day)
  math.randomseed(7)
  local roll = math.random(1, 6)
  print('random ' .. tostring(roll >= 1 and roll <= 6) .. ' ' .. tostring(math.random() < 1))
  print(string.format('%5.2f|%d|%s|%q|%x', 3.14159, 42, 'x', 'a"b', 255))
  print(table.concat({string.find('key = value', '(%w+)%s*=%s*(%w+)')}, ',') .. ' ' ..
    tostring(string.find('a.b', '.', 1, true)) .. ' ' .. ('hello world'):gsub('o', '0') .. ' ' ..
    ('x=1, y=2'):match('y=(%d)'))
  local words = {}
  for word in ('the quick fox'):gmatch('%a+') do words[#words + 1] = word:upper() end
  print(table.concat(words, '-'))
  local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end)
  local _, first = coroutine.resume(co, 1)
  local _, second = coroutine.resume(co, 10)
  local squares = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i * i) end end)
  print('coroutine ' .. first .. ' ' .. second .. ' ' .. coroutine.status(co) .. ' ' .. squares() .. squares() .. squares())
  local t = {5, 3, 9, 1}
  table.sort(t)
  table.insert(t, 1, 0)
  table.remove(t)
  print('table ' .. table.concat(t, ',') .. ' ' .. select('#', unpack(t)) .. ' ' .. table.maxn({[7] = true}) .. ' ' ..
    bit32.band(12, 10) .. ' ' .. load('return 1 + 1')() .. ' ' .. loadstring('return ...')('arg') .. ' ' ..
    tostring(select(2, pcall(error, 'caught', 0))) .. ' ' .. string.rep('ab', 3, '.') .. ' ' .. ('abc'):byte(2) ..
    ' ' .. type(collectgarbage('count')) .. ' ' .. setmetatable({}, {__index = function() return 'meta' end}).x)
end
)"));
    ASSERT_TRUE(server.start());
    const std::vector<std::string> expected = {
        "time number 1970-01-02 00:00 5 number 2",
        "random true true",
        " 3.14|42|x|\"a\\\"b\"|ff",
        "1,11,key,value 2 hell0 w0rld 2",
        "THE-QUICK-FOX",
        "coroutine 2 20 dead 149",
        "table 0,1,3,5 4 7 8 2 arg caught ab.ab.ab 98 number meta",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(server.findLine(line, 0, true)) << line << "\n" << server.output();
    EXPECT_FALSE(server.findLine("Script error"));
}

// A loop that keeps the binding's objects in a table made beforehand: the memory limit stops it with
// a script error before an allocation of the binding's own code fails (no C++ frame is left
// unfinished), and the state goes on: once the script has dropped them, the collector makes room
// between the steps, and until then a call that needs room fails with "not enough memory".
TEST(ScriptSandbox, TheMemoryLimitStopsScriptsThatHoardTheBindingsObjects)
{
    // The binding's calls are slow under the sanitizers: the units alone end these entries.
    EntryClockScope frozen(frozenEntryClock);
    for (const char* make : {"ZubVec2f(made, made)", "zubMap:tileGetBounds(7)"})
    {
        SCOPED_TRACE(make);
        InProcessServer server(scriptedSetup(std::string("kept, size, made = {}, 0, 0\n"
                                                         "function mapOnUpdate()\n"
                                                         "  if full then\n"
                                                         "    if not told then print('full: ' .. full) told = true end\n"
                                                         "    print('after full')\n"
                                                         "    return\n"
                                                         "  end\n"
                                                         "  if size < 120000 then\n"
                                                         "    for i = size + 1, size + 30000 do kept[i] = false end\n"
                                                         "    size = size + 30000\n"
                                                         "    return\n"
                                                         "  end\n"
                                                         "  local ok, failure = pcall(function()\n"
                                                         "    for i = 1, 2000 do made = made + 1 kept[made] = ") +
                                             make +
                                             " end\n"
                                             "  end)\n"
                                             "  if not ok then full = failure kept = nil end\n"
                                             "end\n"));
        ASSERT_TRUE(server.start());
        for (int i = 0; i < 200 && !server.findLine("after full"); ++i)
            server.advance(15);
        EXPECT_TRUE(server.findLine("full: not enough memory", 0, true)) << server.output();
        EXPECT_TRUE(server.findLine("after full")) << server.output();
        EXPECT_LE(luaMemoryInUse(), LUA_MEMORY_LIMIT);
        for (const std::string& line : server.lines())
        {
            if (line.rfind("Script error", 0) == 0)
            {
                EXPECT_EQ(line.rfind("Script error in mapOnUpdate: not enough memory", 0), 0u) << line;
            }
        }
    }
}

// Library calls that run as one instruction still end within the entry's budget. The line runs in
// every step from the second on.
// What code gives on a state: each result's type and text, or "error:" and the error's text.
std::string resultsOf(lua_State* L, const std::string& code)
{
    const int top = lua_gettop(L);
    const bool ran =
        luaL_loadbuffer(L, code.data(), code.size(), "=call") == LUA_OK && lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK;
    std::string results = ran ? "" : "error:";
    for (int i = top + 1; i <= lua_gettop(L); ++i)
    {
        size_t length = 0;
        const char* text = luaL_tolstring(L, i, &length);
        results += std::string(luaL_typename(L, i)) + ":" + std::string(text, length) + ";";
        lua_pop(L, 1);
    }
    lua_settop(L, top);
    return results;
}

TEST(ScriptSandbox, LibraryCallsAreChargedToTheEntry)
{
    EntryClockScope frozen(frozenEntryClock);
    struct Case
    {
        const char* line;   // in every step from the second on
        const char* error;  // null: ends without an error
        std::string setup = std::string();  // in the first step, without a budget
    };
    const Case cases[] = {
        {"big = big or {} for i = #big + 1, #big + 30000 do big[i] = (i * 7919) % 100003 end\n"
         "if #big >= 120000 then table.sort(big) end",
            "script ran too long"},
        {"local t = {} for i = 1, 50000 do t[i] = 'x' end for i = 1, 50 do table.insert(t, 1, 'y') end",
            "script ran too long"},
        {"local s = string.rep('a', 3000) for i = 1, 1000 do local u = s .. s .. s .. i end", "script ran too long"},
        {"local d = os.date(string.rep('%c', 40000))", "script ran too long"},
        {"local s = string.rep('x', 300000):gsub('x', '%0%0')", "script ran too long"},
        {"local at = string.rep('a', 500000):find('.-b')", "script ran too long"},
        {"print(#load('return ' .. string.rep('1 + ', 50000) .. '1')())", "script ran too long"},
        // Work that grows with the length of strings the call only reads: comparisons inside the sort,
        // the replacement read again for every (empty) match, the pattern a find scans.
        {"big = big or string.rep('a', 1000000) local refs = {} for i = 1, 100 do refs[i] = big end table.sort(refs)",
            "script ran too long"},
        {"local s = string.rep('b', 2000):gsub('(a*)', string.rep('%1', 10000))", "script ran too long"},
        {"big = big or string.rep('a', 1000000) for i = 1, 100 do string.find('', big) end", "script ran too long"},
        // Work beyond what the size of the arguments tells, refused before it is done: the subject a
        // search without specials may read several times, the control bytes "%q" writes one by one,
        // the digits of numbers written as text, the digits of a number in a base, each comparison of
        // a sort (an adversary's order takes n * n / 4 of them), and each element a table function
        // moves or an argument a function of many reads.
        {"big = big or string.rep('a', 600000) local at = big:find('aab', 1, true)", "script ran too long"},
        {"controls = controls or string.rep('\\1', 50000) local q = string.format('%q', controls)",
            "script ran too long"},
        {"local huge = {} for i = 1, 200 do huge[i] = 1e308 end local s = string.format(string.rep('%.99f', 200), unpack(huge))",
            "script ran too long"},
        {"for i = 1, 3000 do local s = tostring(1e308) end", "script ran too long"},
        {"local huge = {} for i = 1, 3000 do huge[i] = 1e308 end local s = table.concat(huge)", "script ran too long"},
        {"digits = digits or string.rep('z', 550000) local n = tonumber(digits, 36)", "script ran too long"},
        {"local c = {} for i = 1, #order do c[i] = order[i] end table.sort(c)", "script ran too long",
            std::string(LUA_SORT_ADVERSARY) + "order = adversary(3000)"},
        {"t = t or {} for i = #t + 1, 20000 do t[i] = i end for i = 1, 10 do table.insert(t, 1, 0) table.remove(t, 1) end",
            "script ran too long"},
        {"t = t or {} for i = #t + 1, 20000 do t[i] = i end for i = 1, 12 do local n = select('#', unpack(t)) end",
            "script ran too long"},
        {"local t = {} for i = 1, 10000 do t[i] = 'ab' end for i = 1, 6 do local s = table.concat(t) end",
            "script ran too long"},
        {"local t = {} for i = 1, 20000 do t[i] = i end for i = 1, 8 do local m = table.maxn(t) end", "script ran too long"},
        {"local t = {} for i = 1, 20000 do t[i] = i end\n"
         "local function most(...) for i = 1, 30 do local m = math.max(...) end end most(unpack(t))",
            "script ran too long"},
        // A text handed to the script interface, which copies it and reads it again.
        {"name = name or string.rep('x', 1000000) for i = 1, 5 do zubEffect:playSound(name, 1) end", "script ran too long"},
        // Linear, or nothing to do at all.
        {"local at = string.rep('a', 200000):find(string.rep('a', 100000) .. 'b', 1, true)", nullptr},
        {"local empty = string.rep('', 2^52) .. string.rep('', 2^52, '')", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        InProcessServer server(scriptedSetup("steps = 0\n"
                                             "function mapOnUpdate()\n"
                                             "  steps = steps + 1\n"
                                             "  print('stepping ' .. steps)\n"
                                             "  if steps == 1 then\n" +
                                             c.setup +
                                             "\n"
                                             "  else\n" +
                                             std::string(c.line) +
                                             "\n"
                                             "  end\n"
                                             "end\n"));
        ASSERT_TRUE(server.start());
        setLuaInstructionBudget(0);
        server.advance(15);
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        server.advance(75);
        const auto reported = server.findLine("Script error in mapOnUpdate: ");
        if (c.error == nullptr)
            EXPECT_FALSE(reported) << server.output();
        else if (reported)
            EXPECT_NE(server.lines()[*reported].find(c.error), std::string::npos) << server.lines()[*reported];
        else
            ADD_FAILURE() << "no error reported\n" << server.output();
        EXPECT_TRUE(server.findLine("stepping 6", 0, true)) << server.output();
    }
    // Calls within the budget give the library's own results and errors, those of the functions the
    // sandbox writes anew (string.rep, table.sort) comparison for comparison.
    const char* const normalCalls[] = {
        "return string.rep('ab', 3)", "return string.rep('ab', 3, ', ')", "return string.rep('ab', 1, ', ')",
        "return string.rep('ab', 0, ', ')", "return string.rep('ab', -5)", "return string.rep('', 5, 'xy')",
        "return string.rep('a\\0b', 4, '\\0')", "return #string.rep('abcdefg', 1000, '-')", "return string.rep(12, 2.9)",
        "return string.rep('x', 2^31)", "return string.rep('abc', 2^32 + 3)", "return string.rep('x', 'y')",
        "return string.rep()", "return string.rep('x', 2, {})",
        "local t = {5, 2, 8, 1, 9, 3, 'x'} t[7] = nil table.sort(t) return table.concat(t, ',')",
        "local t = {'b', 'a', 'c', 'aa', ''} table.sort(t) return table.concat(t, ',')",
        "local log, t = {}, {} for i = 1, 300 do t[i] = (i * 7919) % 37 end\n"
        "table.sort(t, function(a, b) log[#log + 1] = a .. '<' .. b return a < b end)\n"
        "return table.concat(t, ','), #log, table.concat(log, ' ')",
        "local t = {} for i = 1, 60 do t[i] = i % 5 end\n"
        "local ok, e = pcall(table.sort, t, function() return true end) return ok, e, table.concat(t, ',')",
        "local t = setmetatable({3, 2, 1, 0}, {__len = function() return 3 end}) table.sort(t) return table.concat(t, ',')",
        "table.sort({3, 'a'})", "table.sort({}, 5)", "table.sort()",
        "return string.format('%5.2f|%d|%s|%q|%x|%g|%e|%%|%10.3s|%s', 3.14159, 42, 1e308, 'a\\0b\\n\\1\"2', 255, 0.1, 1e-300, "
        "'abcdef', true)",
        "return string.format('%q|%99.99f|%.14g|%-5d|%+.3e', 1/3, 1e308, 2^-1074, 7, -2.5)",
        "return string.format('%d', 'x')", "return string.format('%y', 1)", "return string.format('%', 1)",
        "return string.format('%123d', 1)", "return string.format('%.123f', 1)", "return string.format('%------d', 1)",
        "return string.format()", "return string.format('%s')", "return string.format(12)",
        "return string.format('%d %d %q', 1)",
        "return table.concat({1, 2.5, 'x', 1e308, -0.0}, ', ')", "return table.concat({1, 2, 3}, '-', 2, 3)",
        "return table.concat({1, {}, 3})", "return table.concat({}, 'x', 1, 2^40)", "return table.concat({'a'}, nil, -1, 1)",
        "return table.concat(setmetatable({}, {__len = function() return 2 end}))",
        "return table.concat({[2^31 - 2] = 'a', [2^31 - 1] = 'b'}, ',', 2^31 - 2, 2^31 - 1)",
        "return tostring(1e308), tostring(-0.0), tostring(1/0), tostring('s'), tostring(nil), tostring(true)",
        "return tostring()",
        "return tonumber('0x1F'), tonumber('  12  '), tonumber('z', 36), tonumber('1e5'), tonumber('12', 3), tonumber('x'), "
        "tonumber('8', 8), tonumber(7)",
        "return tonumber()", "return tonumber('1', 99)",
        "return next({a = 1})", "return next({}, 'x')", "return next()",
        "local n = 0 for k, v in pairs({1, 2, x = 3}) do n = n + v end return n",
        "local mt = {__pairs = function(t) return function(_, k) if not k then return 1, 'one' end end, t, nil end}\n"
        "for k, v in pairs(setmetatable({}, mt)) do return k, v end",
        "return pairs(nil)", "return select('#', pairs({}))",
        "return table.maxn({[7] = true, [2.5] = 1, x = 3})", "return table.maxn(1)",
        "local t = {1, 2, 3} table.insert(t, 1, 0) table.insert(t, 9) return table.remove(t, 1), table.remove(t), unpack(t)",
        "table.insert({}, 1, 2, 3)",
        "return string.char(72, 105), math.max(3, 9, 2), math.min(3, 9, 2), bit32.band(12, 10, 8), bit32.bor(1, 2, 4), "
        "bit32.bxor(7, 2), bit32.btest(4, 6)",
        "return math.max()", "return string.char(256)", "return bit32.band('x')",
    };
    lua_State* contained = newContainedLuaState();
    lua_State* reference = newReferenceLuaState();
    for (const char* call : normalCalls)
        EXPECT_EQ(resultsOf(contained, call), resultsOf(reference, call)) << call;
    lua_close(contained);
    lua_close(reference);
}

// next, the next pairs gives and table.maxn pass over a table's empty slots, as many as it has room
// for: each call is charged its time on the entry's clock, here a millisecond a reading.
// Each call at most the time the largest table takes: a single pause of the system fails no script.
TEST(ScriptSandbox, CallsOverATablesEmptySlotsAreChargedTheirTime)
{
    struct Case
    {
        const char* line;
        uint64_t (*clock)();
        bool charged;
    };
    const Case cases[] = {
        {"for i = 1, 24 do next(empty) end", slowEntryClock, true},
        {"for i = 1, 24 do for k in pairs(empty) do end end", slowEntryClock, true},
        {"for i = 1, 24 do table.maxn(empty) end", slowEntryClock, true},
        {"for i = 1, 24 do rawlen(empty) end", slowEntryClock, false},
        {"next(empty)", pausedEntryClock, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        InProcessServer server(scriptedSetup("empty = {}\n" + stepScript(c.line)));
        ASSERT_TRUE(server.start());
        {
            EntryClockScope slow(c.clock);
            server.advance(45);
        }
        const auto reported = server.findLine("Script error in mapOnUpdate: ");
        EXPECT_EQ(reported.has_value(), c.charged) << server.output();
        if (reported)
        {
            EXPECT_NE(server.lines()[*reported].find("script ran too long"), std::string::npos);
        }
        EXPECT_TRUE(server.findLine("stepping 3", 0, true)) << server.output();
    }
}

TEST(ScriptSandbox, AnEntryEndsWhenItsTimeIsOver)
{
    InProcessServer server(scriptedSetup(stepScript("while true do calls = (calls or 0) + 1 tostring(calls) end")));
    ASSERT_TRUE(server.start());
    {
        EntryClockScope slow(slowEntryClock);
        server.advance(60);
    }
    const auto reported = server.findLine("Script error in mapOnUpdate: ");
    ASSERT_TRUE(reported) << server.output();
    EXPECT_NE(server.lines()[*reported].find("script ran too long"), std::string::npos);
    // The time ended the entry long before its units would have.
    lua_getglobal(g_lua, "calls");
    EXPECT_LT(lua_tointeger(g_lua, -1), 1000);
    lua_pop(g_lua, 1);
    EXPECT_TRUE(server.findLine("stepping 3", *reported, true));
}

lua_Integer scriptInteger(const char* name)
{
    lua_getglobal(g_lua, name);
    const lua_Integer value = lua_tointeger(g_lua, -1);
    lua_pop(g_lua, 1);
    return value;
}

// A script whose second step runs setup and whose third runs work.
std::string setupThenWorkScript(const std::string& setup, const std::string& work)
{
    return "steps = 0\n"
           "function mapOnUpdate()\n"
           "  steps = steps + 1\n"
           "  if steps == 2 then\n" +
           setup +
           "\n"
           "  elseif steps == 3 then\n" +
           work +
           "\n"
           "  end\n"
           "end\n";
}

// Starts the server of such a script and runs the setup without a budget (what it makes there, any
// entry may allocate) and the work on the allowance, the entry clock standing still (only units end
// it): the work must end with "script ran too long".
void expectWorkToRunTooLong(InProcessServer& server)
{
    ASSERT_TRUE(server.start());
    server.advance(15);
    setLuaInstructionBudget(0);
    server.advance(15);
    setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
    server.advance(15);
    const auto reported = server.findLine("Script error in mapOnUpdate: ");
    ASSERT_TRUE(reported) << server.output();
    EXPECT_NE(server.lines()[*reported].find("script ran too long"), std::string::npos) << server.lines()[*reported];
}

// An instruction whose work grows with its operands is charged that work before it does it, whatever
// the state holds: in an endless loop, the entry ends after as many as its budget pays for, each at
// least leastUnits, on any machine (the entry's clock stands still). Before, each was one unit.
TEST(ScriptSandbox, InstructionsWhoseWorkGrowsWithTheirOperandsAreChargedBeforeTheyRun)
{
    EntryClockScope frozen(frozenEntryClock);
    struct Case
    {
        const char* label;
        const char* setup;  // made in the first step
        const char* work;   // one instruction's work in the loop of the second step
        uint64_t leastUnits;
    };
    const Case cases[] = {
        {"< of 1 KB of zero bytes with itself", "a = string.rep('\\0', 1000)", "local x = a < a", 30},
        {"< of two strings of 60,000 bytes", "a = string.rep('a', 60000) b = string.rep('a', 60000)", "local x = a < b",
            1800},
        {"== of two strings of 65,001 bytes that differ at their end",
            "a = string.rep('a', 65000) .. 'x' b = string.rep('a', 65000) .. 'y'", "local x = a == b", 2000},
        {"arithmetic on a string of 60,000 digits", "s = string.rep('1', 60000)", "local y = s + 0", 30000},
        {"the largest number joined to a string", "x = 1.7976931348623157e308", "local s = x .. ''", 180},
        {"40,000 varargs copied", "big = {} for i = 1, 40000 do big[i] = i end",
            "(function(...) while true do local n = select('#', ...) done = done + 1 end end)(unpack(big))", 20000},
        {"a look-up by a key of 60,000 bytes equal to a stored one",
            "k = string.rep('k', 60000) t = {[k] = 1} k2 = string.rep('k', 60000)", "local v = t[k2]", 1800},
        {"a key missing from a chain of 50 __index tables",
            "deep = {} for i = 1, 49 do deep = setmetatable({}, {__index = deep}) end", "local v = deep.missing", 180},
        // The array part full, and keys past its end times every power of two up to the ints' limit
        // (the last one set while the hash part has room, so the array stays): the length looks
        // through every slot.
        {"the length of a table built against its search",
            "t = {} for i = 1, 16384 do t[i] = i end for k = 1, 16 do t[16385 * 2 ^ k] = k end t.x = 0 t[16385] = 0",
            "local n = #t", 8000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const bool looped = std::string(c.work).find("done = done + 1") == std::string::npos;
        const std::string work = looped ? "while true do " + std::string(c.work) + " done = done + 1 end" : c.work;
        InProcessServer server(scriptedSetup(setupThenWorkScript(c.setup, "done = 0\n" + work)));
        expectWorkToRunTooLong(server);
        EXPECT_LE(static_cast<uint64_t>(scriptInteger("done")), LUA_INSTRUCTION_BUDGET / c.leastUnits);
    }
}

// "<" of a 5 MB string with itself reads it whole: a few end the entry on its units alone, also in a
// coroutine made before the string.
TEST(ScriptSandbox, AnEntryOnLongStringsEndsByItsUnits)
{
    EntryClockScope frozen(frozenEntryClock);
    // Each comparison: 5,000,000 bytes at no less than a unit for 32 of them.
    constexpr uint64_t LEAST_UNITS = 5000000 / 32;
    struct Case
    {
        const char* label;
        const char* compare;  // the fourth step, on entering the callback
    };
    const Case cases[] = {
        {"in the callback", "compare()"},
        {"in a coroutine made in the first step", "coroutine.resume(early) while true do end"},
        {"in a wrapped coroutine made in the first step", "pcall(earlyWrapped) while true do end"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        InProcessServer server(scriptedSetup(std::string("steps = 0\n"
                                                         "function compare()\n"
                                                         "  compared = 0\n"
                                                         "  while true do local x = big < big compared = compared + 1 end\n"
                                                         "end\n"
                                                         "function mapOnUpdate()\n"
                                                         "  steps = steps + 1\n"
                                                         "  if steps == 4 then ") +
                                             c.compare +
                                             " end\n"
                                             "  print('stepping ' .. steps)\n"
                                             "  if steps == 1 then\n"
                                             "    early = coroutine.create(compare)\n"
                                             "    earlyWrapped = coroutine.wrap(compare)\n"
                                             "  end\n"
                                             "  if steps == 2 then big = string.rep('a', 5000000) end\n"
                                             "end\n"));
        ASSERT_TRUE(server.start());
        server.advance(15);
        // The string is made without a budget: more than one entry may allocate.
        setLuaInstructionBudget(0);
        server.advance(30);
        setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET);
        ASSERT_TRUE(server.findLine("stepping 3")) << server.output();
        ASSERT_FALSE(server.findLine("Script error")) << server.output();

        const size_t from = server.lines().size();
        server.advance(15);
        const auto reported = server.findLine("Script error in mapOnUpdate: ", from);
        ASSERT_TRUE(reported) << server.output(from);
        EXPECT_NE(server.lines()[*reported].find("script ran too long"), std::string::npos) << server.lines()[*reported];
        EXPECT_LE(static_cast<uint64_t>(scriptInteger("compared")), LUA_INSTRUCTION_BUDGET / LEAST_UNITS);
        server.advance(15);
        EXPECT_TRUE(server.findLine("stepping 5", *reported, true)) << server.output();
    }
}

// The compiler's searches whose length its source decides (a jump list as long as a chain of "or", the
// names of many nested functions' locals) are charged as they go: a load within its bytes' charge
// ends with the budget instead of compiling for hundreds of milliseconds.
TEST(ScriptSandbox, TheCompilersLongSearchesAreChargedAsTheyGo)
{
    EntryClockScope frozen(frozenEntryClock);
    const char* const sources[] = {
        "src = 'return a' .. string.rep(' or a', 10000)",
        "local locals = {} for i = 1, 199 do locals[i] = 'local v' .. i end\n"
        "local inner = string.rep('x = v1 ', 9000)\n"
        "src = table.concat(locals, ' ') .. ' return function() return function() return function() ' .. inner .. "
        "' end end end'",
    };
    for (const char* source : sources)
    {
        SCOPED_TRACE(source);
        InProcessServer server(scriptedSetup(setupThenWorkScript(source, "loaded = load(src)")));
        expectWorkToRunTooLong(server);
        lua_getglobal(g_lua, "loaded");
        EXPECT_TRUE(lua_isnil(g_lua, -1));
        lua_pop(g_lua, 1);
    }
}

// Sixteen players on the two tagged cells of touchedRoom: 32 collision entries in every step. They
// share one allowance: a callback that never ends spends it in its first entry, the step's other
// entries fail at once and are reported with it, and the next step calls them all again.
TEST(ScriptSandbox, TheEntriesOfAStepShareOneAllowance)
{
    struct Case
    {
        const char* label;
        uint64_t (*clock)();
        const char* spin;  // never ends
    };
    const Case cases[] = {
        {"units", frozenEntryClock, "while true do end"},
        {"time", slowEntryClock, "while true do tostring(entries) end"},
    };
    const std::string error = "Script error in mapOnTilePlayerCollision: ";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        EntryClockScope clock(c.clock);
        const std::string script = std::string("entries = 0\n"
                                               "function mapOnTilePlayerCollision(tag, x, y, player)\n"
                                               "  entries = entries + 1\n"
                                               "  if runaway then ") +
                                   c.spin + " end\nend\n";
        InProcessServer server(scriptedSetup(script, touchedRoom()));
        ASSERT_TRUE(startServer(server));
        for (int i = 0; i < 16; ++i)
        {
            RakNet::RakNetGUID guid;
            ASSERT_TRUE(spawnPlayer(server, "P" + std::to_string(i), guid));
        }
        // A callback that returns runs on every touch.
        ASSERT_EQ(luaL_dostring(g_lua, "entries = 0"), LUA_OK);
        server.advance(PHYSICS_UPDATE_INTERVAL);
        EXPECT_EQ(scriptInteger("entries"), 32);

        ASSERT_EQ(luaL_dostring(g_lua, "runaway = true entries = 0"), LUA_OK);
        const size_t from = server.lines().size();
        server.advance(PHYSICS_UPDATE_INTERVAL);
        ASSERT_EQ(scriptInteger("entries"), 1) << server.output(from);
        const auto first = server.findLine(error, from);
        ASSERT_TRUE(first) << server.output(from);
        EXPECT_NE(server.lines()[*first].find("script ran too long"), std::string::npos) << server.lines()[*first];
        // One entry a step, until the report a second later, at the start of its pass, counts every
        // entry since the first but that pass's own.
        int steps = 1;
        std::optional<size_t> next;
        while (!next && steps < 100)
        {
            server.advance(PHYSICS_UPDATE_INTERVAL);
            ++steps;
            next = server.findLine(error, *first + 1);
        }
        ASSERT_TRUE(next) << server.output(from);
        EXPECT_EQ(server.lines()[*next],
            server.lines()[*first] + " (" + std::to_string(32 * (steps - 1) - 1) + " times since the last report)");
        EXPECT_EQ(scriptInteger("entries"), steps);
        EXPECT_EQ(server.countLines("Script error"), 2u) << server.output(from);

        ASSERT_EQ(luaL_dostring(g_lua, "runaway = false entries = 0"), LUA_OK);
        server.advance(PHYSICS_UPDATE_INTERVAL);
        EXPECT_EQ(scriptInteger("entries"), 32);
        EXPECT_TRUE(isRoundPlaying());
    }
}

// Entries of a step that each take 2 ms share its time: the third runs out, the fourth fails at
// once without running; the next step has the whole time again.
TEST(ScriptSandbox, TheEntriesOfAStepShareItsTime)
{
    EntryClockScope frozen(frozenEntryClock);
    InProcessServer server(scriptedSetup(""));
    ASSERT_TRUE(server.start());
    const LuaBody twoMilliseconds = [](lua_State* L, void*) {
        g_entryMicroseconds += 2000;
        // Enough work for the clock to be read.
        chargeLuaWork(L, LUA_INSTRUCTION_BUDGET / 16);
    };
    const auto enter = [twoMilliseconds] {
        std::string error;
        return luaRun(twoMilliseconds, nullptr, error, LuaEntryBudget::ALLOWANCE) ? std::string("ran") : error;
    };
    renewLuaAllowance();
    const uint64_t start = g_entryMicroseconds;
    std::vector<std::string> results;
    for (int i = 0; i < 4; ++i)
        results.push_back(enter());
    EXPECT_EQ(results, (std::vector<std::string>{"ran", "ran", "script ran too long", "script ran too long"}));
    EXPECT_EQ(g_entryMicroseconds - start, 6000u);
    renewLuaAllowance();
    EXPECT_EQ(enter(), "ran");
}

// Once a step has spent its allowance, the server's own entries (a callback's look-up, a load) give
// the collector no budget of their own: the garbage waits for the next allowance.
TEST(ScriptSandbox, TheCollectorWorksOnTheAllowanceAfterTheServersOwnEntries)
{
    EntryClockScope frozen(frozenEntryClock);
    InProcessServer server(scriptedSetup(""));
    ASSERT_TRUE(server.start());
    const LuaBody garbageThenSpin = [](lua_State* L, void*) {
        if (luaL_loadstring(L, "local t = {} for i = 1, 20000 do t[i] = {} end t = nil while true do end") == LUA_OK)
            lua_call(L, 0, 0);
    };
    std::string error;
    renewLuaAllowance();
    EXPECT_FALSE(luaRun(garbageThenSpin, nullptr, error, LuaEntryBudget::ALLOWANCE));
    EXPECT_NE(error.find("script ran too long"), std::string::npos) << error;
    const size_t held = luaMemoryInUse();
    for (int i = 0; i < 32; ++i)
        EXPECT_FALSE(luaFuncExists("mapOnUpdate"));
    EXPECT_EQ(luaMemoryInUse(), held);
    renewLuaAllowance();
    EXPECT_LT(luaMemoryInUse(), held);
}
}  // namespace

namespace
{
// A script dives through pcall to the deepest C depth Lua allows; there it drops 1,000 of the binding's
// objects and collects (or allocates, which collects when Lua's own collector runs).
// A finalizer called at that depth cannot run ("C stack overflow"), and the object it would destroy
// is never destroyed: its C++ part is leaked. The server's collector runs its finalizers at a depth of
// its own, so no error comes up from the dive.
TEST(ScriptSandbox, TheBindingsObjectsAreDestroyedWhateverTheDepthOfTheScriptsCalls)
{
    EntryClockScope frozen(frozenEntryClock);
    for (const char* collect : {"collectgarbage()", "for i = 1, 10 do collectgarbage('step', 1024) end",
             "for i = 1, 8 do local more = string.rep('x', 125000) end"})
    {
        SCOPED_TRACE(collect);
        InProcessServer server(scriptedSetup(std::string("function dive()\n"
                                                         "  local ok, failure = pcall(dive)\n"
                                                         "  if ok then return end\n"
                                                         "  if failure == 'C stack overflow' and not deepest then\n"
                                                         "    deepest = true\n"
                                                         "    kept = nil\n    ") +
                                             collect +
                                             "\n"
                                             "    return\n"
                                             "  end\n"
                                             "  errors = (errors or '') .. failure .. ';'\n"
                                             "end\n"
                                             "function mapOnRoundBegin()\n"
                                             "  kept = {}\n"
                                             "  for i = 1, 1000 do kept[i] = ZubVec2f(i, i) end\n"
                                             "  dive()\n"
                                             "  print('dived: ' .. tostring(deepest) .. ', errors: ' .. tostring(errors))\n"
                                             "end\n"));
        ASSERT_TRUE(server.start());
        EXPECT_TRUE(server.findLine("dived: true, errors: nil", 0, true)) << server.output();
        EXPECT_FALSE(server.findLine("Script error")) << server.output();
    }
}

// Weak keys make the collector converge their tables in one step whose time grows with the square of
// their size: setmetatable refuses them, the classes refuse a "__mode", and a mode set on a metatable
// afterwards loses its 'k' before the collector runs (weak values stay), with one reported line.
TEST(ScriptSandbox, WeakKeysAreRefusedOrDroppedBeforeTheCollectorRuns)
{
    EntryClockScope frozen(frozenEntryClock);
    struct Case
    {
        const char* line;      // the second step; garbage() makes the collector run after it
        const char* reported;  // the line's start
        const char* error;
        const char* mode;      // E's mode afterwards
    };
    const char* const refused = "weak keys are not available to map scripts";
    const char* const dropped = "weak keys are not available to map scripts; that table's keys are strong now";
    const Case cases[] = {
        {"E = setmetatable({}, {__mode = 'k'})", "Script error in mapOnUpdate: ", refused, "nil"},
        {"E = setmetatable({}, {__mode = 'kv'})", "Script error in mapOnUpdate: ", refused, "nil"},
        {"ZubVec2f.__mode = 'k'", "Script error in mapOnUpdate: ", "__mode is not available on the script classes",
            "nil"},
        {"local mt = {} E = setmetatable({}, mt) mt.__mode = 'k' garbage()", "Script error in __mode: ", dropped, "nil"},
        {"local mt = {} E = setmetatable({}, mt) rawset(mt, '__mode', 'kv') garbage()", "Script error in __mode: ",
            dropped, "v"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        InProcessServer server(scriptedSetup("function garbage() for i = 1, 20000 do local t = {} end end\n" +
                                             stepScript(c.line)));
        ASSERT_TRUE(server.start());
        server.advance(30);
        const auto reported = server.findLine(c.reported);
        ASSERT_TRUE(reported) << server.output();
        EXPECT_NE(server.lines()[*reported].find(c.error), std::string::npos) << server.lines()[*reported];
        ASSERT_EQ(luaL_dostring(g_lua, "print('mode ' .. tostring(E and getmetatable(E) and getmetatable(E).__mode))"),
            LUA_OK);
        EXPECT_TRUE(server.findLine(std::string("mode ") + c.mode, 0, true)) << server.output();
        server.advance(30);
        EXPECT_TRUE(server.findLine("stepping 4", *reported, true)) << server.output();
    }
}
// A script that keeps 3,000 of the binding's objects a step fills the state: its calls then fail with
// "not enough memory" at once (before, each collected the whole state inside the call, where the
// collection was not charged, and the step ran out of time), and the callback runs in every step.
TEST(ScriptSandbox, AStateFullOfKeptObjectsFailsItsCallsAtOnce)
{
    EntryClockScope frozen(frozenEntryClock);
    InProcessServer server(scriptedSetup("kept = {}\n"
                                         "steps = 0\n"
                                         "function mapOnUpdate()\n"
                                         "  steps = steps + 1\n"
                                         "  print('stepping ' .. steps)\n"
                                         "  for i = 1, 1000 do\n"
                                         "    kept[#kept + 1] = ZubTimer() kept[#kept + 1] = ZubIntRect() kept[#kept + 1] = ZubVec2f()\n"
                                         "  end\n"
                                         "end\n"));
    ASSERT_TRUE(server.start());
    std::optional<size_t> full;
    for (int i = 0; i < 100 && !full; ++i)
    {
        server.advance(PHYSICS_UPDATE_INTERVAL);
        full = server.findLine("Script error in mapOnUpdate: ");
    }
    ASSERT_TRUE(full) << server.output();
    EXPECT_NE(server.lines()[*full].find("not enough memory"), std::string::npos) << server.lines()[*full];
    // Every call needs room (print too), but the callback runs in every step.
    const lua_Integer steps = scriptInteger("steps");
    server.advance(100 * PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(scriptInteger("steps"), steps + 100) << server.output(*full);
    EXPECT_FALSE(server.findLine("script ran too long")) << server.output(*full);
    EXPECT_LE(luaMemoryInUse(), LUA_MEMORY_LIMIT);
}

// A script fills the state, 500 links a step, until a step fails with "not enough memory", lets go of
// all it made in the next step and calls one C function in that step and every one after: within a
// second of server clock the call works again, whatever the fill was. Metatables count 1 KB each
// until a cycle and a look at them forget them; the state was left just under the line of room for a
// call between entries, and each entry's own growth crossed it.
TEST(ScriptSandbox, AStateThatLetGoOfWhatItHeldHasItsCallsBackWithinASecond)
{
    EntryClockScope frozen(frozenEntryClock);
    struct Case
    {
        const char* label;
        const char* link;  // the body of link(l): one more link after l, returned
        int perStep;
    };
    const Case cases[] = {
        {"metatables on empty tables", "local t = {} setmetatable(t, l) return t", 500},
        {"metatables on tables of 1", "local t = {1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 2", "local t = {1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 3", "local t = {1, 1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 4", "local t = {1, 1, 1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 5", "local t = {1, 1, 1, 1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 6", "local t = {1, 1, 1, 1, 1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables of 7", "local t = {1, 1, 1, 1, 1, 1, 1} setmetatable(t, l) return t", 500},
        {"metatables on tables with a vector", "local t = {ZubVec2f(1, 1)} setmetatable(t, l) return t", 500},
        {"the binding's objects", "kept[#kept + 1] = ZubVec2f(1, 1) return l", 500},
        {"plain tables", "return {l, 1, 1, 1, 1, 1, 1, 1}", 5000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        InProcessServer server(scriptedSetup(std::string("last, kept, steps, refused = {}, {}, 0, 0\n"
                                                         "local filling, made = false, false\n"
                                                         "local function link(l) ") +
                                             c.link +
                                             " end\n"
                                             "function mapOnUpdate()\n"
                                             "  steps = steps + 1\n"
                                             "  if filling then made = true last = nil kept = nil filling = false letGo = steps end\n"
                                             "  if not made then\n"
                                             "    filling = true\n"
                                             "    local l = last\n"
                                             "    for i = 1, " +
                                             std::to_string(c.perStep) +
                                             " do l = link(l) end\n"
                                             "    last = l\n"
                                             "    filling = false\n"
                                             "  else\n"
                                             "    refused = refused + 1\n"
                                             "    local x = math.floor(1.5)\n"
                                             "    refused = refused - 1\n"
                                             "    back = back or steps\n"
                                             "  end\n"
                                             "end\n"));
        ASSERT_TRUE(server.start());
        for (int i = 0; i < 400 && scriptInteger("letGo") == 0; ++i)
            server.advance(PHYSICS_UPDATE_INTERVAL);
        ASSERT_GT(scriptInteger("letGo"), 0) << server.output();
        const int bound = 1000 / PHYSICS_UPDATE_INTERVAL;
        for (int i = 0; i < bound + 1 && scriptInteger("back") == 0; ++i)
            server.advance(PHYSICS_UPDATE_INTERVAL);
        if (scriptInteger("back") == 0)
        {
            ADD_FAILURE() << scriptInteger("refused") << " calls refused, " << luaMemoryInUse() << " bytes held\n"
                          << server.output();
            continue;
        }
        EXPECT_LE(scriptInteger("back") - scriptInteger("letGo"), bound);
        // From then on every call works.
        const lua_Integer refused = scriptInteger("refused");
        server.advance(30 * PHYSICS_UPDATE_INTERVAL);
        EXPECT_EQ(scriptInteger("refused"), refused);
    }
}

// The binding keeps only a pointer to the characters of a class's name: the name lives as long as the
// class, also when nothing of the script holds it any more.
TEST(ScriptSandbox, AClassKeepsItsName)
{
    // A full collection is slow under the sanitizers: the units alone bound it.
    EntryClockScope frozen(frozenEntryClock);
    InProcessServer server(scriptedSetup("function mapOnRoundBegin()\n"
                                         "  local name = 'Made' .. tostring(1000 + 7)\n"
                                         "  class(name)\n"
                                         "  made = _G[name]\n"
                                         "  _G[name] = nil\n"
                                         "  name = nil\n"
                                         "  collectgarbage()\n"
                                         "  print('named ' .. tostring(made))\n"
                                         "end\n"));
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.findLine("named class Made1007", 0, true)) << server.output();
}
}  // namespace

namespace
{
// Runs the collector without a budget for its life: the runs a test drives itself.
class UnbudgetedScope
{
public:
    UnbudgetedScope() { setLuaInstructionBudget(0); }
    ~UnbudgetedScope() { setLuaInstructionBudget(LUA_INSTRUCTION_BUDGET); }
    UnbudgetedScope(const UnbudgetedScope&) = delete;
    UnbudgetedScope& operator=(const UnbudgetedScope&) = delete;
};

// Whether the global table's "__mode" has weak keys.
bool hasWeakKeysNow(const char* table)
{
    lua_getglobal(g_lua, table);
    lua_getfield(g_lua, -1, "__mode");
    const bool weak = lua_type(g_lua, -1) == LUA_TSTRING && std::string(lua_tostring(g_lua, -1)).find('k') != std::string::npos;
    lua_pop(g_lua, 2);
    return weak;
}

// Each metatable a script keeps counts against the memory limit: a script that makes and keeps them
// is refused one with "not enough memory" long before their tables alone would fill the state, and
// once it drops them the collector forgets them, so that as many can be made again.
TEST(ScriptSandbox, EveryScriptMetatableCountsAgainstTheMemoryLimit)
{
    EntryClockScope frozen(frozenEntryClock);
    InProcessServer server(scriptedSetup("kept, made, failures = {}, 0, 0\n"
                                         "local function make()\n"
                                         "  for i = 1, 1000 do local mt = {} setmetatable({}, mt) made = made + 1 kept[made] = mt end\n"
                                         "end\n"
                                         "function mapOnUpdate()\n"
                                         "  local ok, failure = pcall(make)\n"
                                         "  if not ok then failures = failures + 1 lastFailure = failure end\n"
                                         "end\n"));
    ASSERT_TRUE(server.start());
    for (int i = 0; i < 60 && scriptInteger("failures") == 0; ++i)
        server.advance(PHYSICS_UPDATE_INTERVAL);
    ASSERT_GT(scriptInteger("failures"), 0) << scriptInteger("made") << " metatables made\n" << server.output();
    lua_getglobal(g_lua, "lastFailure");
    EXPECT_STREQ(lua_tostring(g_lua, -1), "not enough memory");
    lua_pop(g_lua, 1);
    const lua_Integer full = scriptInteger("made");
    EXPECT_GT(full, 10000);
    EXPECT_LT(full, lua_Integer(LUA_MEMORY_LIMIT / 1024));
    EXPECT_LE(luaMemoryInUse(), LUA_MEMORY_LIMIT);

    ASSERT_EQ(luaL_dostring(g_lua, "kept, made = {}, 0"), LUA_OK);
    for (int i = 0; i < 200 && scriptInteger("made") < full - 1000; ++i)
        server.advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_GE(scriptInteger("made"), full - 1000) << server.output();
}

// A weak-keyed table converges in the atomic step of a cycle, so the collector looks at the script
// metatables before every run that may reach that step, once per run and again after a cycle's end,
// and drops the weak keys it finds; a run of a cycle past its atomic step looks at none. The script
// makes its metatable weak-keyed and writes an entry under a key nothing else holds before each
// one-slice run of a whole cycle: the runs before the atomic step find the mode without weak keys
// afterwards, those after it with them, and every entry outlives the cycles.
TEST(ScriptSandbox, TheCollectorLooksAtTheMetatablesBeforeEveryRunThatMayReachTheAtomicStep)
{
    InProcessServer server(scriptedSetup(""));
    ASSERT_TRUE(server.start());
    UnbudgetedScope unbudgeted;
    ASSERT_EQ(luaL_dostring(g_lua, "mt = {}\n"
                                   "E = setmetatable({}, mt)\n"
                                   "written = 0\n"
                                   "function runOnce()\n"
                                   "  mt.__mode = 'k'\n"
                                   "  E[{}] = true\n"
                                   "  written = written + 1\n"
                                   "  return collectgarbage('step', 1)\n"
                                   "end\n"
                                   "collectgarbage()\n"),
        LUA_OK);
    // A table that only a weak value holds, made between two cycles: it is gone once the next cycle has
    // passed its atomic step.
    lua_newtable(g_lua);
    lua_createtable(g_lua, 0, 1);
    lua_pushliteral(g_lua, "v");
    lua_setfield(g_lua, -2, "__mode");
    lua_setmetatable(g_lua, -2);
    lua_newtable(g_lua);
    lua_rawseti(g_lua, -2, 1);
    const int mark = luaL_ref(g_lua, LUA_REGISTRYINDEX);

    int before = 0, droppedBefore = 0, after = 0, keptAfter = 0;
    bool ended = false;
    for (int i = 0; i < 100000 && !ended; ++i)
    {
        lua_rawgeti(g_lua, LUA_REGISTRYINDEX, mark);
        const bool pastAtomic = lua_rawlen(g_lua, -1) == 0;
        lua_pop(g_lua, 1);
        lua_getglobal(g_lua, "runOnce");
        ASSERT_EQ(lua_pcall(g_lua, 0, 1, 0), LUA_OK) << lua_tostring(g_lua, -1);
        ended = lua_toboolean(g_lua, -1) != 0;
        lua_pop(g_lua, 1);
        const bool weak = hasWeakKeysNow("mt");
        if (pastAtomic)
        {
            ++after;
            keptAfter += weak ? 1 : 0;
        }
        else
        {
            ++before;
            droppedBefore += weak ? 0 : 1;
        }
    }
    luaL_unref(g_lua, LUA_REGISTRYINDEX, mark);
    ASSERT_TRUE(ended);
    EXPECT_GT(before, 0);
    EXPECT_EQ(droppedBefore, before);
    EXPECT_GT(after, 0);
    EXPECT_EQ(keptAfter, after);
    ASSERT_EQ(luaL_dostring(g_lua, "collectgarbage() entries = 0 for _ in pairs(E) do entries = entries + 1 end"), LUA_OK);
    EXPECT_EQ(scriptInteger("entries"), scriptInteger("written"));
    EXPECT_FALSE(hasWeakKeysNow("mt"));
    EXPECT_TRUE(server.findLine("Script error in __mode: ")) << server.output();
}

// The look at the metatables is timed and charged like the collector's slices, and ends with the
// budget, no slice after it: on an entry clock a millisecond later at each reading, one step of the
// collector that a callback asks for over 8,000 metatables runs out of time while it looks.
TEST(ScriptSandbox, TheCollectorsLookAtTheMetatablesIsChargedByItsTime)
{
    InProcessServer server(scriptedSetup("function mapOnUpdate()\n"
                                         "  if stepNow then stepNow = false collectgarbage('step', 1) end\n"
                                         "end\n"));
    {
        EntryClockScope frozen(frozenEntryClock);
        ASSERT_TRUE(server.start());
        UnbudgetedScope unbudgeted;
        ASSERT_EQ(luaL_dostring(g_lua, "kept = {}\n"
                                       "for i = 1, 8000 do local mt = {} setmetatable({}, mt) kept[i] = mt end\n"
                                       "collectgarbage()\n"),
            LUA_OK);
    }
    ASSERT_FALSE(server.findLine("Script error")) << server.output();
    ASSERT_EQ(luaL_dostring(g_lua, "stepNow = true"), LUA_OK);
    {
        EntryClockScope slow(slowEntryClock);
        server.advance(PHYSICS_UPDATE_INTERVAL);
    }
    ASSERT_EQ(scriptInteger("stepNow"), 0);
    const auto reported = server.findLine("Script error in mapOnUpdate: ");
    ASSERT_TRUE(reported) << server.output();
    EXPECT_NE(server.lines()[*reported].find("script ran too long"), std::string::npos) << server.lines()[*reported];
}
}  // namespace
