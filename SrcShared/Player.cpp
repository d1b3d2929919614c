#include "Player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "GrenadeTypeManager.h"
#include "Utility.h"
#include "WeaponManager.h"

namespace
{

const float RADIANS_TO_DEGREES = 57.295776f;

// Hit box while standing, and its changes for spawn protection, the trash can and crouching.
const int HITBOX_WIDTH = 18;
const int HITBOX_HEIGHT = 21;
const int CROUCH_EYE_DROP = 11;

int tileIndex(double pixel)
{
    return pixelToInt(pixel / MAP_TILE_SIZE);
}

int tileIndexFloor(double pixel)
{
    return pixelToInt(std::floor(pixel / MAP_TILE_SIZE));
}

int clampIndex(int index, int count)
{
    return std::clamp(index, 0, count - 1);
}

// Whether a tile with flag in the clamped rows and columns overlaps the rectangle.
bool tileWithFlagOverlaps(const Map& map, uint8_t flag, int row0, int row1, int column0, int column1,
    const IntRect& rect)
{
    row0 = clampIndex(row0, map.height);
    row1 = clampIndex(row1, map.height);
    column0 = clampIndex(column0, map.width);
    column1 = clampIndex(column1, map.width);
    for (int row = row0; row <= row1; ++row)
        for (int column = column0; column <= column1; ++column)
        {
            if ((map.tiles[row][column].flags & flag) == 0)
                continue;
            if (rectCollision(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE, rect.x, rect.y,
                    rect.w, rect.h))
                return true;
        }
    return false;
}

// The map when it has tiles, else null.
const Map* playableMap(const Map* map)
{
    if (map == nullptr || map->width == 0 || map->height == 0 || map->tiles.size() < map->height)
        return nullptr;
    return map;
}

}

Player::Player(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId)
    : jumpSpeed(420.0f), runAcceleration(1200.0f), maxRunSpeed(200.0f), keys(0), previousKeys(0), guid(guid),
      shortId(shortId), name(name), ping(9001), accountFlag(0), movementId(0), movementTicks(0)
{
    width = HITBOX_WIDTH;
    height = HITBOX_HEIGHT;
    weight = 40.0f;
    // All 66 bytes zero, the build tile's record header included.
    std::memset(static_cast<void*>(&playerInfo), 0, sizeof(playerInfo));
}

Player::~Player()
{
}

std::string Player::toString() const
{
    return Position::toString();
}

void Player::reset()
{
    playerInfo.playerStates &= PSTATE_RESET_KEEP_MASK;
    playerInfo.health = 0;
    playerInfo.sauce = 0;
    playerInfo.weaponId = 0;
    playerInfo.grenadeTypeId = 0;
    playerInfo.grenadeCount = 0;
    playerInfo.ammo = 0;
    playerInfo.face = PFACE_NORMAL;
    playerInfo.kills = 0;
    playerInfo.captures = 0;
    playerInfo.deaths = 0;
    playerInfo.spree = 0;
    playerInfo.recentKills = 0;
    velocity = Vec2f(0.0f, 0.0f);
}

void Player::setFace(uint8_t face)
{
    playerInfo.face = face;
}

void Player::addHealth(int16_t delta)
{
    // Summed in 32 bits: a large delta must not wrap around.
    const int32_t sum = int32_t(playerInfo.health) + delta;
    playerInfo.health = static_cast<int16_t>(std::clamp(sum, 0, 100));
}

void Player::setPlayerStates(uint32_t states)
{
    playerInfo.playerStates = states;
}

bool Player::hasPowerup(int32_t powerupId) const
{
    if (powerupId < 0 || powerupId >= 32)
        return false;
    return (playerInfo.powerups & (1u << powerupId)) != 0;
}

void Player::clampVelocity()
{
    velocity.x = std::clamp(velocity.x, -PLAYER_MAX_SPEED, PLAYER_MAX_SPEED);
    velocity.y = std::clamp(velocity.y, -PLAYER_MAX_SPEED, PLAYER_MAX_SPEED);
}

void Player::addSauce(int16_t delta)
{
    if (hasState(PSTATE_GOD_MODE) || hasPowerup(PLPU_SAUCE))
    {
        playerInfo.sauce = 100;
        return;
    }
    // Summed in 32 bits: a large delta must not wrap around. The result lies between the old value
    // and the limit, so it fits.
    const int32_t sum = int32_t(playerInfo.sauce) + delta;
    playerInfo.sauce = static_cast<int16_t>(delta >= 0 ? std::min(sum, 100) : std::max(sum, 0));
}

IntRect Player::getHitbox() const
{
    const int x0 = pixelToInt(x);
    const int y0 = pixelToInt(y);
    if (hasState(PSTATE_SPAWN_PROTECTED))
        return IntRect(x0 - 9, y0 - 6, 36, 41);
    IntRect box(x0, y0, HITBOX_WIDTH, HITBOX_HEIGHT);
    if (hasPowerup(PLPU_TRASHCAN))
        box = IntRect(x0 - 3, y0 - 3, 24, 24);
    if (hasState(PSTATE_CROUCHING))
    {
        box.y += 11;
        box.h -= 8;
    }
    return box;
}

int32_t Player::getDistanceAboveGround(const Map* onMap) const
{
    const Map* map = playableMap(onMap);
    if (map == nullptr)
        return 9999;
    const double feet = double(y) + 29.0;
    const int left = tileIndex(double(x) + 3.0);
    const int right = tileIndexFloor(double(x) + 14.0);
    if (right < 0 || left >= map->width)
        return 9001;
    const int column0 = clampIndex(left, map->width);
    const int column1 = clampIndex(right, map->width);
    for (int row = std::max(tileIndex(feet), 0); row < map->height; ++row)
        for (int column = column0; column <= column1; ++column)
            if ((map->tiles[row][column].flags & TILE_FLAG_SOLID) != 0)
                return pixelToInt(row * MAP_TILE_SIZE - feet);
    return 9999;
}

bool Player::canStandUp(const Map* onMap) const
{
    const Map* map = playableMap(onMap);
    if (map == nullptr)
        return true;
    const IntRect body(pixelToInt(x + 3.0f), pixelToInt(y + 2.0f), 12, 27);
    const int row = tileIndex(double(y) + 2.0);
    return !tileWithFlagOverlaps(*map, TILE_FLAG_SOLID, row, row, tileIndex(double(x) + 3.0),
        tileIndex(double(x) + 15.0), body);
}

bool Player::isUnderCeiling(const Map* onMap) const
{
    const Map* map = playableMap(onMap);
    if (map == nullptr)
        return false;
    const IntRect head(pixelToInt(x + 4.0f), pixelToInt(y + 1.0f), 10, 27);
    const int row = pixelToInt((double(y) + 2.0) / MAP_TILE_SIZE - 1.0);
    return tileWithFlagOverlaps(*map, TILE_FLAG_SOLID, row, row, tileIndex(double(x) + 4.0),
        tileIndexFloor(double(x) + 14.0), head);
}

bool Player::isOnLadder(const Map* onMap) const
{
    const Map* map = playableMap(onMap);
    if (map == nullptr)
        return false;
    const IntRect body(pixelToInt(x), pixelToInt(y), width, height);
    return tileWithFlagOverlaps(*map, TILE_FLAG_CLIMBABLE, tileIndex(y), tileIndex(double(y) + height),
        tileIndex(x), tileIndex(double(x) + width), body);
}

const Weapon* Player::getCurrentWeapon() const
{
    return g_weaponManager.getWeapon(playerInfo.weaponId);
}

const GrenadeType* Player::getCurrentGrenadeType() const
{
    return g_grenadeTypeManager.getGrenadeType(playerInfo.grenadeTypeId);
}

void Player::addAmmo(uint16_t n)
{
    const Weapon* weapon = getCurrentWeapon();
    if (weapon == nullptr)
        return;
    const uint32_t cap = std::min<uint32_t>(3u * weapon->ammo, std::numeric_limits<uint16_t>::max());
    playerInfo.ammo = static_cast<uint16_t>(std::min<uint32_t>(uint32_t(playerInfo.ammo) + n, cap));
}

void Player::addGrenades(uint16_t n)
{
    const GrenadeType* grenadeType = getCurrentGrenadeType();
    if (grenadeType == nullptr)
        return;
    const int64_t cap = std::clamp<int64_t>(grenadeType->maxCarry, 0, std::numeric_limits<uint8_t>::max());
    playerInfo.grenadeCount = static_cast<uint8_t>(std::min<int64_t>(int64_t(playerInfo.grenadeCount) + n, cap));
}

Vec2f Player::getCenterPos() const
{
    const float eyeDrop = hasState(PSTATE_CROUCHING) ? float(11 + CROUCH_EYE_DROP) : 11.0f;
    return Vec2f(x + 9.0f, y + eyeDrop);
}

Vec2f Player::getLookDirNormalized() const
{
    const Vec2f eye = getCenterPos();
    Vec2f direction(float(playerInfo.mouseX) - eye.x, float(playerInfo.mouseY) - eye.y);
    // An aim point on the eye has no direction: look right, as getLookAngle does.
    if (!(direction.getLength() >= 0.01f))
        return Vec2f(1.0f, 0.0f);
    direction.normalize();
    return direction;
}

float Player::getLookAngle() const
{
    const int eyeX = pixelToInt(x) + 9;
    const int eyeY = pixelToInt(y) + 11 + (hasState(PSTATE_CROUCHING) ? CROUCH_EYE_DROP : 0);
    Vec2f d(float(playerInfo.mouseX) - float(eyeX), float(playerInfo.mouseY) - float(eyeY));
    if (d.getLength() < 0.01f)
        d.x = 1.0f;
    const float cosine = std::clamp(d.x / d.getLength(), -1.0f, 1.0f);
    const float degrees = std::acos(cosine) * RADIANS_TO_DEGREES;
    return d.y > 0.0f ? -degrees : degrees;
}

Vec2f Player::getWeaponHotspotWorldCoords(bool rotate) const
{
    const Vec2f eye = getCenterPos();
    const Weapon* weapon = getCurrentWeapon();
    if (weapon == nullptr)
        return eye;
    Vec2f hotspot = weapon->hotspot;
    if (rotate)
        hotspot.rotate(getLookAngle());
    return eye + hotspot;
}
