#include "Player.h"

#include <cstring>

Player::Player(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId)
    : keys(0), previousKeys(0), guid(guid), shortId(shortId), name(name), ping(9001), accountFlag(0)
{
    width = 18;
    height = 21;
    weight = 40.0f;
    // All 66 bytes zero, the build tile's record header included.
    std::memset(static_cast<void*>(&playerInfo), 0, sizeof(playerInfo));
}

Player::~Player()
{
}

std::string Player::toString() const
{
    return name;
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
    const int16_t sum = static_cast<int16_t>(playerInfo.health + delta);
    playerInfo.health = sum > 100 ? 100 : (sum < 0 ? 0 : sum);
}

void Player::setPlayerStates(uint32_t states)
{
    playerInfo.playerStates = states;
}
