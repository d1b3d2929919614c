#ifndef SERVER_MAP_H
#define SERVER_MAP_H

#include <cstdint>
#include <string>

#include "Map.h"

class ServerPlayer;

// The server's live map: the shared model plus what changes while a round is played.
class ServerMap : public Map
{
public:
    // Loads "UserData/Maps/" + fileName; isLoaded() tells whether it can be played.
    explicit ServerMap(const std::string& fileName);
    ~ServerMap() override;

    using Map::load;
    // Loads the file and prepares the live state. False when the file was refused.
    bool load(const std::string& fileName);

    // Puts team's F back on its base; player is the one who returned it, or null.
    void returnF(uint8_t team, ServerPlayer* player);
};

#endif
