#ifndef DRAWN_MAP_H
#define DRAWN_MAP_H

#include <string>
#include <vector>

#include "Map.h"

// Gives map the size and tiles of rows drawn as text: '#' solid, 'H' climbable, 'X' deadly,
// anything else empty. The first row sets the width; a shorter row leaves the rest empty.
void drawMapTiles(Map& map, const std::vector<std::string>& rows);
// A map drawn as text, as drawMapTiles draws it; no rows: a map without tiles.
Map drawnMap(const std::vector<std::string>& rows);

// Rows of a map: height rows of width empty cells.
std::vector<std::string> emptyRows(int width, int height);

#endif
