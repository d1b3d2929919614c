#include "ServerPlayer.h"

#include <algorithm>
#include <iostream>
#include <limits>

#include "BitStream.h"
#include "Clock.h"
#include "ConfigFile.h"
#include "Packets.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayerManager.h"
#include "ServerPlayerPu.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SharedVariables.h"
#include "Utility.h"

namespace
{
// A configured start value as the 16-bit field holds it.
int16_t configInt16(const char* key)
{
    const int value = g_config.getValue<int>(key);
    return static_cast<int16_t>(std::clamp(value, static_cast<int>(std::numeric_limits<int16_t>::min()),
        static_cast<int>(std::numeric_limits<int16_t>::max())));
}

int tileIndex(float pixels, int last)
{
    return std::clamp(saturatingFloatToInt<int>(pixels / MAP_TILE_SIZE), 0, last);
}
}

ServerPlayer::ServerPlayer(const std::string& name, RakNet::RakNetGUID guid, uint8_t shortId)
    : Player(name, guid, shortId), ip("N/A"), regenerating(false), faceDuration(0), stunDuration(0),
      mushroomDuration(0), lastStompTime(0), lastDeflectTime(0), freezeStartTime(0), lastKillTime(0), deathTime(0),
      lastDigTime(0), spawnTime(0), spawnMapId(0), lastQuackTime(0), lastSpectateChangeTime(0), lastTeamChangeTime(0),
      correctionTime(0), blocksDestroyed(0), tilesPlaced(0), suicides(0), deflects(0), attracts(0), stomps(0),
      skinSize(0), buildTileIndex(0), placedThisPress(false), dugThisPress(false), tookPileThisPress(false),
      carriedThisMove(false), correctionPending(false), movedByScript(false), lastSentX(-9999), lastSentY(-9999),
      lastSentStates(0), moveAckPending(false), moveAckId(0), inputTicksSinceSpawn(0), walkingEffects(false),
      walkingPowerups(false)
{
    keys = 0;
    connectionTimer.restart();
}

ServerPlayer::~ServerPlayer()
{
    walkingEffects = false;
    walkingPowerups = false;
    clearServerPlayerEffects();
    clearPowerups();
}

std::string ServerPlayer::toString() const
{
    return "Name: " + name + " | IP: " + ip + " | Ping: " + std::to_string(ping);
}

void ServerPlayer::reset()
{
    Player::reset();
    lastStompTime = 0;
    lastDeflectTime = 0;
    freezeStartTime = 0;
    lastKillTime = 0;
    regenerating = false;
    blocksDestroyed = 0;
    tilesPlaced = 0;
    suicides = 0;
    deflects = 0;
    attracts = 0;
    stomps = 0;
    spawnProtectionTimer.reset();
    suicideTimer.reset();
    clearBuildTileSelection();
    buildTiles.clear();
    buildTileIndex = 0;
    playerInfo.buildTileCount = 0;
    clearServerPlayerEffects();
    clearPowerups();
}

bool ServerPlayer::changeFace(uint8_t face)
{
    if (hasState(PSTATE_CROUCHING) || playerInfo.face == face)
        return false;
    Player::setFace(face);
    return true;
}

void ServerPlayer::setFace(uint8_t face)
{
    if (!changeFace(face))
        return;
    // The pain of a script's blast or stun field goes within the windows, as the script's own faces.
    if (isLuaObjectActing())
        sendLuaMessageToAll([this](RakNet::BitStream& bs) { writePlayerInfoFaceMessage(bs, *this); });
    else
        sendPlayerInfoFace(false);
}

void ServerPlayer::luaSetFace(uint8_t face)
{
    if (changeFace(face))
        sendLuaMessageToAll([this](RakNet::BitStream& bs) { writePlayerInfoFaceMessage(bs, *this); });
}

void ServerPlayer::addHealth(int16_t delta)
{
    if (hasState(PSTATE_GOD_MODE))
    {
        playerInfo.health = SERVER_PLAYER_GOD_MODE_HEALTH;
        return;
    }
    if (delta < 0)
    {
        regenTimer.restart();
        regenerating = false;
    }
    Player::addHealth(delta);
}

void ServerPlayer::spawn(bool respawn)
{
    if (!filesToVerify.empty())
    {
        std::cout << "Player " << sanitizeForLog(name) << " has files left to verify. Does not spawn." << std::endl;
        return;
    }
    if (hasState(PSTATE_SPECTATING))
        return;
    // A repeated ready message must not move a living player.
    if (hasState(PSTATE_SPAWNED) && !respawn)
        return;

    velocity = Vec2f(0.0f, 0.0f);
    playerInfo.health = configInt16(SETTING_PLAYER_START_HEALTH);
    playerInfo.sauce = configInt16("PlayerStartSauce");
    playerInfo.weaponId = 0;
    playerInfo.grenadeTypeId = 0;
    playerInfo.grenadeCount = 0;
    playerInfo.ammo = 0;
    playerInfo.face = PFACE_NORMAL;
    keys = 0;
    setState(PSTATE_SPAWN_PROTECTED);
    spawnProtectionTimer.restart();
    clearState(PSTATE_BUILD_MODE);

    ServerMap* map = currentRoundMap();
    const bool teamless = g_serverSettings.teamGame != 0 && playerInfo.team == TEAM_NONE;
    RakNet::BitStream bs;
    if (map == nullptr || isRoundInIntermission() || teamless)
    {
        // Announced, but placed nowhere.
        clearState(PSTATE_SPAWNED);
        x = 0.0f;
        y = 0.0f;
        writePlayerSpawnMessage(bs, *this);
        g_playerManager.sendToAll(bs);
        return;
    }

    setState(PSTATE_SPAWNED);
    const Vec2f position = map->getRandomPlayerSpawnPostion(playerInfo.team);
    x = position.x;
    y = position.y;
    clearSpawnPlace();
    landOnSpawnPlace();

    writePlayerSpawnMessage(bs, *this);
    g_playerManager.sendToAll(bs);
    spawnTime = g_timer.elapsedTime;
    spawnMapId = map->getScriptMapId();
    // A new life: no rollback reaches into the last one, and the replay allowance starts again.
    movementHistory.clear();
    inputTicksSinceSpawn = 0;
}

void ServerPlayer::clearSpawnPlace()
{
    ServerMap* map = g_round->getMap();
    if (map->width == 0 || map->height == 0)
        return;
    const int lastColumn = map->width - 1;
    const int lastRow = map->height - 1;
    const int left = tileIndex(x + 3.0f, lastColumn);
    const int right = tileIndex(x + 15.0f, lastColumn);
    const int top = tileIndex(y + 2.0f + (hasState(PSTATE_CROUCHING) ? 11.0f : 0.0f), lastRow);
    const int bottom = tileIndex(y + 28.0f, lastRow);
    const Vec2f centre = getCenterPos();
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            if (map->isTileSolid(column, row) && map->isTileDestructible(column, row))
                map->damageTile(column, row, SERVER_PLAYER_SPAWN_CLEAR_DAMAGE, centre, SERVER_PLAYER_SPAWN_CLEAR_FORCE,
                    nullptr, false, nullptr);
}

void ServerPlayer::landOnSpawnPlace()
{
    const ServerMap* map = g_round->getMap();
    if (map->width == 0 || map->height == 0)
        return;
    const int lastColumn = map->width - 1;
    const int left = tileIndex(x + 3.0f, lastColumn);
    const int right = tileIndex(x + 15.0f, lastColumn);
    const int groundRow = saturatingFloatToInt<int>((y + 28 + 1.01) / MAP_TILE_SIZE);
    for (int column = left; column <= right; ++column)
        if (map->isTileSolid(column, groundRow))
        {
            velocity.y = 0.0f;
            setState(PSTATE_ON_GROUND);
            break;
        }
}

void ServerPlayer::onDeath()
{
    ServerMap* map = currentRoundMap();
    if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F && hasState(PSTATE_CARRYING_F) && map != nullptr)
        map->dropF(this);
    dropAllBuildTiles();
    if (hasState(PSTATE_FREEZING))
    {
        // Clients hold the frozen objects where they stopped.
        clearState(PSTATE_FREEZING);
        g_grenadeManager.sendPlayerGrenadesToAll(this);
        g_projectileManager.sendPlayerProjectilesToAll(this);
    }

    keys = 0;
    playerInfo.health = 0;
    playerInfo.sauce = 0;
    clearState(PSTATE_DEATH_CLEAR_MASK);
    playerInfo.spree = 0;
    playerInfo.recentKills = 0;
    lastStompTime = 0;
    lastDeflectTime = 0;
    freezeStartTime = 0;
    lastKillTime = 0;
    deathTime = g_timer.elapsedTime;
    clearBuildTileSelection();
    buildTileIndex = 0;
    // What was not dropped (no "MovableTiles", or between rounds) is still carried.
    playerInfo.buildTileCount = static_cast<uint32_t>(buildTiles.size());
    // A suicide asked for in this life must not end the next one.
    suicideTimer.stop();

    clearServerPlayerEffects();
    clearPowerups();
}

void ServerPlayer::onBeginSpectate()
{
    onDeath();
}

void ServerPlayer::update()
{
    if (hasState(PSTATE_STUNNED))
    {
        stunTimer.update();
        if (stunTimer.elapsedTime > stunDuration)
        {
            clearState(PSTATE_STUNNED);
            sendPlayerInfoStatesAnd(PSTATE_BIT_STUNNED, false);
        }
    }
    if (hasState(PSTATE_MUSHROOMED))
    {
        mushroomTimer.update();
        if (mushroomTimer.elapsedTime > mushroomDuration)
        {
            clearState(PSTATE_MUSHROOMED);
            sendPlayerInfoStatesAnd(PSTATE_BIT_MUSHROOMED, false);
        }
    }
    if (hasState(PSTATE_SPAWN_PROTECTED))
    {
        spawnProtectionTimer.update();
        const double seconds = static_cast<double>(spawnProtectionTimer.elapsedTime) / 1000.0;
        if (seconds > g_config.getValue<float>("PlayerSpawnProtectDuration"))
            removeSpawnProtection();
    }
    if (!suicideTimer.stopped)
    {
        suicideTimer.update();
        if (suicideTimer.elapsedTime > SERVER_PLAYER_SUICIDE_DELAY)
        {
            g_playerManager.killPlayer(this, this, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
            suicideTimer.stop();
            if (!hasState(PSTATE_SPAWNED))
                return;
        }
    }
    if (playerInfo.health < 100)
        updateHealthRegen();
    if (hasState(PSTATE_FREEZING) && g_timer.elapsedTime > freezeStartTime + 100)
        updateFreezing();
    updateFace();

    if (!hasState(PSTATE_STUNNED))
    {
        moveX();
        moveY();
    }
    if (!hasState(PSTATE_SPAWNED))
        return;

    // A tile callback may kill the player or end the round; the round's map is looked up again after it.
    const ServerMap* map = currentRoundMap();
    handleTaggedProbes();
    if (!hasState(PSTATE_SPAWNED) || currentRoundMap() != map)
        return;
    // Spawn protection does not help against a deadly tile the body is inside; god mode does.
    if (!hasState(PSTATE_GOD_MODE))
    {
        if (isInsideDeadlyTile())
        {
            killByDeadlyTile();
            return;
        }
        if (isInsideSolidTile())
        {
            if (!unstick())
                return;
            // Moved out of the solid tile, the body may have come into a deadly one.
            if (isInsideDeadlyTile())
            {
                killByDeadlyTile();
                return;
            }
        }
    }
    if (hasState(PSTATE_ON_LADDER) && !isOnLadder(currentRoundMap()))
    {
        clearState(PSTATE_ON_LADDER | PSTATE_CLIMBING);
        // The jump at a ladder's top.
        if ((keys & KEY_UP) != 0)
            velocity.y = -jumpSpeed;
    }
    if (hasState(PSTATE_HANGING) && !isUnderCeiling(currentRoundMap()))
        clearState(PSTATE_HANGING | PSTATE_HANG_MOVING);

    updateServerPlayerEffects();
    updatePowerups();
    if (!hasState(PSTATE_SPAWNED))
        return;
    const uint64_t resendWait = std::max<uint64_t>(SERVER_PLAYER_CORRECTION_RESEND, 5 * uint64_t(std::max(ping, 0)));
    if (correctionPending && g_timer.elapsedTime > correctionTime + resendWait)
        sendPlayerMovementCorrection();
}

void ServerPlayer::updateHealthRegen()
{
    regenTimer.update();
    if (!regenerating && regenTimer.elapsedTime > SERVER_PLAYER_REGEN_DELAY)
    {
        sendEffectOnPlayer(EFFECT_PLAYER_HEALTH_REGEN, false);
        setTimedFace(PFACE_HAPPY, 1000);
        regenTimer.restart();
        regenerating = true;
    }
    else if (regenerating && regenTimer.elapsedTime > SERVER_PLAYER_REGEN_INTERVAL)
    {
        addHealth(1);
        sendPlayerInfoInventory(false);
        regenTimer.restart();
    }
}

void ServerPlayer::incKills()
{
    ++playerInfo.kills;
}

void ServerPlayer::decKills()
{
    --playerInfo.kills;
}

void ServerPlayer::incDeaths()
{
    ++playerInfo.deaths;
}

void ServerPlayer::setLastStompTime()
{
    lastStompTime = g_timer.elapsedTime;
}

void ServerPlayer::setTimedFace(uint8_t face, uint32_t ms)
{
    if (hasState(PSTATE_CROUCHING))
        return;
    faceDuration = ms;
    faceTimer.restart();
    if (playerInfo.face != face)
        setFace(face);
}

void ServerPlayer::updateFace()
{
    if (faceTimer.stopped)
        return;
    faceTimer.update();
    if (faceTimer.elapsedTime <= faceDuration)
        return;
    faceTimer.stop();
    // Every expiry is announced once, also when the face cannot change now.
    if (hasState(PSTATE_CROUCHING) || playerInfo.face == PFACE_NORMAL)
        sendPlayerInfoFace(false);
    else
        setFace(PFACE_NORMAL);
}

IntRect ServerPlayer::getBodyBox() const
{
    return IntRect(pixelToInt(x), pixelToInt(y), width, height);
}

void ServerPlayer::removeSpawnProtection()
{
    if (!hasState(PSTATE_SPAWN_PROTECTED))
        return;
    clearState(PSTATE_SPAWN_PROTECTED);
    spawnProtectionTimer.stop();
    sendEffectOnPlayer(EFFECT_SHATTER_SPAWN_GLASS, false);
}

ServerPlayerEffect* ServerPlayer::getServerPlayerEffect(ServerPlayerEffectType type) const
{
    for (ServerPlayerEffect* effect : effectList)
        if (effect->type == type)
            return effect;
    return nullptr;
}

void ServerPlayer::addServerPlayerEffect(ServerPlayerEffect* effect)
{
    if (effect != nullptr)
        effectList.push_back(effect);
}

void ServerPlayer::retireEffect(ServerPlayerEffect* effect)
{
    // An effect may end its own player's life from its update: keep it alive until that update is over.
    if (walkingEffects)
        retiredEffects.push_back(effect);
    else
        delete effect;
}

void ServerPlayer::retirePowerup(ServerPlayerPu* powerup)
{
    if (walkingPowerups)
        retiredPowerups.push_back(powerup);
    else
        delete powerup;
}

void ServerPlayer::removeServerPlayerEffects(ServerPlayerEffectType type)
{
    std::vector<ServerPlayerEffect*> kept;
    for (ServerPlayerEffect* effect : effectList)
    {
        if (effect->type == type)
            retireEffect(effect);
        else
            kept.push_back(effect);
    }
    effectList.swap(kept);
}

void ServerPlayer::clearServerPlayerEffects()
{
    std::vector<ServerPlayerEffect*> removed;
    removed.swap(effectList);
    for (ServerPlayerEffect* effect : removed)
        retireEffect(effect);
    if (!walkingEffects)
    {
        for (ServerPlayerEffect* effect : retiredEffects)
            delete effect;
        retiredEffects.clear();
    }
}

void ServerPlayer::updateServerPlayerEffects()
{
    if (walkingEffects)
        return;
    walkingEffects = true;
    size_t index = 0;
    while (index < effectList.size() && hasState(PSTATE_SPAWNED))
    {
        ServerPlayerEffect* effect = effectList[index];
        const bool finished = effect->update();
        const auto it = std::find(effectList.begin(), effectList.end(), effect);
        if (it == effectList.end())
            continue;  // removed during its own update; the next one moved into its place
        index = static_cast<size_t>(it - effectList.begin());
        if (finished)
        {
            effectList.erase(it);
            retiredEffects.push_back(effect);
        }
        else
            ++index;
    }
    walkingEffects = false;
    for (ServerPlayerEffect* effect : retiredEffects)
        delete effect;
    retiredEffects.clear();
}

void ServerPlayer::clearPowerups()
{
    std::vector<ServerPlayerPu*> removed;
    removed.swap(powerupList);
    for (ServerPlayerPu* powerup : removed)
        retirePowerup(powerup);
    if (!walkingPowerups)
    {
        for (ServerPlayerPu* powerup : retiredPowerups)
            delete powerup;
        retiredPowerups.clear();
    }
    playerInfo.powerups = 0;
}

void ServerPlayer::updatePowerups()
{
    if (walkingPowerups)
        return;
    walkingPowerups = true;
    size_t index = 0;
    while (index < powerupList.size() && hasState(PSTATE_SPAWNED))
    {
        ServerPlayerPu* powerup = powerupList[index];
        const bool expired = powerup->update();
        const auto it = std::find(powerupList.begin(), powerupList.end(), powerup);
        if (it == powerupList.end())
            continue;
        index = static_cast<size_t>(it - powerupList.begin());
        if (!expired)
        {
            ++index;
            continue;
        }
        const uint32_t type = powerup->type;
        powerupList.erase(it);
        retiredPowerups.push_back(powerup);
        playerInfo.powerups &= ~(1u << (type % 32));
        RakNet::BitStream bs;
        writePowerupExpiredMessage(bs, guid, type);
        g_playerManager.sendToAll(bs);
        if (!hasState(PSTATE_CROUCHING))
            setTimedFace(PFACE_PAIN, 500);
    }
    walkingPowerups = false;
    for (ServerPlayerPu* powerup : retiredPowerups)
        delete powerup;
    retiredPowerups.clear();
}

void ServerPlayer::setSkinData(const unsigned char* data, uint32_t size)
{
    if (data == nullptr)
        size = 0;
    skinData.assign(data, data + size);
    skinSize = size;
}
