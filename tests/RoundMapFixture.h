#ifndef ROUND_MAP_FIXTURE_H
#define ROUND_MAP_FIXTURE_H

#include <string>
#include <vector>

#include "DrawnMap.h"
#include "ServerMap.h"
#include "ServerRound.h"
#include "ServerSettings.h"

// Makes a map drawn as text (drawMapTiles) the round's current map for the life of the object.
// Creates a round when there is none and puts everything back afterwards.
class RoundMapScope
{
public:
    explicit RoundMapScope(const std::vector<std::string>& rows)
        : savedSettings(g_serverSettings), savedRound(g_round)
    {
        if (g_round == nullptr)
            g_round = new ServerRound(GAME_MODE_DEATHMATCH);
        savedMap = g_round->currentMap;
        map = new ServerMap("in-memory.zbm");
        drawMapTiles(*map, rows);
        g_round->currentMap = map;
    }

    ~RoundMapScope()
    {
        g_round->currentMap = savedMap;
        delete map;
        if (savedRound == nullptr)
        {
            delete g_round;
            g_round = nullptr;
        }
        g_serverSettings = savedSettings;
    }

    RoundMapScope(const RoundMapScope&) = delete;
    RoundMapScope& operator=(const RoundMapScope&) = delete;

    ServerMap* map;

private:
    ServerSettings savedSettings;
    ServerRound* savedRound;
    ServerMap* savedMap = nullptr;
};

#endif
