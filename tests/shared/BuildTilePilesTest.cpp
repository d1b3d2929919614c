// The piles of a map and their index by cell: the searches agree with the list through adds,
// removals, clears and copies of the map, and with piles far outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Map.h"
#include "Utility.h"

namespace
{
typedef BuildTilePiles::Pile Pile;

// A pile as the list should hold it; each pile's records carry its own tag.
struct Entry
{
    uint64_t serial;
    Pile pile;
};

Pile pileAt(float x, float y, uint16_t tag, size_t size = 1)
{
    MoBuildTile tile;
    tile.x = x;
    tile.y = y;
    tile.tag = tag;
    return Pile(size, tile);
}

bool within(const MoBuildTile& tile, const IntRect& rect, int margin)
{
    const int64_t x = pixelToInt(tile.x);
    const int64_t y = pixelToInt(tile.y);
    return x >= int64_t(rect.x) - margin && x <= int64_t(rect.x) + std::max(rect.w, 0) + margin &&
           y >= int64_t(rect.y) - margin && y <= int64_t(rect.y) + std::max(rect.h, 0) + margin;
}

// What findNear must give, from the list alone.
std::vector<uint64_t> nearInList(const std::vector<Entry>& list, const IntRect& rect, int margin)
{
    std::vector<uint64_t> near;
    for (const Entry& entry : list)
    {
        if (!entry.pile.empty() && (within(entry.pile.back(), rect, margin) || within(entry.pile.front(), rect, margin)))
            near.push_back(entry.serial);
    }
    return near;
}

void expectAgrees(const BuildTilePiles& piles, const std::vector<Entry>& list, const std::vector<IntRect>& rects,
    const std::vector<uint64_t>& gone)
{
    ASSERT_EQ(piles.size(), list.size());
    EXPECT_EQ(piles.empty(), list.empty());
    size_t index = 0;
    for (const Pile& pile : piles)
    {
        ASSERT_LT(index, list.size());
        ASSERT_EQ(pile.size(), list[index].pile.size()) << "pile " << index;
        if (!pile.empty())
        {
            EXPECT_EQ(+pile.front().tag, +list[index].pile.front().tag) << "pile " << index;
        }
        ++index;
    }
    for (const Entry& entry : list)
    {
        const Pile* pile = piles.find(entry.serial);
        ASSERT_NE(pile, nullptr) << entry.serial;
        EXPECT_EQ(pile->size(), entry.pile.size());
    }
    for (const uint64_t serial : gone)
        EXPECT_EQ(piles.find(serial), nullptr) << serial;
    std::vector<uint64_t> found;
    for (const IntRect& rect : rects)
    {
        for (const int margin : {0, 6})
        {
            piles.findNear(rect, margin, found);
            EXPECT_EQ(found, nearInList(list, rect, margin))
                << rect.x << ", " << rect.y << " " << rect.w << " x " << rect.h << " margin " << margin;
        }
    }
}

// Positions as piles get them: cell centres, fractions on both sides of 0, and crafted ones far
// outside any map.
float drawPosition(std::mt19937& random)
{
    const float far[] = {3.0e9f, -3.0e9f, 1.0e38f, -1.0e38f, std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 1073741824.0f,
        -1073741824.0f, 2147483520.0f};
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    if (kind < 5)
        return float(std::uniform_int_distribution<int>(-2, 40)(random) * MAP_TILE_SIZE + MAP_TILE_SIZE / 2);
    if (kind < 9)
        return std::uniform_real_distribution<float>(-40.0f, 700.0f)(random);
    return far[std::uniform_int_distribution<size_t>(0, sizeof(far) / sizeof(far[0]) - 1)(random)];
}

// Rectangles around the piles' places, edges on both sides of them, and wide or far ones.
std::vector<IntRect> drawRects(const std::vector<Entry>& list, std::mt19937& random)
{
    std::vector<IntRect> rects = {IntRect(16, 16, 16, 16), IntRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX),
        IntRect(0, 0, INT_MAX, INT_MAX), IntRect(INT_MAX - 8, INT_MAX - 8, 8, 8), IntRect(INT_MIN, INT_MIN, 8, 8),
        IntRect(PIXEL_INT_LIMIT - 3, PIXEL_INT_LIMIT - 3, 1, 1), IntRect(-PIXEL_INT_LIMIT, -8, 4, 16),
        IntRect(-10, -10, 4, 4), IntRect(100, 100, -5, -5)};
    std::uniform_int_distribution<int> offset(-12, 12);
    std::uniform_int_distribution<int> size(0, 40);
    for (int i = 0; i < 12 && !list.empty(); ++i)
    {
        const Entry& entry = list[std::uniform_int_distribution<size_t>(0, list.size() - 1)(random)];
        if (entry.pile.empty())
            continue;
        const MoBuildTile& tile = i % 2 == 0 ? entry.pile.back() : entry.pile.front();
        rects.push_back(IntRect(pixelToInt(tile.x) + offset(random), pixelToInt(tile.y) + offset(random),
            size(random), size(random)));
    }
    return rects;
}
}

// Random adds and removals in three phases (growing, emptying, mixed), with clears and copies of
// the whole map between them; after each, the list, the look-ups and every search agree with a
// plain list of what was added and not yet removed.
TEST(BuildTilePilesTest, TheSearchesFollowAddsRemovalsClearsAndCopies)
{
    std::mt19937 random(4711);
    Map map;
    std::vector<Entry> list;
    std::vector<uint64_t> gone;
    Map copy;
    std::vector<Entry> copyList;
    uint16_t tag = 0;
    for (int step = 0; step < 3000; ++step)
    {
        const int phase = step / 1000;
        const int removeChance = phase == 0 ? 25 : (phase == 1 ? 75 : 50);
        const int roll = std::uniform_int_distribution<int>(0, 99)(random);
        if (roll == 0)
        {
            map.buildTilePiles.clear();
            for (const Entry& entry : list)
                gone.push_back(entry.serial);
            list.clear();
        }
        else if (roll < removeChance && !list.empty())
        {
            const size_t index = std::uniform_int_distribution<size_t>(0, list.size() - 1)(random);
            ASSERT_TRUE(map.buildTilePiles.remove(list[index].serial));
            gone.push_back(list[index].serial);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
            EXPECT_FALSE(map.buildTilePiles.remove(gone.back())) << "removed once only";
        }
        else
        {
            const int size = std::uniform_int_distribution<int>(0, 3)(random);
            Pile pile = pileAt(drawPosition(random), drawPosition(random), ++tag, static_cast<size_t>(size));
            // Some piles' bottoms lie elsewhere than their tops.
            if (size > 1 && std::uniform_int_distribution<int>(0, 2)(random) == 0)
            {
                pile.front().x = drawPosition(random);
                pile.front().y = drawPosition(random);
            }
            const uint64_t serial = map.buildTilePiles.add(pile);
            EXPECT_EQ(std::find(gone.begin(), gone.end(), serial), gone.end()) << "a serial is never reused";
            list.push_back(Entry{serial, pile});
        }
        SCOPED_TRACE("step " + std::to_string(step));
        expectAgrees(map.buildTilePiles, list, drawRects(list, random), gone);
        if (step % 250 == 0)
        {
            // The copy keeps what the map held then, whatever the map does afterwards.
            expectAgrees(copy.buildTilePiles, copyList, drawRects(copyList, random), {});
            if (step % 500 == 0)
                copy = map;
            else
                copy = Map(map);
            copyList = list;
        }
    }
    expectAgrees(copy.buildTilePiles, copyList, drawRects(copyList, random), {});
}

// A pile lies where pixelToInt puts its position: saturated far outside the map, at 0 for NaN.
// Alone in the list and among many (the search walks the list or looks into cells).
TEST(BuildTilePilesTest, PilesFarOutsideTheMapAreFoundWhereTheirPositionsSaturate)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float x;
        float y;
        IntRect rect;
        int margin;
        bool found;
    };
    const Case cases[] = {
        {nan, nan, IntRect(0, 0, 0, 0), 0, true},
        {nan, 100.0f, IntRect(-9, 94, 3, 3), 6, true},
        {nan, 100.0f, IntRect(-10, 94, 3, 3), 6, false},
        {3.0e9f, 100.0f, IntRect(PIXEL_INT_LIMIT, 100, 0, 0), 0, true},
        {3.0e9f, 100.0f, IntRect(INT_MAX - 8, 96, 8, 8), 6, false},
        {1.0e38f, -1.0e38f, IntRect(PIXEL_INT_LIMIT - 10, -PIXEL_INT_LIMIT, 4, 4), 6, true},
        {-inf, -inf, IntRect(INT_MIN, INT_MIN, 8, 8), 6, false},
        {-inf, -inf, IntRect(-PIXEL_INT_LIMIT - 6, -PIXEL_INT_LIMIT - 6, 0, 0), 6, true},
        {inf, 40.0f, IntRect(0, 0, PIXEL_INT_LIMIT - 1, 100), 0, false},
        {inf, 40.0f, IntRect(0, 0, PIXEL_INT_LIMIT - 1, 100), 1, true},
        {-3.0e9f, -8.0f, IntRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0, true},
    };
    for (const Case& c : cases)
    {
        for (const bool crowded : {false, true})
        {
            SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y) + (crowded ? ", crowded" : ", alone"));
            BuildTilePiles piles;
            for (int i = 0; crowded && i < 64; ++i)
                piles.add(pileAt(float(1000 + i * MAP_TILE_SIZE), 1000.0f, 1));
            const uint64_t far = piles.add(pileAt(c.x, c.y, 2));
            std::vector<uint64_t> found;
            piles.findNear(c.rect, c.margin, found);
            EXPECT_EQ(std::find(found.begin(), found.end(), far) != found.end(), c.found);
            EXPECT_TRUE(piles.remove(far));
            piles.findNear(c.rect, c.margin, found);
            EXPECT_EQ(std::find(found.begin(), found.end(), far), found.end());
        }
    }
}
