#ifndef SERVER_OBJECT_MANAGER_H
#define SERVER_OBJECT_MANAGER_H

#include <cstdint>
#include <vector>

#include "ObjectIds.h"

class InteractableObject;

// Owns the short-lived interactable objects (clouds, stun fields, zaps). The list is not emptied at
// round start: every object expires by itself.
class ServerObjectManager
{
public:
    static ServerObjectManager m_instance;

    ServerObjectManager();
    ~ServerObjectManager();
    ServerObjectManager(const ServerObjectManager&) = delete;
    ServerObjectManager& operator=(const ServerObjectManager&) = delete;

    // One simulation step: expired objects are deleted, the others act on the players they touch.
    void update();
    // Gives the object the next id and appends it; the list owns it from then on.
    void add(InteractableObject* object);
    // Deletes the object and removes it from the list; false when it is not listed.
    bool destroyObject(InteractableObject* object);
    // Deletes every object.
    void clear();

    uint32_t nextId;
    std::vector<InteractableObject*> objects;  // owned, in order of creation
};

#endif
