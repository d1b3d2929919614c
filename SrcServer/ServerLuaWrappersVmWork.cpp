// The work the VM reports (scripts/lua-vm.patch) before an instruction or a call does it, in an amount
// the operands decide: what the count hook's one unit an instruction does not pay for. Each kind's
// units hold its work to about what plain script code does in as many (about 3 ns a unit), so that no
// instruction, however long its strings or many its values, outruns the entry's budget by much.
#include "ServerLuaWrappersInternal.h"

#include <lua.hpp>

namespace
{
// The units of the work the VM reports (lua.h's LUA_WORK kinds), at about 3 ns a unit as plain script
// code runs (BM_VmWorkCharge gives each beside its cost): strings compared (memcmp, about 0.03 ns a
// byte), a long string hashed when it first becomes a table key (about 0.1 ns a byte), a string read
// as a number (strtod and the library's checks before it, about 0.8 ns a byte, as tonumber is
// charged), a number written as text ("%.14g", 120 ns for a small one, 730 ns for the largest),
// values moved on the stack or into a table (about 1.5 ns each), the tables of an __index or
// __newindex chain looked in (about 20 ns each), and the steps of walks whose length the operands
// decide: a length's search through a table's slots, the open upvalues a new closure looks through,
// the compiler's searches of names, labels and jump lists (each 1 to 3 ns).
constexpr uint64_t LUA_COMPARE_BYTES_PER_UNIT = 16;
constexpr uint64_t LUA_HASH_BYTES_PER_UNIT = 8;
constexpr uint64_t LUA_NUMBER_UNITS_PER_BYTE = 1;
constexpr uint64_t LUA_TEXT_UNITS = 64;
constexpr uint64_t LUA_TEXT_EXPONENT_DIGIT_UNITS = 1;
constexpr uint64_t LUA_COPY_UNITS = 1;
constexpr uint64_t LUA_LEVEL_UNITS = 8;
constexpr uint64_t LUA_STEP_UNITS = 1;
}  // namespace

uint64_t luaVmWorkUnits(int kind, size_t amount)
{
    switch (kind)
    {
    case LUA_WORKCOMPARE:
        return amount / LUA_COMPARE_BYTES_PER_UNIT;
    case LUA_WORKHASH:
        return amount / LUA_HASH_BYTES_PER_UNIT;
    case LUA_WORKNUMBER:
        return amount * LUA_NUMBER_UNITS_PER_BYTE;
    case LUA_WORKTEXT:
        return LUA_TEXT_UNITS + amount * LUA_TEXT_EXPONENT_DIGIT_UNITS;
    case LUA_WORKCOPY:
        return amount * LUA_COPY_UNITS;
    case LUA_WORKLEVEL:
        return amount * LUA_LEVEL_UNITS;
    default:
        return amount * LUA_STEP_UNITS;
    }
}

void reportLuaVmWork(lua_State* L, int kind, size_t amount, int canFail)
{
    chargeLuaVmUnits(L, luaVmWorkUnits(kind, amount), canFail != 0);
}
