#include "Effects.h"

#include "BitStream.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"

void writeEffectAtPositionMessage(RakNet::BitStream& bs, uint16_t effect, Vec2f position)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_EFFECT_AT_POSITION));
    bs.Write(effect);
    bs.Write(position);
}

void writeEffectOnPlayerMessage(RakNet::BitStream& bs, uint16_t effect, RakNet::RakNetGUID guid)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_EFFECT_ON_PLAYER));
    bs.Write(effect);
    bs.Write(guid.g);
}

void writeEffectOnPlayerMessage(RakNet::BitStream& bs, uint16_t effect, RakNet::RakNetGUID guid, Vec2f position)
{
    writeEffectOnPlayerMessage(bs, effect, guid);
    bs.Write(position);
}

void sendEffectAt(uint16_t effect, Vec2f position)
{
    sendRulesMessageToAll(
        [effect, position](RakNet::BitStream& bs) { writeEffectAtPositionMessage(bs, effect, position); });
}

void sendEffectOn(uint16_t effect, RakNet::RakNetGUID guid)
{
    sendRulesMessageToAll([effect, guid](RakNet::BitStream& bs) { writeEffectOnPlayerMessage(bs, effect, guid); });
}
