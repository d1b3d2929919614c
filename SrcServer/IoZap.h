#ifndef IO_ZAP_H
#define IO_ZAP_H

#include "InteractableObject.h"
#include "RakNetTypes.h"

constexpr int32_t IO_ZAP_SIZE_LARGE = 138;
constexpr int32_t IO_ZAP_SIZE_SMALL = 48;

// One zap: the zapper's small one or the Electroom's large one. Its creator tests it against the
// players at once and removes it; one left for the object manager's step is removed there. Until
// the status effects come a zap touches nobody.
class IoZap : public InteractableObject
{
public:
    IoZap(Vec2f position, RakNet::RakNetGUID owner, bool large);

    bool update() override;

    RakNet::RakNetGUID owner;
    uint8_t large;
};

#endif
