#include "NetworkServer.h"

#include <string>

void NetworkServer::handleCommand(const std::string& /*command*/, ServerPlayer* /*player*/)
{
}
