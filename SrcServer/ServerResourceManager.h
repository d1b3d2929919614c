#ifndef SERVER_RESOURCE_MANAGER_H
#define SERVER_RESOURCE_MANAGER_H

#include <string>

// The tileset and ground-scenery images, kept in memory with their checksums.
class ServerResourceManager
{
public:
    // Loads every file below folder (relative to the working directory) whose extension is in
    // types, a ";"-separated list such as "png;jpg".
    void loadFiles(const std::string& types, const std::string& folder);
};

extern ServerResourceManager g_resourceManager;

#endif
