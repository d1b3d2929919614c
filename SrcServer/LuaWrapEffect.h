#ifndef LUA_WRAP_EFFECT_H
#define LUA_WRAP_EFFECT_H

// The object behind the script global zubEffect: sounds played on the clients.
class LuaWrapEffect
{
public:
    static LuaWrapEffect m_effect;
};

#endif
