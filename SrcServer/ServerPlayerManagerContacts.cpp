#include "ServerPlayerManager.h"

#include <algorithm>
#include <cmath>

#include "BitStream.h"
#include "Grenade.h"
#include "GrenadeType.h"
#include "InteractableObject.h"
#include "Projectile.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerEffect.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "SpeHpDrain.h"
#include "Utility.h"

namespace
{
// A stomp: the stomper's feet box below his top, its size, the bounce height above the victim.
const int STOMP_FEET_TOP = 21;
const int STOMP_FEET_WIDTH = 18;
const int STOMP_FEET_HEIGHT = 9;
const float STOMP_BOUNCE_HEIGHT = 31.0f;
const int16_t STOMP_DAMAGE = 35;
const int16_t STOMP_DAMAGE_GOLDEN = 105;
const int16_t STOMP_DAMAGE_TRASHCAN = 8;
const int16_t STOMP_DAMAGE_GOLDEN_TRASHCAN = 26;
const float STOMP_KILL_FORCE = 140.0f;
const float STOMP_KILL_FORCE_GOLDEN = 280.0f;
// Drains an infected player passes on by touch: ticks and milliseconds between them.
const int32_t INFROOM_DRAIN_TICKS = 40;
const int32_t INFERNUS_DRAIN_TICKS = 20;
const int32_t SPREAD_DRAIN_INTERVAL = 150;
// A Valkondis hits players this much lower than its box.
const int VALKONDIS_EXTRA_HEIGHT = 9;

// Whether a spawned player of the list passes the test: most objects touch nobody, and only one
// that touches somebody needs the walk over a snapshot.
template <typename Test>
bool anySpawnedPlayer(const std::vector<ServerPlayer*>& players, Test test)
{
    return std::any_of(players.begin(), players.end(),
        [&test](const ServerPlayer* player) { return player->hasState(PSTATE_SPAWNED) && test(*player); });
}

bool isUnprotected(const ServerPlayer& player)
{
    return !player.hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE);
}

// Where a stomp lands: below the middle of the stomper's feet.
Vec2f stompImpact(const ServerPlayer& stomper)
{
    return Vec2f(stomper.x + 9.0f, stomper.y + (stomper.hasState(PSTATE_CROUCHING) ? 22.0f : 11.0f) + 18.0f);
}

uint16_t stompHitEffect(bool golden, bool trashcan)
{
    if (golden)
        return trashcan ? EFFECT_PLAYER_STOMP_HIT_PL_GBT : EFFECT_PLAYER_STOMP_HIT_PL_GB;
    return trashcan ? EFFECT_PLAYER_STOMP_HIT_PLAYERT : EFFECT_PLAYER_STOMP_HIT_PLAYER;
}
}

void ServerPlayerManager::movePlayers()
{
    const ServerMap* map = currentRoundMap();
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return;
        if (!isStillSpawned(entry))
            continue;
        entry.player->handleInput();
        if (isRoundPlayedOn(map) && entry.player->hasState(PSTATE_SPAWNED))
            entry.player->update();
    }
    if (!isRoundPlayedOn(map))
        return;
    checkPlayerCollisions();
    checkStompCollisions();
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return;
        if (!isStillSpawned(entry))
            continue;
        ServerPlayer& player = *entry.player;
        const bool switching = (player.keys & KEY_USE) != 0;
        player.checkWeaponSpawnerCollision(switching);
        player.checkGrenadeSpawnerCollision(switching);
        if (switching)
        {
            player.checkPlPuSpawnerCollision();
            if (g_serverSettings.gameMode == GAME_MODE_CAPTURE_THE_F)
                player.checkFCollision();
        }
    }
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return;
        if (isStillListed(entry))
            entry.player->checkBuildTileCollision();
    }
}

void ServerPlayerManager::onBeforeUpdates()
{
    for (ServerPlayer* player : players)
    {
        player->movedByScript = false;
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        player->preStepPosition = Vec2f(player->x, player->y);
        player->preStepVelocity = player->velocity;
    }
}

void ServerPlayerManager::onAfterUpdates()
{
    for (ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED) || player->moveAckPending)
            continue;
        const bool moved = player->preStepPosition.getLengthTo(player->x, player->y) > 0.0001f;
        // A velocity set to zero needs no correction: the client stops by itself.
        const bool pushed = (player->velocity - player->preStepVelocity).getLength() > 0.0001f &&
                            player->velocity.getLength() > 0.0001f;
        // What a script did to him goes within his window of the scripts' messages.
        if ((moved || pushed) && player->movedByScript)
            player->sendScriptMovementCorrection();
        else if (moved || pushed)
            player->sendPlayerMovementCorrection();
    }
}

void ServerPlayerManager::checkPlayerCollisions()
{
    // Each unordered pair once: the last entry against every one before it.
    std::vector<PlayerSnapshotEntry> pending = snapshotPlayers();
    while (!pending.empty())
    {
        const PlayerSnapshotEntry a = pending.back();
        pending.pop_back();
        if (!isStillSpawned(a))
            continue;
        for (const PlayerSnapshotEntry& b : pending)
        {
            if (!isStillSpawned(b) || !a.player->hasState(PSTATE_SPAWNED))
                continue;
            if (!a.player->getHitbox().intersects(b.player->getHitbox()))
                continue;
            const bool aSpreads = a.player->hasState(PSTATE_INFECTED) && isUnprotected(*b.player);
            const bool bSpreads = b.player->hasState(PSTATE_INFECTED) && isUnprotected(*a.player);
            if (aSpreads == bSpreads)
                continue;
            if (aSpreads)
                spreadInfection(*a.player, *b.player);
            else
                spreadInfection(*b.player, *a.player);
        }
    }
}

bool ServerPlayerManager::mayInfect(const ServerPlayer& target, const ServerPlayerEffect* const drains[2]) const
{
    if (g_serverSettings.friendlyFire != 0 || g_serverSettings.teamGame == 0)
        return true;
    // Teammates are spared only when every drain was started by a teammate of the target.
    for (int i = 0; i < 2; ++i)
    {
        if (drains[i] == nullptr)
            continue;
        const ServerPlayer* attacker = getPlayer(getHpDrainAttacker(*drains[i]));
        if (attacker == nullptr || attacker->getTeam() != target.getTeam())
            return true;
    }
    return false;
}

void ServerPlayerManager::spreadInfection(ServerPlayer& source, ServerPlayer& target)
{
    const ServerPlayerEffect* drains[2] = {
        source.getServerPlayerEffect(SPE_INFROOM_DRAIN), source.getServerPlayerEffect(SPE_INFERNUS_DRAIN)};
    if ((drains[0] == nullptr && drains[1] == nullptr) || !mayInfect(target, drains))
        return;
    const int32_t ticks[2] = {INFROOM_DRAIN_TICKS, INFERNUS_DRAIN_TICKS};
    const ServerPlayerEffectType types[2] = {SPE_INFROOM_DRAIN, SPE_INFERNUS_DRAIN};
    for (int i = 0; i < 2; ++i)
        if (drains[i] != nullptr)
            infectWithDrain(target, getHpDrainAttacker(*drains[i]), ticks[i], SPREAD_DRAIN_INTERVAL, types[i]);
}

void ServerPlayerManager::checkStompCollisions()
{
    const ServerMap* map = currentRoundMap();
    const std::vector<PlayerSnapshotEntry> snapshot = snapshotPlayers();
    for (const PlayerSnapshotEntry& entry : snapshot)
    {
        if (!isRoundPlayedOn(map))
            return;
        if (!isStillSpawned(entry) || !entry.player->hasState(PSTATE_STOMPING))
            continue;
        ServerPlayer& stomper = *entry.player;
        bool hit = false;
        for (const PlayerSnapshotEntry& other : snapshot)
        {
            if (other.player == &stomper || !isStillSpawned(other))
                continue;
            const bool crouching = stomper.hasState(PSTATE_CROUCHING);
            const IntRect feet(pixelToInt(stomper.x), pixelToInt(stomper.y + STOMP_FEET_TOP + (crouching ? 11 : 0)),
                STOMP_FEET_WIDTH, STOMP_FEET_HEIGHT);
            if (!feet.intersects(other.player->getHitbox()))
                continue;
            hit = true;
            stomp(stomper, *other.player);
            break;
        }
        if (!hit || !isRoundPlayedOn(map))
            continue;
        stomper.setLastStompTime();
        stomper.clearState(PSTATE_STOMPING);
        stomper.sendPlayerInfoStatesAnd(PSTATE_BIT_STOMPING, false);
    }
}

void ServerPlayerManager::stomp(ServerPlayer& stomper, ServerPlayer& victim)
{
    const ServerMap* map = currentRoundMap();
    stomper.y = victim.y - STOMP_BOUNCE_HEIGHT;
    stomper.velocity.y = -stomper.jumpSpeed;
    stomper.sendEffectOnPlayer(EFFECT_PLAYER_STOMP_END, true);

    const bool golden = stomper.hasPowerup(PLPU_GOLDEN_BOOTS);
    // Players without a team are nobody's teammates.
    const bool teammate = g_serverSettings.friendlyFire == 0 && victim.getTeam() != TEAM_NONE &&
                          victim.getTeam() == stomper.getTeam();
    if (!isUnprotected(victim) || teammate)
    {
        stomper.sendPlayerPositionSnap(true);
        RakNet::BitStream bs;
        writeEffectOnPlayerMessage(bs, golden ? EFFECT_PLAYER_STOMP_HIT_GROUND_GB : EFFECT_PLAYER_STOMP_HIT_GROUND,
            stomper.guid, stompImpact(stomper));
        sendToAllButOne(bs, stomper.guid);
        return;
    }

    stomper.setTimedFace(PFACE_ATTACK, 500);
    stomper.removeSpawnProtection();
    const bool trashcan = victim.hasPowerup(PLPU_TRASHCAN);
    int16_t damage = golden ? STOMP_DAMAGE_GOLDEN : STOMP_DAMAGE;
    if (trashcan)
        damage = golden ? STOMP_DAMAGE_GOLDEN_TRASHCAN : STOMP_DAMAGE_TRASHCAN;
    victim.addHealth(static_cast<int16_t>(-damage));
    stomper.addSauce(damage);
    stomper.sendPlayerInfoInventory(false);
    if (victim.getHealth() < 1)
    {
        stomper.incStomps();
        stomper.clearState(PSTATE_STOMPING);
        killPlayer(&victim, &stomper, DAMAGE_STOMP, 0, Vec2f(stomper.x + 9.0f, stomper.y + 30.0f),
            golden ? STOMP_KILL_FORCE_GOLDEN : STOMP_KILL_FORCE);
        // The round ended with the kill: nothing more goes out about the old map.
        if (!isRoundPlayedOn(map) || !isValidPlayerPointer(&stomper))
            return;
    }
    else
    {
        victim.setTimedFace(PFACE_PAIN, 1000);
        victim.sendPlayerInfoInventory(false);
    }
    stomper.sendPlayerPositionSnap(true);
    RakNet::BitStream bs;
    writeEffectAtPositionMessage(bs, stompHitEffect(golden, trashcan), stompImpact(stomper));
    sendToAllButOne(bs, stomper.guid);
}

void ServerPlayerManager::checkObjectCollision(InteractableObject* object)
{
    if (object == nullptr)
        return;
    const ServerMap* map = currentRoundMap();
    const IntRect box = getAABB(Vec2f(object->x, object->y), object->width, object->height, object->angle,
        Vec2f(object->width / 2.0f, object->height / 2.0f));
    const auto touches = [&box](const ServerPlayer& player) { return box.intersects(player.getBodyBox()); };
    if (!anySpawnedPlayer(players, touches))
        return;
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return;
        if (isStillSpawned(entry) && touches(*entry.player))
            object->onHitPlayer(entry.player);
    }
}

template <typename Hits, typename OnHit>
bool ServerPlayerManager::hitSpawnedPlayers(const ServerMap* map, Hits hits, OnHit onHit)
{
    // A round that is over ends the walk at its first entry, as below.
    if (isRoundPlayedOn(map) && !anySpawnedPlayer(players, hits))
        return false;
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return true;
        if (!isStillSpawned(entry) || !hits(*entry.player))
            continue;
        if (onHit(entry.player) || !isRoundPlayedOn(map))
            return true;
    }
    return false;
}

bool ServerPlayerManager::checkGrenadeCollision(Grenade* grenade)
{
    if (grenade == nullptr)
        return false;
    const ServerMap* map = currentRoundMap();
    const GrenadeType* type = grenade->getGrenadeType();
    IntRect box;
    if (type != nullptr && type->customBox)
        box = IntRect(pixelToInt(grenade->x - static_cast<float>(grenade->width / 2) + static_cast<float>(type->boxX)),
            pixelToInt(grenade->y - static_cast<float>(grenade->height / 2) + static_cast<float>(type->boxY)),
            type->boxWidth, type->boxHeight);
    else
        box = getAABB(Vec2f(grenade->x, grenade->y), grenade->width, grenade->height, grenade->angle,
            Vec2f(grenade->width / 2.0f, grenade->height / 2.0f));
    const RakNet::RakNetGUID owner = grenade->owner;
    const bool valkondis = grenade->type == GRENADE_TYPE_VALKONDIS;
    const auto hits = [&box, owner, valkondis](const ServerPlayer& player) {
        if (player.guid == owner)
            return false;
        IntRect hitbox = player.getHitbox();
        if (valkondis)
            hitbox.h += VALKONDIS_EXTRA_HEIGHT;
        return hitbox.intersects(box);
    };
    return hitSpawnedPlayers(map, hits,
        [grenade](ServerPlayer* player) { return g_grenadeManager.onHitPlayer(grenade, player); });
}

bool ServerPlayerManager::checkProjectileCollision(Projectile* projectile)
{
    if (projectile == nullptr)
        return false;
    const ServerMap* map = currentRoundMap();
    const IntRect box = projectile->getBox();
    const RakNet::RakNetGUID owner = projectile->owner;
    const auto hits = [&box, owner](const ServerPlayer& player) {
        return player.guid != owner && player.getHitbox().intersects(box);
    };
    return hitSpawnedPlayers(map, hits,
        [projectile](ServerPlayer* player) { return g_projectileManager.onHitPlayer(projectile, player); });
}

void ServerPlayerManager::onTileMoved(int column, int row, int dx, int dy, std::vector<MovedPlayer>* moved)
{
    const ServerMap* map = currentRoundMap();
    if (map == nullptr)
        return;
    const int newColumn = column + dx;
    const int newRow = row + dy;
    const float shiftX = static_cast<float>(dx * MAP_TILE_SIZE);
    const float shiftY = static_cast<float>(dy * MAP_TILE_SIZE);
    const IntRect oldSquare(column * MAP_TILE_SIZE, row * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE);
    const IntRect newSquare(newColumn * MAP_TILE_SIZE, newRow * MAP_TILE_SIZE, MAP_TILE_SIZE, MAP_TILE_SIZE);
    const bool solid = map->isTileSolid(newColumn, newRow);
    const bool climbable = map->isTileClimbable(newColumn, newRow);
    // Hanging below the tile: the head just under its bottom edge.
    const float hangY = static_cast<float>((newRow + 1) * MAP_TILE_SIZE - 2);

    for (ServerPlayer* player : players)
    {
        if (!player->hasState(PSTATE_SPAWNED))
            continue;
        const Vec2f before(player->x, player->y);
        MovedPlayer record;
        record.guid = player->guid;
        const IntRect head(pixelToInt(player->x + 3.0f), pixelToInt(player->y), 12, 8);
        // The whole move of the tile, noted.
        const auto carry = [&]() {
            player->x += shiftX;
            player->y += shiftY;
            record.dx = shiftX;
            record.dy = shiftY;
            player->carriedThisMove = true;
        };
        if (!map->isTileHidden(newColumn, newRow) && !player->carriedThisMove)
        {
            bool handled = false;
            if (solid && player->isStandingOnTile(column, row))
            {
                carry();
                handled = true;
            }
            else if (solid && player->hasState(PSTATE_HANGING))
            {
                if (head.intersects(oldSquare))
                {
                    player->y = hangY;
                    if (dx != 0)
                    {
                        player->x += shiftX;
                        record.dx = shiftX;
                    }
                    if (std::fabs(player->y - before.y) > 0.0001f)
                        record.dy = player->y - before.y;
                    player->carriedThisMove = true;
                }
                handled = true;
            }
            if (!handled && climbable && player->hasState(PSTATE_ON_LADDER))
            {
                if (player->getBodyBox().intersects(oldSquare))
                    carry();
                handled = true;
            }
            if (!handled && solid)
            {
                const IntRect body(pixelToInt(player->x) + 3, pixelToInt(player->y) + 2, 11, 27);
                if (dy < 0 && body.intersects(newSquare))
                {
                    player->y += shiftY;
                    record.dy = shiftY;
                    player->carriedThisMove = true;
                }
                else if (dy > 0 && !player->hasState(PSTATE_HANGING) && head.intersects(newSquare) &&
                         !player->hasState(PSTATE_CROUCHING) && (player->keys & KEY_UP) != 0)
                {
                    // Caught below a tile coming down: the player hangs from it.
                    player->setState(PSTATE_HANGING);
                    player->clearState(PSTATE_ON_LADDER);
                    player->velocity = Vec2f(0.0f, 0.0f);
                    player->y = hangY;
                    record.dy = player->y - before.y;
                }
            }
        }
        if (moved != nullptr && (std::fabs(record.dx) > 0.0001f || std::fabs(record.dy) > 0.0001f))
        {
            const auto listed = std::find_if(moved->begin(), moved->end(),
                [&record](const MovedPlayer& entry) { return entry.guid == record.guid; });
            if (listed != moved->end())
                *listed = record;
            else
                moved->push_back(record);
        }
        const Vec2f change(player->x - before.x, player->y - before.y);
        if (change.getLength() > 0.0001f)
        {
            player->addToRollback(change);
            // Only scripts move tiles.
            player->movedByScript = true;
        }
    }
}

void ServerPlayerManager::afterTileMoved()
{
    for (ServerPlayer* player : players)
        player->carriedThisMove = false;
}
