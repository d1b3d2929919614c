// Map scripts: any bytes as the script of the example map Clockwork Yard on an in-process server with
// a spawned player; the script is loaded again by the console, runs its callbacks for a second, then
// through a round change to the example's own script and the first steps of the next round. The
// scripts run in the server's own contained state, with its libraries, memory limit and budget.
// Invariants: the server goes on serving (a round is played again after the change, the player is
// still listed), no entry into the scripts leaves values on the script state's stack, and the state
// holds no more than its memory limit. Nothing the input leaves harms the next map: the objects its
// round made are gone with it (those it never added at its end), the object managers count only what
// they hold, and the example's script loads and runs its round start whatever the input did to the
// state. What the script makes the server spend beyond its state is bounded too: per window of server
// clock the bytes written to standard output; the messages sent to the player by what bounds them
// (the scripts' windows, their objects' windows, the steps, the server's own) and their bytes; and the
// heap outside the script state, during the run and once the server is gone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <string>
#include <vector>

#include <lua.hpp>
#include <sanitizer/allocator_interface.h>

#include "BitStream.h"
#include "ConfigFile.h"
#include "FuzzSupport.h"
#include "Grenade.h"
#include "InProcessServer.h"
#include "IoBraskoStun.h"
#include "IoMushroomCloud.h"
#include "IoZap.h"
#include "Packets.h"
#include "Projectile.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"

namespace
{
// Milliseconds of server clock the input's script plays before the round change, and after it (an
// intermission of FUZZ_INTERMISSION, then the first steps of the next round).
constexpr uint64_t FUZZ_PLAY_TIME = 1000;
constexpr uint64_t FUZZ_CHANGE_TIME = 500;
const char* const FUZZ_INTERMISSION = "0.2";

// The run is measured in windows of server clock from the load on. One of the server's windows of
// the scripts' print and of their messages starts at most once per window of its length, so a window
// here meets at most two of them.
constexpr uint64_t FUZZ_WINDOW = LUA_PRINT_WINDOW;
static_assert(LUA_SEND_WINDOW == FUZZ_WINDOW, "the scripts' messages and print share a window length");
constexpr uint64_t FUZZ_STEPS_PER_WINDOW = FUZZ_WINDOW / PHYSICS_UPDATE_INTERVAL + 1;

// Standard output per window: the scripts' lines (their prints, errors and what bound functions write
// for them) of two of their windows, and 8 KB for the count lines and the server's own lines. The
// seeds and the regression inputs write at most about 500 bytes of the server's own a window; a
// script that changes the round in every step makes it about 4.8 KB.
constexpr uint64_t FUZZ_OUTPUT_PER_WINDOW = 2 * LUA_PRINT_WINDOW_BYTES + 8 * 1024;

// What reaches the player is measured by what bounds it. The scripts' windows of his messages and of
// their objects start at a script's call, each at least a window after the one before, or afresh at a
// round's start: by a time t after the load (before which no script ran) at most t / FUZZ_WINDOW + 1
// of them and one more for each round start have started, so what they bound stays within that many
// windows' worth since the load. The rest is checked per window. The player spawns without
// protection, so that a script's blows reach him within the run.

// Round starts in a window: the run's own change and one a script asks for (scripts change the map
// once in LUA_MAP_CHANGE_INTERVAL). Each spawns the player again; his spawn breaks the destructible
// cells under him (two columns and three rows of his box). He never spawns otherwise (that takes the
// use key), so a window holds the life running at its start and one a round start.
constexpr uint64_t FUZZ_ROUND_STARTS_PER_WINDOW = 2;
static_assert(LUA_MAP_CHANGE_INTERVAL >= FUZZ_WINDOW, "scripts start at most one round in a window");
constexpr uint64_t FUZZ_LIVES_PER_WINDOW = 1 + FUZZ_ROUND_STARTS_PER_WINDOW;
constexpr uint64_t FUZZ_SPAWN_CELLS = 2 * 3;

// Messages of the kinds the windows carry (chat and console lines, sounds, position snaps, movement
// corrections and move acknowledgements, faces, effects, hits, destroyed tiles, states a player is
// put in again), per window: the window's LUA_MESSAGES_PER_PLAYER, and what the rules send of these
// kinds outside it about the player himself, bounded by him and the clock: the resends of a
// correction he never answers, at each spawn the end of his protection and the cells it clears, the
// expiries of timed faces and the states he newly enters (stunned at most once a stun's
// IO_BRASKO_STUN_DURATION, the shortest timed face too; mushroomed, zapped and infected, which last
// over a window, once a life): 138. The seeds and regression inputs reach 101 in a window, the
// window's and the end of a spawn's protection.
constexpr uint64_t FUZZ_STUNS_PER_WINDOW = FUZZ_WINDOW / IO_BRASKO_STUN_DURATION + 1;
static_assert(IO_ZAP_DURATION_LARGE >= FUZZ_WINDOW && IO_MUSHROOM_CLOUD_DURATION >= FUZZ_WINDOW,
    "a zap and a mushroom cloud's state last over a window");
constexpr uint64_t FUZZ_OWN_WINDOWED_PER_WINDOW = FUZZ_WINDOW / SERVER_PLAYER_CORRECTION_RESEND + 1 +
                                                  FUZZ_ROUND_STARTS_PER_WINDOW * (1 + FUZZ_SPAWN_CELLS) +
                                                  2 * FUZZ_STUNS_PER_WINDOW + 3 * FUZZ_LIVES_PER_WINDOW;
constexpr uint64_t FUZZ_WINDOWED_MESSAGES_PER_WINDOW = LUA_MESSAGES_PER_PLAYER + FUZZ_OWN_WINDOWED_PER_WINDOW;

// The scripts' objects, per window of their kind: at most LUA_OBJECTS_PER_WINDOW made (records
// announced, each object with all it becomes), each with at most this many updates and one end. A
// projectile: a railgun beam's three bounces (9,999 of power at 3,000 a contact) and a deflection,
// which makes the player its owner; a grenade: a Blobus's warning and its stick, and a deflection. A
// pile is taken and removed once. Beside the scripts' piles, the rules drop at each spawn its cleared
// cells', and a pile of what he carried at each death. The seeds and regression inputs announce at
// most 128 of a kind in a window, end as many and update none.
constexpr uint64_t FUZZ_PROJECTILE_UPDATES = 3 + 1;
constexpr uint64_t FUZZ_GRENADE_UPDATES = 2 + 1;
constexpr uint64_t FUZZ_RULES_PILES_PER_WINDOW =
    FUZZ_ROUND_STARTS_PER_WINDOW * FUZZ_SPAWN_CELLS + FUZZ_LIVES_PER_WINDOW;

// The tile updates, at most one a step, hold per window LUA_TILE_BYTES_PER_PLAYER of each map copy
// played in it, the one played at its start and one for each round start the player is told of in it
// (each copy has its own credit for him): the rules change no cell for him but at his spawns, whose
// cells go out as destroyed tiles. The tile flood reaches 66 updates of 32,145 bytes in a window of
// one copy.
constexpr uint64_t FUZZ_TILE_BYTES_PER_WINDOW = (1 + FUZZ_ROUND_STARTS_PER_WINDOW) * LUA_TILE_BYTES_PER_PLAYER;

// Messages of the server's own per window: the position broadcast (PlayerPositionSendInterval), a
// ping a second, at each round start its end, the map's data, its start, the player's spawn and a
// message per item spawner of the map, and the rules' own messages of a step about the player,
// bounded by him: his inventory (health, sauce), a state he leaves, his death and what he picks up:
// 307 on the example map. The seeds and regression inputs reach 20.
constexpr uint64_t FUZZ_PINGS_PER_WINDOW = 2;
constexpr uint64_t FUZZ_ROUND_CHANGE_MESSAGES = 4;
constexpr uint64_t FUZZ_RULES_MESSAGES_PER_STEP = 4;
// Bytes of a message whose bytes no window bounds, at most: the server's own, the objects' ends, the
// piles' messages and the rules' own of the windowed kinds (a spawn has 83, a death 106).
constexpr uint64_t FUZZ_MESSAGE_BYTES = 128;

// Bytes the heap outside the script state may grow from the load to any pass of the run. A state
// full of the binding's objects (each holding its C++ value outside the state) makes about 1.2 MB;
// the seeds stay below 11 KB, a script that makes objects and changes tiles at the rates the scripts' bounds allow
// below 170 KB.
constexpr int64_t FUZZ_HEAP_GROWTH = 4 * 1024 * 1024;
// The next round plays the example map's own script, with this after it: whatever the input left in
// the script state, that script loads and its round start runs to its end.
const char* const FUZZ_BEGIN_MARK = "\nlocal fuzzBegin = mapOnRoundBegin\n"
                                    "function mapOnRoundBegin() fuzzBegin() fuzzRoundBegun = true end\n";
const char* const FUZZ_BEGUN_GLOBAL = "fuzzRoundBegun";

// Bytes a torn-down server may keep, over all inputs (a first run of an empty script makes the
// process-wide objects that stay, about 74 KB): the seeds keep at most 1.3 KB, once, of objects made
// on the first call of a function, and nothing more over 100 runs each.
constexpr int64_t FUZZ_HEAP_KEPT = 2 * 1024 * 1024;

std::string g_map;
std::string g_exampleScript;

// Standard output while an input runs: only counted, so a flood costs no memory (the in-process
// server would keep every line); the code that builds the lines still runs.
class CountingBuffer : public std::streambuf
{
public:
    uint64_t bytes = 0;

protected:
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            ++bytes;
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        bytes += static_cast<uint64_t>(count);
        return count;
    }
};

CountingBuffer g_output;

// What the runs of all inputs left allocated once their server was torn down.
int64_t g_heapKept = 0;

int64_t allocatedBytes()
{
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
}

// The heap outside the script state: every allocated byte but the state's own blocks, as Lua counts
// them (the sizes it asks its allocator for; luaMemoryInUse adds a notional kilobyte per binding object).
int64_t heapOutsideScripts()
{
    if (g_lua == nullptr)
        return allocatedBytes();
    const int64_t state = static_cast<int64_t>(lua_gc(g_lua, LUA_GCCOUNT, 0)) * 1024 + lua_gc(g_lua, LUA_GCCOUNTB, 0);
    return allocatedBytes() - state;
}

void checkWithin(int64_t value, int64_t bound, const char* expectation)
{
    if (value <= bound)
        return;
    const std::string text =
        std::string(expectation) + " (" + std::to_string(value) + ", bound " + std::to_string(bound) + ")";
    fuzzCheck(false, text.c_str());
}

void checkCount(uint64_t value, uint64_t bound, const char* expectation)
{
    checkWithin(static_cast<int64_t>(value), static_cast<int64_t>(bound), expectation);
}

// The kinds the scripts' windows carry.
bool isWindowedKind(uint8_t id)
{
    switch (id)
    {
    case ID_CHAT_MESSAGE:
    case ID_CONSOLE_MESSAGE:
    case ID_PLAY_SOUND:
    case ID_PLAYER_POSITION_SNAP:
    case ID_MOVEMENT_CORRECTION:
    case ID_MOVE_ACK:
    case ID_PLAYER_INFO_FACE:
    case ID_EFFECT_AT_POSITION:
    case ID_EFFECT_ON_PLAYER:
    case ID_PLAYER_HIT:
    case ID_TILE_DESTROYED:
    case ID_PLAYER_INFO_STATES_OR:
        return true;
    default:
        return false;
    }
}

// The messages of a kind of the scripts' objects: its records (of one object or several), its
// updates (likewise) and its end; a pile is dropped, taken and removed.
struct ObjectKind
{
    uint8_t made;
    uint8_t update;
    uint8_t end;
    uint64_t updatesPerObject;
    uint64_t rulesPerWindow;  // made by the rules for the player himself
};

constexpr std::size_t FUZZ_OBJECT_KINDS = 3;
constexpr ObjectKind FUZZ_OBJECTS[FUZZ_OBJECT_KINDS] = {
    {ID_PROJECTILES, ID_PROJECTILES_UPDATE, ID_PROJECTILE_DESTROY, FUZZ_PROJECTILE_UPDATES, 0},
    {ID_GRENADES, ID_GRENADES_UPDATE, ID_GRENADE_DESTROY, FUZZ_GRENADE_UPDATES, 0},
    {ID_BUILD_PILE_DROPPED, ID_BUILD_PILE_TAKEN, ID_BUILD_PILE_REMOVED, 1, FUZZ_RULES_PILES_PER_WINDOW}};

// The objects of a kind per window, made and with all their messages.
constexpr uint64_t objectsPerWindow(const ObjectKind& kind)
{
    return LUA_OBJECTS_PER_WINDOW + kind.rulesPerWindow;
}

constexpr uint64_t objectMessagesPerWindow(const ObjectKind& kind)
{
    return objectsPerWindow(kind) * (1 + kind.updatesPerObject + 1);
}

// The objects a message is about: the count of a record message, else one.
uint64_t objectsIn(const SentMessage& message)
{
    const uint8_t id = message.id();
    if (id != ID_PROJECTILES && id != ID_PROJECTILES_UPDATE && id != ID_GRENADES && id != ID_GRENADES_UPDATE)
        return 1;
    RakNet::BitStream bs(const_cast<unsigned char*>(message.bytes.data()), message.bytes.size(), false);
    bs.IgnoreBytes(sizeof(RakNet::MessageID));
    uint16_t count = 0;
    return bs.Read(count) ? count : 0;
}

// Bytes of a record message of one object (the records have one layout for all types).
template <typename T>
uint64_t recordMessageBytes(RakNet::MessageID id)
{
    const T object(1, 0, RakNet::UNASSIGNED_RAKNET_GUID, Vec2f(0.0f, 0.0f), Vec2f(0.0f, 0.0f));
    RakNet::BitStream bs;
    bs.Write(id);
    bs.Write(static_cast<uint16_t>(1));
    object.saveToBitstream(bs);
    return bs.GetNumberOfBytesUsed();
}

// What the scripts' objects send a window, in bytes: each object's records and updates at the size
// of a message of its own, its end and the piles' messages at FUZZ_MESSAGE_BYTES.
uint64_t objectBytesPerWindow()
{
    const uint64_t records[FUZZ_OBJECT_KINDS] = {
        recordMessageBytes<Projectile>(ID_PROJECTILES), recordMessageBytes<Grenade>(ID_GRENADES), FUZZ_MESSAGE_BYTES};
    uint64_t bytes = 0;
    for (std::size_t kind = 0; kind < FUZZ_OBJECT_KINDS; ++kind)
    {
        const ObjectKind& object = FUZZ_OBJECTS[kind];
        bytes += objectsPerWindow(object) * ((1 + object.updatesPerObject) * records[kind] + FUZZ_MESSAGE_BYTES);
    }
    return bytes;
}

// The bounds that depend on the played map and the settings, per window. Of all kinds, the sum of the
// above: 2,349 messages on the example map (the seeds and regression inputs reach 400); their bytes,
// the send window's, the tile updates', the objects' at the sizes of their records and the rest at
// FUZZ_MESSAGE_BYTES, with the map's data at each round start: 341,012 (they reach 32,725 in a
// window).
struct WindowBounds
{
    uint64_t server = 0;    // messages of the server's own
    uint64_t messages = 0;  // of all kinds
    uint64_t bytes = 0;     // of all kinds
};

// From the round's map as the load finds it: the one of the rotation, which no script changed yet.
WindowBounds windowBounds()
{
    ServerMap& map = *g_round->getMap();
    const uint64_t positionInterval =
        std::max(1u, g_config.getValue<unsigned int>(SETTING_POSITION_SEND_INTERVAL));
    const uint64_t spawners = map.weaponSpawners.size() + map.grenadeSpawners.size() + map.plPuSpawners.size();
    RakNet::BitStream mapData;
    map.writeToBitStream(mapData);

    WindowBounds bounds;
    bounds.server = FUZZ_WINDOW / positionInterval + 1 + FUZZ_PINGS_PER_WINDOW +
                    FUZZ_ROUND_STARTS_PER_WINDOW * (FUZZ_ROUND_CHANGE_MESSAGES + spawners) +
                    FUZZ_STEPS_PER_WINDOW * FUZZ_RULES_MESSAGES_PER_STEP;
    uint64_t objectMessages = 0;
    for (const ObjectKind& kind : FUZZ_OBJECTS)
        objectMessages += objectMessagesPerWindow(kind);
    bounds.messages = FUZZ_WINDOWED_MESSAGES_PER_WINDOW + objectMessages + FUZZ_STEPS_PER_WINDOW + bounds.server;
    bounds.bytes = LUA_MESSAGE_BYTES_PER_PLAYER + FUZZ_OWN_WINDOWED_PER_WINDOW * FUZZ_MESSAGE_BYTES +
                   FUZZ_TILE_BYTES_PER_WINDOW + objectBytesPerWindow() +
                   FUZZ_ROUND_STARTS_PER_WINDOW * mapData.GetNumberOfBytesUsed() + bounds.server * FUZZ_MESSAGE_BYTES;
    return bounds;
}

// The ids of the objects of both managers, live and waiting.
struct HeldObjects
{
    std::vector<uint32_t> projectiles;
    std::vector<uint32_t> grenades;
};

template <typename T>
void addIds(std::vector<uint32_t>& ids, const std::vector<T*>& objects)
{
    for (const T* object : objects)
        ids.push_back(object->id);
}

HeldObjects heldObjects()
{
    HeldObjects held;
    addIds(held.projectiles, g_projectileManager.projectiles);
    addIds(held.projectiles, g_projectileManager.pending);
    addIds(held.grenades, g_grenadeManager.grenades);
    addIds(held.grenades, g_grenadeManager.pending);
    return held;
}

bool isAnyLeft(const HeldObjects& held)
{
    return std::any_of(held.projectiles.begin(), held.projectiles.end(),
               [](uint32_t id) { return g_projectileManager.findProjectile(id) != nullptr; }) ||
           std::any_of(held.grenades.begin(), held.grenades.end(),
               [](uint32_t id) { return g_grenadeManager.findGrenade(id) != nullptr; });
}

// Whether every object held was made from these ids on (ids only grow within a run).
bool isAllMadeSince(const HeldObjects& held, uint32_t projectileId, uint32_t grenadeId)
{
    return std::all_of(held.projectiles.begin(), held.projectiles.end(),
               [projectileId](uint32_t id) { return id >= projectileId; }) &&
           std::all_of(held.grenades.begin(), held.grenades.end(), [grenadeId](uint32_t id) { return id >= grenadeId; });
}

// A round started in the pass: nothing of the rounds before it is held, and the managers count only
// what they hold.
void checkRoundStart(uint32_t projectileId, uint32_t grenadeId)
{
    fuzzCheck(isAllMadeSince(heldObjects(), projectileId, grenadeId),
        "no object of an ended round is left in the next, waiting or live");
    fuzzCheck(g_projectileManager.countsOnlyItsObjects() && g_grenadeManager.countsOnlyItsObjects(),
        "the managers' caps and windows count only the objects they hold");
}


// What reached the player of a kind of the scripts' objects.
struct ObjectCount
{
    uint64_t made = 0;
    uint64_t updates = 0;
    uint64_t ends = 0;
};

// What the run has made the server spend in the current window, and since the load.
class RunMeter
{
public:
    RunMeter(InProcessServer& server, RakNet::RakNetGUID player)
        : server(server), player(player), bounds(windowBounds()), loadTime(server.clock().now()),
          windowStart(loadTime), outputAtStart(g_output.bytes)
    {
        server.clearMessages();
    }

    // The heap outside the script state from now on (the script has loaded) may grow only so much.
    void startHeap() { heapAtLoad = heapOutsideScripts(); }

    // Loop passes for the time, each measured; the number of round starts the player was told of.
    uint64_t run(uint64_t milliseconds)
    {
        roundStarts = 0;
        for (uint64_t moved = 0; moved < milliseconds; moved += server.passStep)
        {
            const uint32_t projectileId = g_projectileManager.nextId;
            const uint32_t grenadeId = g_grenadeManager.nextId;
            const uint64_t startsBefore = allRoundStarts;
            server.advance(server.passStep);
            measurePass();
            if (allRoundStarts != startsBefore)
                checkRoundStart(projectileId, grenadeId);
        }
        return roundStarts;
    }

private:
    void measurePass()
    {
        const uint64_t now = server.clock().now();
        if (now - windowStart >= FUZZ_WINDOW)
        {
            windowStart = now;
            outputAtStart = g_output.bytes;
            tileUpdates = 0;
            tileBytes = 0;
            windowRoundStarts = 0;
            serverMessages = 0;
            std::fill(std::begin(windowObjects), std::end(windowObjects), 0);
        }
        // Counted and dropped, so the recorder stays small whatever the script sends.
        for (const SentMessage& message : server.peer().sent)
        {
            if (message.to == player)
                count(message);
        }
        server.clearMessages();
        check(now);
    }

    void count(const SentMessage& message)
    {
        const uint8_t id = message.id();
        ++messages;
        bytes += message.bytes.size();
        const bool roundStart = id == ID_CONTROL && message.subCode() == CONTROL_ROUND_STARTED;
        roundStarts += roundStart ? 1 : 0;
        windowRoundStarts += roundStart ? 1 : 0;
        allRoundStarts += roundStart ? 1 : 0;
        if (isWindowedKind(id))
        {
            ++windowedMessages;
            return;
        }
        if (id == ID_TILE_UPDATES)
        {
            ++tileUpdates;
            tileBytes += message.bytes.size();
            return;
        }
        for (std::size_t kind = 0; kind < FUZZ_OBJECT_KINDS; ++kind)
        {
            ObjectCount& counted = objects[kind];
            if (id == FUZZ_OBJECTS[kind].made)
            {
                counted.made += objectsIn(message);
                windowObjects[kind] += objectsIn(message);
            }
            else if (id == FUZZ_OBJECTS[kind].update)
                counted.updates += objectsIn(message);
            else if (id == FUZZ_OBJECTS[kind].end)
                ++counted.ends;
            else
                continue;
            return;
        }
        ++serverMessages;
    }

    void check(uint64_t now)
    {
        // The scripts' windows started since the load: a round start renews them.
        const uint64_t windows = (now - loadTime) / FUZZ_WINDOW + 1 + allRoundStarts;
        checkWithin(static_cast<int64_t>(g_output.bytes - outputAtStart), FUZZ_OUTPUT_PER_WINDOW,
            "standard output per second stays within the scripts' bound and the server's own lines");
        checkCount(windowedMessages, windows * FUZZ_WINDOWED_MESSAGES_PER_WINDOW,
            "messages of the kinds the windows carry reach the player within his windows and his own");
        for (std::size_t kind = 0; kind < FUZZ_OBJECT_KINDS; ++kind)
        {
            const ObjectKind& bound = FUZZ_OBJECTS[kind];
            const ObjectCount& counted = objects[kind];
            checkCount(counted.made, windows * objectsPerWindow(bound),
                "the objects announced to the player stay within the object windows");
            checkCount(windowObjects[kind], (2 + windowRoundStarts) * objectsPerWindow(bound),
                "the objects announced to the player per second stay within the object windows it meets");
            checkCount(counted.updates, counted.made * bound.updatesPerObject,
                "the updates of objects stay within what each object may have");
            checkCount(counted.ends, counted.made, "an object announced ends once");
        }
        checkCount(tileUpdates, FUZZ_STEPS_PER_WINDOW, "at most one tile update a step reaches the player");
        checkCount(tileBytes, (1 + windowRoundStarts) * LUA_TILE_BYTES_PER_PLAYER,
            "the tile updates reach the player per second within their bound");
        checkCount(serverMessages, bounds.server,
            "the server's own messages reach the player per second within its traffic");
        checkCount(messages, windows * bounds.messages,
            "messages of all kinds reach the player within the windows, the steps and the server's own traffic");
        checkCount(bytes, windows * bounds.bytes,
            "bytes reach the player within the windows, the tile updates, the objects and the server's own traffic");
        checkWithin(heapOutsideScripts() - heapAtLoad, FUZZ_HEAP_GROWTH,
            "the heap outside the script state grows little while the script runs");
    }

    InProcessServer& server;
    RakNet::RakNetGUID player;
    const WindowBounds bounds;
    const uint64_t loadTime;
    // Per window.
    uint64_t windowStart;
    uint64_t outputAtStart;
    uint64_t tileUpdates = 0;
    uint64_t tileBytes = 0;
    uint64_t windowRoundStarts = 0;
    uint64_t serverMessages = 0;
    uint64_t windowObjects[FUZZ_OBJECT_KINDS] = {};
    // Since the load.
    uint64_t windowedMessages = 0;
    ObjectCount objects[FUZZ_OBJECT_KINDS];
    uint64_t messages = 0;
    uint64_t bytes = 0;
    uint64_t roundStarts = 0;
    uint64_t allRoundStarts = 0;
    int64_t heapAtLoad = 0;
};

void checkServing(RakNet::RakNetGUID player)
{
    fuzzCheck(g_lua != nullptr && lua_gettop(g_lua) == 0, "the script state's stack is empty between entries");
    fuzzCheck(g_round != nullptr && g_round->getMap() != nullptr, "the round has its map");
    fuzzCheck(g_playerManager.getPlayer(player) != nullptr, "the player is still in the game");
    fuzzCheck(luaMemoryInUse() <= LUA_MEMORY_LIMIT, "the script state stays within its memory limit");
}

// The global the marked round start sets, read and written raw from here.
void pushGlobals()
{
    lua_rawgeti(g_lua, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(g_lua, FUZZ_BEGUN_GLOBAL);
}

void clearRoundBegun()
{
    pushGlobals();
    lua_pushnil(g_lua);
    lua_rawset(g_lua, -3);
    lua_pop(g_lua, 1);
}

bool hasRoundBegun()
{
    pushGlobals();
    lua_rawget(g_lua, -2);
    const bool begun = lua_toboolean(g_lua, -1) != 0;
    lua_pop(g_lua, 2);
    return begun;
}

// The round the input played is over: nothing it made is left, waiting or live, the managers count
// only what they hold, and the next map's script, the example's, loaded and ran its round start.
void checkRoundChange(const HeldObjects& ended)
{
    fuzzCheck(!isAnyLeft(ended), "no object of the ended round is left, waiting or live");
    fuzzCheck(g_projectileManager.countsOnlyItsObjects() && g_grenadeManager.countsOnlyItsObjects(),
        "the managers' caps and windows count only the objects they hold");
    fuzzCheck(g_lua != nullptr && hasRoundBegun(), "the next map's script loads and its round start runs");
}

void runInput(const uint8_t* data, std::size_t size)
{
    InProcessSetup setup;
    // Without spawn protection, so that a script's blows reach the player within the run.
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"TimeBetweenRounds", FUZZ_INTERMISSION},
        {"PlayerSpawnProtectDuration", "0"}};
    setup.maps = {{"dm_clockwork.zbm", g_map}};
    // The first round starts with a script of no consequence; the input follows by the console.
    setup.files = {{"UserData/Maps/dm_clockwork.lua", "-- replaced by the input\n"}};
    InProcessServer server(setup);
    server.passStep = 5;
    fuzzCheck(server.start(), "the server starts on the example map");
    const RakNet::RakNetGUID player = server.joinAndSpawn("Fuzz");
    fuzzCheck(player != RakNet::UNASSIGNED_RAKNET_GUID, "a player joins");
    // From here on the lines are only counted (the server's shutdown puts back the buffer it found,
    // this one).
    std::cout.rdbuf(&g_output);

    writeFuzzFile(server.directory() + "/UserData/Maps/dm_clockwork.lua", data, size);
    RunMeter meter(server, player);
    server.console("reloadmapscript");
    meter.startHeap();
    meter.run(FUZZ_PLAY_TIME);
    checkServing(player);
    const std::string next = g_exampleScript + FUZZ_BEGIN_MARK;
    writeFuzzFile(server.directory() + "/UserData/Maps/dm_clockwork.lua", reinterpret_cast<const uint8_t*>(next.data()),
        next.size());
    clearRoundBegun();
    const HeldObjects ended = heldObjects();
    g_round->nextMap(false);
    fuzzCheck(g_projectileManager.pending.empty() && g_grenadeManager.pending.empty(),
        "what the ended round's script made and never added ends with the round");
    const uint64_t roundStarts = meter.run(FUZZ_CHANGE_TIME);
    checkServing(player);
    fuzzCheck(roundStarts > 0, "the next round has started");
    checkRoundChange(ended);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::cout.rdbuf(&g_output);
    g_map = readExampleMap("dm_clockwork.zbm");
    g_exampleScript = readExampleMap("dm_clockwork.lua");
    // The heap a server keeps is measured from here: what the first server makes for good is made.
    runInput(nullptr, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Measured around the server's whole life, so the fuzzer's own allocations between inputs
    // (its corpus grows) do not count.
    const int64_t before = allocatedBytes();
    runInput(data, size);
    g_heapKept += allocatedBytes() - before;
    checkWithin(g_heapKept, FUZZ_HEAP_KEPT, "a server torn down keeps next to nothing of the heap");
    return 0;
}
