#include "OwnedObject.h"

#include "BitStream.h"

void OwnedObject::saveRecordStart(RakNet::BitStream& bs) const
{
    bs.Write(Vec2f(x, y));
    bs.Write(velocity);
    bs.Write(width);
    bs.Write(height);
    bs.Write(weight);
    bs.Write(angle);
    bs.Write(type);
    bs.Write(id);
    bs.Write(owner.g);
}

bool OwnedObject::loadRecordStart(RakNet::BitStream& bs)
{
    Vec2f position;
    uint64_t ownerId = 0;
    if (!bs.Read(position) || !bs.Read(velocity) || !bs.Read(width) || !bs.Read(height) || !bs.Read(weight) ||
        !bs.Read(angle) || !bs.Read(type) || !bs.Read(id) || !bs.Read(ownerId))
        return false;
    x = position.x;
    y = position.y;
    owner = RakNet::RakNetGUID(ownerId);
    return true;
}
