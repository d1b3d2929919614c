#include "ServerPlayer.h"

// Building comes with the build tiles: until then nothing is taken, dug or placed.
bool ServerPlayer::placeCurrentBuildTile()
{
    return false;
}

void ServerPlayer::checkBuildTileCollision()
{
}

void ServerPlayer::dropAllBuildTiles()
{
}

void ServerPlayer::incBuildTileIndex()
{
}

void ServerPlayer::decBuildTileIndex()
{
}
