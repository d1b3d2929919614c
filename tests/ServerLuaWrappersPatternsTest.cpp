// The scripts' pattern functions give what the library's own give: every function, subject,
// pattern and kind of extra argument of the tables below, on the contained state and on a plain
// one (the LuaPattern fuzz target does the same with random inputs).
#include <gtest/gtest.h>

#include <string>

#include <lua.hpp>

#include "LuaPatternCalls.h"
#include "ServerLuaWrappers.h"

namespace
{
using namespace std::string_literals;

const std::string SUBJECTS[] = {
    "",
    "hello world from Lua",
    "  trim me  ",
    "key = value; other=2",
    "a,b,,c,",
    "(foo(bar))baz)(",
    "THE (quick) fox, 12.5e3 and 0x1F!",
    "\0a\0b\0"s,
    "aaab",
    "x = 1, y = 22, z = 333",
    "\xc3\xa9t\xc3\xa9 \x01\x7f\xff",
    "[[nested]] [x] ]",
};

const std::string PATTERNS[] = {
    // Plain text and single items.
    "", "o", "world", "xyz", ".", "a\0b"s, "\0"s,
    // Classes, their complements and sets.
    "%a+", "%A+", "%d+", "%D", "%l%l", "%u+", "%s+", "%S+", "%w+", "%W", "%x+", "%p", "%c", "%g+", "%z", "%Z+",
    "[aeiou]+", "[^aeiou ]+", "[a-f0-9]+", "[%a_][%w_]*", "[]]", "[^]]+", "[a-]", "[%]]", "[%d-]+", "[-a]",
    // Repetitions.
    "a*", "a-b", "a?a?b", ".-", ".*", "x*$", "%s*(.-)%s*$", "l+o", "a+b", "o-r", ".-%(",
    // Anchors.
    "^h", "^%s*", "^(%w+)", "$", "^$", "a$", "%$", "^", "x^",
    // Captures, positions, back references.
    "(%w+)=(%w+)", "(%w+)%s*=%s*(%w+)", "()", "()o()", "(a)(b)?", "((%w)%w)", "(.)%1", "(%a+) %1", "((a)(b))",
    "(o)(.-)%1",
    // Balances and frontiers.
    "%b()", "%b[]", "%b))", "%f[%w]%w+", "%f[%W]", "%f[%l]", "%f[^%z]", "%f[%z]",
    // Malformed patterns and errors.
    "%", "[a", "[^", "(", ")", "%b", "%b(", "%f", "%fx", "%1", "(%1)", "%g%", "a)", "((((((((((((((((((((((((((((((((((",
    "%0", "[%", "[a-",
};

const char* const FUNCTIONS[] = {"find", "match", "gmatch", "gsub"};

class PatternFunctions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        contained = newContainedLuaState();
        reference = newReferenceLuaState();
    }

    void TearDown() override
    {
        lua_close(contained);
        lua_close(reference);
    }

    lua_State* contained = nullptr;
    lua_State* reference = nullptr;
};

TEST_F(PatternFunctions, GiveTheLibrarysResultsAndErrors)
{
    int compared = 0;
    for (const std::string& subject : SUBJECTS)
        for (const std::string& pattern : PATTERNS)
            for (const char* function : FUNCTIONS)
                for (int variant = 0; variant < LUA_PATTERN_CALL_VARIANTS; ++variant)
                {
                    const std::string expected = runLuaPatternCall(reference, function, subject, pattern, variant);
                    EXPECT_EQ(runLuaPatternCall(contained, function, subject, pattern, variant), expected)
                        << function << "('" << subject << "', '" << pattern << "') variant " << variant;
                    ++compared;
                }
    EXPECT_GT(compared, 10000);
}

TEST_F(PatternFunctions, TheDeepestPatternsTheLibraryTakes)
{
    // "pattern too complex" comes where the library's own nesting stops.
    for (int optional = 195; optional <= 202; ++optional)
    {
        std::string pattern;
        for (int i = 0; i < optional; ++i)
            pattern += "a?";
        const std::string subject(static_cast<size_t>(optional), 'a');
        for (const char* function : FUNCTIONS)
            EXPECT_EQ(runLuaPatternCall(contained, function, subject, pattern, 0),
                runLuaPatternCall(reference, function, subject, pattern, 0))
                << function << " " << optional;
    }
}
}  // namespace
