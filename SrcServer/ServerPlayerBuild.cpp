#include "ServerPlayer.h"

#include "BitStream.h"
#include "Packets.h"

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

void writeBuildPileTakenMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, const MoBuildTile& tile,
    uint32_t count)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_BUILD_PILE_TAKEN));
    bs.Write(guid.g);
    // The templated write reverses the whole record on a little-endian host.
    bs.Write(tile);
    bs.Write(count);
}
