#include "ServerMap.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <stdexcept>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "Main.h"
#include "ServerPlayer.h"
#include "ServerLuaWrappers.h"
#include "Utility.h"

namespace
{
// The map the scripts' "zubMap" names.
ServerMap* g_scriptMap = nullptr;

const char* const MAP_SCRIPT_CALLBACKS[] = {"mapOnRoundBegin", "mapOnUpdate", "mapOnTileActivate",
    "mapOnTileDeactivate", "mapOnTilePlayerCollision", "mapOnTileLmbClick"};

// Calls the script function on top of the stack; a failing script stops the server.
void callScriptFunction(int arguments)
{
    if (lua_pcall(g_lua, arguments, 0, 0) != LUA_OK)
    {
        const char* text = lua_tostring(g_lua, -1);
        const std::string message = text != nullptr ? text : "unknown script error";
        lua_pop(g_lua, 1);
        throw std::runtime_error(message);
    }
}
}  // namespace

bool luaFuncExists(const std::string& name)
{
    if (g_lua == nullptr)
        return false;
    lua_getglobal(g_lua, name.c_str());
    const bool exists = lua_isfunction(g_lua, -1);
    lua_pop(g_lua, 1);
    return exists;
}

void removeLuaFunc(const std::string& name)
{
    if (!luaFuncExists(name))
        return;
    lua_pushnil(g_lua);
    lua_setglobal(g_lua, name.c_str());
}

ServerMap* ServerMap::getScriptMap()
{
    return g_scriptMap;
}

void ServerMap::setScriptMap(ServerMap* map)
{
    g_scriptMap = map;
    if (g_lua == nullptr)
        return;
    // Scripts see the map once its script class is registered; never a map that is gone.
    if (map != nullptr && isScriptClassRegistered(typeid(ServerMap)))
    {
        luabind::globals(g_lua)["zubMap"] = map;
        return;
    }
    lua_pushnil(g_lua);
    lua_setglobal(g_lua, "zubMap");
}

void ServerMap::reloadMapScript()
{
    if (scriptFilename.empty())
        return;
    setScriptMap(this);
    for (const char* callback : MAP_SCRIPT_CALLBACKS)
        removeLuaFunc(callback);
    scriptString.clear();
    const std::string path = g_currentDirectory + "UserData/Maps/" + scriptFilename;
    if (!fileToString(scriptString, path))
    {
        std::cout << "Failed to locate map script: " << scriptFilename << std::endl;
        return;
    }
    if (g_lua == nullptr)
        return;
    if (luaL_loadfile(g_lua, path.c_str()) != LUA_OK || lua_pcall(g_lua, 0, 0, 0) != LUA_OK)
    {
        const char* text = lua_tostring(g_lua, -1);
        std::cout << "Error loading script: " << path << std::endl;
        std::cout << "Lua Error (0x1): " << (text != nullptr ? text : "") << std::endl;
        lua_pop(g_lua, 1);
    }
}

void ServerMap::callScript(const char* name)
{
    if (!luaFuncExists(name))
        return;
    lua_getglobal(g_lua, name);
    callScriptFunction(0);
}

void ServerMap::callScript(const char* name, uint16_t tag)
{
    if (!luaFuncExists(name))
        return;
    lua_getglobal(g_lua, name);
    lua_pushinteger(g_lua, tag);
    callScriptFunction(1);
}

void ServerMap::ttOnPlayerHit(int32_t x, int32_t y, ServerPlayer* player)
{
    if (scriptFilename.empty() || !isCell(x, y) || player == nullptr)
        return;
    const TaggedTiles* group = getTaggedTiles(tiles[y][x].tag);
    if (group == nullptr || !group->active || !luaFuncExists("mapOnTilePlayerCollision"))
        return;
    // Scripts reach players once their script class is registered.
    if (!isScriptClassRegistered(typeid(ServerPlayer)))
        return;
    lua_getglobal(g_lua, "mapOnTilePlayerCollision");
    lua_pushinteger(g_lua, group->tag);
    lua_pushinteger(g_lua, x);
    lua_pushinteger(g_lua, y);
    luabind::object(g_lua, player).push(g_lua);
    callScriptFunction(4);
}

void ServerMap::updateTaggedTiles()
{
    if (scriptFilename.empty())
        return;
    // By index and tag: a callback may change the groups.
    for (std::size_t i = 0; i < taggedTiles.size();)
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
                }
            }
        }
        if (i < taggedTiles.size() && taggedTiles[i].members.empty())
            taggedTiles.erase(taggedTiles.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
    packRows();
    sendTiles();
}

void ServerMap::buildTaggedTiles()
{
    taggedTiles.clear();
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
    for (TaggedTiles& group : taggedTiles)
    {
        if (group.tag == tag)
            return &group;
    }
    return nullptr;
}

void ServerMap::addTaggedTile(uint16_t tag, uint16_t x, uint16_t y)
{
    TaggedTiles* group = getTaggedTiles(tag);
    if (group == nullptr)
    {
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
    const auto it = std::find_if(group->members.begin(), group->members.end(),
        [x, y](const TileWithCoord& member) { return member.x == x && member.y == y; });
    if (it != group->members.end())
        group->members.erase(it);
}
