#ifndef ROUND_MAP_FIXTURE_H
#define ROUND_MAP_FIXTURE_H

#include <string>
#include <vector>

#include "ServerMap.h"
#include "ServerRound.h"
#include "ServerSettings.h"

// Makes a map drawn as text the round's current map for the life of the object: '#' solid,
// 'H' climbable, 'X' deadly, anything else empty. Creates a round when there is none and puts everything
// back afterwards.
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
        map->width = static_cast<uint16_t>(rows.empty() ? 0 : rows[0].size());
        map->height = static_cast<uint16_t>(rows.size());
        map->tiles.assign(map->height, std::vector<Tile>(map->width));
        for (std::size_t row = 0; row < rows.size(); ++row)
            for (std::size_t column = 0; column < rows[row].size() && column < map->width; ++column)
            {
                const char c = rows[row][column];
                map->tiles[row][column].flags = c == '#' ? TILE_FLAG_SOLID
                                                : c == 'H' ? TILE_FLAG_CLIMBABLE
                                                : c == 'X' ? TILE_FLAG_DEADLY
                                                           : 0;
            }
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

// Rows of a map: height rows of width empty cells.
inline std::vector<std::string> emptyRows(int width, int height)
{
    return std::vector<std::string>(height, std::string(width, '.'));
}

#endif
