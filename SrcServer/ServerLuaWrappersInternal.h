#ifndef SERVER_LUA_WRAPPERS_INTERNAL_H
#define SERVER_LUA_WRAPPERS_INTERNAL_H

// What only the ServerLuaWrappers*.cpp files share.
#include <cstddef>
#include <cstdint>

#include "ServerLuaWrappers.h"

// The last bytes below the limit are the collector's: scripts' allocations end this much before it.
constexpr size_t LUA_COLLECTOR_RESERVE = 64 * 1024;
// What a bound function may allocate: every call starts with this much below what scripts may hold,
// so the binding's C++ code never sees an allocation fail.
constexpr size_t LUA_BINDING_HEADROOM = 1024 * 1024;
// What the state may hold when a call of a bound function starts.
constexpr size_t LUA_BINDING_ROOM = LUA_MEMORY_LIMIT - LUA_COLLECTOR_RESERVE - LUA_BINDING_HEADROOM;

// The binding keeps its objects (aligned for 16 bytes) in userdata, which Lua aligns for 8 bytes only:
// the functions that use them directly are left out of the sanitizers' alignment check.
#define LUA_BINDING_OBJECT_ACCESS __attribute__((no_sanitize("alignment")))

// ServerLuaWrappers.cpp: the script state and the scripts' lines.
// Makes g_lua anew, as initLua makes it and with zubRound published, outside every entry: the scripts'
// globals are gone; their lines' counts, folded errors and send windows go on.
void remakeLua();
// A script's map change refused by LUA_MAP_CHANGE_INTERVAL: counted in the window's count line.
void countRefusedMapChange();

// ServerLuaWrappersSandbox.cpp: failing a script and the budget the collector's work is charged to.
// In a C function a script called: fails the script with the message after the nearest script
// line.
int failScript(lua_State* L, const char* message);
// The clock that times entries (microseconds).
uint64_t luaEntryClockNow();
// Whether the budget charged now (the running entry's, or the last one's between entries) may still
// pay for the collector's work.
bool mayLuaCollectorWork();
// Charges a slice of the collector's work: its units, and its time when no entry runs (inside an
// entry, the entry's own clock covers it).
void chargeLuaCollector(uint64_t units, uint64_t microseconds);
// Charges work the VM is about to do: where the script may fail now (canFail) it fails when the budget
// is spent; otherwise a C function of the binding or the server may be running, and the thread fails
// at its next instruction.
void chargeLuaVmUnits(lua_State* L, uint64_t units, bool canFail);
// Whether the state holds at most LUA_BINDING_ROOM: the one check of room for the binding's calls, at
// each call and between entries.
bool hasLuaBindingRoom();
// Counts one more script metatable against the memory limit (and charges it to the running entry
// like an allocation); false, counting nothing, when the state has no room for it.
bool addLuaMetatable();
// The script metatables the collector keeps track of, counted again by its walk.
void setLuaMetatableCount(size_t count);
// Counts one more script class against the memory limit, as one of the binding's objects (and charges
// it to the running entry like an allocation); false, counting nothing, when the state has no room for
// it. Its finalizer forgets it.
bool addLuaClass();
void forgetLuaClass();

// ServerLuaWrappersVmWork.cpp: the VM's reports of work (lua_setwork), charged to the entry.
void reportLuaVmWork(lua_State* L, int kind, size_t amount, int canFail);

// ServerLuaWrappersLibraries.cpp: the libraries scripts get.
// Opens base (without dofile and loadfile; load takes source text only), string, table, math, bit32,
// coroutine and os.time, os.clock, os.date, os.difftime in the state, with the functions whose work
// grows with their arguments charging it to the entry.
void openScriptLibraries(lua_State* L);

// ServerLuaWrappersCollector.cpp: the collector, stopped while scripts run and run by the server
// between them, in slices charged to the budget, on a thread of its own.
// Stops the state's own collector and prepares the server's, on the server's state just made (the
// state of a test or a fuzz target that calls the libraries directly keeps Lua's own).
void startLuaCollector(lua_State* L);
// Closes the state; the finalizers it runs are the collector's work.
void closeCollectedLuaState(lua_State* L);
// Whether the collector is at work (its own allocations are neither limited nor charged).
bool isLuaCollecting();
// Bytes allocated by scripts, which the collector will have to work for.
void addLuaGarbageDebt(size_t bytes);
// Between entries (a nested entry's end leaves it): the collector's work, as far as the budget
// charged now pays for it. A state short of room for the binding's calls, or whose entry had a call
// refused for room, is collected for room; otherwise the collector works for what was allocated since
// it last did (twice as many bytes, once that costs at least twice the look at the metatables the run
// starts with), and after a cycle it rests until the state has doubled or gone half way to the line.
void runLuaCollectorBetweenEntries();
// A call was refused for room: the state is collected for room after the entry.
void refuseLuaCallForRoom();
// The scripts' collectgarbage("collect") and ("step", kilobytes): a full collection (true when it
// ended, the metatables it collected no longer counted and what the classes it finalized held freed),
// or about that much work (one slice at least; true when a cycle ended), as far as the budget pays.
bool collectLuaGarbage();
bool stepLuaCollector(int64_t kilobytes);
// Whether the metatable at index asks for weak keys (its "__mode" has a 'k').
bool hasWeakKeys(lua_State* L, int index);
// The table at index is a script's metatable: its weak keys are dropped before any slice of the
// collector that may reach its cycle's atomic step. A metatable new to the collector counts against
// the memory limit: false, and nothing changed, when the state has no room for it.
bool watchScriptMetatable(lua_State* L, int index);
// A script class was finalized: what it held (its userdata, its member tables) is freed by the next
// cycle.
void countFinalizedLuaClass();

// ServerLuaWrappersInterface.cpp: the saved interface.
// Keeps the interface of the state just made (after the interface is registered and contained).
void saveScriptInterface(lua_State* L);
// The state's interface goes with it (closeLua, remakeLua).
void forgetScriptInterface();

// ServerLuaWrappersOperators.cpp: operators on the binding's objects.
// Gives the operators of the metatable all the binding's objects share (its registry reference) a
// dispatch of their own: the binding's look-up, and where no operand defines the operator a script
// error, where the binding's would abort (no object on the left) or leak.
void guardOperators(lua_State* L, int instanceMetatable);

// ServerLuaWrappersScriptClasses.cpp: the classes scripts make.
// Makes the global "class" make classes that the collector frees once nothing reaches them, each
// object of a script class and each derived class holding what it reads, and replaces the finalizer
// of script classes.
void guardScriptClasses(lua_State* L);

// ServerLuaWrappersConstructors.cpp: the constructors of the server's classes.
// Lets each class's "__init" run only on a new object of the class or of a script class derived from
// it, and only once; any other call is a script error naming the class.
void guardConstructors(lua_State* L);

#endif
