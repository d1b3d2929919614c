// Operators on the objects the binding makes, in the server's script state: each gives its class's
// result or a script error that pcall catches, in either order and with any other operand, and the
// server goes on calling the map's callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "InProcessTest.h"
#include "ServerLuaWrappers.h"
#include "ServerRound.h"
#include "TestMessages.h"

namespace
{
// mapOnUpdate reports one kind of object a step: a line per operator, "<kind> <operator> " and the
// outcomes with the object on the left of a number, a string, a table, nil and an object of another
// class, a blank, and the same with the object on the right; one outcome for the unary ones. An
// outcome is E (a script error), T (true), F (false) or V (another value). After the last kind
// comes "1 < v" outside pcall, then "after" and the step. It starts once the player has spawned.
const char* const OPERATORS_SCRIPT = R"(
class 'Plain'
function Plain:__init() end
class 'Ordered'
function Ordered:__init() end
function Ordered:__lt(other) return true end
Ordered.__add = function(a, b) return 'sum' end
function Ordered:__unm() return 'negated' end
function Ordered:__len() return 3 end
function Ordered:__call() return 'called' end
class 'Derived' (Ordered)
function Derived:__init() Ordered.__init(self) end
class 'Point' (ZubVec2f)
function Point:__init() ZubVec2f.__init(self, 1, 2) end

local kinds = {
  {'ZubMap', function() return zubMap end},
  {'ZubRound', function() return zubRound end},
  {'ZubEffect', function() return zubEffect end},
  {'ZubProjectile', function() return zubProjectileManager:createProjectile(1, 40, 40, 0, 0) end},
  {'ZubProjectileManager', function() return zubProjectileManager end},
  {'ZubGrenade', function() return zubGrenadeManager:createGrenade(1, 40, 40, 0, 0) end},
  {'ZubGrenadeManager', function() return zubGrenadeManager end},
  {'ZubPlayer', function() return zubPlayerManager:getPlayerClosestToPoint(0, 0) end},
  {'ZubPlayerManager', function() return zubPlayerManager end},
  {'ZubTimer', function() return ZubTimer() end},
  {'ZubVec2i', function() return ZubVec2i(1, 2) end},
  {'ZubVec2f', function() return ZubVec2f(1, 2) end},
  {'ZubIntRect', function() return ZubIntRect() end},
  {'Plain', function() return Plain() end},
  {'Ordered', function() return Ordered() end},
  {'Derived', function() return Derived() end},
  {'Point', function() return Point() end},
}
local binary = {
  {'<', function(a, b) return a < b end}, {'<=', function(a, b) return a <= b end},
  {'>', function(a, b) return a > b end}, {'>=', function(a, b) return a >= b end},
  {'+', function(a, b) return a + b end}, {'-', function(a, b) return a - b end},
  {'*', function(a, b) return a * b end}, {'/', function(a, b) return a / b end},
  {'%', function(a, b) return a % b end}, {'^', function(a, b) return a ^ b end},
  {'..', function(a, b) return a .. b end}, {'==', function(a, b) return a == b end},
}
local unary = {
  {'-x', function(a) return -a end}, {'#x', function(a) return #a end}, {'x()', function(a) return a() end},
  {'tostring', function(a) return tostring(a) end},
}

local function outcome(f, a, b)
  local ok, result = pcall(f, a, b)
  if not ok then return type(result) == 'string' and 'E' or '?' end
  if result == true then return 'T' elseif result == false then return 'F' end
  return 'V'
end

local function report(name, object)
  local others = {1, 'a', {}, nil, name == 'ZubIntRect' and ZubVec2i(0, 0) or ZubIntRect()}
  for _, op in ipairs(binary) do
    local left, right = '', ''
    for i = 1, 5 do
      left = left .. outcome(op[2], object, others[i])
      right = right .. outcome(op[2], others[i], object)
    end
    print(name .. ' ' .. op[1] .. ' ' .. left .. ' ' .. right)
  end
  for _, op in ipairs(unary) do
    print(name .. ' ' .. op[1] .. ' ' .. outcome(op[2], object))
  end
end

local step = 0
function mapOnUpdate()
  if zubPlayerManager:getNumSpawnedPlayers() == 0 then return end
  step = step + 1
  local kind = kinds[step]
  if kind then
    report(kind[1], kind[2]())
  elseif step == #kinds + 1 then
    local r = 1 < ZubVec2f(1, 2)
  else
    print('after ' .. step)
  end
end
)";

struct ScriptClass
{
    const char* name;
    bool equality;  // defines == for two of its objects
    bool ordered;   // the script's class with its own <, +, unary -, # and call
};

const ScriptClass SCRIPT_CLASSES[] = {
    {"ZubMap", true, false},
    {"ZubRound", false, false},
    {"ZubEffect", false, false},
    {"ZubProjectile", true, false},
    {"ZubProjectileManager", false, false},
    {"ZubGrenade", true, false},
    {"ZubGrenadeManager", false, false},
    {"ZubPlayer", true, false},
    {"ZubPlayerManager", false, false},
    {"ZubTimer", false, false},
    {"ZubVec2i", false, false},
    {"ZubVec2f", false, false},
    {"ZubIntRect", false, false},
    {"Plain", false, false},
    {"Ordered", false, true},
    {"Derived", false, true},
    {"Point", false, false},
};

const char* const BINARY_OPERATORS[] = {"<", "<=", ">", ">=", "+", "-", "*", "/", "%", "^", "..", "=="};

// What the script reports for an operator on an object of the class. "==" with a value of another
// type is false without a call; with an object of another class it is the first class's equality
// (which refuses the other class) or, where neither has one, whether they are the same object.
std::string expectedOutcomes(const ScriptClass& scriptClass, const std::string& op)
{
    if (op == "==")
        return scriptClass.equality ? "FFFFE FFFFE" : "FFFFF FFFFF";
    if (scriptClass.ordered && (op == "<" || op == ">"))
        return "TTTTT TTTTT";
    if (scriptClass.ordered && op == "+")
        return "VVVVV VVVVV";
    return "EEEEE EEEEE";
}

// The binding's errors are slow under the sanitizers: only the units bound these entries.
uint64_t frozenEntryClock()
{
    return 0;
}

class ScriptOperators : public ::testing::Test
{
protected:
    void SetUp() override { setLuaEntryClock(frozenEntryClock); }
    void TearDown() override { setLuaEntryClock(nullptr); }
};

TEST_F(ScriptOperators, GiveTheClassesResultOrAScriptErrorInEitherOrder)
{
    std::string error;
    const std::string script = OPERATORS_SCRIPT;
    InProcessSetup setup;
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    setup.maps = {{"room.zbm", roomMapFile("Room", "P", "zubarok_basic.png", "green_hills.png", "s.lua", error)}};
    ASSERT_EQ(error, "");
    setup.files = {{"UserData/Maps/s.lua", script}};
    InProcessServer server(setup);
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, "P", player));
    const size_t kinds = std::size(SCRIPT_CLASSES);
    for (size_t i = 0; i < kinds + 3 && !server.findLine("after "); ++i)
        server.advance(PHYSICS_UPDATE_INTERVAL);

    for (const ScriptClass& scriptClass : SCRIPT_CLASSES)
    {
        const std::string name = scriptClass.name;
        for (const char* op : BINARY_OPERATORS)
        {
            const std::string line = name + " " + op + " " + expectedOutcomes(scriptClass, op);
            EXPECT_TRUE(server.findLine(line, 0, true)) << line;
        }
        for (const char* op : {"-x", "#x", "x()"})
        {
            const std::string line = name + " " + op + (scriptClass.ordered ? " V" : " E");
            EXPECT_TRUE(server.findLine(line, 0, true)) << line;
        }
        EXPECT_TRUE(server.findLine(name + " tostring V", 0, true)) << name;
    }
    // Outside pcall: the callback's error, which names the operator and the operands' types after
    // the script's line, and the next step calls it again.
    const auto reported = server.findLine("Script error in mapOnUpdate: ");
    ASSERT_TRUE(reported) << server.output();
    const auto line = std::count(script.begin(), script.begin() + script.find("local r = 1 <"), '\n') + 1;
    const std::string message = "/s.lua:" + std::to_string(line) + ": no __lt operator for number and userdata";
    EXPECT_NE(server.lines()[*reported].find(message), std::string::npos) << server.lines()[*reported];
    EXPECT_TRUE(server.findLine("after " + std::to_string(kinds + 2), *reported, true)) << server.output();
    EXPECT_EQ(server.countLines("Script error"), 1u) << server.output();
    EXPECT_TRUE(isRoundPlaying());
}
}  // namespace
