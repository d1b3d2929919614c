#include "ServerPlayerPu.h"

ServerPlayerPu::ServerPlayerPu(uint32_t type, ServerPlayer* owner) : type(type), owner(owner), duration(PLPU_DURATION)
{
    timer.restart();
}

ServerPlayerPu::~ServerPlayerPu()
{
}
