#include "LuaWrapEffect.h"

#include "BitStream.h"
#include "Packets.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"

LuaWrapEffect LuaWrapEffect::m_effect;

void writePlaySoundMessage(RakNet::BitStream& bs, const std::string& name, Vec2f position, float value)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_PLAY_SOUND));
    writeString(bs, name, LUA_WRAP_EFFECT_NAME_CAPACITY);
    bs.Write(position.x);
    bs.Write(position.y);
    bs.Write(value);
}

void LuaWrapEffect::playSound(const std::string& name, float value)
{
    playSoundAtPosition(name, POSITION_UNPLACED, POSITION_UNPLACED, value);
}

void LuaWrapEffect::playSoundAtPosition(const std::string& name, float x, float y, float value)
{
    sendLuaMessageToAll(
        [&name, x, y, value](RakNet::BitStream& bs) { writePlaySoundMessage(bs, name, Vec2f(x, y), value); });
}

void LuaWrapEffect::playSoundToPlayer(const std::string& name, ServerPlayer* player, float value)
{
    if (!g_playerManager.isValidPlayerPointer(player))
        return;
    sendLuaMessage(
        [&name, value](RakNet::BitStream& bs) {
            writePlaySoundMessage(bs, name, Vec2f(POSITION_UNPLACED, POSITION_UNPLACED), value);
        },
        player->guid);
}
