#include "BuildTilePiles.h"

#include <algorithm>

#include "Map.h"
#include "Utility.h"

namespace
{
struct Position
{
    int x;
    int y;
};

// Pixels to a cell column or row, clamped like pixelToInt. Truncating division keeps the cells in
// the order of the positions, which is all the searches need.
int cellOf(int64_t pixels)
{
    return static_cast<int>(std::clamp<int64_t>(pixels, -PIXEL_INT_LIMIT, PIXEL_INT_LIMIT) / MAP_TILE_SIZE);
}

uint64_t keyOf(int column, int row)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(column)) << 32) | static_cast<uint32_t>(row);
}

uint64_t keyOf(Position position)
{
    return keyOf(cellOf(position.x), cellOf(position.y));
}

// The places a pile is filed under: its top's and its bottom's (one when they are the same);
// none for an empty pile.
template <typename Visit>
void forEachPlaceOf(const BuildTilePiles::Pile& pile, Visit visit)
{
    if (pile.empty())
        return;
    const Position top{pixelToInt(pile.back().x), pixelToInt(pile.back().y)};
    visit(top);
    const Position bottom{pixelToInt(pile.front().x), pixelToInt(pile.front().y)};
    if (bottom.x != top.x || bottom.y != top.y)
        visit(bottom);
}

template <typename Slots>
auto slotOf(Slots& slots, uint64_t serial) -> decltype(slots.data())
{
    const auto it = std::lower_bound(slots.begin(), slots.end(), serial,
        [](const auto& slot, uint64_t wanted) { return slot.serial < wanted; });
    return it != slots.end() && it->serial == serial && it->lying ? &*it : nullptr;
}
}

uint64_t BuildTilePiles::add(Pile pile)
{
    const uint64_t serial = nextSerial++;
    // Serials grow: appending keeps each cell's places in list order.
    forEachPlaceOf(pile, [&](Position at) { cells[keyOf(at)].push_back(Place{serial, at.x, at.y}); });
    slots.push_back(Slot{serial, true, std::move(pile)});
    ++lying;
    return serial;
}

bool BuildTilePiles::remove(uint64_t serial)
{
    Slot* slot = slotOf(slots, serial);
    if (slot == nullptr)
        return false;
    forEachPlaceOf(slot->pile, [&](Position at) {
        const auto cell = cells.find(keyOf(at));
        if (cell == cells.end())
            return;
        std::vector<Place>& places = cell->second;
        places.erase(std::remove_if(places.begin(), places.end(),
                         [serial](const Place& place) { return place.serial == serial; }),
            places.end());
        if (places.empty())
            cells.erase(cell);
    });
    slot->lying = false;
    Pile().swap(slot->pile);
    --lying;
    if (slots.size() - lying > lying)
        compact();
    return true;
}

void BuildTilePiles::clear()
{
    slots.clear();
    lying = 0;
    cells.clear();
}

const BuildTilePiles::Pile* BuildTilePiles::find(uint64_t serial) const
{
    const Slot* slot = slotOf(slots, serial);
    return slot != nullptr ? &slot->pile : nullptr;
}

const BuildTilePiles::Pile& BuildTilePiles::back() const
{
    auto it = slots.rbegin();
    while (!it->lying)
        ++it;
    return it->pile;
}

void BuildTilePiles::findNear(const IntRect& rect, int margin, std::vector<uint64_t>& found) const
{
    found.clear();
    const int64_t grow = std::max(margin, 0);
    const int64_t left = int64_t(rect.x) - grow;
    const int64_t right = int64_t(rect.x) + std::max(rect.w, 0) + grow;
    const int64_t top = int64_t(rect.y) - grow;
    const int64_t bottom = int64_t(rect.y) + std::max(rect.h, 0) + grow;
    const auto near = [&](int x, int y) { return x >= left && x <= right && y >= top && y <= bottom; };

    const int firstColumn = cellOf(left);
    const int lastColumn = cellOf(right);
    const int firstRow = cellOf(top);
    const int lastRow = cellOf(bottom);
    const int64_t area = (int64_t(lastColumn) - firstColumn + 1) * (int64_t(lastRow) - firstRow + 1);
    if (area > static_cast<int64_t>(cells.size()))
    {
        // More cells to look into than the piles fill: the list itself is shorter, and in order.
        for (const Slot& slot : slots)
        {
            bool hit = false;
            forEachPlaceOf(slot.pile, [&](Position at) { hit = hit || near(at.x, at.y); });
            if (slot.lying && hit)
                found.push_back(slot.serial);
        }
        return;
    }
    for (int column = firstColumn; column <= lastColumn; ++column)
    {
        for (int row = firstRow; row <= lastRow; ++row)
        {
            const auto cell = cells.find(keyOf(column, row));
            if (cell == cells.end())
                continue;
            for (const Place& place : cell->second)
            {
                if (near(place.x, place.y))
                    found.push_back(place.serial);
            }
        }
    }
    // Cells come column by column, and a pile's top and bottom may both be near.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
}

void BuildTilePiles::compact()
{
    slots.erase(std::remove_if(slots.begin(), slots.end(), [](const Slot& slot) { return !slot.lying; }), slots.end());
}
