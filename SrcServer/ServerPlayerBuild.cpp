#include "ServerPlayer.h"

void ServerPlayer::dropAllBuildTiles()
{
}

void ServerPlayer::incBuildTileIndex()
{
}

void ServerPlayer::decBuildTileIndex()
{
}
