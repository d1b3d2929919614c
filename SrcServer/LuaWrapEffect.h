#ifndef LUA_WRAP_EFFECT_H
#define LUA_WRAP_EFFECT_H

#include <string>

#include "Geometry.h"

class ServerPlayer;

namespace RakNet
{
class BitStream;
}

// Characters of a sound name that reach the clients; longer names are cut.
constexpr int LUA_WRAP_EFFECT_NAME_CAPACITY = 256;

// ID_PLAY_SOUND: the sound's name, where it plays (POSITION_UNPLACED in both: no position) and the
// script's last number, passed on unchanged.
void writePlaySoundMessage(RakNet::BitStream& bs, const std::string& name, Vec2f position, float value);

// The object behind the script global zubEffect: sounds played on the clients, within the windows of
// the scripts' messages. The server does not know the sounds; it passes the name and the numbers on.
class LuaWrapEffect
{
public:
    // To every player, without position.
    void playSound(const std::string& name, float value);
    // To every player, at (x, y).
    void playSoundAtPosition(const std::string& name, float x, float y, float value);
    // To the player alone, without position; nothing when he is not connected (or null).
    void playSoundToPlayer(const std::string& name, ServerPlayer* player, float value);

    static LuaWrapEffect m_effect;
};

#endif
