// The Lua VM as the build changes it (scripts/lua-vm.patch), below the server: strings keep Lua's
// order, and the hashes of table keys read every bit of them under the process's random key.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <lua.hpp>

// The VM's own hashes (not part of its interface; linked from the static library).
extern "C" unsigned int luaS_hash(const char* str, size_t l, unsigned int seed);
extern "C" unsigned int luaS_hashbits(unsigned long long bits);

namespace
{
// Places of a table of 4096 nodes: strings by the low bits of their hash, numbers by its remainder.
constexpr unsigned int LUA_TEST_NODES = 4096;

unsigned int numberPlace(double number)
{
    unsigned long long bits = 0;
    std::memcpy(&bits, &number, sizeof(bits));
    return luaS_hashbits(bits) % (LUA_TEST_NODES - 1);
}

unsigned int stringPlace(const std::string& text)
{
    return luaS_hash(text.data(), text.size(), 12345u) & (LUA_TEST_NODES - 1);
}

// Of the 4096 keys, how many places they take.
template <typename Place>
size_t placesTaken(Place place)
{
    std::set<unsigned int> places;
    for (unsigned int i = 1; i <= LUA_TEST_NODES; ++i)
        places.insert(place(i));
    return places.size();
}

// A string of 'a's with i's hexadecimal digits written at the given positions, one each.
std::string varied(size_t length, std::vector<size_t> positions, unsigned int i)
{
    std::string text(length, 'a');
    for (size_t position : positions)
    {
        text[position] = static_cast<char>('a' + i % 16);
        i /= 16;
    }
    return text;
}
}  // namespace

// Keys built so that Lua's stock hashes gave them one place (numbers equal once one is added to them,
// strings alike at every byte the hash sampled) take about as many places as random keys would
// (4096 keys in 4096 places: about 2600).
TEST(LuaVm, KeysBuiltToShareAPlaceSpreadOverTheTable)
{
    // The first state draws the key.
    lua_State* L = luaL_newstate();
    EXPECT_GT(placesTaken([](unsigned int i) { return numberPlace(i * 1e-20); }), 2000u);
    EXPECT_GT(placesTaken([](unsigned int i) { return numberPlace(4503599627370496.0 + i); }), 2000u);
    // 40 bytes: every other byte was read; 1000 bytes: every 32nd.
    EXPECT_GT(placesTaken([](unsigned int i) { return stringPlace(varied(40, {0, 2, 4}, i)); }), 2000u);
    EXPECT_GT(placesTaken([](unsigned int i) { return stringPlace(varied(1000, {1, 2, 3}, i)); }), 2000u);
    // -0 and 0 are one key.
    ASSERT_EQ(luaL_dostring(L, "local t = {} t[0] = 'zero' t[1e-20] = 'tiny' return t[-0.0], t[1e-20], #t"), LUA_OK);
    EXPECT_STREQ(lua_tostring(L, 1), "zero");
    EXPECT_STREQ(lua_tostring(L, 2), "tiny");
    lua_close(L);
}

// The order of strings is the byte order of the C locale, zero bytes and all, the shorter first
// where one is a prefix of the other.
TEST(LuaVm, StringsKeepLuasOrder)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const char* const pairs[][2] = {{"'a\\0b'", "'a\\0c'"}, {"'a'", "'a\\0'"}, {"''", "'\\0'"}, {"'a'", "'\\255'"},
        {"'\\0\\0\\0'", "'\\0\\0\\1'"}, {"'ab'", "'b'"}, {"string.rep('\\0', 100000)", "string.rep('\\0', 100000) .. 'x'"}};
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE(std::string(pair[0]) + " < " + pair[1]);
        const std::string check = std::string("local a, b = ") + pair[0] + ", " + pair[1] +
                                  " return a < b, a <= b, b < a, b <= a, a < a, a <= a";
        ASSERT_EQ(luaL_dostring(L, check.c_str()), LUA_OK) << lua_tostring(L, -1);
        const bool expected[] = {true, true, false, false, false, true};
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(lua_toboolean(L, i + 1) != 0, expected[i]) << "result " << i + 1;
        lua_settop(L, 0);
    }
    lua_close(L);
}

// The binding and the server share the one VM built here: the process maps no shared Lua or luabind
// (which would bring the system's own VM beside it).
TEST(LuaVm, TheProcessLoadsNoSharedLua)
{
    std::ifstream maps("/proc/self/maps");
    ASSERT_TRUE(maps.is_open());
    std::string line;
    while (std::getline(maps, line))
    {
        EXPECT_EQ(line.find("liblua"), std::string::npos) << line;
        EXPECT_EQ(line.find("libluabind"), std::string::npos) << line;
    }
}
