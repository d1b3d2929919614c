// The script interface: the classes scripts use and the globals through which they reach the server.
#include "ServerLuaWrappersInternal.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <luabind/operator.hpp>

#include "Clock.h"
#include "Grenade.h"
#include "LuaWrapEffect.h"
#include "Projectile.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Integer parameters take any script number, converted with saturation (a tag, a cell, an amount);
// other parameters are taken as the binding converts them.
template <typename T, typename = void>
struct ScriptArg
{
    using type = T;
    static T get(T value) { return value; }
};

template <typename T>
struct ScriptArg<T, std::enable_if_t<std::is_integral<T>::value && !std::is_same<T, bool>::value>>
{
    using type = double;
    static T get(double value) { return saturatingFloatToInt<T>(value); }
};

// A member function of the object behind a handle, looked up on every call. Resolve gives the
// object or fails the script.
template <typename Handle, typename Object, Object& (*resolve)(const Handle&), typename F, F f>
struct OnHandle;

template <typename Handle, typename Object, Object& (*resolve)(const Handle&), typename C, typename R,
    typename... A, R (C::*f)(A...)>
struct OnHandle<Handle, Object, resolve, R (C::*)(A...), f>
{
    static R call(const Handle& handle, typename ScriptArg<A>::type... arguments)
    {
        return (static_cast<C&>(resolve(handle)).*f)(ScriptArg<A>::get(arguments)...);
    }
};

template <typename Handle, typename Object, Object& (*resolve)(const Handle&), typename C, typename R,
    typename... A, R (C::*f)(A...) const>
struct OnHandle<Handle, Object, resolve, R (C::*)(A...) const, f>
{
    static R call(const Handle& handle, typename ScriptArg<A>::type... arguments)
    {
        return (static_cast<const C&>(resolve(handle)).*f)(ScriptArg<A>::get(arguments)...);
    }
};

#define ON_MAP(member) (&OnHandle<LuaMapHandle, ServerMap, resolveMap, decltype(&member), &member>::call)
#define ON_PLAYER(member) (&OnHandle<LuaPlayerHandle, ServerPlayer, resolvePlayer, decltype(&member), &member>::call)

// A member function of a process-wide object, with the script's integer parameters saturated.
template <typename F, F f>
struct OnObject;

template <typename C, typename R, typename... A, R (C::*f)(A...) const>
struct OnObject<R (C::*)(A...) const, f>
{
    static R call(const C& object, typename ScriptArg<A>::type... arguments)
    {
        return (object.*f)(ScriptArg<A>::get(arguments)...);
    }
};

#define ON_OBJECT(member) (&OnObject<decltype(&member), &member>::call)

void requireFinite(float a, float b, const char* what)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        raiseScriptError(std::string(what) + " must be a finite number");
}

// ZubMap: a cell's tileset coordinates; (0, 0) for a cell outside the map, also far outside.
Vec2i mapTilesetCoordsAt(const LuaMapHandle& handle, double x, double y, double layer)
{
    const int64_t column = saturatingFloatToInt<int64_t>(x);
    const int64_t row = saturatingFloatToInt<int64_t>(y);
    ServerMap& map = resolveMap(handle);
    if (column < 0 || row < 0 || column > UINT16_MAX || row > UINT16_MAX)
        return Vec2i(0, 0);
    return map.getTilesetCoordsAt(static_cast<uint16_t>(column), static_cast<uint16_t>(row),
        saturatingFloatToInt<int32_t>(layer));
}

// A text a script hands to a call (a sound's name, a message, a map's file name): the binding has
// copied it, and the call reads it again; a unit per 4 bytes, as print's.
void chargeText(const std::string& text)
{
    chargeLuaCall(text.size() / LUA_BYTES_PER_UNIT);
}

// ZubEffect
void effectPlaySound(LuaWrapEffect& effect, const std::string& name, float value)
{
    chargeText(name);
    effect.playSound(name, value);
}

void effectPlaySoundAt(LuaWrapEffect& effect, const std::string& name, float x, float y, float value)
{
    chargeText(name);
    effect.playSoundAtPosition(name, x, y, value);
}

void effectPlaySoundToPlayer(LuaWrapEffect& effect, const std::string& name, const LuaPlayerHandle* player,
    float value)
{
    chargeText(name);
    effect.playSoundToPlayer(name, player != nullptr ? g_playerManager.getPlayer(player->guid) : nullptr, value);
}

// ZubPlayer
void playerSendConsoleMsg(const LuaPlayerHandle& handle, const std::string& text)
{
    chargeText(text);
    resolvePlayer(handle).luaSendConsoleMsg(text);
}

void playerSendChatMsg(const LuaPlayerHandle& handle, const std::string& text)
{
    chargeText(text);
    resolvePlayer(handle).luaSendChat(text);
}

LuaVec2f playerView(const LuaPlayerHandle& handle, LuaVecSource source)
{
    resolvePlayer(handle);
    LuaVec2f view;
    view.source = source;
    view.owner = handle.guid;
    return view;
}

LuaVec2f playerGetPosition(const LuaPlayerHandle& handle)
{
    return playerView(handle, LuaVecSource::PLAYER_POSITION);
}

LuaVec2f playerGetVelocity(const LuaPlayerHandle& handle)
{
    return playerView(handle, LuaVecSource::PLAYER_VELOCITY);
}

LuaVec2f playerGetCenterPosition(const LuaPlayerHandle& handle)
{
    const Vec2f center = resolvePlayer(handle).getCenterPos();
    return LuaVec2f(center.x, center.y);
}

float playerGetPositionX(const LuaPlayerHandle& handle)
{
    return resolvePlayer(handle).x;
}

float playerGetPositionY(const LuaPlayerHandle& handle)
{
    return resolvePlayer(handle).y;
}

float playerGetVelocityX(const LuaPlayerHandle& handle)
{
    return resolvePlayer(handle).velocity.x;
}

float playerGetVelocityY(const LuaPlayerHandle& handle)
{
    return resolvePlayer(handle).velocity.y;
}

void playerSetPosition(const LuaPlayerHandle& handle, float x, float y)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(x, y, "a position");
    player.luaSetPos(x, y);
}

void playerSetPositionX(const LuaPlayerHandle& handle, float x)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(x, 0.0f, "a position");
    player.luaSetPosX(x);
}

void playerSetPositionY(const LuaPlayerHandle& handle, float y)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(0.0f, y, "a position");
    player.luaSetPosY(y);
}

void playerSetVelocity(const LuaPlayerHandle& handle, float x, float y)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(x, y, "a velocity");
    player.luaSetVel(x, y);
}

void playerSetVelocityX(const LuaPlayerHandle& handle, float x)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(x, 0.0f, "a velocity");
    player.luaSetVelX(x);
}

void playerSetVelocityY(const LuaPlayerHandle& handle, float y)
{
    ServerPlayer& player = resolvePlayer(handle);
    requireFinite(0.0f, y, "a velocity");
    player.luaSetVelY(y);
}

// ZubPlayerManager
luabind::object managerClosestPlayer(const ServerPlayerManager& manager, double x, double y, lua_State* L)
{
    const ServerPlayer* player =
        manager.getPlayerClosestToPoint(saturatingFloatToInt<int>(x), saturatingFloatToInt<int>(y));
    if (player == nullptr)
        return luabind::object();
    return luabind::object(L, LuaPlayerHandle{player->guid});
}

uint32_t managerNumSpawned(const ServerPlayerManager& manager)
{
    return static_cast<uint32_t>(manager.getNumSpawnedPlayers());
}

bool managerIsValidPlayer(const ServerPlayerManager& manager, const LuaPlayerHandle* player)
{
    return player != nullptr && manager.getPlayer(player->guid) != nullptr;
}

// ZubProjectile and ZubGrenade: the same members on objects a manager owns, looked up by id.
template <typename Handle, typename Entity, Entity& (*resolve)(const Handle&), LuaVecSource positionView,
    LuaVecSource velocityView>
struct EntityMembers
{
    static void setDeflectCharge(const Handle& handle, double charge)
    {
        resolve(handle).deflectCharge = saturatingFloatToInt<uint8_t>(charge);
    }

    // The player whose GUID is the owner, or nil.
    static luabind::object getOwner(const Handle& handle, lua_State* L)
    {
        const ServerPlayer* owner = ::getOwner(resolve(handle));
        return owner != nullptr ? luabind::object(L, LuaPlayerHandle{owner->guid}) : luabind::object();
    }

    // Nil changes nothing.
    static void setOwner(const Handle& handle, const LuaPlayerHandle* player)
    {
        Entity& entity = resolve(handle);
        if (player != nullptr)
            entity.owner = resolvePlayer(*player).guid;
    }

    static LuaVec2f view(const Handle& handle, LuaVecSource source)
    {
        resolve(handle);
        LuaVec2f vector;
        vector.source = source;
        vector.object = handle.id;
        return vector;
    }

    static LuaVec2f getPosition(const Handle& handle) { return view(handle, positionView); }
    static LuaVec2f getVelocity(const Handle& handle) { return view(handle, velocityView); }
    static float getPositionX(const Handle& handle) { return resolve(handle).x; }
    static float getPositionY(const Handle& handle) { return resolve(handle).y; }
    static float getVelocityX(const Handle& handle) { return resolve(handle).velocity.x; }
    static float getVelocityY(const Handle& handle) { return resolve(handle).velocity.y; }

    // The setters only store: clients learn the values from the manager's next messages.
    static void setPosition(const Handle& handle, float x, float y)
    {
        Entity& entity = resolve(handle);
        requireFinite(x, y, "a position");
        entity.x = x;
        entity.y = y;
    }

    static void setPositionX(const Handle& handle, float x) { setPosition(handle, x, resolve(handle).y); }
    static void setPositionY(const Handle& handle, float y) { setPosition(handle, resolve(handle).x, y); }

    static void setVelocity(const Handle& handle, float x, float y)
    {
        Entity& entity = resolve(handle);
        requireFinite(x, y, "a velocity");
        entity.velocity = Vec2f(x, y);
    }

    static void setVelocityX(const Handle& handle, float x) { setVelocity(handle, x, resolve(handle).velocity.y); }
    static void setVelocityY(const Handle& handle, float y) { setVelocity(handle, resolve(handle).velocity.x, y); }

    static luabind::scope bind(const char* name)
    {
        return luabind::class_<Handle>(name)
            .def(luabind::const_self == luabind::const_self)
            .def("setDeflectCharge", &setDeflectCharge)
            .def("getOwner", &getOwner)
            .def("setOwner", &setOwner)
            .def("getPosition", &getPosition)
            .def("getPositionX", &getPositionX)
            .def("getPositionY", &getPositionY)
            .def("getVelocity", &getVelocity)
            .def("getVelocityX", &getVelocityX)
            .def("getVelocityY", &getVelocityY)
            .def("setPosition", &setPosition)
            .def("setPositionX", &setPositionX)
            .def("setPositionY", &setPositionY)
            .def("setVelocity", &setVelocity)
            .def("setVelocityX", &setVelocityX)
            .def("setVelocityY", &setVelocityY);
    }
};

using ProjectileMembers = EntityMembers<LuaProjectileHandle, Projectile, resolveProjectile,
    LuaVecSource::PROJECTILE_POSITION, LuaVecSource::PROJECTILE_VELOCITY>;
using GrenadeMembers = EntityMembers<LuaGrenadeHandle, Grenade, resolveGrenade, LuaVecSource::GRENADE_POSITION,
    LuaVecSource::GRENADE_VELOCITY>;

// ZubProjectileManager and ZubGrenadeManager: what a script makes waits for the add call (or, for
// projectiles, the next step). A type that cannot be made gives nil, and so does an object for which,
// with all it may become, its manager's cap or its kind's window has no room. Each object made is
// charged what its life and the lives of all it may split into will cost.
template <typename Manager>
bool mayMakeObject(const Manager& manager, uint16_t type, LuaObjectKind kind)
{
    if (!manager.mayMakeForScript(type) || !takeLuaObjects(kind, Manager::scriptWindowPlaces(type)))
        return false;
    chargeLuaCall(luaObjectUnits(Manager::scriptSplits(type)));
    return true;
}

luabind::object createProjectile(ServerProjectileManager& manager, double type, float x, float y, float vx, float vy,
    lua_State* L)
{
    requireFinite(x, y, "a position");
    requireFinite(vx, vy, "a velocity");
    const uint16_t kind = saturatingFloatToInt<uint16_t>(type);
    if (!mayMakeObject(manager, kind, LuaObjectKind::PROJECTILE))
        return luabind::object();
    const Projectile* projectile = manager.luaCreateProjectile(kind, x, y, vx, vy);
    return projectile != nullptr ? luabind::object(L, LuaProjectileHandle{projectile->id}) : luabind::object();
}

luabind::object createGrenade(ServerGrenadeManager& manager, double type, float x, float y, float vx, float vy,
    lua_State* L)
{
    requireFinite(x, y, "a position");
    requireFinite(vx, vy, "a velocity");
    const uint16_t kind = saturatingFloatToInt<uint16_t>(type);
    if (!mayMakeObject(manager, kind, LuaObjectKind::GRENADE))
        return luabind::object();
    const Grenade* grenade = manager.luaCreateGrenade(kind, x, y, vx, vy);
    return grenade != nullptr ? luabind::object(L, LuaGrenadeHandle{grenade->id}) : luabind::object();
}

// ZubVec2f: a view of an object's vector is read-only.
Vec2f& writableVector(LuaVec2f& vector)
{
    if (vector.source != LuaVecSource::VALUE)
        raiseScriptError("the vector shows an object's own values and cannot be changed");
    return vector.value;
}

float vecX(const LuaVec2f& vector)
{
    return luaVecValue(vector).x;
}

float vecY(const LuaVec2f& vector)
{
    return luaVecValue(vector).y;
}

void vecSetX(LuaVec2f& vector, float x)
{
    writableVector(vector).x = x;
}

void vecSetY(LuaVec2f& vector, float y)
{
    writableVector(vector).y = y;
}

void vecNormalize(LuaVec2f& vector)
{
    writableVector(vector).normalize();
}

void vecRotate(LuaVec2f& vector, float degrees)
{
    writableVector(vector).rotate(degrees);
}

float vecLength(const LuaVec2f& vector)
{
    return luaVecValue(vector).getLength();
}

float vecLengthTo(const LuaVec2f& vector, float x, float y)
{
    return luaVecValue(vector).getLengthTo(x, y);
}

float vecDot(const LuaVec2f& vector, const LuaVec2f& other)
{
    return luaVecValue(vector).getDot(luaVecValue(other));
}

luabind::scope mapClass()
{
    return luabind::class_<LuaMapHandle>("ZubMap")
        .def(luabind::const_self == luabind::const_self)
        .def("tileActivate", ON_MAP(ServerMap::ttActivate))
        .def("tileDeactivate", ON_MAP(ServerMap::ttDeactivate))
        .def("tileSleep", ON_MAP(ServerMap::ttSleep))
        .def("tileMove", ON_MAP(ServerMap::ttMove))
        .def("tileMoveTo", ON_MAP(ServerMap::ttMoveTo))
        .def("tileDamage", ON_MAP(ServerMap::luaDamageTile))
        .def("tileMapTilesetCoords", ON_MAP(ServerMap::ttMapTilesetCoords))
        .def("tileGetPosition", ON_MAP(ServerMap::ttGetPosition))
        .def("tileGetBounds", ON_MAP(ServerMap::ttGetBounds))
        .def("tileIsActive", ON_MAP(ServerMap::ttIsActive))
        .def("tileIsSolid", ON_MAP(ServerMap::ttIsTileSolid))
        .def("tileIsDestructible", ON_MAP(ServerMap::ttIsTileDestructible))
        .def("tileIsDeadly", ON_MAP(ServerMap::ttIsTileDeadly))
        .def("tileIsClimbable", ON_MAP(ServerMap::ttIsTileClimbable))
        .def("tileIsHidden", ON_MAP(ServerMap::ttIsTileHidden))
        .def("tileSetTilesetCoords", ON_MAP(ServerMap::ttSetTilesetCoords))
        .def("tileSetSolid", ON_MAP(ServerMap::ttSetFlagSolid))
        .def("tileSetDestructible", ON_MAP(ServerMap::ttSetFlagDestructible))
        .def("tileSetDeadly", ON_MAP(ServerMap::ttSetFlagDeadly))
        .def("tileSetClimbable", ON_MAP(ServerMap::ttSetFlagClimbable))
        .def("tileSetHidden", ON_MAP(ServerMap::ttSetFlagHidden))
        .def("tileDamageAt", ON_MAP(ServerMap::luaDamageTileAt))
        .def("tileIsSolidAt", ON_MAP(ServerMap::isTileSolid))
        .def("tileIsDestructibleAt", ON_MAP(ServerMap::isTileDestructible))
        .def("tileIsDeadlyAt", ON_MAP(ServerMap::isTileDeadly))
        .def("tileIsClimbableAt", ON_MAP(ServerMap::isTileClimbable))
        .def("tileIsHiddenAt", ON_MAP(ServerMap::isTileHidden))
        .def("tileGetTagAt", ON_MAP(ServerMap::getTag))
        .def("tileGetTilesetCoordsAt", &mapTilesetCoordsAt)
        .def("tileSetTilesetCoordsAt", ON_MAP(ServerMap::setTilesetCoords))
        .def("tileSetSolidAt", ON_MAP(ServerMap::setFlagSolid))
        .def("tileSetDestructibleAt", ON_MAP(ServerMap::setFlagDestructible))
        .def("tileSetDeadlyAt", ON_MAP(ServerMap::setFlagDeadly))
        .def("tileSetClimbableAt", ON_MAP(ServerMap::setFlagClimbable))
        .def("tileSetHiddenAt", ON_MAP(ServerMap::setFlagHidden))
        .def("getWidth", ON_MAP(ServerMap::getWidth))
        .def("getHeight", ON_MAP(ServerMap::getHeight))
        .def("getWidthInPixels", ON_MAP(ServerMap::getWidthInPixels))
        .def("getHeightInPixels", ON_MAP(ServerMap::getHeightInPixels))
        .def("getName", ON_MAP(ServerMap::getName))
        .def("getFilename", ON_MAP(ServerMap::getFileName))
        .def("getTilesetFilename", ON_MAP(ServerMap::getTilesetFilename))
        .def("getScriptFilename", ON_MAP(ServerMap::getScriptFilename))
        .def("getScriptString", ON_MAP(ServerMap::getScriptString));
}

// ZubRound: a script changes the map at most once per LUA_MAP_CHANGE_INTERVAL; a call beyond does
// nothing and is counted. The change is made once the script's entry has returned
// (ServerRound::applyScriptMapChange).
bool takeScriptMapChange(ServerRound& round)
{
    const uint64_t now = getClockTime();
    if (round.lastScriptMapChange && now - *round.lastScriptMapChange < LUA_MAP_CHANGE_INTERVAL)
    {
        countRefusedMapChange();
        return false;
    }
    round.lastScriptMapChange = now;
    return true;
}

void roundNextMap(ServerRound& round, bool startNow)
{
    if (takeScriptMapChange(round))
        round.askMapChange(ScriptMapChange::NEXT, std::string(), startNow);
}

void roundPrevMap(ServerRound& round, bool startNow)
{
    if (takeScriptMapChange(round))
        round.askMapChange(ScriptMapChange::PREVIOUS, std::string(), startNow);
}

// A name outside the rotation is the script's line, through its bound; the round's own setMap
// prints it for the console.
void roundSetMap(ServerRound& round, const std::string& fileName, bool startNow)
{
    chargeText(fileName);
    if (!round.mapList.empty() && !round.isMapInList(fileName))
    {
        writeScriptLine("Error: Failed to change map to " + fileName + ". Map not found.");
        return;
    }
    if (takeScriptMapChange(round))
        round.askMapChange(ScriptMapChange::NAMED, fileName, startNow);
}

luabind::scope roundClass()
{
    return luabind::class_<ServerRound>("ZubRound")
        .def("getTime", &ServerRound::getRoundTimeS)
        .def("getTimeMinsSecs", &ServerRound::getRoundTimeMinsSecs)
        .def("getTimeHoursMinsSecs", &ServerRound::getRoundTimeHoursMinsSecs)
        .def("nextMap", &roundNextMap)
        .def("prevMap", &roundPrevMap)
        .def("setMap", &roundSetMap);
}

luabind::scope effectClass()
{
    return luabind::class_<LuaWrapEffect>("ZubEffect")
        .def("playSound", &effectPlaySound)
        .def("playSoundAt", &effectPlaySoundAt)
        .def("playSoundToPlayer", &effectPlaySoundToPlayer);
}

luabind::scope projectileManagerClass()
{
    return luabind::class_<ServerProjectileManager>("ZubProjectileManager")
        .def("createProjectile", &createProjectile)
        .def("addProjectiles", &ServerProjectileManager::luaAddProjectiles)
        .def("getNumProjectileTypes", &ServerProjectileManager::getNumProjectileTypes);
}

luabind::scope grenadeManagerClass()
{
    return luabind::class_<ServerGrenadeManager>("ZubGrenadeManager")
        .def("createGrenade", &createGrenade)
        .def("addGrenades", &ServerGrenadeManager::luaAddGrenades)
        .def("getNumGrenadeTypes", &ServerGrenadeManager::getNumGrenadeTypes);
}

luabind::scope playerClass()
{
    return luabind::class_<LuaPlayerHandle>("ZubPlayer")
        .def(luabind::const_self == luabind::const_self)
        .def("sendConsoleMsg", &playerSendConsoleMsg)
        .def("sendChatMsg", &playerSendChatMsg)
        .def("getName", ON_PLAYER(Player::getName))
        .def("getWinMsg", ON_PLAYER(Player::getPersonalMsg))
        .def("getHealth", ON_PLAYER(Player::getHealth))
        .def("getSauce", ON_PLAYER(Player::getSauce))
        .def("getKills", ON_PLAYER(Player::getKills))
        .def("getDeaths", ON_PLAYER(Player::getDeaths))
        .def("getCaptures", ON_PLAYER(Player::getCaptures))
        .def("getTeam", ON_PLAYER(Player::getTeam))
        .def("getMouseX", ON_PLAYER(Player::getMouseX))
        .def("getMouseY", ON_PLAYER(Player::getMouseY))
        .def("getPosition", &playerGetPosition)
        .def("getCenterPosition", &playerGetCenterPosition)
        .def("getPositionX", &playerGetPositionX)
        .def("getPositionY", &playerGetPositionY)
        .def("getVelocity", &playerGetVelocity)
        .def("getVelocityX", &playerGetVelocityX)
        .def("getVelocityY", &playerGetVelocityY)
        .def("setPosition", &playerSetPosition)
        .def("setPositionX", &playerSetPositionX)
        .def("setPositionY", &playerSetPositionY)
        .def("setVelocity", &playerSetVelocity)
        .def("setVelocityX", &playerSetVelocityX)
        .def("setVelocityY", &playerSetVelocityY)
        .def("setFace", ON_PLAYER(ServerPlayer::luaSetFace));
}

luabind::scope playerManagerClass()
{
    return luabind::class_<ServerPlayerManager>("ZubPlayerManager")
        .def("isPlayerAtRect", ON_OBJECT(ServerPlayerManager::isPlayerAtRect))
        .def("isPlayerAtCircle", ON_OBJECT(ServerPlayerManager::isPlayerAtCircle))
        .def("getPlayerClosestToPoint", &managerClosestPlayer)
        .def("getNumConnectedPlayers", &ServerPlayerManager::getNumPlayers)
        .def("getNumSpawnedPlayers", &managerNumSpawned)
        .def("isValidPlayer", &managerIsValidPlayer);
}

luabind::scope timerClass()
{
    return luabind::class_<TimerC>("ZubTimer")
        .def(luabind::constructor<>())
        .def("start", &TimerC::start)
        .def("stop", &TimerC::stop)
        .def("restart", &TimerC::restart)
        .def("update", &TimerC::update)
        .def("getTime", &TimerC::getRunningTimeS);
}

luabind::scope vectorClasses()
{
    return luabind::class_<Vec2i>("ZubVec2i")
               .def(luabind::constructor<>())
               .def(luabind::constructor<int, int>())
               .def_readwrite("x", &Vec2i::x)
               .def_readwrite("y", &Vec2i::y),
           luabind::class_<LuaVec2f>("ZubVec2f")
               .def(luabind::constructor<>())
               .def(luabind::constructor<float, float>())
               .property("x", &vecX, &vecSetX)
               .property("y", &vecY, &vecSetY)
               .def("normalize", &vecNormalize)
               .def("rotate", &vecRotate)
               .def("getLength", &vecLength)
               .def("getLengthTo", &vecLengthTo)
               .def("getDot", &vecDot),
           luabind::class_<IntRect>("ZubIntRect")
               .def(luabind::constructor<>())
               .def_readwrite("x", &IntRect::x)
               .def_readwrite("y", &IntRect::y)
               .def_readwrite("w", &IntRect::w)
               .def_readwrite("h", &IntRect::h)
               .def("intersects", &IntRect::intersects);
}
}  // namespace

void registerScriptInterface(lua_State* L)
{
    luabind::module(L)[luabind::def("print", &luaPrint)];
    luabind::module(L)[mapClass()];
    luabind::module(L)[roundClass()];
    luabind::module(L)[effectClass()];
    luabind::globals(L)["zubEffect"] = &LuaWrapEffect::m_effect;
    luabind::module(L)[ProjectileMembers::bind("ZubProjectile")];
    luabind::module(L)[projectileManagerClass()];
    luabind::globals(L)["zubProjectileManager"] = &g_projectileManager;
    luabind::module(L)[GrenadeMembers::bind("ZubGrenade")];
    luabind::module(L)[grenadeManagerClass()];
    luabind::globals(L)["zubGrenadeManager"] = &g_grenadeManager;
    luabind::module(L)[playerClass()];
    luabind::module(L)[playerManagerClass()];
    luabind::globals(L)["zubPlayerManager"] = &g_playerManager;
    luabind::module(L)[timerClass()];
    luabind::module(L)[vectorClasses()];
    // A state made anew for a round's script; at start-up the round publishes itself.
    if (g_round != nullptr)
        luabind::globals(L)["zubRound"] = g_round;
}
