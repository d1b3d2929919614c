#include "ServerSettings.h"

#include <cstring>

#include "BitStream.h"
#include "Packets.h"
#include "ServerPlayerManager.h"

ServerSettings g_serverSettings;

void writeServerSettingsMessage(RakNet::BitStream& bs, const ServerSettings& settings)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_SERVER_SETTINGS));
    // The templated write reverses the whole record on a little-endian host.
    bs.Write(settings);
}

void sendServerSettingsToAllPlayers()
{
    RakNet::BitStream bs;
    writeServerSettingsMessage(bs, g_serverSettings);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

std::string getServerName()
{
    return std::string(g_serverSettings.name, strnlen(g_serverSettings.name, sizeof(g_serverSettings.name)));
}
