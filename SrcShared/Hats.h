#ifndef HATS_H
#define HATS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Hat ids named by the award rules.
const uint8_t HAT_STREAK_ADORABLE = 24;
const uint8_t HAT_STREAK_TWENTY = 25;
const uint8_t HAT_QUACK = 49;
const uint8_t HAT_DEV_KILLER = 50;
const uint8_t HAT_STOMP = 51;
const uint8_t HAT_TYPE_KILLER = 61;

// One catalogue entry; its id equals its position in the catalogue.
class Hat
{
public:
    Hat(uint8_t id, const std::string& name, const std::string& description, const std::string& imageFile,
        int32_t offsetX, int32_t offsetY, bool clientFlag);

    uint8_t id;
    std::string name;
    std::string description;   // how the hat is earned
    std::string imageFile;     // bare file name
    int32_t offsetX;           // drawing offset in pixels, for the client
    int32_t offsetY;
    bool clientFlag;
};

// The hat catalogue, ids 0 to 62.
class HatManager
{
public:
    static HatManager m_instance;

    // Fills the catalogue in id order; a second call rebuilds it rather than appending again.
    void init();

    // The hat with that id, or null when there is none (negative ids included); no message.
    const Hat* getHat(int id) const;

    std::size_t getCount() const { return hats.size(); }

private:
    std::vector<Hat> hats;
};

#endif
