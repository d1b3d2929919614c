#include "ServerMap.h"

#include <iostream>

ServerMap::ServerMap(const std::string& fileName)
{
    load(fileName);
}

ServerMap::~ServerMap()
{
}

bool ServerMap::load(const std::string& fileName)
{
    std::cout << "Loading map: " << fileName << std::endl;
    if (!Map::load(fileName, false))
        return false;
    packTiles();
    return true;
}

void ServerMap::returnF(uint8_t team, ServerPlayer* /*player*/)
{
    if (team != TEAM_BLUE && team != TEAM_RED)
        return;
    MoFSpawner& spawner = fSpawners[team - 1];
    spawner.atBase = 1;
    spawner.dropX = -9001.0f;
    spawner.dropY = -9001.0f;
}
