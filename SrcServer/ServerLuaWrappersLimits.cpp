// What the scripts' calls, and the rules acting for their objects, make the server send and make: per
// receiving player, the messages and bytes of a window; per kind, the objects of a window. What goes
// beyond is not built, only counted, and the count is printed once its window is over.
#include "ServerLuaWrappers.h"

#include <iostream>
#include <unordered_map>

#include "BitStream.h"
#include "Clock.h"
#include "NetworkServer.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

namespace
{
// What went to one player in his running window. From the first message that does not fit on, the
// window is full: the messages after it are not even built.
struct LuaSendWindow
{
    uint64_t start = 0;  // server clock milliseconds of its first message
    uint32_t messages = 0;
    size_t bytes = 0;
    bool full = false;
};

constexpr size_t LUA_OBJECT_KINDS = 3;

struct LuaObjectWindow
{
    uint64_t start = 0;
    uint32_t made = 0;
};

// What was dropped in the window that opened with the first drop.
struct LuaDropCount
{
    bool open = false;
    uint64_t start = 0;
    uint64_t messages = 0;
    uint64_t objects = 0;
};

struct LuaLimits
{
    std::unordered_map<uint64_t, LuaSendWindow> receivers;  // by GUID
    LuaObjectWindow objects[LUA_OBJECT_KINDS];              // by LuaObjectKind
    uint32_t waiting[LUA_OBJECT_KINDS] = {};                // places of objects made and not yet live
    LuaDropCount dropped;
};

LuaLimits& limits()
{
    static LuaLimits state;
    return state;
}

// Whether the rules act for a script's object now (LuaObjectScope).
bool g_luaObjectActing = false;

bool hasEnded(uint64_t start, uint64_t now)
{
    return now - start >= LUA_SEND_WINDOW;
}

// Prints the count, if anything was dropped, and starts afresh.
void closeDropCount()
{
    LuaDropCount& dropped = limits().dropped;
    if (dropped.messages > 0 || dropped.objects > 0)
    {
        std::cout << "Script sends: " << dropped.messages << " messages dropped, " << dropped.objects
                  << " objects not made in the last second" << std::endl;
    }
    dropped = LuaDropCount();
}

LuaDropCount& dropCount()
{
    const uint64_t now = getClockTime();
    LuaDropCount& dropped = limits().dropped;
    if (dropped.open && hasEnded(dropped.start, now))
        closeDropCount();
    if (!dropped.open)
    {
        dropped.open = true;
        dropped.start = now;
    }
    return dropped;
}

// The window as it runs at now: a new one from now once the last has ended.
LuaSendWindow& renewed(LuaSendWindow& window, uint64_t now)
{
    if (hasEnded(window.start, now))
    {
        window = LuaSendWindow();
        window.start = now;
    }
    return window;
}

// The player's window now; his first starts now.
LuaSendWindow& sendWindow(RakNet::RakNetGUID receiver)
{
    const uint64_t now = getClockTime();
    const auto found = limits().receivers.try_emplace(receiver.g);
    if (found.second)
        found.first->second.start = now;
    return renewed(found.first->second, now);
}

// The kind's window as it runs at now. A new one starts with the places of the objects that waited
// through the end of the last: what goes live in a window was counted in it.
LuaObjectWindow& objectWindow(LuaObjectKind kind)
{
    const size_t index = static_cast<size_t>(kind);
    LuaObjectWindow& window = limits().objects[index];
    const uint64_t now = getClockTime();
    if (hasEnded(window.start, now))
    {
        window.start = now;
        window.made = limits().waiting[index];
    }
    return window;
}

bool hasRoom(const LuaSendWindow& window)
{
    return !window.full && window.messages < LUA_MESSAGES_PER_PLAYER;
}

// Sends the built message to a player whose window has room when it holds its bytes too; else
// counts it dropped.
bool sendWithin(const RakNet::BitStream& bs, RakNet::RakNetGUID receiver)
{
    LuaSendWindow& window = sendWindow(receiver);
    const size_t bytes = bs.GetNumberOfBytesUsed();
    if (window.bytes + bytes > LUA_MESSAGE_BYTES_PER_PLAYER)
    {
        window.full = true;
        ++dropCount().messages;
        return false;
    }
    ++window.messages;
    window.bytes += bytes;
    g_server.send(bs, receiver, RELIABLE_ORDERED);
    return true;
}
}  // namespace

bool sendLuaMessage(const LuaMessageWriter& write, RakNet::RakNetGUID receiver)
{
    if (!hasRoom(sendWindow(receiver)))
    {
        ++dropCount().messages;
        return false;
    }
    RakNet::BitStream bs;
    write(bs);
    return sendWithin(bs, receiver);
}

bool sendLuaMessageToAll(const LuaMessageWriter& write)
{
    RakNet::BitStream bs;
    bool built = false;
    bool reachedAll = true;
    for (const ServerPlayer* player : g_playerManager.players)
    {
        if (!hasRoom(sendWindow(player->guid)))
        {
            ++dropCount().messages;
            reachedAll = false;
            continue;
        }
        if (!built)
        {
            write(bs);
            built = true;
        }
        if (!sendWithin(bs, player->guid))
            reachedAll = false;
    }
    return reachedAll;
}

bool takeLuaObject(LuaObjectKind kind)
{
    return takeLuaObjects(kind, 1);
}

bool takeLuaObjects(LuaObjectKind kind, uint32_t count)
{
    LuaObjectWindow& window = objectWindow(kind);
    if (window.made > LUA_OBJECTS_PER_WINDOW || count > LUA_OBJECTS_PER_WINDOW - window.made)
    {
        ++dropCount().objects;
        return false;
    }
    window.made += count;
    return true;
}

void setLuaObjectsWaiting(LuaObjectKind kind, uint32_t places)
{
    limits().waiting[static_cast<size_t>(kind)] = places;
}

void releaseLuaObjectsWaiting(LuaObjectKind kind)
{
    // A window that ended while they waited starts now, with them.
    objectWindow(kind);
    setLuaObjectsWaiting(kind, 0);
}

LuaObjectScope::LuaObjectScope(bool scriptMade) : outer(g_luaObjectActing)
{
    g_luaObjectActing = scriptMade;
}

LuaObjectScope::~LuaObjectScope()
{
    g_luaObjectActing = outer;
}

bool isLuaObjectActing()
{
    return g_luaObjectActing;
}

bool sendRulesMessageToAll(const LuaMessageWriter& write)
{
    if (g_luaObjectActing)
        return sendLuaMessageToAll(write);
    RakNet::BitStream bs;
    write(bs);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    return true;
}

void flushLuaSendCount()
{
    const LuaDropCount& dropped = limits().dropped;
    if (dropped.open && hasEnded(dropped.start, getClockTime()))
        closeDropCount();
}

void forgetLuaReceiver(RakNet::RakNetGUID guid)
{
    limits().receivers.erase(guid.g);
}

void renewLuaWindows()
{
    LuaLimits& state = limits();
    state.receivers.clear();
    const uint64_t now = getClockTime();
    for (size_t kind = 0; kind < LUA_OBJECT_KINDS; ++kind)
        state.objects[kind] = LuaObjectWindow{now, state.waiting[kind]};
}

void resetLuaLimits()
{
    limits() = LuaLimits();
}
