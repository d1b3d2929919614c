#ifndef OWNED_OBJECT_TYPE_H
#define OWNED_OBJECT_TYPE_H

#include <cstdint>
#include <string>

// What a projectile type and a grenade type hold alike: one constant catalogue entry's texts,
// damage, size, weight, collision box and display flags. ProjectileType and GrenadeType add their
// own fields; each entry is a subclass whose constructor only sets constants.
class OwnedObjectType
{
public:
    virtual ~OwnedObjectType() = 0;

    std::string name;
    std::string imageFile;
    std::string killMessage;    // "[killed]" and "[killer]" stand for the player names
    std::string victimMessage;
    std::string suicideMessage;
    int32_t damage = 0;         // before the deflection doubling
    int32_t width = 0;          // copied into every new object of the type
    int32_t height = 0;
    float weight = 0.0f;        // gravity factor
    uint8_t clientFlag1 = 0;    // display flags, read by clients only
    uint8_t clientFlag2 = 0;
    uint8_t clientFlag3 = 0;
    int32_t boxX = 0;           // the collision box, when the type has one (useBox, customBox)
    int32_t boxY = 0;
    int32_t boxWidth = 0;
    int32_t boxHeight = 0;

protected:
    OwnedObjectType() = default;
};

#endif
