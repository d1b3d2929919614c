#include "SharedVariables.h"

std::vector<std::string> g_fTypeNames;
std::vector<std::string> g_fTypeImageFileNames;
std::vector<std::string> g_fTypeSplashImageFileNames;

namespace
{
// File-name stems of the F types, in index order.
const char* const F_TYPE_FILE_STEMS[] = {
    "family", "fan", "fang", "fence", "fiddle", "fishbowl", "fork", "frame", "fridge", "fries", "fungus", "furnace"};
}

std::string getGameModeString(GameMode mode)
{
    switch (mode)
    {
    case GAME_MODE_DEATHMATCH: return "Deathmatch";
    case GAME_MODE_TEAM_DEATHMATCH: return "Team Deathmatch";
    case GAME_MODE_CAPTURE_THE_F: return "Capture the F";
    default: return "Unknown";
    }
}

void initFTypeNames()
{
    const char* const names[] = {
        "Family", "Fan", "Fang", "Fence", "Fiddle", "Fishbowl", "Fork", "Frame", "Fridge", "Fries", "Fungus", "Furnace"};
    for (const char* name : names)
        g_fTypeNames.push_back(name);
}

void initFTypeImageFileNames()
{
    for (const char* stem : F_TYPE_FILE_STEMS)
        g_fTypeImageFileNames.push_back(std::string("AppData/Images/ClientMisc/f/") + stem + ".png");
}

void initFTypeSplashImageFileNames()
{
    for (const char* stem : F_TYPE_FILE_STEMS)
        g_fTypeSplashImageFileNames.push_back(std::string("AppData/Images/ClientMisc/f/fsplash_") + stem + "_SMOOTH.png");
}
