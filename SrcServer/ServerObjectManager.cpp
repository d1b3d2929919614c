#include "ServerObjectManager.h"

#include <algorithm>

#include "InteractableObject.h"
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
    const ServerMap* map = g_round != nullptr ? g_round->getMap() : nullptr;
    // By the object, not its index: a contact may end the round or create objects.
    std::size_t index = 0;
    while (index < objects.size())
    {
        if (g_round == nullptr || !g_round->isPlayingOn(map))
            return;
        InteractableObject* object = objects[index];
        if (!object->update())
        {
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(index));
            delete object;
            continue;
        }
        g_playerManager.checkObjectCollision(object);
        const auto it = std::find(objects.begin(), objects.end(), object);
        index = it == objects.end() ? index : static_cast<std::size_t>(it - objects.begin()) + 1;
    }
}

void ServerObjectManager::add(InteractableObject* object)
{
    if (object == nullptr)
        return;
    object->id = takeObjectId(nextId);
    objects.push_back(object);
}

bool ServerObjectManager::destroyObject(InteractableObject* object)
{
    const auto it = std::find(objects.begin(), objects.end(), object);
    if (it == objects.end())
        return false;
    objects.erase(it);
    delete object;
    return true;
}

void ServerObjectManager::clear()
{
    for (InteractableObject* object : objects)
        delete object;
    objects.clear();
}
