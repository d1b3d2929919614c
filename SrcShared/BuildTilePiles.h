#ifndef BUILD_TILE_PILES_H
#define BUILD_TILE_PILES_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <unordered_map>
#include <vector>

#include "Geometry.h"

struct MoBuildTile;  // Map.h, which includes this header

// The piles of build tiles lying on a map, in the order they were laid down (each a list of
// records at one place, the last its top), with an index of their places by tile cell. A pile is
// named by the serial add gives it, never reused. The list changes only through add, remove and
// clear, which keep the index current; a copy copies both.
class BuildTilePiles
{
public:
    typedef std::vector<MoBuildTile> Pile;

private:
    // A removed pile leaves a hole until the holes outnumber the piles: removing stays cheap
    // and the list keeps its order.
    struct Slot
    {
        uint64_t serial;
        bool lying;
        Pile pile;
    };

public:
    // The lying piles in list order.
    class const_iterator
    {
    public:
        typedef std::forward_iterator_tag iterator_category;
        typedef Pile value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const Pile* pointer;
        typedef const Pile& reference;

        const_iterator(const Slot* at, const Slot* end) : at(at), end(end) { skipHoles(); }
        reference operator*() const { return at->pile; }
        pointer operator->() const { return &at->pile; }
        const_iterator& operator++()
        {
            ++at;
            skipHoles();
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator& other) const { return at == other.at; }
        bool operator!=(const const_iterator& other) const { return at != other.at; }

    private:
        void skipHoles()
        {
            while (at != end && !at->lying)
                ++at;
        }

        const Slot* at;
        const Slot* end;
    };

    std::size_t size() const { return lying; }
    bool empty() const { return lying == 0; }
    const_iterator begin() const { return const_iterator(slots.data(), slots.data() + slots.size()); }
    const_iterator end() const { return const_iterator(slots.data() + slots.size(), slots.data() + slots.size()); }
    // The last lying pile; there must be one.
    const Pile& back() const;

    // Appends a pile and returns its serial; an empty pile lies nowhere and is found by no search.
    uint64_t add(Pile pile);
    // False when no pile with that serial lies here (any more).
    bool remove(uint64_t serial);
    void clear();
    // The pile with that serial; null once it is removed.
    const Pile* find(uint64_t serial) const;

    // The serials, in list order, of the piles whose top or bottom record lies (its position
    // truncated and saturated by pixelToInt) within `margin` pixels of rect, edges included.
    void findNear(const IntRect& rect, int margin, std::vector<uint64_t>& found) const;

private:
    // A pile's top or bottom record as filed under its cell.
    struct Place
    {
        uint64_t serial;
        int x;
        int y;
    };

    void compact();

    std::vector<Slot> slots;  // ascending serials: list order is the order of serials
    std::size_t lying = 0;
    std::unordered_map<uint64_t, std::vector<Place>> cells;  // by cell key, ascending serials
    uint64_t nextSerial = 0;
};

#endif
