#include "IoZap.h"

#include "DamageType.h"
#include "Effects.h"
#include "GrenadeType.h"
#include "ProjectileType.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "SpeZapperZap.h"

IoZap::IoZap(Vec2f position, RakNet::RakNetGUID owner, bool large)
    : InteractableObject(position, large ? IO_ZAP_SIZE_LARGE : IO_ZAP_SIZE_SMALL, false), owner(owner),
      large(large ? 1 : 0)
{
}

bool IoZap::update()
{
    return false;
}

void IoZap::onHitPlayer(ServerPlayer* player)
{
    if (player == nullptr || (player->guid == owner && large == 0) ||
        player->hasState(PSTATE_SPAWN_PROTECTED | PSTATE_GOD_MODE))
        return;
    if (isOwnersTeammate(owner, *player))
        return;

    const bool wasZapped = player->hasState(PSTATE_ZAPPED);
    player->setState(PSTATE_ZAPPED);
    ServerPlayerEffect* zap = new SpeZapperZap(player, large != 0 ? IO_ZAP_DURATION_LARGE : IO_ZAP_DURATION_SMALL);
    zap->init();
    player->removeServerPlayerEffects(SPE_ZAPPER_ZAP);
    player->addServerPlayerEffect(zap);
    player->addHealth(-IO_ZAP_DAMAGE);
    if (player->getHealth() <= 0)
    {
        const DamageType cause = large != 0 ? DAMAGE_GRENADE : DAMAGE_PROJECTILE;
        const uint16_t id = large != 0 ? GRENADE_TYPE_ZROOM : PROJECTILE_TYPE_ZAPPER;
        ServerPlayer* zapper = g_playerManager.getPlayer(owner);
        g_playerManager.killPlayer(player, zapper, cause, id, player->getCenterPos(), IO_ZAP_KILL_FORCE);
        return;
    }
    sendEffectOn(EFFECT_ZAPPER_PLAYER_SOUND, player->guid);
    player->sendPlayerInfoInventory(false);
    // A repeat for a player already zapped: a script's zap sends it within the windows.
    player->sendAreaStateOr(PSTATE_BIT_ZAPPED, !wasZapped);
}
