#include "ServerPlayer.h"

void ServerPlayer::handleLmbClick()
{
}

void ServerPlayer::throwGrenade()
{
}
