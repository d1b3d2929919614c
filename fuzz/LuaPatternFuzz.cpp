// The scripts' pattern functions against the library's own: the input's first byte picks the
// function and its extra arguments, the second the pattern's length; the pattern and the subject
// follow. Each call runs on the contained state inside an entry with the server's budget and, when
// it ended within it (the library's matcher has no bound), on a plain state with the library's
// functions. Invariant: both give the same values or the same error.
#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "FuzzSupport.h"
#include "LuaPatternCalls.h"
#include "ServerLuaWrappers.h"

namespace
{
const char* const FUNCTIONS[] = {"find", "match", "gmatch", "gsub"};

lua_State* g_contained = nullptr;
lua_State* g_reference = nullptr;

bool endedWithinBudget(const std::string& result)
{
    return result.find("script ran too long") == std::string::npos && result.find("not enough memory") == std::string::npos;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_contained = newContainedLuaState();
    g_reference = newReferenceLuaState();
    fuzzCheck(g_contained != nullptr && g_reference != nullptr, "both script states are made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const char* function = FUNCTIONS[data[0] % 4];
    const int variant = data[0] / 4 % LUA_PATTERN_CALL_VARIANTS;
    const std::size_t patternLength = data[1] < size - 2 ? data[1] : size - 2;
    const std::string pattern(reinterpret_cast<const char*>(data) + 2, patternLength);
    const std::string subject(reinterpret_cast<const char*>(data) + 2 + patternLength, size - 2 - patternLength);

    startLuaEntry(g_contained);
    const std::string contained = runLuaPatternCall(g_contained, function, subject, pattern, variant);
    endLuaEntry();
    if (!endedWithinBudget(contained))
        return 0;
    fuzzCheck(contained == runLuaPatternCall(g_reference, function, subject, pattern, variant),
        "the pattern function gives what the library's gives");
    fuzzCheck(lua_gettop(g_contained) == 0 && lua_gettop(g_reference) == 0, "the calls leave the stacks empty");
    return 0;
}
