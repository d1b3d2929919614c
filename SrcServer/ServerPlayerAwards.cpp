#include "ServerPlayer.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "BitStream.h"
#include "Clock.h"
#include "GrenadeType.h"
#include "Hats.h"
#include "NetworkServer.h"
#include "ProjectileType.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"
#include "TimerC.h"

namespace
{
constexpr uint64_t AWARD_MULTI_KILL_WINDOW = 3000;  // ms: a kill at most this long after the last one adds to it
constexpr uint16_t AWARD_MULTI_KILL_HAT_FIRST = 4;  // recent kills with a hat: 4 to 7, hat = kills + 16
constexpr uint16_t AWARD_MULTI_KILL_HAT_LAST = 7;
constexpr uint8_t AWARD_MULTI_KILL_HAT_OFFSET = 16;
constexpr uint16_t AWARD_STREAK_ADORABLE = 10;
constexpr uint16_t AWARD_STREAK_TWENTY = 20;
// Hat chances, 1 in N.
constexpr int AWARD_KILL_HAT_CHANCE = 500;
constexpr int AWARD_QUACK_HAT_CHANCE = 1000;

// The hat a lucky kill with a weapon's projectiles or a grenade type earns.
struct WeaponHat
{
    DamageType type;
    uint16_t firstId;
    uint16_t lastId;
    uint8_t hat;
};

const WeaponHat AWARD_WEAPON_HATS[] = {
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_BILLY, PROJECTILE_TYPE_BILLY, 26},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_BESCO, PROJECTILE_TYPE_BESCO, 27},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_LIGHTNING1, PROJECTILE_TYPE_LIGHTNING4, 28},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_BRASKO0, PROJECTILE_TYPE_BRASKO4, 29},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_MAGNUM, PROJECTILE_TYPE_MAGNUM, 30},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_MUSKLO, PROJECTILE_TYPE_MUSKLO, 31},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_SNIPER, PROJECTILE_TYPE_SNIPER, 32},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_INFERNUS, PROJECTILE_TYPE_INFERNUS, 33},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_RAILGUN, PROJECTILE_TYPE_RAILGUN, 34},
    {DAMAGE_PROJECTILE, PROJECTILE_TYPE_ZAPPER, PROJECTILE_TYPE_ZAPPER, 35},
    {DAMAGE_GRENADE, GRENADE_TYPE_EXPLONADE, GRENADE_TYPE_EXPLONADE, 36},
    {DAMAGE_GRENADE, GRENADE_TYPE_SPLITTER1, GRENADE_TYPE_SPLITTER1, 37},
    {DAMAGE_GRENADE, GRENADE_TYPE_SPLITTER2, GRENADE_TYPE_SPLITTER2, 37},  // the Splitter's fragments
    {DAMAGE_GRENADE, GRENADE_TYPE_VALKONDIS, GRENADE_TYPE_VALKONDIS, 38},
    {DAMAGE_GRENADE, GRENADE_TYPE_BOMBUS, GRENADE_TYPE_BOMBUS, 39},
    {DAMAGE_GRENADE, GRENADE_TYPE_BLOBUS, GRENADE_TYPE_BLOBUS, 40},
    {DAMAGE_GRENADE, GRENADE_TYPE_INFROOM, GRENADE_TYPE_INFROOM, 41},
    {DAMAGE_GRENADE, GRENADE_TYPE_ZROOM, GRENADE_TYPE_ZROOM, 42},
};

std::function<int()> g_hatChanceDraw;  // empty: rand()

bool isOnline()
{
    return g_serverSettings.offline == 0;
}

// One draw, whatever the outcome.
bool winsHatChance(int oneIn)
{
    const int value = g_hatChanceDraw ? g_hatChanceDraw() : std::rand();
    return value % oneIn == 0;
}
}

uint8_t getWeaponHat(DamageType type, uint16_t id)
{
    for (const WeaponHat& row : AWARD_WEAPON_HATS)
    {
        if (row.type == type && id >= row.firstId && id <= row.lastId)
            return row.hat;
    }
    return 0;
}

void setHatChanceDraw(std::function<int()> draw)
{
    g_hatChanceDraw = std::move(draw);
}

bool ServerPlayer::ownsHat(uint8_t hat) const
{
    return hat < 64 && ((playerInfo.hatMask >> hat) & 1u) != 0;
}

void ServerPlayer::requestHat(uint8_t hat)
{
    if (ownsHat(hat))
        return;
    RakNet::BitStream bs;
    writeLobbyHatAwardMessage(bs, name, hat);
    g_server.sendToLobby(bs, RELIABLE_ORDERED);
}

void ServerPlayer::incSpree()
{
    ++playerInfo.spree;
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_SPREE, guid, playerInfo.spree);
    if (!isOnline())
        return;
    if (playerInfo.spree == AWARD_STREAK_ADORABLE)
        requestHat(HAT_STREAK_ADORABLE);
    else if (playerInfo.spree == AWARD_STREAK_TWENTY)
        requestHat(HAT_STREAK_TWENTY);
}

void ServerPlayer::incNumRecentKills()
{
    const uint64_t now = g_timer.elapsedTime;
    if (now > lastKillTime + AWARD_MULTI_KILL_WINDOW)
        playerInfo.recentKills = 1;
    else
        ++playerInfo.recentKills;
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_RECENT_KILLS, guid, playerInfo.recentKills);
    lastKillTime = now;
    const uint16_t kills = playerInfo.recentKills;
    if (isOnline() && kills >= AWARD_MULTI_KILL_HAT_FIRST && kills <= AWARD_MULTI_KILL_HAT_LAST)
        requestHat(static_cast<uint8_t>(kills + AWARD_MULTI_KILL_HAT_OFFSET));
}

void ServerPlayer::incBlocksDestroyed()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_BLOCKS_DESTROYED, guid, ++blocksDestroyed);
}

void ServerPlayer::incDeflects()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_DEFLECTS, guid, ++deflects);
}

void ServerPlayer::incAttracts()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_ATTRACTS, guid, ++attracts);
}

void ServerPlayer::incTilesPlaced()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_TILES_PLACED, guid, ++tilesPlaced);
}

void ServerPlayer::incSuicides()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_SUICIDES, guid, ++suicides);
}

void ServerPlayer::incStomps()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_STOMPS, guid, ++stomps);
    if (isOnline() && winsHatChance(AWARD_KILL_HAT_CHANCE))
        requestHat(HAT_STOMP);
}

void ServerPlayer::sendDevKillerHatRequest()
{
    if (isOnline() && accountFlag != 0)
        requestHat(HAT_DEV_KILLER);
}

void ServerPlayer::sendTypeKillerHatRequest()
{
    if (isOnline() && accountFlag != 0)
        requestHat(HAT_TYPE_KILLER);
}

void ServerPlayer::sendStompHatRequest()
{
    if (isOnline() && accountFlag != 0 && winsHatChance(AWARD_KILL_HAT_CHANCE))
        requestHat(HAT_STOMP);
}

void ServerPlayer::sendWeaponHatRequest(DamageType type, uint16_t id)
{
    if (!isOnline() || accountFlag == 0 || !winsHatChance(AWARD_KILL_HAT_CHANCE))
        return;
    const uint8_t hat = getWeaponHat(type, id);
    if (hat != 0)
        requestHat(hat);
}

void ServerPlayer::sendQuackHatRequest()
{
    if (isOnline() && winsHatChance(AWARD_QUACK_HAT_CHANCE))
        requestHat(HAT_QUACK);
}
