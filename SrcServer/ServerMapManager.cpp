#include "ServerMapManager.h"

#include "Directory.h"
#include "Main.h"
#include "ServerMap.h"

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
    // Keys are the paths below the maps folder, in sorted order.
    const std::string folder = g_currentDirectory + "UserData/Maps";
    Directory directory;
    if (!directory.readDir(folder, "zbm", true, true))
        return;
    const std::string prefix = folder + "/";
    for (const std::string& path : directory.files)
    {
        if (path.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string key = path.substr(prefix.size());
        if (maps.count(key) != 0)
            continue;
        maps[key] = new ServerMap(key);
    }
}

ServerMap* ServerMapManager::getMap(const std::string& name) const
{
    const auto it = maps.find(name);
    return it == maps.end() ? nullptr : it->second;
}
