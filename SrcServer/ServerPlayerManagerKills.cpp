#include "ServerPlayerManager.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

#include "BitStream.h"
#include "Clock.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "TimerC.h"
#include "Utility.h"

namespace
{
// Ids of the weapon and grenade hats the drains stand for.
const uint16_t HAT_ID_MUSKLO = 13;
const uint16_t HAT_ID_INFROOM = 9;
const uint16_t HAT_ID_INFERNUS = 15;
// An explosion's damage on a player is at least 1 and fits the 16-bit health.
const int32_t EXPLOSION_MAX_DAMAGE = 32767;
const float TRASHCAN_DAMAGE_FACTOR = 0.25f;
// Below this distance from a player's centre an explosion pushes in a random direction.
const float EXPLOSION_CENTRE_DISTANCE = 1e-6f;

bool carriesPositionAndForce(DamageType type)
{
    return type == DAMAGE_PROJECTILE || type == DAMAGE_GRENADE || type == DAMAGE_STOMP || type == DAMAGE_EXPLOSION;
}

// The weapon hat a kill may earn; in team games stomps and the burning drain earn none.
void requestWeaponHat(ServerPlayer& killer, DamageType type, uint16_t id, bool teamGame)
{
    switch (type)
    {
    case DAMAGE_PROJECTILE:
    case DAMAGE_GRENADE:
        killer.sendWeaponHatRequest(type, id);
        break;
    case DAMAGE_MUSKLO_DRAIN:
        killer.sendWeaponHatRequest(DAMAGE_PROJECTILE, HAT_ID_MUSKLO);
        break;
    case DAMAGE_INFROOM_DRAIN:
        killer.sendWeaponHatRequest(DAMAGE_GRENADE, HAT_ID_INFROOM);
        break;
    case DAMAGE_INFERNUS_DRAIN:
        if (!teamGame)
            killer.sendWeaponHatRequest(DAMAGE_PROJECTILE, HAT_ID_INFERNUS);
        break;
    default:
        break;
    }
}

// The hats for whom the killer killed: a developer, a player typing.
void requestVictimHats(ServerPlayer& killer, const ServerPlayer& killed, bool killedWasTyping)
{
    if ((killed.playerInfo.authority & AUTHORITY_DEVELOPER) != 0 &&
        (killer.playerInfo.authority & AUTHORITY_DEVELOPER) == 0)
        killer.sendDevKillerHatRequest();
    if (killedWasTyping)
        killer.sendTypeKillerHatRequest();
}

void celebrate(ServerPlayer& killer)
{
    killer.setTimedFace(PFACE_HAPPY, 1000);
    killer.incSpree();
    killer.incNumRecentKills();
}
}

void ServerPlayerManager::killPlayer(ServerPlayer* killed, ServerPlayer* killer, DamageType type, uint16_t id,
    Vec2f position, float force)
{
    if (killed == nullptr)
    {
        std::cout << "ServerPlayerManager::killPlayer(): Warning: killed == NULL. Returning." << std::endl;
        return;
    }
    // A player who left or is already dead cannot die (again).
    if (!isValidPlayerPointer(killed) || !killed->hasState(PSTATE_SPAWNED))
        return;
    if (!isValidPlayerPointer(killer))
        killer = nullptr;

    const bool wasTyping = killed->hasState(PSTATE_TYPING);
    killed->onDeath();
    killed->incDeaths();
    const uint64_t now = g_timer.elapsedTime;
    const uint64_t aliveSeconds = now >= killed->spawnTime ? (now - killed->spawnTime) / 1000 : 0;
    awards.tryEntryUint(PLAYER_AWARD_TIME_ALIVE, killed->guid,
        static_cast<uint32_t>(std::min<uint64_t>(aliveSeconds, UINT32_MAX)));

    const bool teamGame = g_serverSettings.teamGame != 0;
    if (killer != nullptr && (teamGame || g_serverSettings.gameMode == GAME_MODE_DEATHMATCH))
    {
        if (killer == killed)
        {
            killer->decKills();
            killer->incSuicides();
        }
        else if (teamGame && killer->getTeam() == killed->getTeam())
            killer->decKills();
        else
        {
            requestVictimHats(*killer, *killed, wasTyping);
            if (type == DAMAGE_STOMP && !teamGame)
                killer->sendStompHatRequest();
            killer->incKills();
            if (type != DAMAGE_STOMP)
                requestWeaponHat(*killer, type, id, teamGame);
            celebrate(*killer);
        }
        if (g_serverSettings.gameMode == GAME_MODE_TEAM_DEATHMATCH && g_round != nullptr && killer != killed &&
            (killer->getTeam() == TEAM_BLUE || killer->getTeam() == TEAM_RED) &&
            killer->getTeam() != killed->getTeam())
        {
            int16_t& score = killer->getTeam() == TEAM_BLUE ? g_round->blueScore : g_round->redScore;
            // Held at the 16-bit limit: a score never wraps to a negative one.
            if (score < std::numeric_limits<int16_t>::max())
                ++score;
        }
    }

    RakNet::BitStream bs;
    writePlayerKilledMessage(bs, *killed, killer, type, id, position, force, g_serverSettings.gameMode,
        g_round != nullptr ? g_round->blueScore : 0, g_round != nullptr ? g_round->redScore : 0);
    sendToAll(bs);
    sortPlayers();

    // Only a kill in a round being played ends it: not a second kill of the same step, nor one
    // replayed between rounds.
    if (killer == nullptr || g_serverSettings.scoreLimit == 0 || !isRoundPlaying())
        return;
    int32_t score = 0;
    if (g_serverSettings.gameMode == GAME_MODE_DEATHMATCH)
        score = killer->getKills();
    else if (g_serverSettings.gameMode == GAME_MODE_TEAM_DEATHMATCH)
        score = killer->getTeam() == TEAM_BLUE ? g_round->blueScore : g_round->redScore;
    else
        return;
    if (score == g_serverSettings.scoreLimitValue)
        g_round->nextMap(false);
}

void ServerPlayerManager::handleExplosion(Vec2f position, float damage, float radius, float force,
    uint16_t /*effect*/, ServerPlayer* owner, DamageType type, uint16_t id)
{
    if (!isValidPlayerPointer(owner))
        owner = nullptr;
    const ServerMap* map = currentRoundMap();
    for (const PlayerSnapshotEntry& entry : snapshotPlayers())
    {
        if (!isRoundPlayedOn(map))
            return;
        if (!isStillSpawned(entry))
            continue;
        if (owner != nullptr && !isValidPlayerPointer(owner))
            owner = nullptr;
        ServerPlayer& player = *entry.player;
        const Vec2f centre = player.getCenterPos();
        Vec2f direction = centre - position;
        float distance = direction.getLength();
        if (distance < EXPLOSION_CENTRE_DISTANCE)
        {
            const float dx = static_cast<float>(randomSpread());
            const float dy = static_cast<float>(randomSpread());
            direction = Vec2f(dx, dy);
            distance = EXPLOSION_CENTRE_DISTANCE;
            if (direction.getLength() < EXPLOSION_CENTRE_DISTANCE)
                direction.y = 1.0f;
        }
        if (!(distance < radius))
            continue;
        const float falloff = 1.0f - smoothstep(radius * 0.5f, radius, distance);
        const Vec2f push = direction * (1.0f / direction.getLength()) * (force * falloff);
        player.velocity += push;
        player.clampVelocity();
        // A script's blast pushes as the script does: the step's correction goes within his window.
        if (isLuaObjectActing())
            player.movedByScript = true;

        const bool teammate = g_serverSettings.friendlyFire == 0 && player.getTeam() != TEAM_NONE &&
                              owner != nullptr && owner != &player && owner->getTeam() == player.getTeam();
        if (player.hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE) || teammate)
            continue;
        player.setTimedFace(PFACE_PAIN, 1000);
        const float scaled = damage * falloff;
        // Clamped before the 16-bit conversion: a huge damage never wraps into a heal.
        int32_t amount = scaled > 1.0f ? std::clamp(saturatingFloatToInt<int32_t>(scaled), 1, EXPLOSION_MAX_DAMAGE) : 1;
        if (player.hasPowerup(PLPU_TRASHCAN))
            amount = saturatingFloatToInt<int32_t>(static_cast<float>(amount) * TRASHCAN_DAMAGE_FACTOR);
        player.addHealth(static_cast<int16_t>(-amount));
        if (owner != nullptr && owner != &player)
        {
            owner->addSauce(static_cast<int16_t>(amount));
            owner->sendPlayerInfoInventory(false);
        }
        if (player.getHealth() < 1)
        {
            killPlayer(&player, owner, type, id, position, force * falloff);
            continue;
        }
        if (!player.hasState(PSTATE_CROUCHING))
            player.clearState(PSTATE_ON_GROUND);
        else if (!player.canStandUp(currentRoundMap()) && player.velocity.y < 0.0f)
            player.velocity.y = 0.0f;
        else if (player.getDistanceAboveGround(currentRoundMap()) < 1 && player.velocity.y > 0.0f)
            player.velocity.y = 0.0f;
        else
            player.clearState(PSTATE_ON_GROUND);
        // A script's explosion's hit goes within the windows: the health it carries reaches the players
        // again with the victim's next hit, his regeneration's inventory or his death.
        const int16_t health = player.getHealth();
        sendRulesMessageToAll([&player, health, type, id, position, push](RakNet::BitStream& bs) {
            writePlayerHitMessage(bs, player.guid, health, type, id, position, push);
        });
    }
}

void writePlayerKilledMessage(RakNet::BitStream& bs, const ServerPlayer& killed, const ServerPlayer* killer,
    DamageType type, uint16_t id, Vec2f position, float force, GameMode mode, int16_t blueScore, int16_t redScore)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_KILLED));
    bs.Write(killed.guid.g);
    bs.Write(Vec2f(killed.x, killed.y));
    bs.Write(killed.playerInfo);
    if (killer != nullptr)
    {
        bs.Write(killer->guid.g);
        bs.Write(killer->playerInfo);
    }
    else
        bs.Write(RakNet::UNASSIGNED_RAKNET_GUID.g);
    bs.Write(static_cast<uint8_t>(type));
    bs.Write(id);
    if (carriesPositionAndForce(type))
    {
        bs.Write(position);
        bs.Write(force);
    }
    if (mode == GAME_MODE_TEAM_DEATHMATCH)
    {
        bs.Write(blueScore);
        bs.Write(redScore);
    }
}

void writePlayerHitMessage(RakNet::BitStream& bs, RakNet::RakNetGUID victim, int16_t health, DamageType type,
    uint16_t id, Vec2f position, Vec2f vector)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAYER_HIT));
    bs.Write(victim.g);
    bs.Write(health);
    bs.Write(static_cast<uint8_t>(type));
    bs.Write(id);
    bs.Write(position);
    bs.Write(vector);
}
