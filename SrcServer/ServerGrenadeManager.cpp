#include "ServerGrenadeManager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "BitStream.h"
#include "Clock.h"
#include "DeflectInfo.h"
#include "Effects.h"
#include "ExplosionManager.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "IoInfroomCloud.h"
#include "IoMushroomCloud.h"
#include "IoZap.h"
#include "ObjectListWalk.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Seconds of one simulation step.
const float STEP_SECONDS = PHYSICS_UPDATE_INTERVAL / 1000.0f;
// Bounces: slower than this (pixels per second) a grenade stops on that axis instead; a sliding
// grenade's ground friction; below this horizontal speed it rests.
const float BOUNCE_MIN_SPEED_X = 25.0f;
const float BOUNCE_MIN_SPEED_Y = 50.0f;
const float BOUNCE_FACTOR = -0.5f;
const float SLIDE_FRICTION_SCALE = 0.015f * 200.0f;
const float REST_SPEED = 0.1f;
// A Blobus stuck this high on a player follows him down while he crouches.
const int16_t STUCK_HIGH_OFFSET = 13;
const float CROUCH_DROP = 13.0f;
// Splitter fragments: speed and the turn of the two outer ones, degrees.
const float FRAGMENT_SPEED = 250.0f;
const float FRAGMENT_ANGLE = 30.0f;
// A Teleporb's owner placed at the grenade keeps a small speed the way it flew.
const float TELEPORT_NUDGE = 0.01f;

int16_t saturate16(float value)
{
    return saturatingFloatToInt<int16_t>(value);
}

// Detonated by their own doing rather than by an explosion of their own.
bool detonatesByItself(uint16_t type)
{
    return type == GRENADE_TYPE_DEFLECTONADE || type == GRENADE_TYPE_MUSH || type == GRENADE_TYPE_INFROOM ||
           type == GRENADE_TYPE_ZROOM;
}

// When the fuse ends: fuseStart + fuseTime, held at the largest time rather than wrapping.
uint64_t fuseEnd(const Grenade& grenade, const GrenadeType& type)
{
    const uint64_t fuse = static_cast<uint64_t>(std::max(type.fuseTime, 0));
    return grenade.fuseStart > std::numeric_limits<uint64_t>::max() - fuse ? std::numeric_limits<uint64_t>::max()
                                                                            : grenade.fuseStart + fuse;
}

void clearClimbing(ServerPlayer& player)
{
    player.clearState(PSTATE_ON_LADDER | PSTATE_CLIMBING | PSTATE_HANGING | PSTATE_HANG_MOVING);
}
}

uint64_t fuseClock()
{
    return g_round != nullptr ? g_round->roundTimer.elapsedTime : 0;
}

ServerGrenadeManager::~ServerGrenadeManager()
{
    deleteObjects(grenades);
}

void ServerGrenadeManager::update()
{
    stepAll(STEP_SECONDS);
}

void ServerGrenadeManager::stepOne(Grenade* grenade, const ServerMap& map, float dt)
{
    const ServerPlayer* owner = getOwner(*grenade);
    const bool frozen = owner != nullptr && owner->hasState(PSTATE_FREEZING);
    if (!frozen && !move(grenade, map, dt))
        return;
    if (g_playerManager.checkGrenadeCollision(grenade))
        return;
    runFuse(grenade, frozen);
}

bool ServerGrenadeManager::move(Grenade* grenade, const ServerMap& map, float dt)
{
    const GrenadeType* type = grenade->getGrenadeType();
    const float gravity = g_serverSettings.gravity * map.gravity * grenade->weight;
    if (grenade->type == GRENADE_TYPE_BLOBUS && (grenade->flags & GRENADE_FLAG_STUCK) != 0)
    {
        const ServerPlayer* holder = g_playerManager.getPlayer(grenade->stuckTo);
        if (holder == nullptr || !holder->hasState(PSTATE_SPAWNED))
        {
            ExplosionManager::m_instance.createExplosion(grenade, true);
            return false;
        }
        const bool low = (grenade->flags & GRENADE_FLAG_STUCK_HIGH) != 0 && holder->hasState(PSTATE_CROUCHING);
        grenade->x = static_cast<float>(saturatingFloatToInt<int>(holder->x) + grenade->stuckOffsetX);
        grenade->y = static_cast<float>(saturatingFloatToInt<int>(holder->y) + grenade->stuckOffsetY) +
                     (low ? CROUCH_DROP : 0.0f);
    }
    else if (grenade->type == GRENADE_TYPE_VALKONDIS)
        grenade->velocity.y += gravity * dt;
    else
    {
        grenade->velocity.y += gravity * dt;
        grenade->angle += 2.0f * dt * grenade->velocity.x * (type != nullptr ? type->spin : 1.0f);
    }

    const bool hitX = grenade->stepX(dt) && grenade->checkMapCollisionX(map);
    const bool hitY = grenade->stepY(dt) && grenade->checkMapCollisionY(map);
    if ((hitX || hitY) && onHitMap(grenade, hitX, hitY))
        return false;
    if (isOutOfMap(*grenade, map) && destroyGrenade(grenade, false))
        return false;
    return true;
}

void ServerGrenadeManager::runFuse(Grenade* grenade, bool frozen)
{
    const GrenadeType* type = grenade->getGrenadeType();
    if (type == nullptr || !type->hasFuse)
        return;
    // A frozen fuse waits, but a Senor Bombus cannot be stopped.
    if (frozen && grenade->type != GRENADE_TYPE_BOMBUS)
    {
        grenade->fuseStart += PHYSICS_UPDATE_INTERVAL;
        return;
    }
    const uint64_t now = fuseClock();
    const uint64_t end = fuseEnd(*grenade, *type);
    if (end < now)
    {
        onDetonate(grenade);
        return;
    }
    if (grenade->type == GRENADE_TYPE_BLOBUS && end < now + GRENADE_MANAGER_BLOBUS_WARNING &&
        (grenade->flags & GRENADE_FLAG_WARNED) == 0)
    {
        grenade->flags |= GRENADE_FLAG_WARNED;
        sendUpdate(grenade);
    }
}

void ServerGrenadeManager::launch(Grenade* grenade)
{
    add(grenade);
    sendObjectRecords(ID_GRENADES, std::vector<Grenade*>{grenade}, RakNet::UNASSIGNED_RAKNET_GUID);
}

bool ServerGrenadeManager::destroyGrenade(Grenade* grenade, bool keep)
{
    if (grenade == nullptr)
        return false;
    const uint32_t id = grenade->id;
    RakNet::BitStream bs;
    writeGrenadeDestroyMessage(bs, id);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    if (keep)
        return true;
    if (!eraseAndDelete(grenades, grenade))
    {
        std::cout << "Could not remove grenade with ID " << id << ". This should never happen!" << std::endl;
        return false;
    }
    forgetScriptMade(id);
    return true;
}

bool ServerGrenadeManager::onHitMap(Grenade* grenade, bool hitX, bool hitY)
{
    if (grenade == nullptr)
        return false;
    switch (grenade->type)
    {
    case GRENADE_TYPE_EXPLONADE:
    case GRENADE_TYPE_SPLITTER1:
    case GRENADE_TYPE_BOMBUS:
    case GRENADE_TYPE_BLOBUS:
    case GRENADE_TYPE_SPLITTER2:
    {
        if ((grenade->flags & GRENADE_FLAG_STUCK) != 0)
            return false;
        Vec2f& velocity = grenade->velocity;
        if (hitX)
            velocity.x = std::fabs(velocity.x) > BOUNCE_MIN_SPEED_X ? BOUNCE_FACTOR * velocity.x : 0.0f;
        if (hitY)
        {
            velocity.y = std::fabs(velocity.y) > BOUNCE_MIN_SPEED_Y ? BOUNCE_FACTOR * velocity.y : 0.0f;
            if (std::fabs(velocity.x) <= BOUNCE_MIN_SPEED_X)
                velocity.x = 0.0f;
            else
            {
                const GrenadeType* type = grenade->getGrenadeType();
                const ServerMap* map = currentRoundMap();
                const float slide = type != nullptr ? type->slideFriction : 0.0f;
                const float mapFriction = map != nullptr ? map->friction : 1.0f;
                velocity.x += -sign(velocity.x) * SLIDE_FRICTION_SCALE * grenade->weight *
                              g_serverSettings.friction * mapFriction * slide;
            }
        }
        if (std::fabs(velocity.x) < REST_SPEED)
            velocity.x = 0.0f;
        return false;
    }
    case GRENADE_TYPE_VALKONDIS:
        // It slides and never detonates on tiles.
        grenade->velocity.y = 0.0f;
        return false;
    case GRENADE_TYPE_DEFLECTONADE:
    case GRENADE_TYPE_MUSH:
    case GRENADE_TYPE_INFROOM:
    case GRENADE_TYPE_ZROOM:
        return onDetonate(grenade);
    case GRENADE_TYPE_TELEPORB:
        teleportOwner(*grenade, hitX, hitY);
        return destroyGrenade(grenade, false);
    default:
        return false;
    }
}

void ServerGrenadeManager::teleportOwner(const Grenade& teleporb, bool hitX, bool hitY)
{
    ServerPlayer* owner = g_playerManager.getPlayer(teleporb.owner);
    if (owner == nullptr || !owner->hasState(PSTATE_SPAWNED))
        return;
    sendEffectOn(EFFECT_PLAYER_STOMP_END, owner->guid);
    sendEffectAt(EFFECT_TELEPORB_TELEPORT, owner->getCenterPos());
    const float width = static_cast<float>(owner->width);
    const float halfWidth = static_cast<float>(owner->width / 2);
    const float halfHeight = static_cast<float>(owner->height / 2);
    if (teleporb.velocity.x > 0.0f)
    {
        owner->x = hitX ? teleporb.x - width + 4.0f : teleporb.x - halfWidth;
        owner->velocity.x = TELEPORT_NUDGE;
    }
    else
    {
        owner->x = hitX ? teleporb.x - 4.0f : teleporb.x - halfWidth;
        owner->velocity.x = -TELEPORT_NUDGE;
    }
    if (teleporb.velocity.y > 0.0f)
    {
        owner->y = hitY ? teleporb.y - 34.0f : teleporb.y - halfHeight;
        owner->velocity.y = TELEPORT_NUDGE;
    }
    else
    {
        owner->y = hitY ? teleporb.y - 4.0f : teleporb.y - halfHeight;
        owner->velocity.y = -TELEPORT_NUDGE;
    }
    clearClimbing(*owner);
    sendEffectAt(EFFECT_TELEPORB_TELEPORT, owner->getCenterPos());
    owner->sendPlayerPositionSnap(false);
}

bool ServerGrenadeManager::onHitPlayer(Grenade* grenade, ServerPlayer* victim)
{
    if (grenade == nullptr || victim == nullptr)
        return false;
    ServerPlayer* owner = getOwner(*grenade);
    if (isTeammate(owner, *victim))
        return false;
    switch (grenade->type)
    {
    case GRENADE_TYPE_EXPLONADE:
    case GRENADE_TYPE_SPLITTER1:
    case GRENADE_TYPE_VALKONDIS:
    case GRENADE_TYPE_SPLITTER2:
        // A Splitter that hits a player bursts without fragments.
        ExplosionManager::m_instance.createExplosion(grenade, true);
        return true;
    case GRENADE_TYPE_DEFLECTONADE:
    case GRENADE_TYPE_MUSH:
    case GRENADE_TYPE_INFROOM:
    case GRENADE_TYPE_ZROOM:
        return onDetonate(grenade);
    case GRENADE_TYPE_BLOBUS:
        if ((grenade->flags & GRENADE_FLAG_STUCK) != 0)
            return false;
        if (victim->hasState(PSTATE_SPAWN_PROTECTED))
            return onDetonate(grenade);
        stick(grenade, *victim);
        return false;
    case GRENADE_TYPE_TELEPORB:
        if (owner != nullptr && owner->hasState(PSTATE_SPAWNED) && victim->hasState(PSTATE_SPAWNED))
            swapWithOwner(*grenade, *victim);
        return destroyGrenade(grenade, false);
    default:
        return false;
    }
}

void ServerGrenadeManager::stick(Grenade* blobus, const ServerPlayer& victim)
{
    blobus->stuckTo = victim.guid;
    blobus->stuckOffsetX = saturate16(blobus->x - victim.x);
    blobus->stuckOffsetY = saturate16(blobus->y - victim.y);
    blobus->flags |= GRENADE_FLAG_STUCK;
    if (blobus->stuckOffsetY < STUCK_HIGH_OFFSET)
        blobus->flags |= GRENADE_FLAG_STUCK_HIGH;
    else
        blobus->flags &= ~GRENADE_FLAG_STUCK_HIGH;
    // The fuse starts again on the player.
    blobus->fuseStart = fuseClock();
    sendUpdate(blobus);
    sendEffectAt(EFFECT_BLOBUS_STICK, Vec2f(blobus->x, blobus->y));
}

void ServerGrenadeManager::swapWithOwner(const Grenade& teleporb, ServerPlayer& victim)
{
    ServerPlayer* owner = g_playerManager.getPlayer(teleporb.owner);
    if (owner == nullptr)
        return;
    std::swap(owner->x, victim.x);
    std::swap(owner->y, victim.y);
    clearClimbing(*owner);
    clearClimbing(victim);
    sendEffectOn(EFFECT_PLAYER_STOMP_END, victim.guid);
    sendEffectOn(EFFECT_PLAYER_STOMP_END, owner->guid);
    sendEffectAt(EFFECT_TELEPORB_TELEPORT, Vec2f(victim.x, victim.y));
    sendEffectAt(EFFECT_TELEPORB_TELEPORT, Vec2f(owner->x, owner->y));
    victim.sendPlayerPositionSnap(false);
    owner->sendPlayerPositionSnap(false);
}

bool ServerGrenadeManager::onDetonate(Grenade* grenade)
{
    if (grenade == nullptr)
        return false;
    const Vec2f position(grenade->x, grenade->y);
    switch (grenade->type)
    {
    case GRENADE_TYPE_EXPLONADE:
    case GRENADE_TYPE_BOMBUS:
    case GRENADE_TYPE_BLOBUS:
    case GRENADE_TYPE_SPLITTER2:
        ExplosionManager::m_instance.createExplosion(grenade, true);
        return true;
    case GRENADE_TYPE_SPLITTER1:
    {
        // The fragments come from the Splitter's values: it is gone after its explosion.
        const Grenade splitter = *grenade;
        const bool scriptMade = isScriptMade(grenade->id);
        const ServerMap* map = currentRoundMap();
        ExplosionManager::m_instance.createExplosion(grenade, true);
        if (isRoundPlayedOn(map))
            splitFragments(splitter, scriptMade);
        return true;
    }
    case GRENADE_TYPE_DEFLECTONADE:
        return openDeflectArea(grenade);
    case GRENADE_TYPE_MUSH:
        ServerObjectManager::m_instance.add(new IoMushroomCloud(position));
        sendEffectAt(EFFECT_MUSH_DESTROY, position);
        return destroyGrenade(grenade, false);
    case GRENADE_TYPE_INFROOM:
        ServerObjectManager::m_instance.add(new IoInfroomCloud(position, grenade->owner));
        sendEffectAt(EFFECT_INFROOM_DESTROY, position);
        ExplosionManager::m_instance.createExplosion(grenade, true);
        return true;
    case GRENADE_TYPE_ZROOM:
    {
        // The large zap acts at once and is gone again.
        IoZap* zap = new IoZap(position, grenade->owner, true);
        ServerObjectManager::m_instance.add(zap);
        g_playerManager.checkObjectCollision(zap);
        ServerObjectManager::m_instance.destroyObject(zap);
        sendEffectAt(EFFECT_ZROOM_DESTROY, position);
        ExplosionManager::m_instance.createExplosion(grenade, true);
        return true;
    }
    default:
        std::cout << "ServerGrenadeManager::onDetonate(): Unknown grenade type." << std::endl;
        return false;
    }
}

void ServerGrenadeManager::splitFragments(const Grenade& splitter, bool scriptMade)
{
    RakNet::RakNetGUID owner = splitter.owner;
    if (getOwner(splitter) == nullptr)
    {
        std::cout << "ServerGrenadeManager::onDetonate(): Warning: owner == NULL (splitter)." << std::endl;
        owner = RakNet::UNASSIGNED_RAKNET_GUID;
    }
    // A Splitter at rest has no direction: its fragments fly up.
    const float speed = splitter.velocity.getLength();
    const Vec2f velocity = speed > 0.0f && std::isfinite(speed) ? splitter.velocity * (FRAGMENT_SPEED / speed)
                                                                 : Vec2f(0.0f, -FRAGMENT_SPEED);
    const uint64_t now = fuseClock();
    std::vector<Grenade*> fragments;
    for (const float degrees : {0.0f, -FRAGMENT_ANGLE, FRAGMENT_ANGLE})
    {
        Vec2f direction = velocity;
        direction.rotate(degrees);
        Grenade* fragment =
            new Grenade(GRENADE_TYPE_SPLITTER2, takeId(), owner, Vec2f(splitter.x, splitter.y), direction);
        fragment->deflectCharge = splitter.deflectCharge;
        fragment->fuseStart = now;
        fragments.push_back(fragment);
    }
    sendObjectRecords(ID_GRENADES, fragments, RakNet::UNASSIGNED_RAKNET_GUID);
    for (Grenade* fragment : fragments)
    {
        add(fragment);
        if (scriptMade)
            markScriptMade(*fragment);
    }
}

bool ServerGrenadeManager::openDeflectArea(Grenade* deflectonade)
{
    const Vec2f position(deflectonade->x, deflectonade->y);
    sendEffectAt(EFFECT_DEFLECTONADE_DEFLECT, position);
    DeflectInfo area;
    area.owner = deflectonade->owner;
    area.start = g_timer.elapsedTime;
    area.duration = DEFLECT_GRENADE_DURATION;
    area.x = saturatingFloatToInt<int32_t>(position.x - DEFLECT_GRENADE_SIZE / 2);
    area.y = saturatingFloatToInt<int32_t>(position.y - DEFLECT_GRENADE_SIZE / 2);
    area.width = DEFLECT_GRENADE_SIZE;
    area.height = DEFLECT_GRENADE_SIZE;
    g_activeDeflects.push_back(area);
    const std::size_t index = g_activeDeflects.size() - 1;
    const ServerMap* map = currentRoundMap();
    const bool destroyed = destroyGrenade(deflectonade, false);
    g_projectileManager.updateNewDeflect();
    // The projectiles' turn may have removed the area (its owner gone): it is then not applied again,
    // nor another one in its place.
    if (isRoundPlayedOn(map) && index < g_activeDeflects.size() && g_activeDeflects[index] == area)
        updateDeflect(static_cast<int>(index));
    return destroyed;
}

void ServerGrenadeManager::handleExplosion(Vec2f position, float radius)
{
    const ServerMap* map = currentRoundMap();
    std::vector<uint32_t> caught;
    for (const Grenade* grenade : grenades)
        if (Vec2f(grenade->x - position.x, grenade->y - position.y).getLength() < radius)
            caught.push_back(grenade->id);
    // Chained explosions run inside this walk and remove grenades: each is looked up again.
    for (const uint32_t id : caught)
    {
        if (!isRoundPlayedOn(map))
            return;
        Grenade* grenade = findById(grenades, id);
        if (grenade == nullptr)
            continue;
        // Each grenade set off acts as its maker's: a player's as a player's, a script's as the script's.
        const LuaObjectScope scope(isScriptMade(id));
        if (detonatesByItself(grenade->type))
            onDetonate(grenade);
        else
            ExplosionManager::m_instance.createExplosion(grenade, true);
    }
}

uint32_t ServerGrenadeManager::splitsInto(uint16_t type)
{
    return type == GRENADE_TYPE_SPLITTER1 ? 3 : 0;
}

uint32_t ServerGrenadeManager::areasLeft(uint16_t type)
{
    // Those that detonate by their own doing leave their area, once: they are gone then.
    return detonatesByItself(type) ? 1 : 0;
}

bool ServerGrenadeManager::isAttractable(const Grenade& grenade)
{
    const GrenadeType* type = grenade.getGrenadeType();
    return type != nullptr && type->attractable && (grenade.flags & GRENADE_FLAG_STUCK) == 0;
}

bool ServerGrenadeManager::deflectBox(const Grenade& grenade, IntRect& box)
{
    if ((grenade.flags & GRENADE_FLAG_STUCK) != 0)
        return false;
    const GrenadeType* type = grenade.getGrenadeType();
    if (type != nullptr && type->customBox)
    {
        box = grenade.getMapBox();
        return true;
    }
    const int side = (grenade.width + grenade.height) / 2;
    box = IntRect(saturatingFloatToInt<int>(grenade.x - static_cast<float>(side / 2)),
        saturatingFloatToInt<int>(grenade.y - static_cast<float>(side / 2)), side, side);
    return true;
}

void ServerGrenadeManager::onScriptMade(Grenade* grenade)
{
    const GrenadeType* type = grenade->getGrenadeType();
    if (type != nullptr && type->hasFuse)
        grenade->fuseStart = fuseClock();
}

void ServerGrenadeManager::afterTurnBack(Grenade* grenade)
{
    // The Senor Bombus keeps its fuse running.
    if (grenade->type != GRENADE_TYPE_BOMBUS)
        grenade->fuseStart = fuseClock();
}

void writeGrenadeDestroyMessage(RakNet::BitStream& bs, uint32_t grenadeId)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_GRENADE_DESTROY));
    bs.Write(grenadeId);
}
