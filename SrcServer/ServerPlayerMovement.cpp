#include "ServerPlayer.h"

#include "BitStream.h"
#include "Main.h"
#include "NetworkServer.h"
#include "TimerC.h"

void ServerPlayer::moveX()
{
}

void ServerPlayer::moveY()
{
}

void ServerPlayer::addPlayerMovement(const PlayerMovement& /*movement*/)
{
}

void ServerPlayer::sendMoveAck()
{
    moveAckPending = true;
    moveAckId = g_timer.elapsedTime;
    RakNet::BitStream bs;
    writeMoveAckMessage(bs, moveAckId);
    g_server.send(bs, guid, RELIABLE_ORDERED);
}

void ServerPlayer::receiveMoveAck(uint64_t id)
{
    if (id == moveAckId)
        moveAckPending = false;
}

// Comes with the movement physics.
void ServerPlayer::sendPlayerPositionSnap(bool /*toOthers*/)
{
}
