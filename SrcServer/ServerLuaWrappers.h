#ifndef SERVER_LUA_WRAPPERS_H
#define SERVER_LUA_WRAPPERS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

#include "Geometry.h"
#include "RakNetTypes.h"

struct lua_State;
namespace RakNet
{
class BitStream;
}
class Grenade;
class Projectile;
class ServerMap;
class ServerPlayer;

// The work the callbacks of one simulation step may do together (each with every callback it sets
// off; likewise those of one loop pass outside the steps), and one load, in units of about one Lua
// instruction: about 3 ms of plain script code on the reference machine (bench/MapScriptBench.cpp).
// Then the script fails with "script ran too long".
constexpr uint64_t LUA_INSTRUCTION_BUDGET = 1000000;
// Wall-clock time they may take (microseconds of the monotonic clock), for work the units price
// badly (the collector's, the binding's calls).
constexpr uint64_t LUA_ENTRY_TIME_LIMIT = 5000;
// Bytes the script state may hold, each of the binding's objects counted with what it holds outside
// the state; an allocation beyond fails with "not enough memory".
constexpr size_t LUA_MEMORY_LIMIT = 16 * 1024 * 1024;
// What earlier scripts may leave in the state (after a full collection) for the played map's script
// to load: beyond, the state is made anew and their globals are gone.
constexpr size_t LUA_LOAD_HELD_LIMIT = LUA_MEMORY_LIMIT / 2;
// The lines whose text or number scripts decide (their prints, their errors and load errors, the
// lines bound functions print on their behalf): bytes of a line beyond the first
// LUA_PRINT_LINE_LIMIT are cut off, and all scripts together write at most LUA_PRINT_WINDOW_BYTES
// (line ends included) per window of LUA_PRINT_WINDOW milliseconds of the server clock; the lines
// beyond are only counted.
constexpr size_t LUA_PRINT_LINE_LIMIT = 1000;
constexpr size_t LUA_PRINT_WINDOW_BYTES = 16 * 1024;
constexpr uint64_t LUA_PRINT_WINDOW = 1000;
// Scripts change the map (zubRound's nextMap, prevMap, setMap) at most once per
// LUA_MAP_CHANGE_INTERVAL milliseconds of the server clock; a call beyond does nothing and is
// counted with the dropped lines.
constexpr uint64_t LUA_MAP_CHANGE_INTERVAL = 10000;
// What the scripts' calls send to each receiving player (chat and console lines, sounds, position
// snaps, movement corrections, faces, the tiles their blows damage or destroy) per window of
// LUA_SEND_WINDOW milliseconds of the server clock: at most LUA_MESSAGES_PER_PLAYER messages of
// LUA_MESSAGE_BYTES_PER_PLAYER bytes together; the messages beyond are dropped before they are
// built, and counted. A message to everybody counts once for each receiver.
constexpr uint64_t LUA_SEND_WINDOW = 1000;
constexpr uint32_t LUA_MESSAGES_PER_PLAYER = 100;
constexpr size_t LUA_MESSAGE_BYTES_PER_PLAYER = 32 * 1024;
// The tile updates (ID_TILE_UPDATES) that scripts' tile changes cause, with their moves and carried
// players, reach each player at most LUA_TILE_BYTES_PER_PLAYER bytes in any LUA_SEND_WINDOW
// milliseconds of the server clock; a cell beyond waits, merged with its later changes, for the next
// steps.
constexpr size_t LUA_TILE_BYTES_PER_PLAYER = 32 * 1024;
// Objects the scripts make per window, of each kind (projectiles, grenades, the piles their blows
// drop): a creation beyond gives nil (a destroyed tile drops no pile).
constexpr uint32_t LUA_OBJECTS_PER_WINDOW = 128;
// Units a script's projectile or grenade is charged when it is made: about the work of its life (its
// steps, its end, its explosion and their messages), 60 to 100 microseconds (bench/MapScriptBench.cpp).
constexpr uint64_t LUA_OBJECT_UNITS = 40000;

// What a script's projectile or grenade becomes is the script's too. When it is made, it takes a place
// of its kind's window for itself, for each object it may split into (a lightning ball of type 3 three
// times three times three, a Splitter three fragments) and for the area it may leave (a note's stun
// field, a cloud, a zap, a deflecting area); its manager holds places in its cap for the objects it
// may split into; and each of those is charged LUA_SPLIT_UNITS beside its own LUA_OBJECT_UNITS. A
// lightning ball of type 3 with its 39 costs about 2.4 ms, a Splitter with its fragments about 0.3 ms
// (BM_ScriptSplittingBall).
constexpr uint64_t LUA_SPLIT_UNITS = 10000;
// The charge of a script's object that may split into that many.
constexpr uint64_t luaObjectUnits(uint32_t splits)
{
    return LUA_OBJECT_UNITS + LUA_SPLIT_UNITS * splits;
}

// Players, maps, projectiles and grenades reach scripts as handles, looked up on every call: a
// script may keep one after its object is gone, and a call on it is then a script error.
struct LuaPlayerHandle
{
    RakNet::RakNetGUID guid;
    bool operator==(const LuaPlayerHandle& other) const { return guid == other.guid; }
};

struct LuaMapHandle
{
    uint64_t id = 0;  // ServerMap::getScriptMapId
    bool operator==(const LuaMapHandle& other) const { return id == other.id; }
};

struct LuaProjectileHandle
{
    uint32_t id = 0;  // Projectile::id
    bool operator==(const LuaProjectileHandle& other) const { return id == other.id; }
};

struct LuaGrenadeHandle
{
    uint32_t id = 0;  // Grenade::id
    bool operator==(const LuaGrenadeHandle& other) const { return id == other.id; }
};

// What a script's ZubVec2f holds: a value of its own, or a read-only view of the position or
// velocity of a player, projectile or grenade that shows its later changes.
enum class LuaVecSource : uint8_t
{
    VALUE,
    PLAYER_POSITION,
    PLAYER_VELOCITY,
    PROJECTILE_POSITION,
    PROJECTILE_VELOCITY,
    GRENADE_POSITION,
    GRENADE_VELOCITY
};

struct LuaVec2f
{
    LuaVec2f() = default;
    LuaVec2f(float x, float y) : value(x, y) {}

    Vec2f value;
    LuaVecSource source = LuaVecSource::VALUE;
    RakNet::RakNetGUID owner;  // the player a view belongs to
    uint32_t object = 0;       // the projectile or grenade a view belongs to
};

// ServerLuaWrappers.cpp: the script state, protected entries, script errors, the scripts' lines.
// The one script state; exists from initLua to closeLua.
extern lua_State* g_lua;

// Creates g_lua and registers the script interface.
void initLua();
// Closes g_lua when it exists.
void closeLua();

// Whether scripts know the class (its script interface is registered in g_lua); false without g_lua.
bool isScriptClassRegistered(const std::type_info& type);

// The scripts' print: the text as a line through writeScriptLine, its bytes charged to the running
// entry.
void luaPrint(const std::string& text);
// A line whose text or number a map script decides (its prints, its errors, what a bound function
// prints on its behalf), without charging the running entry: one line on standard output, control
// bytes shown as '?', cut after LUA_PRINT_LINE_LIMIT bytes with a mark, or only counted once the
// window's bytes are spent. The count is printed in one line with the first line after the window,
// or by flushScriptLineCounts.
void writeScriptLine(const std::string& text);
// A script that failed to load: the path's line and the error's, through writeScriptLine.
void reportScriptLoadError(const std::string& path, const std::string& error);
// The loop calls it each pass: prints the counts of a second that has ended: each callback's folded
// errors, then the lines dropped and the map changes refused.
void flushScriptLineCounts();

// What an outermost entry spends: a budget of its own (a load, the server's own look-ups), or the
// allowance the callbacks of one simulation step, or of one loop pass outside the steps, share.
enum class LuaEntryBudget : uint8_t
{
    OWN,
    ALLOWANCE
};

// Server code enters the scripts only through luaRun: body runs inside a protected call on g_lua, so
// a script error (or one raised while body pushes values) ends there and never unwinds server
// frames. body keeps no objects with destructors where a script may fail (it calls scripts with
// lua_call). The outermost entry spends budget; entries made from inside a script share what it
// spends. An entry on a spent allowance fails at once, with the error of the entry that spent it.
// False, with the error's text, when it failed (also without g_lua).
using LuaBody = void (*)(lua_State* L, void* context);
bool luaRun(LuaBody body, void* context, std::string& error, LuaEntryBudget budget);

// A script's message as one log line: line ends become blanks, control bytes '?'.
std::string luaMessageLine(const std::string& message);
// One line for a script error in the callback, through writeScriptLine: "Script error in
// <callback>: <message>", line ends as blanks. The same line from the same callback within a
// second of its last is only counted; the count rides on its next line, or is printed once the
// second is over (flushScriptLineCounts), or before another error's line of that callback.
void reportScriptError(const std::string& callback, const std::string& message);
// Inside a bound function: fails the calling script with text, after the script's file and line.
[[noreturn]] void raiseScriptError(const std::string& text);
// Inside a bound function: charges its work before it runs, or fails the script with "script ran too
// long" when the budget cannot pay (nothing outside the scripts' entries).
void chargeLuaCall(uint64_t units);

// Script values of server objects. resolve* fails the script when the object is gone.
ServerPlayer& resolvePlayer(const LuaPlayerHandle& handle);
ServerMap& resolveMap(const LuaMapHandle& handle);
Projectile& resolveProjectile(const LuaProjectileHandle& handle);
Grenade& resolveGrenade(const LuaGrenadeHandle& handle);
// The vector's value now; a view of an object that is gone fails the script.
Vec2f luaVecValue(const LuaVec2f& vector);
// Pushes the player's handle onto L.
void pushPlayerHandle(lua_State* L, RakNet::RakNetGUID guid);

// ServerLuaWrappersSandbox.cpp: the contained script state: the memory limit, the allowance and each
// entry's budget (its libraries: ServerLuaWrappersLibraries.cpp).
// A state whose allocations count against LUA_MEMORY_LIMIT, with the libraries a map script may
// use: base (without dofile and loadfile; load takes source text only), string, table, math, bit32,
// coroutine and os.time, os.clock, os.date, os.difftime. Until the allowance is renewed, every
// entry into it has a budget of its own. Null when it cannot be made.
lua_State* newContainedLuaState();
// Bytes the contained state holds now, as they count against LUA_MEMORY_LIMIT.
size_t luaMemoryInUse();
// After the binding is opened and the interface registered: no script function can be made to
// run as a finalizer, where no budget holds, no operator on the binding's objects ends the process,
// the binding's objects are destroyed without a call into Lua, a class keeps its name, and from now
// on the binding's objects count against the limit.
void containBinding(lua_State* L);
// A fresh allowance (LUA_INSTRUCTION_BUDGET units and LUA_ENTRY_TIME_LIMIT) for the entries that
// follow: the loop renews it at each pass and at each simulation step. The scripts' collector first
// works on it for the garbage the scripts left.
void renewLuaAllowance();
// Whether an outermost entry on that budget is refused now (the allowance is spent); error gets
// the error of the entry that spent it.
bool isLuaEntryRefused(LuaEntryBudget budget, std::string& error);
// The outermost entry starts spending its budget (what is left of the allowance, or a fresh one)
// and watches the thread; entries from inside a script share it. The outermost entry ends with its
// error, if any.
void startLuaEntry(lua_State* L, LuaEntryBudget budget = LuaEntryBudget::OWN);
void endLuaEntry(const std::string& error = std::string());
// Whether an entry into the scripts runs now.
bool isLuaEntryRunning();
// Whether the running entry has spent its budget.
bool isLuaEntrySpent();
// Charges work done by a library function of a script to the running entry; fails the script
// with "script ran too long" when its budget is spent. Nothing outside entries.
void chargeLuaWork(lua_State* L, uint64_t units);
// For bound functions, which must not fail through Lua: false when the budget is spent.
bool tryChargeLuaWork(uint64_t units);
// Units per outermost entry; 0 runs scripts without a limit (for measurements).
void setLuaInstructionBudget(uint64_t units);
// The clock (microseconds) that times entries; null restores the monotonic clock.
void setLuaEntryClock(uint64_t (*microseconds)());
// Bytes of allocations, of strings scanned and of other byte-wise work charged as one unit.
constexpr uint64_t LUA_BYTES_PER_UNIT = 4;

// ServerLuaWrappersVmWork.cpp: the work the VM reports before an instruction or a call does it in an
// amount its operands decide (lua.h's LUA_WORK kinds).
// The units of that much work of the kind.
uint64_t luaVmWorkUnits(int kind, size_t amount);

// ServerLuaWrappersPatterns.cpp: string.find, match, gmatch and gsub with Lua's own results, their
// work charged to the entry (backtracking patterns are exponential).
void installPatternFunctions(lua_State* L);

// ServerLuaWrappersLimits.cpp: what the scripts' calls send to players and the objects they make,
// per window (LUA_SEND_WINDOW) of the server clock.
// Builds a message into the stream.
using LuaMessageWriter = std::function<void(RakNet::BitStream&)>;
// A message a script's call sends, reliable and ordered, to the player alone or to every listed
// player: built only when a receiver's window has room, sent to each receiver whose window has room
// for its bytes, and counted as dropped for each other. True when it reached every receiver.
bool sendLuaMessage(const LuaMessageWriter& write, RakNet::RakNetGUID receiver);
bool sendLuaMessageToAll(const LuaMessageWriter& write);
enum class LuaObjectKind : uint8_t
{
    PROJECTILE,
    GRENADE,
    PILE
};
// Takes one of the window's LUA_OBJECTS_PER_WINDOW objects of that kind; false, counted, when they
// are made.
bool takeLuaObject(LuaObjectKind kind);
// Takes count of them at once; false, counted as one object not made, when fewer are left.
bool takeLuaObjects(LuaObjectKind kind, uint32_t count);
// The places that the kind's objects scripts made and that have not gone live hold, with all they may
// become (their managers keep it): a window that starts while they wait starts with those places
// taken, so that what goes live in a window, whenever it was made, was counted in that window. They
// go live: releaseLuaObjectsWaiting, before they are announced.
void setLuaObjectsWaiting(LuaObjectKind kind, uint32_t places);
void releaseLuaObjectsWaiting(LuaObjectKind kind);
// While the rules act for a script's object (its step, its contacts, its detonation, its explosion,
// the areas and drains it leaves), what they send about what it breaks or hurts goes through the
// windows as the script's own calls do: the effects and hits (sendRulesMessageToAll), the tiles its
// blows damage or destroy and the piles they drop. Scopes nest: a player's grenade that a script's
// explosion sets off acts as the player's, and the script's explosion goes on as the script's.
class LuaObjectScope
{
public:
    explicit LuaObjectScope(bool scriptMade);
    ~LuaObjectScope();
    LuaObjectScope(const LuaObjectScope&) = delete;
    LuaObjectScope& operator=(const LuaObjectScope&) = delete;

private:
    bool outer;
};
// Whether the rules act for a script's object now.
bool isLuaObjectActing();
// A message of the rules to every listed player, reliable and ordered: through the windows while a
// script's object acts (true when it reached all of them), else to all (true).
bool sendRulesMessageToAll(const LuaMessageWriter& write);
// The count of what was dropped, in one line once its window has ended: printed with the next drop
// or by flushLuaSendCount, which the loop calls each pass.
void flushLuaSendCount();
// The player left: his window goes.
void forgetLuaReceiver(RakNet::RakNetGUID guid);
// Every player's window and each kind's window start afresh, the counts of what was dropped kept (a
// round's start: the next map's script has windows of its own).
void renewLuaWindows();
// Every window afresh and nothing counted (initLua).
void resetLuaLimits();

// ServerLuaWrappersClasses.cpp: the thirteen classes and the globals of the script interface.
// The globals: print, the classes, zubEffect, the object managers, and zubRound once g_round exists.
void registerScriptInterface(lua_State* L);

// ServerLuaWrappersInterface.cpp: the server's interface as start-up made it (its globals, the
// libraries' names, the strings' metatable, the classes' members, the global objects' members), kept
// out of the scripts' reach and put back before each load of the played map's script.
// A global the server publishes after start-up (zubRound) is part of the interface from then on.
void keepScriptGlobal(const char* name);
// Before the played map's script named loads, outside every entry (nothing inside one): the state
// holds at most LUA_LOAD_HELD_LIMIT (collected on a budget of its own, else made anew with one line)
// and the interface is as start-up made it (put back on a budget of its own, else the state is made
// anew); the scripts' own globals stay unless the state is made anew.
void prepareLuaForScript(const std::string& scriptName);

#endif
