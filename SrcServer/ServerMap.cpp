#include "ServerMap.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <string>
#include <vector>

#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"

ServerMap::ServerMap(const std::string& fileName) : blueSpawnerIndex(0), redSpawnerIndex(0)
{
    load(fileName);
}

ServerMap::ServerMap(const ServerMap& other)
    : Map(other),
      scriptString(other.scriptString),
      blueSpawnerIndex(0),
      redSpawnerIndex(0),
      fReturnTimers{other.fReturnTimers[0], other.fReturnTimers[1]},
      weaponSpawnerTimers(other.weaponSpawnerTimers),
      weaponSpawnerCandidates(other.weaponSpawnerCandidates),
      grenadeSpawnerTimers(other.grenadeSpawnerTimers),
      grenadeSpawnerCandidates(other.grenadeSpawnerCandidates),
      plPuSpawnerTimers(other.plPuSpawnerTimers),
      plPuSpawnerCandidates(other.plPuSpawnerCandidates)
{
    // Rows the original changed but has not packed yet (a script acting on a stored map): the
    // copy's map message must show its own tiles.
    for (const int32_t row : other.rowsToPack)
        packRow(row);
}

ServerMap::~ServerMap()
{
    forgetScriptMap();
}

bool ServerMap::load(const std::string& fileName)
{
    std::cout << "Loading map: " << fileName << std::endl;
    const bool loadedOk = Map::load(fileName, false);
    if (loadedOk)
        packTiles();
    prepareSpawners();
    blueSpawnerIndex = 0;
    redSpawnerIndex = 0;
    return loadedOk;
}

void ServerMap::update(float dt)
{
    Map::update(dt);
    updateSpawners();
    for (int i = 0; i < 2; ++i)
    {
        fReturnTimers[i].update();
        if (fReturnTimers[i].elapsedTime > SERVER_MAP_F_RETURN_TIME)
            returnF(static_cast<uint8_t>(TEAM_BLUE + i), nullptr);
    }
    if (!scriptFilename.empty())
    {
        callScript("mapOnUpdate");
        // The script ended the round: this copy is replaced and its step is over.
        if (!isPlayedMap())
            return;
        updateTaggedTiles();
    }
    packRows();
    sendTiles();
    pruneHistory();
}

int ServerMap::getTeamCount() const
{
    return g_serverSettings.numTeams;
}

void ServerMap::onRoundBegin()
{
    clearHistory();
    buildTaggedTiles();
    spawnAllWeaponSpawners();
    restartWeaponSpawnerTimers();
    spawnAllGrenadeSpawners();
    restartGrenadeSpawnerTimers();
    spawnAllPlPuSpawners();
    restartPlPuSpawnerTimers();
    if (!scriptFilename.empty())
    {
        reloadMapScript();
        callScript("mapOnRoundBegin");
    }
}

bool ServerMap::onAddToMapList()
{
    if (!scriptFilename.empty())
        std::cout << "  Using map script: " << scriptFilename << std::endl;

    ServerResource* tileset = g_resourceManager.findResource(SERVER_RESOURCE_TILESET_PREFIX + tilesetFilename);
    if (tileset == nullptr)
    {
        std::cout << "Error: Failed to find tileset: " << tilesetFilename << std::endl;
        return false;
    }
    std::cout << "  Using tileset: " << tilesetFilename << std::endl;
    tileset->required = true;

    std::vector<std::string> images;
    if (!groundSpritesBack.empty())
        images.push_back(groundSpritesBack);
    if (!groundSpritesMid.empty() && groundSpritesMid != groundSpritesBack)
        images.push_back(groundSpritesMid);
    for (const std::string& image : images)
    {
        ServerResource* resource = g_resourceManager.findResource(SERVER_RESOURCE_SCENERY_PREFIX + image);
        if (resource == nullptr)
        {
            std::cout << "Error: Failed to find background sprite: " << image << std::endl;
            return false;
        }
        std::cout << "  Using background image: " << image << std::endl;
        resource->required = true;
    }
    return true;
}

bool ServerMap::isCell(int32_t x, int32_t y) const
{
    return x >= 0 && y >= 0 && x < width && y < height && static_cast<std::size_t>(y) < tiles.size()
        && static_cast<std::size_t>(x) < tiles[y].size();
}

void ServerMap::addRowToPack(int32_t row)
{
    if (std::find(rowsToPack.begin(), rowsToPack.end(), row) == rowsToPack.end())
        rowsToPack.push_back(row);
}

void ServerMap::packRows()
{
    for (const int32_t row : rowsToPack)
        packRow(row);
    rowsToPack.clear();
}

void ServerMap::setFlag(int32_t x, int32_t y, uint8_t bit, bool on)
{
    if (!isCell(x, y) || bit > 7)
        return;
    Tile& tile = tiles[y][x];
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    const uint8_t flags = on ? static_cast<uint8_t>(tile.flags | mask) : static_cast<uint8_t>(tile.flags & ~mask);
    if (flags == tile.flags)
        return;
    tile.flags = flags;
    addRowToPack(y);
    addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y), TileChange::SCRIPT);
}

void ServerMap::setFlagSolid(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 0, on);
}

void ServerMap::setFlagDestructible(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 1, on);
}

void ServerMap::setFlagDeadly(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 2, on);
}

void ServerMap::setFlagClimbable(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 3, on);
}

void ServerMap::setFlagHidden(int32_t x, int32_t y, bool on)
{
    setFlag(x, y, 5, on);
}

void ServerMap::setTilesetCoords(int32_t x, int32_t y, int32_t layer, uint8_t tx, uint8_t ty)
{
    if (!isCell(x, y) || layer < 0 || layer > 2)
        return;
    Tile& tile = tiles[y][x];
    if (tile.tilesetX[layer] == tx && tile.tilesetY[layer] == ty)
        return;
    tile.tilesetX[layer] = tx;
    tile.tilesetY[layer] = ty;
    addRowToPack(y);
    addTileToSend(static_cast<uint16_t>(x), static_cast<uint16_t>(y), TileChange::SCRIPT);
}

Vec2i ServerMap::getTilesetCoordsAt(uint16_t x, uint16_t y, int32_t layer) const
{
    if (!isCell(x, y) || layer < 0 || layer > 2)
        return Vec2i(0, 0);
    const Tile& tile = tiles[y][x];
    return Vec2i(tile.tilesetX[layer], tile.tilesetY[layer]);
}

uint16_t ServerMap::getTag(int32_t x, int32_t y) const
{
    return isCell(x, y) ? tiles[y][x].tag : 0;
}

bool ServerMap::isPlayedMap() const
{
    return g_round == nullptr || g_round->getMap() == this;
}
