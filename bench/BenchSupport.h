#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "Directory.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerSettings.h"

// Drops everything written to std::cout for the life of the object, so that log lines of the
// code under measurement neither flood the report nor cost terminal time.
class QuietStdout
{
public:
    QuietStdout() : saved(std::cout.rdbuf(&sink)) {}
    ~QuietStdout() { std::cout.rdbuf(saved); }
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    class NullBuffer : public std::streambuf
    {
    protected:
        int overflow(int c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
    };

    NullBuffer sink;
    std::streambuf* saved;
};

// The configuration, settings and working directory as they were when the object was made, put back
// when it goes: a benchmark round changes them freely.
class SavedServerGlobals
{
public:
    SavedServerGlobals() : config(g_config), directory(g_currentDirectory), settings(g_serverSettings) {}
    ~SavedServerGlobals()
    {
        g_config = config;
        g_currentDirectory = directory;
        g_serverSettings = settings;
    }
    SavedServerGlobals(const SavedServerGlobals&) = delete;
    SavedServerGlobals& operator=(const SavedServerGlobals&) = delete;

private:
    ConfigFile config;
    std::string directory;
    ServerSettings settings;
};

// `count` players "Bench1", "Bench2", ... with GUIDs from firstGuid on, in the game (not spawned) and
// listed by the player manager; one it refuses is left out.
inline std::vector<ServerPlayer*> addBenchPlayers(int count, uint64_t firstGuid)
{
    std::vector<ServerPlayer*> players;
    for (int i = 0; i < count; ++i)
    {
        ServerPlayer* player = new ServerPlayer("Bench" + std::to_string(i + 1), RakNet::RakNetGUID(firstGuid + i),
            g_playerManager.getNewShortId());
        player->setState(PSTATE_IN_GAME);
        if (!g_playerManager.addPlayer(player))
        {
            delete player;
            continue;
        }
        players.push_back(player);
    }
    return players;
}

inline double percentile(std::vector<double> sorted, double p)
{
    std::sort(sorted.begin(), sorted.end());
    const size_t index = std::min(sorted.size() - 1, static_cast<size_t>(p * double(sorted.size())));
    return sorted[index];
}

// The median, 99th percentile and maximum of the single times, as counters.
inline void reportPercentiles(benchmark::State& state, const std::vector<double>& micros)
{
    if (micros.empty())
        return;
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
    state.counters["max_us"] = percentile(micros, 1.0);
}

#endif
