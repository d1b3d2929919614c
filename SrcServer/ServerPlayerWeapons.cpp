#include "ServerPlayer.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "BitStream.h"
#include "Effects.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "IoZap.h"
#include "ObjectIds.h"
#include "Packets.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerObjectManager.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TimerC.h"
#include "Utility.h"
#include "Weapon.h"
#include "WeaponManager.h"

namespace
{
// A muzzle farther than this from the centre (pixels) is tested for being buried: more than
// MUZZLE_MAX_SOLID solid 1-pixel samples on the way refuse the shot.
const float MUZZLE_TEST_DISTANCE = 22.0f;
const int MUZZLE_MAX_SOLID = 14;
const uint32_t ATTACK_FACE_MS = 1000;
const uint32_t MUSKLO_FACE_MS = 300;
const uint32_t THROW_FACE_MS = 1000;
// Shots made under quad damage carry this deflection charge: four times the damage.
const uint8_t QUAD_DAMAGE_CHARGE = 2;

// Billy: six rockets fanned from -6 to +9 degrees around the aim, 3 degrees apart; the muzzle moves
// down while hanging and to the side the player faces.
const int BILLY_ROCKETS = 6;
const float BILLY_FIRST_TURN = -9.0f;
const float BILLY_FAN_STEP = 3.0f;
const float BILLY_HANG_DROP = 12.0f;
const float BILLY_SIDE_SHIFT = 2.0f;
// Besco: twelve slugs of spread speed and direction.
const int BESCO_SLUGS = 12;
const float BESCO_SPEED_SPREAD = 95.0f;
const float BESCO_ANGLE_SPREAD = 8.0f;
// Brasko: the five notes and their speeds.
const uint16_t BRASKO_NOTES[] = {PROJECTILE_TYPE_BRASKO0, PROJECTILE_TYPE_BRASKO1, PROJECTILE_TYPE_BRASKO2,
    PROJECTILE_TYPE_BRASKO3, PROJECTILE_TYPE_BRASKO4};
const float BRASKO_SPEEDS[] = {280.0f, 250.0f, 220.0f, 190.0f, 160.0f};
// Speeds of the single-shot weapons, pixels per second.
const float BILLY_SPEED = 300.0f;
const float BESCO_SPEED = 300.0f;
const float LIGHTNING_SPEED = 175.0f;
const float MAGNUM_SPEED = 500.0f;
const float MUSKLO_SPEED = 400.0f;
const float SNIPER_SPEED = 750.0f;
const float INFERNUS_SPEED = 300.0f;
const float RAILGUN_SPEED = 500.0f;
// A Senor Bombus leaves the hand this much higher.
const float BOMBUS_LIFT = 2.0f;

Vec2f turned(Vec2f v, float degrees)
{
    v.rotate(degrees);
    return v;
}

// More than MUZZLE_MAX_SOLID solid pixels between the centre and a distant muzzle.
bool isMuzzleBuried(const ServerMap& map, Vec2f centre, Vec2f muzzle)
{
    const Vec2f way = muzzle - centre;
    const float length = way.getLength();
    if (!(length > MUZZLE_TEST_DISTANCE))
        return false;
    const Vec2f step = way * (1.0f / length);
    int solid = 0;
    for (int t = 0; static_cast<float>(t) < length; ++t)
    {
        const int column = saturatingFloatToInt<int>((centre.x + t * step.x) / MAP_TILE_SIZE);
        const int row = saturatingFloatToInt<int>((centre.y + t * step.y) / MAP_TILE_SIZE);
        if (map.isTileSolid(column, row) && ++solid > MUZZLE_MAX_SOLID)
            return true;
    }
    return false;
}

// One projectile of a shot: speed along a direction, its angle set for the turned sprites.
struct Shot
{
    uint16_t type;
    Vec2f position;
    Vec2f velocity;
    bool setAngle;
};

// The projectiles of one press of the fire key with a projectile weapon.
std::vector<Shot> makeShots(const ServerPlayer& player, uint16_t weaponId, Vec2f muzzle, Vec2f aim)
{
    std::vector<Shot> shots;
    switch (weaponId)
    {
    case WEAPON_BILLY:
    {
        Vec2f start = muzzle;
        if (player.hasState(PSTATE_HANGING))
            start.y += BILLY_HANG_DROP;
        start.x += player.hasState(PSTATE_FACING_LEFT) ? -BILLY_SIDE_SHIFT : BILLY_SIDE_SHIFT;
        Vec2f direction = turned(aim, BILLY_FIRST_TURN);
        for (int i = 0; i < BILLY_ROCKETS; ++i)
        {
            direction.rotate(BILLY_FAN_STEP);
            shots.push_back({PROJECTILE_TYPE_BILLY, start, direction * BILLY_SPEED, true});
        }
        break;
    }
    case WEAPON_BESCO:
        for (int i = 0; i < BESCO_SLUGS; ++i)
        {
            const float speed = BESCO_SPEED + BESCO_SPEED_SPREAD * static_cast<float>(randomSpread());
            const float degrees = BESCO_ANGLE_SPREAD * static_cast<float>(randomSpread());
            shots.push_back({PROJECTILE_TYPE_BESCO, muzzle, turned(aim, degrees) * speed, false});
        }
        break;
    case WEAPON_LIGHTNING:
        shots.push_back({PROJECTILE_TYPE_LIGHTNING1, muzzle, aim * LIGHTNING_SPEED, false});
        break;
    case WEAPON_BRASKO:
        for (int i = 0; i < 5; ++i)
            shots.push_back({BRASKO_NOTES[i], muzzle, aim * BRASKO_SPEEDS[i], false});
        break;
    case WEAPON_MAGNUM:
        shots.push_back({PROJECTILE_TYPE_MAGNUM, muzzle, aim * MAGNUM_SPEED, true});
        break;
    case WEAPON_MUSKLO:
        shots.push_back({PROJECTILE_TYPE_MUSKLO, muzzle, aim * MUSKLO_SPEED, false});
        break;
    case WEAPON_SNIPER:
        shots.push_back({PROJECTILE_TYPE_SNIPER, muzzle, aim * SNIPER_SPEED, false});
        break;
    case WEAPON_INFERNUS:
        shots.push_back({PROJECTILE_TYPE_INFERNUS, muzzle, aim * INFERNUS_SPEED, false});
        break;
    case WEAPON_RAILGUN:
        shots.push_back({PROJECTILE_TYPE_RAILGUN, muzzle, aim * RAILGUN_SPEED, true});
        break;
    default:
        break;
    }
    return shots;
}

}

void ServerPlayer::fireWeapon()
{
    if (!isRoundPlaying() || playerInfo.weaponId == WEAPON_NONE || hasState(PSTATE_ZAPPED) || playerInfo.ammo == 0)
        return;
    const Weapon* weapon = g_weaponManager.getWeapon(playerInfo.weaponId);
    ServerMap* map = g_round->getMap();
    if (weapon == nullptr || map == nullptr)
        return;
    const uint64_t interval = hasPowerup(PLPU_RAPID_FIRE) ? weapon->fireInterval / 2 : weapon->fireInterval;
    if (fireTimer.elapsedTime < interval)
        return;
    const Vec2f muzzle = getWeaponHotspotWorldCoords(weapon->rotateHotspot);
    if (isMuzzleBuried(*map, getCenterPos(), muzzle))
        return;

    // Recoil; a crouching player under a low ceiling is not pushed up.
    const bool crouching = hasState(PSTATE_CROUCHING);
    const Vec2f aim = getLookDirNormalized();
    const float recoil = crouching ? weapon->recoil * 0.5f : weapon->recoil;
    velocity -= aim * recoil;
    if (crouching && !canStandUp(currentRoundMap()) && velocity.y < 0.0f)
        velocity.y = 0.0f;
    if (playerInfo.weaponId != WEAPON_MUSKLO)
        setTimedFace(PFACE_ATTACK, ATTACK_FACE_MS);
    if (!hasState(PSTATE_GOD_MODE))
        --playerInfo.ammo;

    RakNet::BitStream fired;
    writeWeaponFiredMessage(fired, guid, playerInfo.ammo, playerInfo.mouseX, playerInfo.mouseY);
    g_playerManager.sendToAll(fired);

    if (playerInfo.weaponId == WEAPON_ZAPPER)
    {
        // The zap acts at once and is gone again.
        IoZap* zap = new IoZap(muzzle, guid, false);
        ServerObjectManager::m_instance.add(zap);
        g_playerManager.checkObjectCollision(zap);
        ServerObjectManager::m_instance.destroyObject(zap);
        sendEffectAt(EFFECT_ZAPPER_ZAP_SPRITE, muzzle);
        fireTimer.restart();
        return;
    }
    if (playerInfo.weaponId == WEAPON_MUSKLO)
        setTimedFace(playerInfo.face == PFACE_ATTACK ? PFACE_SHOUT : PFACE_ATTACK, MUSKLO_FACE_MS);

    const bool quadDamage = hasPowerup(PLPU_QUAD_DMG);
    std::vector<Projectile*> made;
    for (const Shot& shot : makeShots(*this, playerInfo.weaponId, muzzle, aim))
    {
        Projectile* projectile =
            new Projectile(shot.type, g_projectileManager.takeId(), guid, shot.position, shot.velocity);
        if (shot.setAngle)
            projectile->followVelocity();
        if (quadDamage)
            projectile->deflectCharge = QUAD_DAMAGE_CHARGE;
        g_projectileManager.add(projectile);
        made.push_back(projectile);
    }
    sendProjectileRecords(ID_PROJECTILES, made, RakNet::UNASSIGNED_RAKNET_GUID);

    // Contacts where the shot starts are resolved within it; a contact may destroy any of them.
    for (const uint32_t id : snapshotIds(made))
    {
        if (!isRoundPlayedOn(map))
            break;
        if (Projectile* projectile = g_projectileManager.getProjectile(id))
            g_projectileManager.updateProjectile(projectile, 0.0f);
    }
    fireTimer.restart();
}

void ServerPlayer::throwGrenade()
{
    if (!isRoundPlaying() || playerInfo.grenadeTypeId == GRENADE_TYPE_NONE || hasState(PSTATE_ZAPPED) ||
        playerInfo.grenadeCount == 0)
        return;
    const uint16_t typeId = playerInfo.grenadeTypeId;
    // Only the ten types a player may hold are thrown; the catalogue is asked only for those.
    const bool throwable = typeId <= GRENADE_MANAGER_LAST_SCRIPT_TYPE;
    const GrenadeType* type = throwable ? getCurrentGrenadeType() : nullptr;
    setTimedFace(PFACE_SHOUT, THROW_FACE_MS);
    if (!hasState(PSTATE_GOD_MODE))
        --playerInfo.grenadeCount;

    RakNet::BitStream thrown;
    writeThrowGrenadeMessage(thrown, guid, typeId, playerInfo.grenadeCount, playerInfo.mouseX, playerInfo.mouseY);
    g_playerManager.sendToAll(thrown);

    if (type == nullptr)
        std::cout << "Warning: ServerPlayer::throwGrenade: Unknown grenade. (" << typeId << ")" << std::endl;
    else
    {
        Vec2f start = getCenterPos();
        if (typeId == GRENADE_TYPE_BOMBUS)
            start.y -= BOMBUS_LIFT;
        const Vec2f velocity =
            typeId == GRENADE_TYPE_VALKONDIS ? Vec2f(0.0f, 0.0f) : getLookDirNormalized() * type->throwSpeed;
        Grenade* grenade = new Grenade(typeId, g_grenadeManager.takeId(), guid, start, velocity);
        if (type->hasFuse)
            grenade->fuseStart = fuseClock();
        const bool charged = typeId != GRENADE_TYPE_DEFLECTONADE && typeId != GRENADE_TYPE_MUSH &&
                             typeId != GRENADE_TYPE_ZROOM;
        if (charged && hasPowerup(PLPU_QUAD_DMG))
            grenade->deflectCharge = QUAD_DAMAGE_CHARGE;
        g_grenadeManager.launch(grenade);
    }
    // Clients read the count 0 in the throw message.
    if (playerInfo.grenadeCount == 0)
        playerInfo.grenadeTypeId = GRENADE_TYPE_NONE;
}

void writeWeaponFiredMessage(RakNet::BitStream& bs, RakNet::RakNetGUID shooter, uint16_t ammo, uint16_t aimX,
    uint16_t aimY)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_WEAPON_FIRED));
    bs.Write(shooter.g);
    bs.Write(ammo);
    bs.Write(aimX);
    bs.Write(aimY);
}

void writeThrowGrenadeMessage(RakNet::BitStream& bs, RakNet::RakNetGUID thrower, uint16_t grenadeType,
    uint8_t count, uint16_t aimX, uint16_t aimY)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_THROW_GRENADE));
    bs.Write(thrower.g);
    bs.Write(grenadeType);
    bs.Write(count);
    bs.Write(aimX);
    bs.Write(aimY);
}
