#ifndef MAP_DATA_READER_H
#define MAP_DATA_READER_H

// Reads an ID_MAP_DATA as a client does: the cells of every row from its runs and the piles with
// their counts, for tests of what a joining client is shown.
#include <cstdint>
#include <utility>
#include <vector>

#include "Map.h"
#include "TestClient.h"

struct MapData
{
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<std::vector<Tile>> tiles;                  // [row][column]
    std::vector<std::pair<uint16_t, MoBuildTile>> piles;   // tile count, top tile
    bool ok = false;  // every field there
};

// `bytes`: the whole message, its id included.
inline MapData readMapData(const std::vector<uint8_t>& bytes)
{
    MapData data;
    MessageReader reader(bytes);
    reader.u64();  // the mark
    for (uint8_t tag = reader.u8(); tag != MAP_HEADER_NONE && reader.ok(); tag = reader.u8())
    {
        if (tag == MAP_HEADER_GROUND_SPRITES_BACK || tag == MAP_HEADER_GROUND_SPRITES_MID)
            reader.text();
        else
            reader.u32();  // colours and factors: four bytes each
    }
    data.width = reader.u16();
    data.height = reader.u16();
    reader.text();
    reader.text();
    if (reader.u8() != MAP_TILE_RECORD_SIZE)
        return data;
    for (uint16_t row = 0; row < data.height && reader.ok(); ++row)
    {
        std::vector<Tile> cells;
        for (PackedTile run = reader.record<PackedTile>(); run.runLength != 0 && reader.ok();
             run = reader.record<PackedTile>())
            cells.insert(cells.end(), run.runLength, run.tile);
        data.tiles.push_back(cells);
    }
    for (const size_t recordSize : {sizeof(MoWeaponSpawner), sizeof(MoGrenadeSpawner), sizeof(MoPlPuSpawner)})
    {
        const uint32_t count = reader.u32();
        for (uint32_t i = 0; i < count && reader.ok(); ++i)
            reader.reversedBlock(recordSize);
    }
    const uint32_t piles = reader.u32();
    for (uint32_t i = 0; i < piles && reader.ok(); ++i)
    {
        const uint16_t count = reader.u16();
        data.piles.emplace_back(count, reader.record<MoBuildTile>());
    }
    data.ok = reader.ok();
    return data;
}

#endif
