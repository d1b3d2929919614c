#include "ServerLuaWrappersInternal.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>

#include <lua.hpp>
#include <luabind/detail/class_registry.hpp>
#include <luabind/detail/convert_to_lua.hpp>
#include <luabind/exception_handler.hpp>
#include <luabind/luabind.hpp>

#include "Clock.h"
#include "Grenade.h"
#include "Projectile.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "Utility.h"

lua_State* g_lua = nullptr;

namespace
{
// Milliseconds within which a repeated error of one callback is only counted.
constexpr uint64_t LUA_ERROR_FOLD_TIME = 1000;

// A script error raised by a bound function; the binding turns it into a Lua error with its text.
class LuaScriptError : public std::runtime_error
{
public:
    explicit LuaScriptError(const std::string& text) : std::runtime_error(text) {}
};

struct ReportedError
{
    std::string line;  // as printed, without a count
    uint64_t printedAt = 0;
    uint32_t folded = 0;  // repeats since the last line
};

std::map<std::string, ReportedError>& reportedErrors()
{
    static std::map<std::string, ReportedError> errors;
    return errors;
}

// The scripts' lines in the running window of LUA_PRINT_WINDOW milliseconds.
struct PrintWindow
{
    bool open = false;
    uint64_t start = 0;  // server clock milliseconds of its first line or count
    size_t bytes = 0;    // written, line ends included
    uint32_t dropped = 0;
    uint32_t refusedMapChanges = 0;
};

PrintWindow& printWindow()
{
    static PrintWindow window;
    return window;
}

bool hasPrintWindowEnded(const PrintWindow& window, uint64_t now)
{
    return window.open && now - window.start >= LUA_PRINT_WINDOW;
}

std::string counted(uint32_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool hasCounts(const PrintWindow& window)
{
    return window.dropped > 0 || window.refusedMapChanges > 0;
}

// Prints the window's counts of dropped lines and refused map changes, if any, and starts afresh.
void closePrintWindow()
{
    PrintWindow& window = printWindow();
    std::string counts;
    if (window.dropped > 0)
        counts = counted(window.dropped, "line", "lines") + " dropped";
    if (window.refusedMapChanges > 0)
    {
        counts += (counts.empty() ? "" : ", ") +
                  counted(window.refusedMapChanges, "map change", "map changes") + " refused";
    }
    if (!counts.empty())
        std::cout << "Script output: " << counts << " in the last second" << std::endl;
    window = PrintWindow();
}

// The window running at now: an ended one is closed first.
PrintWindow& currentPrintWindow(uint64_t now)
{
    if (hasPrintWindowEnded(printWindow(), now))
        closePrintWindow();
    PrintWindow& window = printWindow();
    if (!window.open)
    {
        window.open = true;
        window.start = now;
    }
    return window;
}

// Prefix and text as one line as printed: cut after LUA_PRINT_LINE_LIMIT bytes with a mark of the
// whole length, control bytes '?' (line ends and tabs blanks when asked). Only the bytes kept are
// looked at, so a long text costs no more than a short.
std::string scriptLine(const std::string& prefix, const std::string& text, bool blankLineEnds)
{
    std::string kept = prefix.substr(0, LUA_PRINT_LINE_LIMIT);
    kept.append(text, 0, LUA_PRINT_LINE_LIMIT - kept.size());
    if (blankLineEnds)
        std::replace_if(kept.begin(), kept.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    std::string line = sanitizeForLog(kept);
    const size_t length = prefix.size() + text.size();
    if (length > LUA_PRINT_LINE_LIMIT)
        line += " [cut from " + std::to_string(length) + " bytes]";
    return line;
}

// The one place the scripts' lines are written: within the window's bytes, or counted.
void emitScriptLine(const std::string& line)
{
    PrintWindow& window = currentPrintWindow(getClockTime());
    // From the first line that does not fit on, the window's lines are dropped: no holes in what is printed.
    if (window.dropped == 0 && window.bytes + line.size() + 1 <= LUA_PRINT_WINDOW_BYTES)
    {
        window.bytes += line.size() + 1;
        std::cout << line << std::endl;
        return;
    }
    ++window.dropped;
}

// The callback's repeats folded since its last line, if any, as a line of their own.
void printFoldedErrors(ReportedError& last, uint64_t now)
{
    if (last.folded == 0)
        return;
    emitScriptLine(last.line + " (" + counted(last.folded, "time", "times") + " since the last report)");
    last.folded = 0;
    last.printedAt = now != 0 ? now : 1;
}

// The script error's text as it is, without the binding's decoration.
void pushLuaScriptError(lua_State* L, const LuaScriptError& error)
{
    lua_pushstring(L, error.what());
}

struct ProtectedRun
{
    LuaBody body;
    void* context;
    std::string exception;
};

// Runs the body in protected mode; a C++ exception it throws becomes a Lua error here, outside
// every C++ frame.
int runBody(lua_State* L)
{
    ProtectedRun* run = static_cast<ProtectedRun*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    bool failed = false;
    try
    {
        run->body(L, run->context);
    }
    catch (const std::exception& e)
    {
        run->exception = e.what();
        failed = true;
    }
    catch (...)
    {
        run->exception = "unknown exception";
        failed = true;
    }
    if (!failed)
        return 0;
    lua_pushlstring(L, run->exception.data(), run->exception.size());
    return lua_error(L);
}

// The error value's text without running script code or allocating in the state.
std::string errorText(lua_State* L, int index)
{
    switch (lua_type(L, index))
    {
    case LUA_TSTRING:
    {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    case LUA_TNUMBER:
        return tToString(lua_tonumber(L, index));
    default:
        return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
    }
}

// g_lua with the libraries, the interface registered and contained, and the interface saved.
void openLuaState()
{
    g_lua = newContainedLuaState();
    if (g_lua == nullptr)
        return;
    startLuaCollector(g_lua);
    luabind::open(g_lua);
    registerScriptInterface(g_lua);
    containBinding(g_lua);
    saveScriptInterface(g_lua);
}

void closeLuaState()
{
    forgetScriptInterface();
    closeCollectedLuaState(g_lua);
    g_lua = nullptr;
}
}  // namespace

void initLua()
{
    std::cout << "Initializing Lua" << std::endl;
    reportedErrors().clear();
    printWindow() = PrintWindow();
    resetLuaLimits();
    // The binding keeps its handlers for the whole process.
    static const bool handlerRegistered = [] {
        luabind::register_exception_handler<LuaScriptError>(&pushLuaScriptError);
        return true;
    }();
    (void)handlerRegistered;
    openLuaState();
}

void remakeLua()
{
    if (g_lua == nullptr || isLuaEntryRunning())
        return;
    closeLuaState();
    openLuaState();
}

void closeLua()
{
    if (g_lua == nullptr)
        return;
    closeLuaState();
    for (auto& entry : reportedErrors())
        printFoldedErrors(entry.second, getClockTime());
    closePrintWindow();
}

bool isScriptClassRegistered(const std::type_info& type)
{
    if (g_lua == nullptr)
        return false;
    const luabind::detail::class_registry* registry = luabind::detail::class_registry::get_registry(g_lua);
    return registry != nullptr && registry->find_class(luabind::type_id(type)) != nullptr;
}

void luaPrint(const std::string& text)
{
    chargeLuaCall(text.size() / LUA_BYTES_PER_UNIT);
    writeScriptLine(text);
}

void writeScriptLine(const std::string& text)
{
    emitScriptLine(scriptLine(std::string(), text, false));
}

void reportScriptLoadError(const std::string& path, const std::string& error)
{
    emitScriptLine(scriptLine("Error loading script: ", path, false));
    emitScriptLine(scriptLine("Lua Error (0x1): ", error, true));
}

void countRefusedMapChange()
{
    ++currentPrintWindow(getClockTime()).refusedMapChanges;
}

void flushScriptLineCounts()
{
    const uint64_t now = getClockTime();
    for (auto& entry : reportedErrors())
    {
        if (now - entry.second.printedAt >= LUA_ERROR_FOLD_TIME)
            printFoldedErrors(entry.second, now);
    }
    const PrintWindow& window = printWindow();
    if (hasCounts(window) && hasPrintWindowEnded(window, now))
        closePrintWindow();
}

bool luaRun(LuaBody body, void* context, std::string& error, LuaEntryBudget budget)
{
    if (g_lua == nullptr)
    {
        error = "no script state";
        return false;
    }
    if (isLuaEntryRefused(budget, error))
        return false;
    ProtectedRun run{body, context, std::string()};
    startLuaEntry(g_lua, budget);
    // Neither push allocates, so nothing can fail before the protected call.
    lua_pushcfunction(g_lua, runBody);
    lua_pushlightuserdata(g_lua, &run);
    const int status = lua_pcall(g_lua, 1, 0, 0);
    if (status != LUA_OK)
    {
        // An entry out of budget is refused its big allocations: that is its budget, not the memory.
        error = status == LUA_ERRMEM && isLuaEntrySpent() ? std::string("script ran too long") : errorText(g_lua, -1);
        lua_pop(g_lua, 1);
    }
    endLuaEntry(status == LUA_OK ? std::string() : error);
    runLuaCollectorBetweenEntries();
    return status == LUA_OK;
}

std::string luaMessageLine(const std::string& message)
{
    std::string line = message;
    for (char& c : line)
    {
        if (c == '\n' || c == '\t')
            c = ' ';
    }
    return sanitizeForLog(line);
}

void reportScriptError(const std::string& callback, const std::string& message)
{
    const uint64_t now = getClockTime();
    const std::string line = scriptLine("Script error in " + callback + ": ", message, true);
    ReportedError& last = reportedErrors()[callback];
    const bool repeated = last.printedAt != 0 && last.line == line;
    if (repeated && now - last.printedAt < LUA_ERROR_FOLD_TIME)
    {
        ++last.folded;
        return;
    }
    if (repeated && last.folded > 0)
    {
        emitScriptLine(line + " (" + counted(last.folded + 1, "time", "times") + " since the last report)");
    }
    else
    {
        printFoldedErrors(last, now);
        emitScriptLine(line);
    }
    last.line = line;
    // 0 marks "never printed": a clock at 0 counts as 1.
    last.printedAt = now != 0 ? now : 1;
    last.folded = 0;
}

void raiseScriptError(const std::string& text)
{
    // The nearest script function on the stack: a property is read through the binding's own
    // functions.
    std::string where;
    lua_Debug caller;
    for (int level = 1; g_lua != nullptr && where.empty() && lua_getstack(g_lua, level, &caller) != 0; ++level)
    {
        if (lua_getinfo(g_lua, "Sl", &caller) != 0 && caller.currentline > 0)
            where = std::string(caller.short_src) + ":" + std::to_string(caller.currentline) + ": ";
    }
    // The binding catches it and fails the script with its text (pushLuaScriptError).
    throw LuaScriptError(where + text);
}

void chargeLuaCall(uint64_t units)
{
    if (!tryChargeLuaWork(units))
        raiseScriptError("script ran too long");
}

ServerPlayer& resolvePlayer(const LuaPlayerHandle& handle)
{
    ServerPlayer* player = g_playerManager.getPlayer(handle.guid);
    if (player == nullptr)
        raiseScriptError("the player has left the game");
    return *player;
}

ServerMap& resolveMap(const LuaMapHandle& handle)
{
    ServerMap* map = ServerMap::findScriptMap(handle.id);
    if (map == nullptr)
        raiseScriptError("the map is no longer played");
    return *map;
}

Projectile& resolveProjectile(const LuaProjectileHandle& handle)
{
    Projectile* projectile = g_projectileManager.findProjectile(handle.id);
    if (projectile == nullptr)
        raiseScriptError("the projectile is gone");
    return *projectile;
}

Grenade& resolveGrenade(const LuaGrenadeHandle& handle)
{
    Grenade* grenade = g_grenadeManager.findGrenade(handle.id);
    if (grenade == nullptr)
        raiseScriptError("the grenade is gone");
    return *grenade;
}

Vec2f luaVecValue(const LuaVec2f& vector)
{
    switch (vector.source)
    {
    case LuaVecSource::PLAYER_POSITION:
    {
        const ServerPlayer& player = resolvePlayer(LuaPlayerHandle{vector.owner});
        return Vec2f(player.x, player.y);
    }
    case LuaVecSource::PLAYER_VELOCITY:
        return resolvePlayer(LuaPlayerHandle{vector.owner}).velocity;
    case LuaVecSource::PROJECTILE_POSITION:
    {
        const Projectile& projectile = resolveProjectile(LuaProjectileHandle{vector.object});
        return Vec2f(projectile.x, projectile.y);
    }
    case LuaVecSource::PROJECTILE_VELOCITY:
        return resolveProjectile(LuaProjectileHandle{vector.object}).velocity;
    case LuaVecSource::GRENADE_POSITION:
    {
        const Grenade& grenade = resolveGrenade(LuaGrenadeHandle{vector.object});
        return Vec2f(grenade.x, grenade.y);
    }
    case LuaVecSource::GRENADE_VELOCITY:
        return resolveGrenade(LuaGrenadeHandle{vector.object}).velocity;
    case LuaVecSource::VALUE:
    default:
        return vector.value;
    }
}

void pushPlayerHandle(lua_State* L, RakNet::RakNetGUID guid)
{
    luabind::detail::convert_to_lua(L, LuaPlayerHandle{guid});
}
