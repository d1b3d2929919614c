#include "ServerMap.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <lua.hpp>
#include <luabind/detail/convert_to_lua.hpp>
#include <luabind/luabind.hpp>

#include "Directory.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "Utility.h"

namespace
{
// The map the scripts' "zubMap" names.
ServerMap* g_scriptMap = nullptr;
uint64_t g_nextScriptMapId = 1;

// Every map scripts have seen, by its id; a map leaves when it is deleted. Never destroyed: the
// map store's maps are deleted at exit, when other files' objects may be gone.
std::unordered_map<uint64_t, ServerMap*>& scriptMaps()
{
    static auto* maps = new std::unordered_map<uint64_t, ServerMap*>();
    return *maps;
}

// What a script's operation on a tag group is charged, by the members it goes through (or the cells
// of the group's bounding box it writes), measured on a group of 2,000,000 cells beside 16 players
// (bench/MapScriptBench.cpp), the step's tile updates of the cells it changes included: a look at a
// member (about 2 ns), a member changed (about 550 ns), a cell of the bounding box given tileset
// coordinates (about 300 ns), a member moved, carrying the players on it (about 1 us), a blow on a
// member (about 15 ns), and once it destroys the member that member's end, charged as it comes (its
// pile, its messages, about 1 us; its removal from the group below).
constexpr uint64_t LUA_GROUP_READ_UNITS = 1;
constexpr uint64_t LUA_GROUP_CHANGE_UNITS = 220;
constexpr uint64_t LUA_GROUP_BOX_CELL_UNITS = 125;
constexpr uint64_t LUA_GROUP_MOVE_UNITS = 400;
constexpr uint64_t LUA_GROUP_BLOW_UNITS = 8;
constexpr uint64_t LUA_GROUP_DESTROY_UNITS = 400;
// Members of a group a cell's removal from it goes over (a search and a shift) per unit.
constexpr uint64_t LUA_GROUP_MEMBERS_PER_UNIT = 4;

uint64_t groupUnits(const TaggedTiles& group, uint64_t unitsPerMember)
{
    return static_cast<uint64_t>(group.members.size()) * unitsPerMember;
}

// The bounding box of a group's members in cells; (0, 0, 0, 0) without members.
IntRect boundsOf(const TaggedTiles& group)
{
    if (group.members.empty())
        return IntRect(0, 0, 0, 0);
    int minX = group.members.front().x;
    int minY = group.members.front().y;
    int maxX = minX;
    int maxY = minY;
    for (const TileWithCoord& member : group.members)
    {
        minX = std::min<int>(minX, member.x);
        minY = std::min<int>(minY, member.y);
        maxX = std::max<int>(maxX, member.x);
        maxY = std::max<int>(maxY, member.y);
    }
    return IntRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

const char* const MAP_SCRIPT_CALLBACKS[] = {"mapOnRoundBegin", "mapOnUpdate", "mapOnTileActivate",
    "mapOnTileDeactivate", "mapOnTilePlayerCollision", "mapOnTileLmbClick"};

// Globals are read and written raw: no metamethod of a script runs for the server's look-ups.
void pushGlobal(lua_State* L, const char* name)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_rawget(L, -2);
    lua_remove(L, -2);
}

struct FunctionQuery
{
    const char* name;
    bool exists;
};

void queryFunction(lua_State* L, void* context)
{
    FunctionQuery* query = static_cast<FunctionQuery*>(context);
    pushGlobal(L, query->name);
    query->exists = lua_isfunction(L, -1);
    lua_pop(L, 1);
}

void clearFunction(lua_State* L, void* context)
{
    const char* name = static_cast<const char*>(context);
    pushGlobal(L, name);
    const bool isFunction = lua_isfunction(L, -1);
    lua_pop(L, 1);
    if (!isFunction)
        return;
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(L, name);
    lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// A callback and its arguments: numbers first, then the player when there is one.
struct CallbackCall
{
    const char* name;
    int numberCount;
    lua_Integer numbers[3];
    bool withPlayer;
    RakNet::RakNetGUID player;
};

void callCallback(lua_State* L, void* context)
{
    const CallbackCall* call = static_cast<const CallbackCall*>(context);
    pushGlobal(L, call->name);
    if (!lua_isfunction(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    for (int i = 0; i < call->numberCount; ++i)
        lua_pushinteger(L, call->numbers[i]);
    if (call->withPlayer)
        pushPlayerHandle(L, call->player);
    lua_call(L, call->numberCount + (call->withPlayer ? 1 : 0), 0);
}

void runCallback(CallbackCall call)
{
    std::string error;
    // A spent allowance refuses the entry before it looks for the function: a script without it
    // has nothing that fails.
    if (isLuaEntryRefused(LuaEntryBudget::ALLOWANCE, error))
    {
        if (luaFuncExists(call.name))
            reportScriptError(call.name, error);
        return;
    }
    if (!luaRun(callCallback, &call, error, LuaEntryBudget::ALLOWANCE))
        reportScriptError(call.name, error);
}

struct MapPublication
{
    uint64_t id;  // 0: nil
};

void publishMap(lua_State* L, void* context)
{
    const MapPublication* publication = static_cast<const MapPublication*>(context);
    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushliteral(L, "zubMap");
    // Scripts see the map once its script class is registered.
    if (publication->id != 0 && isScriptClassRegistered(typeid(LuaMapHandle)))
        luabind::detail::convert_to_lua(L, LuaMapHandle{publication->id});
    else
        lua_pushnil(L);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// The script is compiled in one entry and run in the next, so its run has the whole budget.
struct ScriptLoad
{
    const char* path;
    bool keep;
    int chunk;  // registry reference of the compiled chunk
};

void compileScript(lua_State* L, void* context)
{
    ScriptLoad* load = static_cast<ScriptLoad*>(context);
    // Source text only: precompiled chunks are not checked by the loader.
    if (luaL_loadfilex(L, load->path, "t") != LUA_OK)
        lua_error(L);
    if (load->keep)
        load->chunk = luaL_ref(L, LUA_REGISTRYINDEX);
    else
        lua_pop(L, 1);
}

void runScript(lua_State* L, void* context)
{
    const ScriptLoad* load = static_cast<const ScriptLoad*>(context);
    lua_rawgeti(L, LUA_REGISTRYINDEX, load->chunk);
    luaL_unref(L, LUA_REGISTRYINDEX, load->chunk);
    lua_call(L, 0, 0);
}

// Reads the script into source, compiles it and, when asked to, runs it, each on a budget of its own;
// a failure is reported.
void loadMapScript(const std::string& fileName, std::string& source, bool run)
{
    source.clear();
    const std::string path = g_currentDirectory + "UserData/Maps/" + fileName;
    if (!fileToString(source, path))
    {
        std::cout << "Failed to locate map script: " << fileName << std::endl;
        return;
    }
    if (g_lua == nullptr)
        return;
    ScriptLoad load{path.c_str(), run, LUA_NOREF};
    std::string error;
    if (!luaRun(compileScript, &load, error, LuaEntryBudget::OWN) ||
        (run && !luaRun(runScript, &load, error, LuaEntryBudget::OWN)))
        reportScriptLoadError(path, error);
}
}  // namespace

bool luaFuncExists(const std::string& name)
{
    FunctionQuery query{name.c_str(), false};
    std::string error;
    return luaRun(queryFunction, &query, error, LuaEntryBudget::OWN) && query.exists;
}

void removeLuaFunc(const std::string& name)
{
    std::string error;
    luaRun(clearFunction, const_cast<char*>(name.c_str()), error, LuaEntryBudget::OWN);
}

ServerMap* ServerMap::getScriptMap()
{
    return g_scriptMap;
}

void ServerMap::setScriptMap(ServerMap* map)
{
    const bool changed = map != g_scriptMap;
    g_scriptMap = map;
    if (g_lua == nullptr)
        return;
    // One map's callbacks never run on another map.
    if (changed)
    {
        for (const char* callback : MAP_SCRIPT_CALLBACKS)
            removeLuaFunc(callback);
    }
    MapPublication publication{map != nullptr ? map->getScriptMapId() : 0};
    std::string error;
    if (!luaRun(publishMap, &publication, error, LuaEntryBudget::OWN))
        reportScriptError("zubMap", error);
}

uint64_t ServerMap::getScriptMapId()
{
    if (scriptMapId == 0)
    {
        scriptMapId = g_nextScriptMapId++;
        scriptMaps()[scriptMapId] = this;
    }
    return scriptMapId;
}

ServerMap* ServerMap::findScriptMap(uint64_t id)
{
    const auto found = scriptMaps().find(id);
    return found != scriptMaps().end() ? found->second : nullptr;
}

void ServerMap::forgetScriptMap()
{
    if (g_scriptMap == this)
        setScriptMap(nullptr);
    if (scriptMapId != 0)
        scriptMaps().erase(scriptMapId);
    scriptMapId = 0;
}

void ServerMap::reloadMapScript()
{
    if (scriptFilename.empty())
        return;
    const bool played = isPlayedMap();
    if (played)
    {
        // The script finds the server's interface as at start-up, and room.
        prepareLuaForScript(scriptFilename);
        setScriptMap(this);
        for (const char* callback : MAP_SCRIPT_CALLBACKS)
            removeLuaFunc(callback);
    }
    loadMapScript(scriptFilename, scriptString, played);
    // The script's callbacks start on an allowance of their own: one an earlier script spent would
    // refuse them with that script's error. Never inside an entry, which may be charged to it.
    if (played && g_lua != nullptr && !isLuaEntryRunning())
        renewLuaAllowance();
}

void ServerMap::callScript(const char* name)
{
    runCallback(CallbackCall{name, 0, {}, false, RakNet::UNASSIGNED_RAKNET_GUID});
}

void ServerMap::callScript(const char* name, uint16_t tag)
{
    runCallback(CallbackCall{name, 1, {tag}, false, RakNet::UNASSIGNED_RAKNET_GUID});
}

void ServerMap::callScript(const char* name, uint16_t tag, int32_t x, int32_t y, const ServerPlayer& player)
{
    runCallback(CallbackCall{name, 3, {tag, x, y}, true, player.guid});
}

void ServerMap::ttOnPlayerHit(int32_t x, int32_t y, ServerPlayer* player)
{
    if (scriptFilename.empty() || !isCell(x, y) || player == nullptr)
        return;
    const TaggedTiles* group = getTaggedTiles(tiles[y][x].tag);
    if (group == nullptr || !group->active)
        return;
    callScript("mapOnTilePlayerCollision", group->tag, x, y, *player);
}

void ServerMap::ttOnPlayerLmbClick(int32_t x, int32_t y, ServerPlayer* player)
{
    if (scriptFilename.empty() || !isCell(x, y) || player == nullptr)
        return;
    if ((tiles[y][x].flags & TILE_FLAG_TAGGED) == 0)
        return;
    callScript("mapOnTileLmbClick", tiles[y][x].tag, x, y, *player);
}

void ServerMap::updateTaggedTiles()
{
    // By index and tag, as a callback may change the groups; a group left without members is dropped
    // as the walk passes it, the ones after it moved down in the same walk.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < taggedTiles.size(); ++i)
    {
        TaggedTiles& group = taggedTiles[i];
        if (!group.sleepTimer.stopped)
        {
            group.sleepTimer.update();
            if (static_cast<float>(group.sleepTimer.elapsedTime) / 1000.0f > group.sleepSeconds)
            {
                // Stopped first, so a sleep the callback asks for is kept.
                group.sleepTimer.stop();
                if (!group.active)
                {
                    group.active = true;
                    callScript("mapOnTileActivate", group.tag);
                    // The script ended the round: this copy's step is over.
                    if (!isPlayedMap())
                    {
                        dropTaggedTiles(kept, i);
                        return;
                    }
                }
            }
        }
        if (i >= taggedTiles.size())
            break;
        if (taggedTiles[i].members.empty())
        {
            taggedTileIndex.erase(taggedTiles[i].tag);
            continue;
        }
        if (kept != i)
        {
            taggedTiles[kept] = std::move(taggedTiles[i]);
            taggedTileIndex[taggedTiles[kept].tag] = kept;
        }
        ++kept;
    }
    dropTaggedTiles(kept, taggedTiles.size());
}

void ServerMap::dropTaggedTiles(std::size_t first, std::size_t last)
{
    last = std::min(last, taggedTiles.size());
    first = std::min(first, last);
    const auto begin = taggedTiles.begin();
    taggedTiles.erase(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(last));
    for (std::size_t i = first; i < taggedTiles.size(); ++i)
        taggedTileIndex[taggedTiles[i].tag] = i;
}

void ServerMap::buildTaggedTiles()
{
    taggedTiles.clear();
    taggedTileIndex.clear();
    for (std::size_t y = 0; y < tiles.size() && y < height; ++y)
    {
        for (std::size_t x = 0; x < tiles[y].size() && x < width; ++x)
        {
            if ((tiles[y][x].flags & TILE_FLAG_TAGGED) != 0)
                addTaggedTile(tiles[y][x].tag, static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        }
    }
}

TaggedTiles* ServerMap::getTaggedTiles(uint16_t tag)
{
    const auto found = taggedTileIndex.find(tag);
    return found != taggedTileIndex.end() ? &taggedTiles[found->second] : nullptr;
}

void ServerMap::addTaggedTile(uint16_t tag, uint16_t x, uint16_t y)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
    {
        taggedTileIndex[tag] = taggedTiles.size();
        taggedTiles.emplace_back();
        group = &taggedTiles.back();
        group->tag = tag;
    }
    TileWithCoord member;
    member.x = x;
    member.y = y;
    group->members.push_back(member);
}

void ServerMap::removeTaggedTile(uint16_t tag, uint16_t x, uint16_t y)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return;
    // A script's blow that destroys the cell pays for the search and the shift: its caller stops at
    // the next member once the budget is spent.
    tryChargeLuaWork(group->members.size() / LUA_GROUP_MEMBERS_PER_UNIT);
    const auto it = std::find_if(group->members.begin(), group->members.end(),
        [x, y](const TileWithCoord& member) { return member.x == x && member.y == y; });
    if (it != group->members.end())
        group->members.erase(it);
}

// The cells leave the group in one pass, the others keeping their order.
void ServerMap::removeTaggedTiles(uint16_t tag, const std::unordered_set<uint32_t>& cells)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return;
    std::vector<TileWithCoord>& members = group->members;
    members.erase(std::remove_if(members.begin(), members.end(),
                      [&cells](const TileWithCoord& member) { return cells.count(cellKey(member.x, member.y)) != 0; }),
        members.end());
}

bool ServerMap::ttIsActive(uint16_t tag)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    return group != nullptr && group->active;
}

IntRect ServerMap::ttGetBounds(uint16_t tag)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return IntRect(0, 0, 0, 0);
    chargeLuaCall(groupUnits(*group, LUA_GROUP_READ_UNITS));
    return boundsOf(*group);
}

Vec2i ServerMap::ttGetPosition(uint16_t tag)
{
    const IntRect bounds = ttGetBounds(tag);
    return Vec2i(bounds.x, bounds.y);
}

bool ServerMap::anyMemberHasFlag(uint16_t tag, uint8_t flag)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return false;
    chargeLuaCall(groupUnits(*group, LUA_GROUP_READ_UNITS));
    return std::any_of(group->members.begin(), group->members.end(), [this, flag](const TileWithCoord& member) {
        return isCell(member.x, member.y) && (tiles[member.y][member.x].flags & flag) != 0;
    });
}

bool ServerMap::ttIsTileSolid(uint16_t tag)
{
    return anyMemberHasFlag(tag, TILE_FLAG_SOLID);
}

bool ServerMap::ttIsTileDestructible(uint16_t tag)
{
    return anyMemberHasFlag(tag, TILE_FLAG_DESTRUCTIBLE);
}

bool ServerMap::ttIsTileDeadly(uint16_t tag)
{
    return anyMemberHasFlag(tag, TILE_FLAG_DEADLY);
}

bool ServerMap::ttIsTileClimbable(uint16_t tag)
{
    return anyMemberHasFlag(tag, TILE_FLAG_CLIMBABLE);
}

bool ServerMap::ttIsTileHidden(uint16_t tag)
{
    return anyMemberHasFlag(tag, TILE_FLAG_HIDDEN);
}

void ServerMap::ttSetFlag(uint16_t tag, uint8_t bit, bool on)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return;
    chargeLuaCall(groupUnits(*group, LUA_GROUP_CHANGE_UNITS));
    for (const TileWithCoord& member : group->members)
        setFlag(member.x, member.y, bit, on);
}

void ServerMap::ttSetFlagSolid(uint16_t tag, bool on)
{
    ttSetFlag(tag, 0, on);
}

void ServerMap::ttSetFlagDestructible(uint16_t tag, bool on)
{
    ttSetFlag(tag, 1, on);
}

void ServerMap::ttSetFlagDeadly(uint16_t tag, bool on)
{
    ttSetFlag(tag, 2, on);
}

void ServerMap::ttSetFlagClimbable(uint16_t tag, bool on)
{
    ttSetFlag(tag, 3, on);
}

void ServerMap::ttSetFlagHidden(uint16_t tag, bool on)
{
    ttSetFlag(tag, 5, on);
}

void ServerMap::ttSetTilesetCoords(uint16_t tag, uint8_t tx, uint8_t ty)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return;
    chargeLuaCall(groupUnits(*group, LUA_GROUP_CHANGE_UNITS));
    for (const TileWithCoord& member : group->members)
    {
        if (!isCell(member.x, member.y))
            continue;
        Tile& tile = tiles[member.y][member.x];
        tile.tilesetX[1] = tx;
        tile.tilesetY[1] = ty;
        addRowToPack(member.y);
        addTileToSend(member.x, member.y, TileChange::SCRIPT);
    }
}

void ServerMap::ttMapTilesetCoords(uint16_t tag, uint8_t tx, uint8_t ty)
{
    const IntRect bounds = ttGetBounds(tag);
    chargeLuaCall(static_cast<uint64_t>(bounds.w) * static_cast<uint64_t>(bounds.h) * LUA_GROUP_BOX_CELL_UNITS);
    for (int i = 0; i < bounds.h; ++i)
    {
        const int y = bounds.y + i;
        addRowToPack(y);
        for (int j = 0; j < bounds.w; ++j)
        {
            const int x = bounds.x + j;
            const uint8_t cellX = static_cast<uint8_t>(tx + j);
            const uint8_t cellY = static_cast<uint8_t>(ty + i);
            if (isCell(x, y))
            {
                Tile& tile = tiles[y][x];
                tile.tilesetX[1] = cellX;
                tile.tilesetY[1] = cellY;
                addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y), TileChange::SCRIPT);
            }
        }
    }
}

bool ServerMap::luaDamageTile(uint16_t tag, int32_t amount, bool withSound)
{
    const TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return false;
    chargeLuaCall(groupUnits(*group, LUA_GROUP_BLOW_UNITS));
    // A destroyed member leaves the list: the walk goes over the positions taken at its start.
    const std::vector<TileWithCoord> members = group->members;
    bool destroyed = false;
    for (const TileWithCoord& member : members)
    {
        if (luaDamageTileAt(member.x, member.y, amount, withSound))
        {
            destroyed = true;
            tryChargeLuaWork(LUA_GROUP_DESTROY_UNITS);
        }
        if (isLuaEntrySpent())
            raiseScriptError("script ran too long");
    }
    return destroyed;
}

bool ServerMap::ttActivate(uint16_t tag)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr || group->active)
        return false;
    group->active = true;
    callScript("mapOnTileActivate", tag);
    return true;
}

bool ServerMap::ttDeactivate(uint16_t tag)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr || !group->active)
        return false;
    group->active = false;
    callScript("mapOnTileDeactivate", tag);
    return true;
}

bool ServerMap::ttSleep(uint16_t tag, float seconds)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
        return false;
    group->sleepSeconds = seconds;
    group->sleepTimer.restart();
    if (group->active)
        ttDeactivate(tag);
    return true;
}

void ServerMap::ttMove(uint16_t tag, int32_t dx, int32_t dy)
{
    moveTaggedTiles(tag, dx, dy);
}

void ServerMap::ttMoveTo(uint16_t tag, int32_t x, int32_t y)
{
    const IntRect bounds = ttGetBounds(tag);
    if (bounds.w == 0)
        return;
    moveTaggedTiles(tag, static_cast<int64_t>(x) - bounds.x, static_cast<int64_t>(y) - bounds.y);
}

uint64_t ServerMap::filledGroupsUnits(const TaggedTiles& group, int64_t dx, int64_t dy)
{
    std::unordered_set<uint16_t> filled;
    for (const TileWithCoord& member : group.members)
    {
        const int64_t nx = member.x + dx;
        const int64_t ny = member.y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height ||
            !isCell(static_cast<int32_t>(nx), static_cast<int32_t>(ny)))
            continue;
        // A copy: the tile's fields are packed.
        const Tile& destination = tiles[static_cast<std::size_t>(ny)][static_cast<std::size_t>(nx)];
        const uint16_t other = destination.tag;
        if ((destination.flags & TILE_FLAG_TAGGED) != 0 && other != group.tag)
            filled.insert(other);
    }
    uint64_t units = 0;
    for (const uint16_t other : filled)
    {
        const TaggedTiles* otherGroup = getTaggedTiles(other);
        if (otherGroup != nullptr)
            units += otherGroup->members.size() / LUA_GROUP_MEMBERS_PER_UNIT;
    }
    return units;
}

void ServerMap::moveTaggedTiles(uint16_t tag, int64_t dx, int64_t dy)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr || group->members.empty() || (dx == 0 && dy == 0))
        return;
    chargeLuaCall(groupUnits(*group, LUA_GROUP_MOVE_UNITS));
    chargeLuaCall(filledGroupsUnits(*group, dx, dy));
    // Leading members first, so that none is overwritten before it moves.
    std::vector<std::size_t> order(group->members.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    const std::vector<TileWithCoord>& members = group->members;
    std::stable_sort(order.begin(), order.end(), [&members, dx, dy](std::size_t a, std::size_t b) {
        if (dx > 0)
            return members[a].x > members[b].x;
        if (dx < 0)
            return members[a].x < members[b].x;
        return dy > 0 ? members[a].y > members[b].y : members[a].y < members[b].y;
    });

    // Players are carried only on the played map: the round's copy is the one they stand on.
    const bool carryPlayers = isPlayedMap();
    std::vector<bool> leaving(group->members.size(), false);
    // The cells of other groups the move fills, by group: they leave those groups once it is over.
    std::unordered_map<uint16_t, std::unordered_set<uint32_t>> filled;
    for (const std::size_t index : order)
    {
        TileWithCoord& member = group->members[index];
        const int64_t nx = member.x + dx;
        const int64_t ny = member.y + dy;
        if (nx < 0 || ny < 0 || nx >= width || ny >= height || !isCell(member.x, member.y) ||
            !isCell(static_cast<int32_t>(nx), static_cast<int32_t>(ny)))
        {
            leaving[index] = true;
            continue;
        }
        const uint16_t toX = static_cast<uint16_t>(nx);
        const uint16_t toY = static_cast<uint16_t>(ny);
        Tile& destination = tiles[toY][toX];
        const uint16_t other = destination.tag;
        if ((destination.flags & TILE_FLAG_TAGGED) != 0 && other != tag)
            filled[other].insert(cellKey(toX, toY));
        Tile& source = tiles[member.y][member.x];
        destination.tilesetX[1] = source.tilesetX[1];
        destination.tilesetY[1] = source.tilesetY[1];
        destination.flags = source.flags;
        destination.health = source.health;
        destination.damage = source.damage;
        destination.tag = tag;
        TileMove move;
        move.fromX = member.x;
        move.fromY = member.y;
        move.toX = toX;
        move.toY = toY;
        movedTiles.push_back(move);
        source.tilesetX[1] = 0;
        source.tilesetY[1] = 0;
        source.flags = 0;
        source.health = 0;
        source.damage = 0;
        source.tag = 0;
        const uint16_t fromX = member.x;
        const uint16_t fromY = member.y;
        member.x = toX;
        member.y = toY;
        if (carryPlayers)
            g_playerManager.onTileMoved(fromX, fromY, static_cast<int>(dx), static_cast<int>(dy), &movedPlayers);
        addRowToPack(fromY);
        addTileToSend(fromX, fromY, TileChange::SCRIPT_MOVE);
        addRowToPack(toY);
        addTileToSend(toX, toY, TileChange::SCRIPT_MOVE);
    }
    if (carryPlayers)
        g_playerManager.afterTileMoved();
    // Other groups only: this group and its members stay where they are.
    for (const auto& cells : filled)
        removeTaggedTiles(cells.first, cells.second);
    // Members that could not move leave the group, the others keep their order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < group->members.size(); ++i)
    {
        if (!leaving[i])
            group->members[kept++] = group->members[i];
    }
    group->members.resize(kept);
}
