#ifndef INTERACTABLE_OBJECT_H
#define INTERACTABLE_OBJECT_H

#include <cstdint>

#include "Entity.h"
#include "Geometry.h"
#include "RakNetTypes.h"

class ServerPlayer;

// A short-lived invisible area that acts on the players touching it (stun field, clouds, zap).
// Its position is the centre of its square; the object manager owns it.
class InteractableObject : public Position, public PhysicalProperties
{
public:
    InteractableObject();
    // A square of side size centred on position; created now (g_timer) unless timed is false.
    InteractableObject(Vec2f position, int32_t size, bool timed);
    ~InteractableObject() override = 0;
    InteractableObject(const InteractableObject&) = delete;
    InteractableObject& operator=(const InteractableObject&) = delete;

    // One simulation step; false when the object has expired and is to be deleted.
    virtual bool update();
    // The object touches a spawned player.
    virtual void onHitPlayer(ServerPlayer* player);

    uint32_t id;
    uint64_t creationTime;  // g_timer milliseconds

protected:
    // Whether at most lifetime milliseconds have passed since the creation.
    bool isYoungerThan(uint64_t lifetime) const;
    // In a team game without friendly fire, whether the player is of the owner's team; an owner who
    // is gone or in no team spares nobody.
    static bool isOwnersTeammate(RakNet::RakNetGUID owner, const ServerPlayer& player);
};

#endif
