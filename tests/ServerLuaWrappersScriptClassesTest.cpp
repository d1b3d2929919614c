// The classes scripts make: a class lives while a script reaches it, its objects or a class derived
// from it, and works all that time; once nothing reaches it, a full collection frees it.
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "ServerLuaWrappers.h"

namespace
{
// The entries' clock stands still: full collections are slow under the sanitizers, and only their
// units bound them.
uint64_t stillEntryClock()
{
    return 0;
}

class ScriptClasses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setLuaEntryClock(stillEntryClock);
        testing::internal::CaptureStdout();
        initLua();
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        closeLua();
        setLuaEntryClock(nullptr);
    }

    // Runs the chunk in an entry of its own, as the server runs a script; its error, or "".
    static std::string run(const std::string& chunk)
    {
        std::string error;
        const LuaBody body = [](lua_State* L, void* context) {
            if (luaL_loadstring(L, static_cast<const std::string*>(context)->c_str()) != LUA_OK)
                lua_error(L);
            lua_call(L, 0, 0);
        };
        std::string code = chunk;
        return luaRun(body, &code, error, LuaEntryBudget::OWN) ? std::string() : error;
    }
};

// Each case makes classes, noting each in "seen" (whose values are weak), and leaves some of them
// reached; full collections follow. What is still reached must work, and once dropped be freed.
struct ClassCase
{
    const char* label;
    const char* make;  // leaves what must survive reachable
    const char* use;   // fails when something does not work
    const char* drop;  // lets go of all the case made
};

const ClassCase CLASS_CASES[] = {
    {"a class held by a global, with an object and a derived class",
        "class 'Kept'\n"
        "function Kept:__init(x) self.x = x end\n"
        "function Kept:get() return self.x end\n"
        "class 'KeptChild'(Kept)\n"
        "function KeptChild:__init(x) Kept.__init(self, x + 1) end\n"
        "keptObject, keptChild = Kept(1), KeptChild(2)\n"
        "seen.kept, seen.child = Kept, KeptChild\n",
        "assert(Kept(5):get() == 5 and keptObject:get() == 1)\n"
        "assert(KeptChild(10):get() == 11 and keptChild:get() == 3)\n",
        "Kept, KeptChild, keptObject, keptChild = nil\n"},
    {"an object whose class was dropped",
        "class 'Lone'\n"
        "function Lone:__init(x) self.x = x end\n"
        "function Lone:get() return self.x end\n"
        "lone = Lone(7)\n"
        "seen.lone = Lone\n"
        "Lone = nil\n",
        "assert(lone:get() == 7 and tostring(seen.lone) == 'class Lone')\n"
        "lone.y = 8\n"
        "assert(lone.y == 8)\n",
        "lone = nil\n"},
    {"a derived class whose base was dropped",
        "class 'Base'\n"
        "function Base:__init(x) self.x = x end\n"
        "function Base:get() return self.x end\n"
        "class 'Derived'(Base)\n"
        "function Derived:__init(x) self.x = x * 2 end\n"
        "seen.base = Base\n"
        "Base = nil\n",
        "local d = Derived(4)\n"
        "assert(d:get() == 8)\n"
        // The server's check walks the object's class and its bases.
        "local ok, message = pcall(ZubVec2f.__init, d, 1, 2)\n"
        "assert(not ok and message:find('got a Derived object'), message)\n",
        "Derived = nil\n"},
    {"an object of a class derived from a server class",
        "class 'Arrow'(ZubVec2f)\n"
        "function Arrow:__init(x, y) ZubVec2f.__init(self, x, y) end\n"
        "arrow = Arrow(3, 4)\n"
        "seen.arrow = Arrow\n"
        "Arrow = nil\n",
        "assert(arrow:getLength() == 5 and arrow.x == 3)\n",
        "arrow = nil\n"},
    {"a class made in a coroutine that has ended",
        "coroutine.wrap(function() class 'Spun' function Spun:__init() end end)()\n"
        "seen.spun = Spun\n",
        "assert(Spun() ~= nil)\n",
        "Spun = nil\n"},
};

TEST_F(ScriptClasses, LiveWhileReachedAndAreFreedByAFullCollectionOnceDropped)
{
    const std::string collect = "for i = 1, 3 do collectgarbage() end\n";
    for (const ClassCase& c : CLASS_CASES)
    {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(run("seen = setmetatable({}, {__mode = 'v'})\n" + std::string(c.make)), "");
        ASSERT_EQ(run(collect + c.use), "");
        EXPECT_EQ(run(collect + c.use), "");
        ASSERT_EQ(run(c.drop), "");
        EXPECT_EQ(run("collectgarbage()\n"
                      "local left = {}\n"
                      "for name in pairs(seen) do left[#left + 1] = name end\n"
                      "assert(#left == 0, 'kept: ' .. table.concat(left, ' '))\n"),
            "");
    }
}
}  // namespace
