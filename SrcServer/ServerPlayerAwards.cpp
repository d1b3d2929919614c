#include "ServerPlayer.h"

#include "ServerPlayerManager.h"

// The counters count and offer their values to the round's awards; the hat requests to the
// master server are not sent yet.

void ServerPlayer::incSpree()
{
    ++playerInfo.spree;
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_SPREE, guid, playerInfo.spree);
}

void ServerPlayer::incNumRecentKills()
{
    ++playerInfo.recentKills;
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_RECENT_KILLS, guid, playerInfo.recentKills);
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

void ServerPlayer::incSuicides()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_SUICIDES, guid, ++suicides);
}

void ServerPlayer::incStomps()
{
    g_playerManager.awards.tryEntryUint(PLAYER_AWARD_STOMPS, guid, ++stomps);
}

void ServerPlayer::sendDevKillerHatRequest()
{
}

void ServerPlayer::sendTypeKillerHatRequest()
{
}

void ServerPlayer::sendStompHatRequest()
{
}

void ServerPlayer::sendWeaponHatRequest(DamageType /*type*/, uint16_t /*id*/)
{
}
