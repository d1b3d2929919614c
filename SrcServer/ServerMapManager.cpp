#include "ServerMapManager.h"

#include <iostream>
#include <vector>

#include "Directory.h"
#include "ServerMap.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"

ServerMapManager::ServerMapManager()
{
}

ServerMapManager::~ServerMapManager()
{
    for (auto& entry : maps)
        delete entry.second;
}

void ServerMapManager::loadMaps()
{
    const std::string folder = g_currentDirectory + "UserData/Maps";
    Directory directory;
    if (!directory.readDir(folder, "zbm", true, true))
        return;
    // Keys are cut by length: the working directory's own path may contain "UserData/Maps".
    const std::string prefix = folder + "/";
    for (const std::string& path : directory.files)
    {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string key = path.substr(prefix.size());
        if (maps.count(key) != 0)
            continue;
        // A file the reader refuses is stored all the same (it has said why): never played, but
        // "reloadmap" can bring it back once the file is repaired.
        maps[key] = new ServerMap(key);
    }
}

ServerMap* ServerMapManager::getMap(const std::string& name) const
{
    const auto it = maps.find(name);
    return it == maps.end() ? nullptr : it->second;
}

bool ServerMapManager::reloadMap(const std::string& name)
{
    const auto it = maps.find(name);
    if (it == maps.end())
    {
        std::cout << "Failed to reload map: " << name << std::endl;
        return false;
    }
    const ServerMap* current = currentRoundMap();
    const bool isCurrent = current != nullptr && current->getFileName() == name;

    ServerMap* newMap = new ServerMap(name);
    if (newMap->isLoaded())
    {
        g_resourceManager.reloadFile(SERVER_RESOURCE_TILESET_PREFIX + newMap->tilesetFilename);
        if (!newMap->groundSpritesBack.empty())
            g_resourceManager.reloadFile(SERVER_RESOURCE_SCENERY_PREFIX + newMap->groundSpritesBack);
        if (!newMap->groundSpritesMid.empty())
            g_resourceManager.reloadFile(SERVER_RESOURCE_SCENERY_PREFIX + newMap->groundSpritesMid);
    }
    const bool hasTileset =
        g_resourceManager.findResource(SERVER_RESOURCE_TILESET_PREFIX + newMap->tilesetFilename) != nullptr;
    if (!newMap->isLoaded() || !hasTileset)
    {
        // The stored map stays: the rotation never points at a map that cannot be played.
        delete newMap;
        std::cout << "Failed to reload map: " << name << std::endl;
        return false;
    }

    ServerMap* oldMap = it->second;
    it->second = newMap;
    if (g_round != nullptr)
        g_round->replaceMapPtr(oldMap, newMap);
    delete oldMap;

    newMap->reloadMapScript();
    return isCurrent;
}

bool ServerMapManager::reloadMaps()
{
    std::vector<std::string> names;
    for (const auto& entry : maps)
        names.push_back(entry.first);
    bool reloadedCurrent = false;
    for (const std::string& name : names)
        reloadedCurrent = reloadMap(name) || reloadedCurrent;
    return reloadedCurrent;
}
