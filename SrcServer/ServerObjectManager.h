#ifndef SERVER_OBJECT_MANAGER_H
#define SERVER_OBJECT_MANAGER_H

#include <cstddef>
#include <cstdint>
#include <unordered_set>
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

    // One simulation step, from the first object: expired objects are deleted, the others act on
    // the players they touch, a script's as the script's. Stops where a contact ends the round.
    void update();
    // Gives the object the next id and appends it; the list owns it from then on. Left while a
    // script's object acts, it is the script's.
    void add(InteractableObject* object);
    bool isScriptMade(uint32_t id) const { return scriptMade.count(id) != 0; }
    // Deletes the object and removes it from the list; false when it is not listed.
    bool destroyObject(InteractableObject* object);
    // Deletes every object.
    void clear();

    uint32_t nextId;
    std::vector<InteractableObject*> objects;  // owned, in order of creation
    std::unordered_set<uint32_t> scriptMade;   // ids of the listed objects a script's object left

private:
    // The listed object with that id at or below index highest, which then moves past it; null
    // when it is gone.
    InteractableObject* lookUp(uint32_t id, std::size_t& highest) const;
};

#endif
