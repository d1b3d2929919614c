#include "LuaWrapEffect.h"

LuaWrapEffect LuaWrapEffect::m_effect;
