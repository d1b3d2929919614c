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

    void loadMaps();
    // Null when no map has that key.
    ServerMap* getMap(const std::string& name) const;

    std::map<std::string, ServerMap*> maps;  // owned
};

extern ServerMapManager g_mapManager;

#endif
