#ifndef SERVER_ROUND_H
#define SERVER_ROUND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SharedVariables.h"
#include "TimerC.h"

class PlayerAwardManager;
class ServerMap;

namespace RakNet
{
class BitStream;
}

enum RoundState : uint32_t
{
    ROUND_STATE_PLAYING = 0,       // simulation steps, spawns and player actions run
    ROUND_STATE_INTERMISSION = 1   // between rounds
};

// A map change a map script asked for (zubRound's nextMap, prevMap, setMap).
enum class ScriptMapChange : uint8_t
{
    NEXT,
    PREVIOUS,
    NAMED
};

struct PendingMapChange
{
    ScriptMapChange change = ScriptMapChange::NEXT;
    std::string fileName;  // NAMED only
    bool startNow = false;
    uint64_t askedOn = 0;  // ServerMap::getScriptMapId of the round's copy then; 0: none
};

// ID_ROUND_END: the name of the map the next round plays, then the round's awards.
void writeRoundEndMessage(RakNet::BitStream& bs, const std::string& nextMapName, const PlayerAwardManager& awards);
// ID_ROUND_INFO in its time-limit form: the state and the round time in milliseconds.
void writeRoundInfoMessage(RakNet::BitStream& bs, RoundState state, uint64_t roundTime);
// ID_CONTROL / CONTROL_ROUND_STARTED.
void writeRoundStartedMessage(RakNet::BitStream& bs);

// The match as a sequence of rounds on a rotation of maps.
class ServerRound
{
public:
    // Writes the game mode and the team flag into the settings block and publishes the round to
    // scripts as "zubRound".
    explicit ServerRound(GameMode mode);
    virtual ~ServerRound();
    ServerRound(const ServerRound&) = delete;
    ServerRound& operator=(const ServerRound&) = delete;

    // Round settings, map list and first map; false when no map can be played.
    bool init();
    // Reads Settings/ServerMapList.cfg again; false (the rotation unchanged) when the file
    // cannot be read, false (and an empty rotation) when no listed map can be played.
    bool reloadMapList();
    // An entry's file name equals fileName exactly.
    bool isMapInList(const std::string& fileName) const;
    // The map store replaced a map object: the rotation follows it.
    void replaceMapPtr(const ServerMap* oldMap, ServerMap* newMap);
    // Plays a fresh copy of the listed map; false (nothing changes) when it is not listed.
    bool setMapFromList(const std::string& fileName);

    // Ends the round; the next round plays fileName (or the current map when it is not listed).
    void endRound(const std::string& fileName);
    void startRound();
    void nextMap(bool startNow);
    void prevMap(bool startNow);
    void setMap(const std::string& fileName, bool startNow);
    // A script's change is only recorded: made inside the script's entry, it would load the next
    // map's script at the caller's C depth and on what is left of its budget.
    void askMapChange(ScriptMapChange change, const std::string& fileName, bool startNow);
    // Makes the recorded change where no script runs (the end of a simulation step, the loop pass);
    // one asked on a map copy the round has replaced since is dropped. Nothing while an entry into
    // the scripts runs.
    void applyScriptMapChange();
    // Once per main-loop pass.
    void update();
    // Shutdown hook; does nothing.
    void cleanup();
    // Deletes the map copies replaced since the last call. Called where no code runs on a map:
    // at the end of a main-loop pass.
    void deleteRetiredMaps();

    // "Round time: <seconds> | Map: <name>".
    virtual std::string toString() const;

    float getRoundTimeS() const;
    std::string getRoundTimeMinsSecs() const;
    std::string getRoundTimeHoursMinsSecs() const;

    RoundState getRoundState() const { return state; }
    // The round is being played on map: false once a kill or a command ended it or replaced its
    // map copy, so that the rest of a step leaves the next map alone.
    bool isPlayingOn(const ServerMap* map) const { return state == ROUND_STATE_PLAYING && currentMap == map; }
    // The round's own copy of the current map; null before the first map is chosen.
    ServerMap* getMap() const { return currentMap; }

    TimerC roundTimer;        // round time, or intermission time between rounds
    TimerC lobbyUpdateTimer;  // since the last periodic master-server update; stopped between rounds
    RoundState state;
    int16_t blueScore;
    int16_t redScore;
    ServerMap* currentMap;            // owned
    int mapIndex;                     // -1: none
    std::vector<ServerMap*> mapList;  // borrowed from the map store
    // Server clock milliseconds of the last map change a script asked for, if any.
    std::optional<uint64_t> lastScriptMapChange;
    // The change a script asked for, until applyScriptMapChange.
    std::optional<PendingMapChange> pendingMapChange;

private:
    // Whether the stored map can be played in this game mode with the loaded resources; prints
    // why not.
    bool isMapPlayable(const ServerMap& map, const std::string& line) const;
    // Index of the first entry whose file name equals fileName exactly; -1 when none does.
    int findMapIndex(const std::string& fileName) const;
    void shuffleMapList();
    // Shuffles when "ShuffleMapList" is on and at least two maps are listed.
    void shuffleOnWrap();
    // The current copy is kept alive until deleteRetiredMaps: a kill or a capture may change the
    // map while code still runs on the old copy.
    void replaceCurrentMap(ServerMap* copy);
    // The round's copy as scripts know it (ids are never reused); 0 when there is none.
    uint64_t currentMapId() const;
    // The first half of ending a round: up to the intermission.
    void beginRoundEnd();
    // The second half: the round-end message, the next map to every client, the timers.
    void finishRoundEnd();
    // With an empty rotation: ends the round on a fresh copy of the current map from the store.
    void replayCurrentMap(bool startNow);

    std::vector<ServerMap*> retiredMaps;  // owned, deleted by deleteRetiredMaps
};

// Made by start-up, released at shutdown.
extern ServerRound* g_round;

// The simulation time owed: the main loop pays it off in steps of PHYSICS_UPDATE_INTERVAL; a round
// start makes one step due at once.
extern TimerC g_physicsUpdateTimer;

// The round's map, or null when there is no round.
inline ServerMap* currentRoundMap()
{
    return g_round != nullptr ? g_round->getMap() : nullptr;
}

// Whether a round is being played (not in its intermission).
inline bool isRoundPlaying()
{
    return g_round != nullptr && g_round->getRoundState() == ROUND_STATE_PLAYING;
}

// Whether the round is in its intermission.
inline bool isRoundInIntermission()
{
    return g_round != nullptr && g_round->getRoundState() == ROUND_STATE_INTERMISSION;
}

// Whether the round is still played on map: a walk or a step stops where a kill or a command
// ended the round or replaced its map.
inline bool isRoundPlayedOn(const ServerMap* map)
{
    return g_round != nullptr && map != nullptr && g_round->isPlayingOn(map);
}

#endif
