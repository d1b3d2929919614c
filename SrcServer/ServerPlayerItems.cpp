#include "ServerPlayer.h"

void ServerPlayer::handleEPress()
{
}
