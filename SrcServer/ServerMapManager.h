#ifndef SERVER_MAP_MANAGER_H
#define SERVER_MAP_MANAGER_H

#include <map>
#include <string>

class ServerMap;

// Every map file below UserData/Maps, loaded once, keyed by its path below that folder.
class ServerMapManager
{
public:
    ServerMapManager();
    ~ServerMapManager();
    ServerMapManager(const ServerMapManager&) = delete;
    ServerMapManager& operator=(const ServerMapManager&) = delete;

    // A map the reader refuses is stored too, not loaded (ServerMap::isLoaded): it is never listed
    // or played until a reload reads it.
    void loadMaps();
    // Null when no map has that key; the map may be one that did not load.
    ServerMap* getMap(const std::string& name) const;
    // Reads one stored map again; true when it is the map the round plays. A file that can no
    // longer be loaded, or whose tileset is missing, keeps the stored map.
    bool reloadMap(const std::string& name);
    // Every stored map; true when the round's map was among them.
    bool reloadMaps();

    std::map<std::string, ServerMap*> maps;  // owned
};

extern ServerMapManager g_mapManager;

#endif
