#include "ServerProjectileManager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "BitStream.h"
#include "Effects.h"
#include "ExplosionManager.h"
#include "IoBraskoStun.h"
#include "Map.h"
#include "ObjectListWalk.h"
#include "Packets.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SpeHpDrain.h"
#include "SpeInfernus.h"
#include "TimerC.h"

namespace
{
// Seconds a flame lives, even while frozen; seconds before a lightning ball of type 3 to 5 splits.
const float FLAME_LIFETIME = 0.7f;
const float LIGHTNING_SPLIT_AGE = 0.25f;
// The split: fragments 1.125 times as fast, two of them turned this many degrees.
const float LIGHTNING_SPLIT_SPEEDUP = 1.125f;
const float LIGHTNING_SPLIT_ANGLE = 20.0f;
// A Billy rocket slows horizontally by this many pixels per second each second, and stops below 1.
const float BILLY_DRAG = 50.0f;
// What a railgun beam spends on a tile or a player.
const int16_t RAILGUN_CONTACT_COST = 3000;
// Kill forces of the two exploding projectiles, and where on them the hit counts.
const float BILLY_KILL_FORCE = 340.0f;
const float MAGNUM_KILL_FORCE = 448.0f;
const Vec2f BILLY_NOSE(8.0f, 0.0f);
const Vec2f MAGNUM_NOSE(7.0f, 0.0f);
const float TRASHCAN_DAMAGE_FACTOR = 0.25f;
const uint32_t HIT_PAIN_FACE_MS = 1000;
// Drains a Musklo fly and a flame leave, and the flames' cool-down, milliseconds.
const int32_t MUSKLO_DRAIN_TICKS = 10;
const int32_t MUSKLO_DRAIN_INTERVAL = 500;
const int32_t INFERNUS_DRAIN_TICKS = 20;
const int32_t INFERNUS_DRAIN_INTERVAL = 150;
const int32_t INFERNUS_COOLDOWN = 12;

// The two explosions of projectiles: radius, force per deflection charge and base force, visual.
struct ProjectileExplosion
{
    float radius;
    float forcePerCharge;
    float force;
    uint16_t visual;
};
const ProjectileExplosion BILLY_EXPLOSION = {40.0f, 50.0f, 400.0f, EFFECT_EXPLOSION_BILLY};
const ProjectileExplosion MAGNUM_EXPLOSION = {48.0f, 100.0f, 450.0f, EFFECT_EXPLOSION_MAGNUM};

int16_t saturate16(int64_t value)
{
    return static_cast<int16_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
}

void explode(const ProjectileExplosion& kind, Vec2f position, float damage, uint8_t deflectCharge,
    ServerPlayer* owner, uint16_t type)
{
    ExplosionManager::m_instance.createExplosion(position, damage, kind.radius,
        kind.forcePerCharge * deflectCharge + kind.force, kind.visual, owner, DAMAGE_PROJECTILE, type);
}
}

ServerProjectileManager::~ServerProjectileManager()
{
    deleteObjects(projectiles);
}

void ServerProjectileManager::updateProjectile(Projectile* projectile, float dt)
{
    if (projectile == nullptr)
        return;
    const ServerPlayer* owner = getOwner(*projectile);
    if (owner != nullptr && owner->hasState(PSTATE_FREEZING))
    {
        // Frozen in place and time; a flame still burns out.
        if (projectile->type == PROJECTILE_TYPE_INFERNUS)
        {
            projectile->age += dt;
            if (projectile->age > FLAME_LIFETIME)
            {
                destroyProjectile(projectile, 0);
                return;
            }
        }
        g_playerManager.checkProjectileCollision(projectile);
        return;
    }
    const ServerMap* map = currentRoundMap();
    if (map == nullptr)
        return;

    projectile->age += dt;
    projectile->velocity.y += g_serverSettings.gravity * map->gravity * projectile->weight * dt;
    switch (projectile->type)
    {
    case PROJECTILE_TYPE_BILLY:
        projectile->velocity.x += projectile->velocity.x > 0.0f ? -BILLY_DRAG * dt : BILLY_DRAG * dt;
        if (std::fabs(projectile->velocity.x) < 1.0f)
            projectile->velocity.x = 0.0f;
        projectile->followVelocity();
        break;
    case PROJECTILE_TYPE_LIGHTNING1:
    case PROJECTILE_TYPE_LIGHTNING2:
    case PROJECTILE_TYPE_LIGHTNING3:
        if (projectile->age > LIGHTNING_SPLIT_AGE)
        {
            splitLightning(projectile);
            return;
        }
        break;
    case PROJECTILE_TYPE_MAGNUM:
    case PROJECTILE_TYPE_RAILGUN:
        projectile->followVelocity();
        break;
    case PROJECTILE_TYPE_INFERNUS:
        if (projectile->age > FLAME_LIFETIME)
        {
            destroyProjectile(projectile, 0);
            return;
        }
        break;
    default:
        break;
    }

    // A step of no time still tests where the projectile stands (a new shot).
    MapCollisionInfo outX{-1, -1};
    MapCollisionInfo outY{-1, -1};
    const bool timed = std::fabs(dt) >= 0.000001f;
    const bool hitX = (projectile->stepX(dt) || !timed) && projectile->checkMapCollisionX(*map, outX);
    const bool hitY = (projectile->stepY(dt) || !timed) && projectile->checkMapCollisionY(*map, outY);
    if ((hitX || hitY) && onHitMap(projectile, outX, outY))
        return;
    if (isOutOfMap(*projectile, *map) && destroyProjectile(projectile, 0))
        return;
    g_playerManager.checkProjectileCollision(projectile);
}

bool ServerProjectileManager::destroyProjectile(Projectile* projectile, uint16_t effect)
{
    if (projectile == nullptr)
        return false;
    const uint32_t id = projectile->id;
    const Vec2f position(projectile->x, projectile->y);
    const Vec2f velocity = projectile->velocity;
    if (!removeAndDelete(projectile))
    {
        std::cout << "Could not remove projectile with ID " << id << ". This should never happen." << std::endl;
        return false;
    }
    RakNet::BitStream bs;
    writeProjectileDestroyMessage(bs, id, effect, position, velocity);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
    return true;
}

bool ServerProjectileManager::removeAndDelete(Projectile* projectile)
{
    if (projectile == nullptr)
    {
        std::cout << "Warning: ServerProjectileManager::remove(): p == NULL" << std::endl;
        return false;
    }
    const uint32_t id = projectile->id;
    if (!eraseAndDelete(projectiles, projectile))
    {
        std::cout << "Projectile not found." << std::endl;
        return false;
    }
    forgetScriptMade(id);
    return true;
}

void ServerProjectileManager::splitLightning(Projectile* ball)
{
    const Vec2f velocity = ball->velocity * LIGHTNING_SPLIT_SPEEDUP;
    const Vec2f position(ball->x, ball->y);
    Projectile* first = new Projectile(static_cast<uint16_t>(ball->type + 1), takeId(), ball->owner, position, velocity);
    first->deflectCharge = ball->deflectCharge;
    sendEffectAt(static_cast<uint16_t>(EFFECT_LIGHTNING_SPLIT1 + (ball->type - PROJECTILE_TYPE_LIGHTNING1)), position);

    std::vector<Projectile*> fragments = {first};
    for (const float degrees : {LIGHTNING_SPLIT_ANGLE, -LIGHTNING_SPLIT_ANGLE})
    {
        Projectile* fragment = new Projectile(*first);
        fragment->id = takeId();
        fragment->velocity.rotate(degrees);
        fragments.push_back(fragment);
    }
    // A script's ball took the places of all it becomes when it was made.
    const bool scriptMade = isScriptMade(ball->id);
    for (Projectile* fragment : fragments)
    {
        add(fragment);
        if (scriptMade)
            markScriptMade(*fragment);
    }
    sendObjectRecords(ID_PROJECTILES, fragments, RakNet::UNASSIGNED_RAKNET_GUID);
    destroyProjectile(ball, 0);
}

void ServerProjectileManager::leaveStunField(const Projectile& note, Vec2f position)
{
    if (mayLeaveArea(note.id))
        ServerObjectManager::m_instance.add(new IoBraskoStun(position));
}

bool ServerProjectileManager::onHitMap(Projectile* projectile, MapCollisionInfo hitX, MapCollisionInfo hitY)
{
    if (projectile == nullptr)
        return false;
    ServerMap* map = currentRoundMap();
    ServerPlayer* owner = getOwner(*projectile);
    const bool hasTile = hitX.tileX >= 0 || hitY.tileX >= 0;
    const MapCollisionInfo tile = hitX.tileX >= 0 ? hitX : hitY;
    const uint16_t type = projectile->type;
    const float charge = projectile->deflectCharge;

    float force = 0.0f;
    uint16_t effect = 0;
    switch (type)
    {
    case PROJECTILE_TYPE_BILLY:
        force = charge * 10.0f + 35.0f;
        break;
    case PROJECTILE_TYPE_BESCO:
        force = 10.0f;
        effect = EFFECT_BESCO_HIT_MAP;
        break;
    case PROJECTILE_TYPE_LIGHTNING1:
    case PROJECTILE_TYPE_LIGHTNING2:
    case PROJECTILE_TYPE_LIGHTNING3:
    case PROJECTILE_TYPE_LIGHTNING4:
        force = static_cast<float>((7 - type) * 6);
        effect = static_cast<uint16_t>(type + 11007);
        break;
    case PROJECTILE_TYPE_BRASKO0:
    case PROJECTILE_TYPE_BRASKO1:
    case PROJECTILE_TYPE_BRASKO2:
    case PROJECTILE_TYPE_BRASKO3:
    case PROJECTILE_TYPE_BRASKO4:
        force = static_cast<float>((type - 6) * 4);
        effect = EFFECT_BRASKO_DESTROY;
        break;
    case PROJECTILE_TYPE_MAGNUM:
        force = charge * 15.0f + 45.0f;
        break;
    case PROJECTILE_TYPE_MUSKLO:
        force = charge * 5.0f + 10.0f;
        effect = EFFECT_MUSKLO_DESTROY;
        break;
    case PROJECTILE_TYPE_SNIPER:
        force = charge * 10.0f + 20.0f;
        effect = EFFECT_SNIPER_HIT_MAP;
        break;
    case PROJECTILE_TYPE_INFERNUS:
        force = charge * 10.0f + 10.0f;
        effect = EFFECT_FIRE_DESTROY;
        break;
    case PROJECTILE_TYPE_RAILGUN:
        break;
    default:
        std::cout << "ServerProjectileManager::onHitMap(): Warning: Unknown projectile type." << std::endl;
        return false;
    }

    const Vec2f position(projectile->x, projectile->y);
    // The exploding types spend nothing on the tile: their explosion does the rest.
    const bool explodes = type == PROJECTILE_TYPE_BILLY || type == PROJECTILE_TYPE_MAGNUM;
    if (hasTile && type != PROJECTILE_TYPE_RAILGUN && map != nullptr)
        map->damageTile(tile.tileX, tile.tileY, projectile->getDamage(), position, force, owner, false,
            explodes ? nullptr : projectile);

    if (explodes)
    {
        const ProjectileType* projectileType = projectile->getProjectileType();
        const float damage = projectileType != nullptr ? projectileType->damage * 0.5f : 0.0f;
        const uint8_t deflectCharge = projectile->deflectCharge;
        const bool destroyed = destroyProjectile(projectile, 0);
        explode(type == PROJECTILE_TYPE_BILLY ? BILLY_EXPLOSION : MAGNUM_EXPLOSION, position, damage, deflectCharge,
            owner, type);
        return destroyed;
    }
    if (type >= PROJECTILE_TYPE_BRASKO0 && type <= PROJECTILE_TYPE_BRASKO4)
        leaveStunField(*projectile, position);
    if (type == PROJECTILE_TYPE_RAILGUN)
    {
        if (hasTile)
            projectile->power = saturate16(int64_t(projectile->power) - RAILGUN_CONTACT_COST);
        if (projectile->power <= 0)
            return destroyProjectile(projectile, EFFECT_RAILGUN_DESTROY);
        sendEffectAt(EFFECT_RAILGUN_BOUNCE, position);
        sendUpdate(projectile);
        return false;
    }
    // A projectile that broke its tile flies on with what power it has left.
    if (projectile->power > 0)
        return false;
    return destroyProjectile(projectile, effect);
}

bool ServerProjectileManager::onHitPlayer(Projectile* projectile, ServerPlayer* victim)
{
    if (projectile == nullptr || victim == nullptr)
        return false;
    if (isTeammate(getOwner(*projectile), *victim))
        return false;

    // The projectile may be gone below: everything after works on its copy.
    Projectile copy = *projectile;
    float killForce = static_cast<float>(projectile->getDamage());
    bool destroyed = false;
    switch (copy.type)
    {
    case PROJECTILE_TYPE_BILLY:
    case PROJECTILE_TYPE_MAGNUM:
    {
        const bool billy = copy.type == PROJECTILE_TYPE_BILLY;
        Vec2f nose = billy ? BILLY_NOSE : MAGNUM_NOSE;
        nose.rotate(-copy.angle);
        copy.x += nose.x;
        copy.y += nose.y;
        destroyed = destroyProjectile(projectile, 0);
        killForce = billy ? BILLY_KILL_FORCE : MAGNUM_KILL_FORCE;
        break;
    }
    case PROJECTILE_TYPE_BESCO:
        destroyed = destroyProjectile(projectile,
            victim->hasState(PSTATE_SPAWN_PROTECTED) ? EFFECT_BESCO_HIT_MAP : EFFECT_BESCO_HIT_PLAYER);
        break;
    case PROJECTILE_TYPE_LIGHTNING1:
    case PROJECTILE_TYPE_LIGHTNING2:
    case PROJECTILE_TYPE_LIGHTNING3:
    case PROJECTILE_TYPE_LIGHTNING4:
        destroyed = destroyProjectile(projectile, static_cast<uint16_t>(copy.type + 11011));
        break;
    case PROJECTILE_TYPE_BRASKO0:
    case PROJECTILE_TYPE_BRASKO1:
    case PROJECTILE_TYPE_BRASKO2:
    case PROJECTILE_TYPE_BRASKO3:
    case PROJECTILE_TYPE_BRASKO4:
        leaveStunField(*projectile, Vec2f(copy.x, copy.y));
        destroyed = destroyProjectile(projectile, EFFECT_BRASKO_DESTROY);
        break;
    case PROJECTILE_TYPE_MUSKLO:
        destroyed = destroyProjectile(projectile, EFFECT_MUSKLO_DESTROY);
        break;
    case PROJECTILE_TYPE_SNIPER:
        destroyed = destroyProjectile(projectile, EFFECT_SNIPER_HIT_PLAYER);
        break;
    case PROJECTILE_TYPE_RAILGUN:
        projectile->power = saturate16(int64_t(projectile->power) - RAILGUN_CONTACT_COST);
        if (projectile->power <= 0)
            destroyed = destroyProjectile(projectile, EFFECT_RAILGUN_DESTROY);
        else
            reflectOffPlayer(projectile, *victim);
        break;
    default:
        // Flames pass through.
        break;
    }

    const bool burning = copy.type == PROJECTILE_TYPE_INFERNUS && victim->getServerPlayerEffect(SPE_INFERNUS) != nullptr;
    if (!victim->hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE) && !burning && hurt(copy, victim, killForce))
        return true;
    afterHurt(copy, victim);
    return destroyed;
}

bool ServerProjectileManager::hurt(const Projectile& copy, ServerPlayer* victim, float killForce)
{
    const ServerMap* map = currentRoundMap();
    victim->setTimedFace(PFACE_PAIN, HIT_PAIN_FACE_MS);
    // 16 bits, saturated: a huge charge never wraps into healing.
    const int32_t damage = std::clamp<int32_t>(copy.getDamage(), 0, std::numeric_limits<int16_t>::max());
    int16_t taken = static_cast<int16_t>(damage);
    if (victim->hasPowerup(PLPU_TRASHCAN))
        taken = static_cast<int16_t>(TRASHCAN_DAMAGE_FACTOR * static_cast<float>(taken));
    victim->addHealth(static_cast<int16_t>(-taken));
    ServerPlayer* owner = getOwner(copy);
    if (owner != nullptr)
    {
        owner->addSauce(static_cast<int16_t>(damage));
        owner->sendPlayerInfoInventory(false);
    }
    const Vec2f position(copy.x, copy.y);
    if (victim->getHealth() <= 0)
    {
        g_playerManager.killPlayer(victim, owner, DAMAGE_PROJECTILE, copy.type, position, killForce);
        return !isRoundPlayedOn(map);
    }
    const RakNet::RakNetGUID guid = victim->guid;
    const int16_t health = victim->getHealth();
    sendRulesMessageToAll([&](RakNet::BitStream& bs) {
        writePlayerHitMessage(bs, guid, health, DAMAGE_PROJECTILE, copy.type, position, copy.velocity);
    });
    return false;
}

void ServerProjectileManager::afterHurt(const Projectile& copy, ServerPlayer* victim)
{
    const Vec2f position(copy.x, copy.y);
    const bool vulnerable = victim->hasState(PSTATE_SPAWNED) && !victim->hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE);
    switch (copy.type)
    {
    case PROJECTILE_TYPE_BILLY:
    case PROJECTILE_TYPE_MAGNUM:
        explode(copy.type == PROJECTILE_TYPE_BILLY ? BILLY_EXPLOSION : MAGNUM_EXPLOSION, position,
            static_cast<float>(copy.getDamage()) * 0.5f, copy.deflectCharge, getOwner(copy), copy.type);
        break;
    case PROJECTILE_TYPE_MUSKLO:
        if (vulnerable)
        {
            // Credited by GUID: the owner may be a script or may have left.
            ServerPlayerEffect* drain =
                new SpeHpDrain(victim, copy.owner, MUSKLO_DRAIN_TICKS, MUSKLO_DRAIN_INTERVAL, SPE_MUSKLO_DRAIN);
            drain->init();
            victim->addServerPlayerEffect(drain);
        }
        break;
    case PROJECTILE_TYPE_INFERNUS:
    {
        if (!vulnerable || victim->getServerPlayerEffect(SPE_INFERNUS) != nullptr)
            break;
        ServerPlayerEffect* cooldown = new SpeInfernus(victim, INFERNUS_COOLDOWN);
        cooldown->init();
        victim->addServerPlayerEffect(cooldown);
        infectWithDrain(*victim, copy.owner, INFERNUS_DRAIN_TICKS, INFERNUS_DRAIN_INTERVAL, SPE_INFERNUS_DRAIN);
        sendEffectAt(EFFECT_FIRE_DESTROY, position);
        break;
    }
    default:
        break;
    }
}

void ServerProjectileManager::reflectOffPlayer(Projectile* beam, const ServerPlayer& victim)
{
    // The box one step back along the path tells the side the beam came in by.
    Projectile back = *beam;
    back.x -= beam->velocity.x / PHYSICS_UPDATE_INTERVAL;
    back.y -= beam->velocity.y / PHYSICS_UPDATE_INTERVAL;
    const IntRect before = back.getBox();
    const IntRect hitbox = victim.getHitbox();
    const bool overlapX = before.x + before.w > hitbox.x && hitbox.x + hitbox.w > before.x;
    const bool overlapY = before.y + before.h > hitbox.y && hitbox.y + hitbox.h > before.y;
    if (overlapX && overlapY)
        return;
    const bool alongX = overlapY && !overlapX;
    const float speed = alongX ? beam->velocity.x : beam->velocity.y;
    beam->reflect(alongX, speed > 0.0f, alongX ? hitbox.x : hitbox.y, alongX ? hitbox.w : hitbox.h);
    sendEffectAt(EFFECT_RAILGUN_BOUNCE, Vec2f(beam->x, beam->y));
    sendUpdate(beam);
}

uint32_t ServerProjectileManager::splitsInto(uint16_t type)
{
    if (type < PROJECTILE_TYPE_LIGHTNING1 || type > PROJECTILE_TYPE_LIGHTNING3)
        return 0;
    return 3 * (1 + splitsInto(static_cast<uint16_t>(type + 1)));
}

uint32_t ServerProjectileManager::areasLeft(uint16_t type)
{
    return type >= PROJECTILE_TYPE_BRASKO0 && type <= PROJECTILE_TYPE_BRASKO4 ? 1 : 0;
}

bool ServerProjectileManager::deflectBox(const Projectile& projectile, IntRect& box)
{
    const ProjectileType* type = projectile.getProjectileType();
    box = getAABB(Vec2f(projectile.x, projectile.y), projectile.width, projectile.height, projectile.angle,
        type != nullptr ? type->pivot : Vec2f());
    return true;
}

void writeProjectileDestroyMessage(RakNet::BitStream& bs, uint32_t projectileId, uint16_t effect, Vec2f position,
    Vec2f velocity)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PROJECTILE_DESTROY));
    bs.Write(projectileId);
    bs.Write(effect);
    if (effect == 0)
        return;
    bs.Write(position);
    bs.Write(velocity);
}

void sendProjectileRecords(unsigned char id, const std::vector<Projectile*>& projectiles, RakNet::RakNetGUID guid)
{
    sendObjectRecords(id, projectiles, guid);
}
