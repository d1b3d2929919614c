#ifndef SERVER_ROUND_H
#define SERVER_ROUND_H

#include <cstdint>
#include <string>
#include <vector>

#include "SharedVariables.h"
#include "TimerC.h"

class ServerMap;

enum RoundState : uint32_t
{
    ROUND_STATE_PLAYING = 0,       // simulation steps, spawns and player actions run
    ROUND_STATE_INTERMISSION = 1   // between rounds
};

// The match as a sequence of rounds on a rotation of maps.
class ServerRound
{
public:
    // Writes the game mode and the team flag into the settings block.
    explicit ServerRound(GameMode mode);
    virtual ~ServerRound();
    ServerRound(const ServerRound&) = delete;
    ServerRound& operator=(const ServerRound&) = delete;

    // Round settings, map list and first map; false when no map can be played.
    bool init();
    // Reads Settings/ServerMapList.cfg again; false (the rotation unchanged) when the file
    // cannot be read, false (and an empty rotation) when no listed map can be played.
    bool reloadMapList();
    void startRound();
    // Once per main-loop pass.
    void update();
    void nextMap(bool startNow);
    // Shutdown hook; does nothing.
    void cleanup();

    virtual std::string toString() const;

    RoundState getRoundState() const { return state; }
    // The round's own copy of the current map; null before the first map is chosen.
    ServerMap* getMap() const { return currentMap; }

    TimerC roundTimer;        // round time, or intermission time between rounds
    TimerC lobbyUpdateTimer;
    RoundState state;
    int16_t blueScore;
    int16_t redScore;
    ServerMap* currentMap;          // owned
    int mapIndex;                   // -1: none
    std::vector<ServerMap*> mapList;  // borrowed from the map store

private:
    // Whether the map can be played in this game mode; prints why not.
    bool isMapPlayable(const ServerMap& map, const std::string& line) const;
    void shuffleMapList();
};

// Made by start-up, released at shutdown.
extern ServerRound* g_round;

#endif
