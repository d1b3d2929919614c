#include "ServerObjectManager.h"

#include <algorithm>

#include "InteractableObject.h"
#include "ServerLuaWrappers.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"

ServerObjectManager ServerObjectManager::m_instance;

ServerObjectManager::ServerObjectManager() : nextId(1)
{
}

ServerObjectManager::~ServerObjectManager()
{
    clear();
}

void ServerObjectManager::update()
{
    const ServerMap* map = currentRoundMap();
    // A snapshot of the ids, each looked up again: a contact may kill, end the round, or create
    // and destroy objects. Objects made during the walk are first stepped in the next step.
    const std::vector<uint32_t> ids = snapshotIds(objects);
    std::size_t highest = 0;
    for (const uint32_t id : ids)
    {
        if (!isRoundPlayedOn(map))
            return;
        InteractableObject* object = lookUp(id, highest);
        if (object == nullptr)
            continue;
        const LuaObjectScope scope(isScriptMade(id));
        if (!object->update())
        {
            destroyObject(object);
            continue;
        }
        g_playerManager.checkObjectCollision(object);
    }
}

InteractableObject* ServerObjectManager::lookUp(uint32_t id, std::size_t& highest) const
{
    // Objects are appended and removed, never moved toward the end: the entry after the one
    // found last lies at most one place behind it.
    if (objects.empty())
        return nullptr;
    for (std::size_t i = std::min(highest, objects.size() - 1) + 1; i-- > 0;)
        if (objects[i]->id == id)
        {
            highest = i + 1;
            return objects[i];
        }
    return nullptr;
}

void ServerObjectManager::add(InteractableObject* object)
{
    if (object == nullptr)
        return;
    object->id = takeObjectId(nextId);
    objects.push_back(object);
    if (isLuaObjectActing())
        scriptMade.insert(object->id);
}

bool ServerObjectManager::destroyObject(InteractableObject* object)
{
    // Searched from the first: objects expire oldest first.
    const auto it = std::find(objects.begin(), objects.end(), object);
    if (it == objects.end())
        return false;
    scriptMade.erase(object->id);
    objects.erase(it);
    delete object;
    return true;
}

void ServerObjectManager::clear()
{
    deleteObjects(objects);
    scriptMade.clear();
}
