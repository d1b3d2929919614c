#include "ServerPlayer.h"

#include <algorithm>

#include "BitStream.h"
#include "Clock.h"
#include "DeflectInfo.h"
#include "Effects.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "TimerC.h"
#include "Utility.h"
#include "Weapon.h"

namespace
{
// Sauce each ability costs; attracting also needs more than its cost minus one.
const int16_t ABILITY_ATTRACT_COST = 7;
const int16_t ABILITY_DEFLECT_COST = 20;
const int16_t ABILITY_FREEZE_COST = 1;
// Milliseconds between two deflects, and between two quacks of a freeze without sauce.
const uint64_t ABILITY_DEFLECT_INTERVAL = 500;
const uint64_t ABILITY_FREEZE_QUACK_INTERVAL = 500;
// The shout of a quack, milliseconds.
const uint32_t ABILITY_QUACK_FACE_MS = 400;
// A deflecting area is a square of DEFLECT_PLAYER_SIZE around the player's centre.
const float ABILITY_DEFLECT_HALF_SIZE = DEFLECT_PLAYER_SIZE / 2.0f;

// God mode and the sauce power-up pay for every ability.
bool spendsSauce(const ServerPlayer& player)
{
    return !player.hasState(PSTATE_GOD_MODE) && !player.hasPowerup(PLPU_SAUCE);
}

// The index of that area in g_activeDeflects, or -1: a chain set off by the projectiles' part may
// have added areas after it.
int findDeflect(const DeflectInfo& area)
{
    for (std::size_t i = g_activeDeflects.size(); i-- > 0;)
        if (g_activeDeflects[i] == area)
            return static_cast<int>(i);
    return -1;
}
}

void ServerPlayer::updateFreezing()
{
    addSauce(-1);
    if (playerInfo.sauce < 1)
    {
        quack();
        g_grenadeManager.sendPlayerGrenadesToAll(this);
        g_projectileManager.sendPlayerProjectilesToAll(this);
        clearState(PSTATE_FREEZING);
        sendPlayerInfoStatesAnd(PSTATE_BIT_FREEZING, false);
    }
    sendPlayerInfoInventory(false);
    freezeStartTime = g_timer.elapsedTime;
}

void ServerPlayer::attract(uint16_t x, uint16_t y)
{
    removeSpawnProtection();
    if (playerInfo.sauce < ABILITY_ATTRACT_COST)
        return;
    incAttracts();
    if (spendsSauce(*this))
        addSauce(-ABILITY_ATTRACT_COST);
    sendPlayerInfoInventory(false);

    RakNet::BitStream bs;
    writeEffectAtPositionMessage(bs, EFFECT_ATTRACT, Vec2f(x, y));
    sendToPlayers(bs, true);
    g_projectileManager.attract(x, y, this);
    g_grenadeManager.attract(x, y, this);
}

void ServerPlayer::deflect(bool toOthers)
{
    removeSpawnProtection();
    const bool powerup = hasPowerup(PLPU_DEFLECT);
    if (playerInfo.sauce < ABILITY_DEFLECT_COST && !powerup)
        return;
    const uint64_t now = g_timer.elapsedTime;
    if (now < lastDeflectTime + ABILITY_DEFLECT_INTERVAL)
        return;
    if (!powerup && spendsSauce(*this))
    {
        addSauce(-ABILITY_DEFLECT_COST);
        sendPlayerInfoInventory(false);
    }
    sendEffectOnPlayer(EFFECT_DEFLECT_INVOKE, toOthers);

    const Vec2f centre = getCenterPos();
    DeflectInfo area;
    area.owner = guid;
    area.start = now;
    area.duration = DEFLECT_PLAYER_DURATION;
    area.x = pixelToInt(centre.x - ABILITY_DEFLECT_HALF_SIZE);
    area.y = pixelToInt(centre.y - ABILITY_DEFLECT_HALF_SIZE);
    area.width = DEFLECT_PLAYER_SIZE;
    area.height = DEFLECT_PLAYER_SIZE;
    g_activeDeflects.push_back(area);
    lastDeflectTime = now;

    // What already lies in the area is turned at once; a blow-up there may end the round.
    const ServerMap* map = currentRoundMap();
    g_projectileManager.updateNewDeflect();
    if (!isRoundPlayedOn(map))
        return;
    const int index = findDeflect(area);
    if (index >= 0)
        g_grenadeManager.updateDeflect(index);
}

void ServerPlayer::freezeProj()
{
    if (!hasState(PSTATE_SPAWNED) || hasState(PSTATE_FREEZING))
        return;
    const uint64_t now = g_timer.elapsedTime;
    if (playerInfo.sauce <= 0)
    {
        if (now > lastQuackTime + ABILITY_FREEZE_QUACK_INTERVAL)
            quack();
        return;
    }
    setState(PSTATE_FREEZING);
    if (spendsSauce(*this))
        addSauce(-ABILITY_FREEZE_COST);
    sendPlayerInfoInventory(false);
    sendPlayerInfoStatesOr(PSTATE_BIT_FREEZING, false);
    // Clients hold the objects where they stop.
    g_grenadeManager.sendPlayerGrenadesToAll(this);
    g_projectileManager.sendPlayerProjectilesToAll(this);
    freezeStartTime = now;
}

void ServerPlayer::quack()
{
    if (!hasState(PSTATE_SPAWNED))
        return;
    sendEffectOnPlayer(EFFECT_NO_SAUCE, false);
    setTimedFace(PFACE_SHOUT, ABILITY_QUACK_FACE_MS);
    sendQuackHatRequest();
    lastQuackTime = g_timer.elapsedTime;
}

void ServerPlayer::stunPlayer(uint32_t ms)
{
    if (hasState(PSTATE_GOD_MODE | PSTATE_SPAWN_PROTECTED))
        return;
    setTimedFace(PFACE_PAIN, ms);
    const bool wasStunned = hasState(PSTATE_STUNNED);
    stunDuration = ms;
    stunTimer.restart();
    setState(PSTATE_STUNNED);
    velocity = Vec2f(0.0f, 0.0f);
    if (!wasStunned)
        sendPlayerInfoStatesOr(PSTATE_BIT_STUNNED, false);
}

void ServerPlayer::handleLmbClick()
{
    const bool building = hasState(PSTATE_BUILD_MODE);
    if (building || playerInfo.weaponId == WEAPON_NONE)
    {
        ServerMap* map = currentRoundMap();
        if (map == nullptr)
            return;
        map->ttOnPlayerLmbClick(playerInfo.mouseX / MAP_TILE_SIZE, playerInfo.mouseY / MAP_TILE_SIZE, this);
        // The script may have killed the player or ended the round.
        if (!hasState(PSTATE_SPAWNED) || !isRoundPlayedOn(map))
            return;
    }
    if (building)
        placeCurrentBuildTile();
    else if (!hasState(PSTATE_CARRYING_F))
        fireWeapon();
}
