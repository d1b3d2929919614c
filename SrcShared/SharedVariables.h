#ifndef SHARED_VARIABLES_H
#define SHARED_VARIABLES_H

#include <cstdint>
#include <string>
#include <vector>

// Milliseconds of game time per simulation step.
constexpr int32_t PHYSICS_UPDATE_INTERVAL = 15;

constexpr int32_t MAX_PLAYERS = 16;
constexpr int32_t MAX_PLAYER_NAME_LENGTH = 16;
constexpr int32_t MAX_PLAYER_WIN_MSG_LENGTH = 28;
// String-compressor capacity of chat and console text sent to one player.
constexpr int32_t MAX_NETWORK_STRING_SIZE = 16000;

// Teams; TEAM_BLUE is index 0 and TEAM_RED index 1 of every per-team array.
constexpr uint8_t TEAM_NONE = 0;
constexpr uint8_t TEAM_BLUE = 1;
constexpr uint8_t TEAM_RED = 2;

// Power-up ids run from 1 to NUMBER_OF_PLPU_TYPES.
constexpr int32_t NUMBER_OF_PLPU_TYPES = 9;
constexpr int32_t PLPU_NONE = 0;
constexpr int32_t PLPU_DEFLECT = 1;
constexpr int32_t PLPU_QUAD_DMG = 2;
constexpr int32_t PLPU_WINGS = 3;
constexpr int32_t PLPU_INVIS = 4;
constexpr int32_t PLPU_GOLDEN_BOOTS = 5;
constexpr int32_t PLPU_RAPID_FIRE = 6;
constexpr int32_t PLPU_TRASHCAN = 7;
constexpr int32_t PLPU_SAUCE = 8;
constexpr int32_t PLPU_HICCUP = 9;

// Client platform ids.
constexpr uint8_t ZUB_OS_UNKNOWN = 0;
constexpr uint8_t ZUB_OS_WINDOWS = 1;
constexpr uint8_t ZUB_OS_MAC = 2;
constexpr uint8_t ZUB_OS_LINUX = 3;
constexpr uint8_t ZUB_OS_WINDOWS_STEAM = 4;
constexpr uint8_t ZUB_OS_MAC_STEAM = 5;
constexpr uint8_t ZUB_OS_LINUX_STEAM = 6;

// Resource kinds of the resource-verification messages.
constexpr uint8_t SERVER_RESOURCE_NONE = 0;
constexpr uint8_t SERVER_RESOURCE_IMAGE = 1;
constexpr uint8_t SERVER_RESOURCE_SOUND = 2;

// A joining client must send exactly this version text.
constexpr char CLIENT_VERSION[] = "1.06";
constexpr char SERVER_VERSION[] = "1.06";

// Map constants: pixels per tile edge, current map file version, largest width or height in tiles.
constexpr int32_t MAP_TILE_SIZE = 16;
constexpr uint16_t MAP_VERSION = 5;
constexpr int32_t MAP_MAX_DIMENSIONS = 2000;

enum GameMode : int32_t
{
    GAME_MODE_DEATHMATCH = 1,
    GAME_MODE_TEAM_DEATHMATCH = 2,
    GAME_MODE_CAPTURE_THE_F = 3
};

// Display name of a game mode; "Unknown" for any other value.
std::string getGameModeString(GameMode mode);

// The F types: an fType byte indexes these three parallel lists (empty until filled).
extern std::vector<std::string> g_fTypeNames;
extern std::vector<std::string> g_fTypeImageFileNames;
extern std::vector<std::string> g_fTypeSplashImageFileNames;

// Each appends the twelve entries in index order; call once.
void initFTypeNames();
void initFTypeImageFileNames();
void initFTypeSplashImageFileNames();

#endif
