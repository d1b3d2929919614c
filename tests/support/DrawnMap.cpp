#include "DrawnMap.h"

#include <cstdint>

void drawMapTiles(Map& map, const std::vector<std::string>& rows)
{
    map.width = static_cast<uint16_t>(rows.empty() ? 0 : rows[0].size());
    map.height = static_cast<uint16_t>(rows.size());
    map.tiles.assign(map.height, std::vector<Tile>(map.width));
    for (std::size_t row = 0; row < rows.size(); ++row)
        for (std::size_t column = 0; column < rows[row].size() && column < map.width; ++column)
        {
            const char c = rows[row][column];
            map.tiles[row][column].flags = c == '#' ? TILE_FLAG_SOLID
                                           : c == 'H' ? TILE_FLAG_CLIMBABLE
                                           : c == 'X' ? TILE_FLAG_DEADLY
                                                      : 0;
        }
}

Map drawnMap(const std::vector<std::string>& rows)
{
    Map map;
    drawMapTiles(map, rows);
    return map;
}

std::vector<std::string> emptyRows(int width, int height)
{
    return std::vector<std::string>(height, std::string(width, '.'));
}
