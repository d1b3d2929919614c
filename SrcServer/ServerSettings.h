#ifndef SERVER_SETTINGS_H
#define SERVER_SETTINGS_H

#include <cstdint>
#include <string>

#include "SharedVariables.h"

namespace RakNet
{
class BitStream;
}

// Setting keys read in more than one place.
constexpr char SETTING_MAX_PLAYERS[] = "MaxPlayers";
constexpr char SETTING_HOST_PORT[] = "HostPort";
constexpr char SETTING_OFFLINE[] = "Offline";
constexpr char SETTING_LOBBY_ADDRESS[] = "LobbyAddress";
constexpr char SETTING_LOBBY_PORT[] = "LobbyPort";
constexpr char SETTING_SHUFFLE_MAP_LIST[] = "ShuffleMapList";
constexpr char SETTING_PLAYER_START_HEALTH[] = "PlayerStartHealth";
constexpr char SETTING_POSITION_SEND_INTERVAL[] = "PlayerPositionSendInterval";
constexpr char SETTING_SERVER_PASSWORD[] = "ServerPassword";
constexpr char SETTING_TIME_LIMIT[] = "TimeLimit";
constexpr char SETTING_TIME_LIMIT_VALUE[] = "TimeLimitValue";
constexpr char SETTING_SCORE_LIMIT[] = "ScoreLimit";
constexpr char SETTING_SCORE_LIMIT_VALUE[] = "ScoreLimitValue";

// The round-wide settings every client receives whole. Packed: the memory layout is the wire
// layout (sent byte-reversed as one block).
#pragma pack(push, 1)
struct ServerSettings
{
    char name[64];            // zero-terminated, at most 63 characters
    GameMode gameMode;
    uint8_t teamGame;         // 1 for team deathmatch and capture the F
    uint8_t numTeams;
    uint8_t timeLimit;
    uint8_t scoreLimit;
    uint8_t offline;          // 1: no master server
    float timeLimitValue;     // seconds
    int32_t scoreLimitValue;
    float timeBetweenRounds;  // seconds
    uint8_t destructibleTiles;
    uint8_t movableTiles;
    float tilePlacementReach; // pixels
    uint8_t friendlyFire;
    float gravity;
    float friction;
};
#pragma pack(pop)

static_assert(sizeof(ServerSettings) == 100, "ServerSettings is 100 bytes");

// All bytes zero until start-up and the round fill it.
extern ServerSettings g_serverSettings;

// Writes ID_SERVER_SETTINGS: the id, then the 100 bytes of the block in reverse order.
void writeServerSettingsMessage(RakNet::BitStream& bs, const ServerSettings& settings);

// Sends the current block to every registered player.
void sendServerSettingsToAllPlayers();

// The server's name as the block holds it, up to its terminating zero.
std::string getServerName();

#endif
