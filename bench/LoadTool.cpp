// zubarok-load: what protocol bots cost the server. For each bot count (0 first, the baseline) it
// starts an offline server process on an arena without hazards, lets that many bots join, run and
// jump for the set time, and samples the server's CPU time (all threads) and resident memory from
// procfs. It prints CPU % of one core, memory, and messages and bytes per second per player in
// both directions.
//
//     zubarok-load [--bots 0,8,16] [--seconds 20] [--sample 60] [--fire] [--flood]
//     zubarok-load --script FILE [--script FILE...] [--bots 4] [--seconds 20] [--sigterm-cap 30]
//
// --sample prints the resident memory every that many seconds (for long runs). --fire makes the bots
// stand on weapon and grenade spawners (Infernus and Besco in turn, Tryptanades) and shoot straight
// up without pause, throwing a grenade now and then; it also prints the bytes per second each
// client receives about weapons, projectiles and grenades. --flood measures instead what one joined
// client costs that repeats a join message (a 10 KB skin, the ready message, a file check with a
// wrong checksum) at 1,000 a second or as fast as the network allows, beside 8 bots, against the
// same 8 bots without it. --script measures instead what a map script does to the server: on the
// example data with Clockwork Yard alone in the rotation, the bots (4 unless --bots says) join and walk,
// the file replaces the map's script, and for the set time the tool reports the simulation steps per
// second (LoadSteps.h), the main thread's processor time, how late the console answers and what each
// bot receives; then how long SIGTERM takes to end the process. The scripts of bench/scripts/ are
// its cases.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JoinHelper.h"
#include "LoadSteps.h"
#include "MapWriter.h"
#include "Packets.h"
#include "Player.h"
#include "ProcessUsage.h"
#include "ServerProcess.h"
#include "TestClient.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Keys a bot holds in turn, each for a little while: running and jumping both ways.
const uint32_t BOT_KEYS[] = {KEY_RIGHT, KEY_RIGHT | KEY_UP, KEY_LEFT, KEY_LEFT | KEY_UP, 0, KEY_UP};
const auto BOT_INPUT_INTERVAL = std::chrono::milliseconds(150);
const auto PUMP_INTERVAL = std::chrono::milliseconds(10);
// How often a killed bot that respawns presses the use key (the server lets it back after 2 s).
const auto RESPAWN_INTERVAL = std::chrono::milliseconds(500);
// Firing bots: the weapons of the spawners in turn, the grenade, how often one is thrown.
const int FIRE_WEAPONS[] = {8, 2};  // Infernus, Besco
const int FIRE_GRENADE = 6;         // Tryptanade: a harmless burst
const auto THROW_INTERVAL = std::chrono::milliseconds(1500);
const uint16_t ACTION_USE = 4;
// Flooding: the bots beside the flooder, its skin size, and the batch it sends before waiting for the
// server's echo when it floods as fast as the network allows.
const int FLOOD_BOTS = 8;
const uint32_t FLOOD_SKIN_SIZE = 10000;
const int FLOOD_BATCH = 100;
const std::string FLOOD_TILESET = "UserData/Tilesets/zubarok_basic.png";
const auto FLOOD_LEFT_WAIT = std::chrono::seconds(2);

enum class FloodKind
{
    NONE,
    SKIN,
    READY,
    FILE_CHECK
};

// One flood: the message and how many a second (0: as fast as the network allows).
struct Flood
{
    FloodKind kind = FloodKind::NONE;
    int rate = 0;
};

std::string floodName(const Flood& flood)
{
    const char* names[] = {"none", "skin", "ready", "file check"};
    const std::string name = names[static_cast<int>(flood.kind)];
    if (flood.kind == FloodKind::NONE)
        return name;
    return name + (flood.rate > 0 ? " " + std::to_string(flood.rate) + "/s" : " max");
}

struct Options
{
    std::vector<int> bots;  // 0, 8, 16 unless given; 4 with --script
    int seconds = 20;
    int sampleSeconds = 0;
    bool fire = false;
    bool flood = false;
    std::vector<std::string> scripts;
    int sigtermCapSeconds = 30;
};

struct Traffic
{
    uint64_t messages = 0;
    uint64_t bytes = 0;
};

// What a client receives about weapons and the objects they make.
struct WeaponTraffic
{
    Traffic fired;       // ID_WEAPON_FIRED, ID_THROW_GRENADE
    Traffic projectiles; // ID_PROJECTILES, ID_PROJECTILES_UPDATE, ID_PROJECTILE_DESTROY
    Traffic grenades;    // ID_GRENADES, ID_GRENADES_UPDATE, ID_GRENADE_DESTROY
};

struct RunResult
{
    int bots = 0;
    double seconds = 0.0;
    double cpuPercent = 0.0;
    long rssStartKb = 0;
    long rssEndKb = 0;
    long rssMaxKb = 0;
    Traffic toServer;
    Traffic fromServer;
    WeaponTraffic weapons;
    // Flood runs: what the flooder sent, the server's log lines over the run, the resident memory a
    // while after the flooder left.
    uint64_t floodMessages = 0;
    size_t logLines = 0;
    long rssLeftKb = 0;
};

// A closed arena 48 tiles wide with two floors of platforms and 16 spawn points on the ground; for
// firing bots it is 64 tiles wide, its spawn points far enough apart that each bot gets its own (a
// spawn point counts as taken when a player's eye point is within 48 px), and each stands over a
// weapon and a grenade spawner that refill in a second.
std::string arenaMap(bool fire)
{
    const int width = fire ? 64 : 48;
    const float spacing = fire ? 60.0f : 44.0f;
    const int height = 14;
    std::vector<std::string> art(height, "#" + std::string(width - 2, '.') + "#");
    art[0] = art[height - 1] = art[height - 2] = std::string(width, '#');
    for (int x = 4; x < width - 4; ++x)
        if (x % 12 < 6)
            art[8][x] = '#';
    MapWriter writer(width, height);
    writer.name = "Load Arena";
    writer.tilesetFilename = "zubarok_basic.png";
    Tile solid;
    solid.flags = TILE_FLAG_SOLID;
    std::string error;
    if (!writer.drawTiles(art, {{'#', solid}}, error))
        std::cerr << "arena: " << error << std::endl;
    const float floorY = (height - 2) * 16.0f;
    for (int i = 0; i < 16; ++i)
    {
        const float x = 24.0f + i * spacing;
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, x, floorY - 29.0f);
        if (!fire)
            continue;
        writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, x, floorY, 1, {FIRE_WEAPONS[i % 2]});
        writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, x, floorY, 1, {FIRE_GRENADE});
    }
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

void count(Traffic& traffic, size_t bytes)
{
    ++traffic.messages;
    traffic.bytes += bytes;
}

class Bot
{
public:
    Bot(int index, bool fire) : index(index), fire(fire) {}

    bool join(const ServerProcess& server)
    {
        const ::testing::AssertionResult joined = joinAndSpawn(client, server, "Bot" + std::to_string(index + 1));
        if (!joined)
            std::cerr << "Bot" << index + 1 << ": " << joined.message() << std::endl;
        if (joined && fire)
            startFiring();
        client.clearMessages();
        return joined;
    }

    // A new input now and then (each bot on its own beat), and everything received counted.
    void play(Clock::time_point now, Traffic& sent, Traffic& received, WeaponTraffic& weapons)
    {
        if (fire && now >= nextThrow)
        {
            // Straight up: the Tryptanade bursts on the ceiling.
            send(OutMessage(ID_THROW_GRENADE).u16(aimX).u16(0).u16(0), sent);
            nextThrow = now + THROW_INTERVAL + std::chrono::milliseconds(index * 37 % 500);
        }
        if (!fire && now >= nextInput)
        {
            send(movementMessage(BOT_KEYS[step++ % std::size(BOT_KEYS)], 0.0f, 0.0f), sent);
            nextInput = now + BOT_INPUT_INTERVAL + std::chrono::milliseconds(index * 7 % 50);
        }
        if (respawns && dead && now >= nextUse)
        {
            send(useKeyMessage(), sent);
            nextUse = now + RESPAWN_INTERVAL;
        }
        client.pump();
        const Clock::time_point arrival = Clock::now();
        for (const ReceivedMessage& message : client.messages())
        {
            count(received, message.bytes.size());
            count(ownReceived, message.bytes.size());
            if (message.id == ID_PLAYER_POSITIONS)
                ++ownPositions;
            if (passEnds != nullptr && (message.id == ID_PLAYER_POSITIONS || message.id == ID_PLAYER_PING))
                passEnds->push_back(arrival);
            switch (message.id)
            {
            case ID_PLAYER_KILLED:
                if (isAbout(message))
                {
                    dead = true;
                    ++ownDeaths;
                    nextUse = arrival + RESPAWN_INTERVAL;
                }
                break;
            case ID_PLAYER_SPAWN:
                if (isAbout(message))
                    dead = false;
                break;
            case ID_WEAPON_FIRED:
            case ID_THROW_GRENADE:
                count(weapons.fired, message.bytes.size());
                break;
            case ID_PROJECTILES:
            case ID_PROJECTILES_UPDATE:
            case ID_PROJECTILE_DESTROY:
                count(weapons.projectiles, message.bytes.size());
                break;
            case ID_GRENADES:
            case ID_GRENADES_UPDATE:
            case ID_GRENADE_DESTROY:
                count(weapons.grenades, message.bytes.size());
                break;
            default:
                break;
            }
        }
        client.clearMessages();
    }

    // What this bot received since the last reset: every message, and the position broadcasts; and
    // how often it died meanwhile.
    const Traffic& received() const { return ownReceived; }
    uint64_t positionsReceived() const { return ownPositions; }
    uint64_t deaths() const { return ownDeaths; }
    void resetCounts()
    {
        ownReceived = Traffic();
        ownPositions = 0;
        ownDeaths = 0;
    }
    // A killed bot presses the use key now and then until it is back: it walks again.
    void respawnWhenKilled() { respawns = true; }
    // Where to note the arrival of each message the server's loop sends after the steps of a pass
    // (the position broadcast, the pings); nullptr: nowhere.
    void notePassEnds(std::vector<Clock::time_point>* times) { passEnds = times; }

private:
    // A message whose first field is this bot's GUID.
    bool isAbout(const ReceivedMessage& message) const { return message.reader().u64() == client.guid().g; }

    void send(const OutMessage& message, Traffic& sent)
    {
        client.send(message);
        count(sent, message.bytes().size());
    }

    // Takes what the spawners under it offer, aims straight up and holds the fire and use keys: it
    // keeps shooting and takes the refills as they come.
    void startFiring()
    {
        for (const ReceivedMessage& message : client.messages())
        {
            MessageReader reader = message.reader();
            if (message.id == ID_PLAYER_SPAWN && reader.u64() == client.guid().g)
                aimX = static_cast<uint16_t>(reader.record<Vec2f>().x + 9.0f);
        }
        client.send(OutMessage(ID_AIM_POSITION).u16(aimX).u16(0));
        client.send(OutMessage(ID_PLAYER_ACTION).u32(ACTION_USE));
        client.send(movementMessage(KEY_FIRE | KEY_USE, 0.0f, 0.0f));
        nextThrow = Clock::now() + THROW_INTERVAL;
    }

    int index;
    bool fire;
    size_t step = 0;
    uint16_t aimX = 0;
    Clock::time_point nextInput;
    Clock::time_point nextThrow;
    bool respawns = false;
    bool dead = false;
    Clock::time_point nextUse;
    Traffic ownReceived;
    uint64_t ownPositions = 0;
    uint64_t ownDeaths = 0;
    std::vector<Clock::time_point>* passEnds = nullptr;
    TestClient client;
};

// A joined, spawned client that repeats one join message: at its rate, or in batches, each sent once
// the server has answered the echo that followed the last one.
class Flooder
{
public:
    explicit Flooder(const Flood& flood) : flood(flood), message(ID_CONTROL) {}

    // Joins with a skin of FLOOD_SKIN_SIZE bytes: the size the server forwards with the player's data.
    bool join(const ServerProcess& server)
    {
        std::optional<ReceivedMessage> map;
        ::testing::AssertionResult joined = joinGame(client, server, "Flooder");
        if (joined)
        {
            client.send(skinMessage(FLOOD_SKIN_SIZE));
            map = answerChecks(server);
            if (!map)
                joined = ::testing::AssertionFailure() << "the map did not arrive";
        }
        if (joined)
            joined = becomeReady(client, *map);
        if (!joined)
        {
            std::cerr << "Flooder: " << joined.message() << std::endl;
            return false;
        }
        switch (flood.kind)
        {
        case FloodKind::SKIN:
            message = skinMessage(FLOOD_SKIN_SIZE);
            break;
        case FloodKind::READY:
            message = OutMessage(ID_CLIENT_READY).u64(map->reader().u64());
            break;
        case FloodKind::FILE_CHECK:
            message = OutMessage(ID_FILE_CHECK).text(FLOOD_TILESET).u32(serverFileChecksum(server, FLOOD_TILESET) + 1);
            break;
        case FloodKind::NONE:
            break;
        }
        client.clearMessages();
        start = Clock::now();
        return true;
    }

    // What comes back (the files, the players' data) is not kept.
    void play(Clock::time_point now)
    {
        if (flood.rate > 0)
        {
            const double due = std::chrono::duration<double>(now - start).count() * flood.rate;
            while (double(sent) < due)
                sendOne();
            client.pump();
            client.clearMessages();
            return;
        }
        if (waiting && !client.waitFor(ID_CONTROL, CONTROL_ECHO_REPLY, std::chrono::milliseconds(0)))
            return;
        client.clearMessages();
        for (int i = 0; i < FLOOD_BATCH; ++i)
            sendOne();
        client.sendEchoRequest();
        waiting = true;
    }

    uint64_t messagesSent() const { return sent; }
    void leave() { client.disconnect(); }

private:
    // Answers each resource check with the server's checksum until the map arrives.
    std::optional<ReceivedMessage> answerChecks(const ServerProcess& server)
    {
        const Clock::time_point deadline = Clock::now() + TestClient::defaultWait();
        while (Clock::now() < deadline)
        {
            if (auto map = client.waitFor(ID_MAP_DATA, std::chrono::milliseconds(0)))
                return map;
            if (const auto check = client.waitFor(ID_FILE_CHECK, PUMP_INTERVAL))
            {
                MessageReader reader = check->reader();
                reader.u8();
                client.send(fileCheckAnswer(server, reader.text()));
            }
        }
        return std::nullopt;
    }

    void sendOne()
    {
        client.send(message);
        ++sent;
    }

    Flood flood;
    OutMessage message;
    TestClient client;
    Clock::time_point start;
    uint64_t sent = 0;
    bool waiting = false;
};

// The server started and count bots joined (firing, or respawning whenever killed); false, with the
// reason written, when either fails.
bool startWithBots(ServerProcess& server, int count, bool fire, bool respawn, std::vector<std::unique_ptr<Bot>>& bots)
{
    if (!server.startReady())
    {
        std::cerr << "The server did not start:\n" << server.output() << std::endl;
        return false;
    }
    for (int i = 0; i < count; ++i)
    {
        bots.emplace_back(new Bot(i, fire));
        if (respawn)
            bots.back()->respawnWhenKilled();
        if (!bots.back()->join(server))
            return false;
    }
    return true;
}

RunResult run(int botCount, const Options& options, const Flood& flood = Flood())
{
    RunResult result;
    result.bots = botCount;
    ServerSetup setup;
    setup.files = {{"UserData/Maps/load_arena.zbm", arenaMap(options.fire)}};
    setup.mapList = "load_arena.zbm\n";
    setup.settings = {{"MaxPlayers", "16"}, {"TimeLimit", "false"}, {"ScoreLimit", "false"},
        {"CpuSleepDuration", "1"}, {"ChatSpamProtect", "false"}};
    ServerProcess server(setup);
    std::vector<std::unique_ptr<Bot>> bots;
    if (!startWithBots(server, botCount, options.fire, false, bots))
        return result;
    std::unique_ptr<Flooder> flooder;
    if (flood.kind != FloodKind::NONE)
    {
        flooder.reset(new Flooder(flood));
        if (!flooder->join(server))
            return result;
    }
    // As fast as the network allows: the flooder sends its next batch as soon as the echo is back.
    const auto pumpInterval =
        flooder && flood.rate == 0 ? std::chrono::milliseconds(1) : PUMP_INTERVAL;

    const pid_t pid = server.processId();
    const size_t linesAtStart = server.lineCount();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(options.seconds);
    const double cpuStart = processCpuSeconds(pid);
    result.rssStartKb = processResidentKb(pid);
    result.rssMaxKb = result.rssStartKb;
    Clock::time_point nextSecond = start + std::chrono::seconds(1);
    int elapsedSeconds = 0;
    while (Clock::now() < end)
    {
        const Clock::time_point now = Clock::now();
        for (auto& bot : bots)
            bot->play(now, result.toServer, result.fromServer, result.weapons);
        if (flooder)
            flooder->play(now);
        if (now >= nextSecond)
        {
            ++elapsedSeconds;
            nextSecond += std::chrono::seconds(1);
            const long rss = processResidentKb(pid);
            result.rssMaxKb = std::max(result.rssMaxKb, rss);
            if (options.sampleSeconds > 0 && elapsedSeconds % options.sampleSeconds == 0)
                std::cout << "  " << botCount << " bots, " << elapsedSeconds << " s: resident " << rss << " kB"
                          << std::endl;
        }
        std::this_thread::sleep_for(pumpInterval);
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuPercent = 100.0 * (processCpuSeconds(pid) - cpuStart) / result.seconds;
    result.rssEndKb = processResidentKb(pid);
    result.rssMaxKb = std::max(result.rssMaxKb, result.rssEndKb);
    result.logLines = server.lineCount() - linesAtStart;
    if (flooder)
    {
        result.floodMessages = flooder->messagesSent();
        flooder->leave();
    }
    // What the run leaves behind once the flooder is gone (the bots still playing).
    const Clock::time_point left = Clock::now() + FLOOD_LEFT_WAIT;
    while (options.flood && Clock::now() < left)
    {
        Traffic ignored;
        WeaponTraffic ignoredWeapons;
        for (auto& bot : bots)
            bot->play(Clock::now(), ignored, ignored, ignoredWeapons);
        std::this_thread::sleep_for(PUMP_INTERVAL);
    }
    result.rssLeftKb = processResidentKb(pid);
    return result;
}

// Script runs: one map script on the example data, measured from outside (LoadSteps.h).
const std::string SCRIPT_MAP = "dm_clockwork.zbm";
const std::string SCRIPT_PATH = "UserData/Maps/dm_clockwork.lua";
// The bots play on the example's own script this long before the script under measurement replaces
// it: a server that runs it from its first step could keep them from joining.
const auto SCRIPT_WARM_UP = std::chrono::seconds(2);
const auto SCRIPT_PUMP_INTERVAL = std::chrono::milliseconds(2);
const auto CONSOLE_INTERVAL = std::chrono::seconds(1);

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The one-minute load average of the machine.
std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string minute;
    file >> minute;
    return minute.empty() ? "?" : minute;
}

// The answer to "uptime": the server's clock as HH:MM:SS on a line of its own.
bool isUptimeAnswer(const std::string& line)
{
    if (line.size() != 8 || line[2] != ':' || line[5] != ':')
        return false;
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return false;
    return true;
}

// Asks "uptime" on the server's console every CONSOLE_INTERVAL, one question at a time, and times
// each answer. The console reads one byte a pass, so the answer waits for the passes.
class ConsoleProbe
{
public:
    explicit ConsoleProbe(ServerProcess& server) : server(server) {}

    void ask(Clock::time_point now)
    {
        if (waiting || now < nextQuestion)
            return;
        server.sendLine("uptime");
        asked = now;
        waiting = true;
        nextQuestion = now + CONSOLE_INTERVAL;
    }

    void answer(Clock::time_point now)
    {
        if (!waiting)
            return;
        longest = std::max(longest, millisecondsBetween(asked, now));
        waiting = false;
        ++answers;
    }

    // The longest wait for an answer, the question still open at `end` included.
    double longestMs(Clock::time_point end) const
    {
        return waiting ? std::max(longest, millisecondsBetween(asked, end)) : longest;
    }
    // True when the longest wait is that of the open question: the answer takes longer still.
    bool longestIsOpen(Clock::time_point end) const
    {
        return waiting && millisecondsBetween(asked, end) >= longest;
    }
    int answered() const { return answers; }

private:
    ServerProcess& server;
    Clock::time_point nextQuestion;
    Clock::time_point asked;
    bool waiting = false;
    double longest = 0.0;
    int answers = 0;
};

struct BotFigures
{
    double messagesPerSecond = 0.0;
    double positionsPerSecond = 0.0;
    uint64_t deaths = 0;
};

struct ScriptRunResult
{
    std::string script;
    int bots = 0;
    bool measured = false;
    double seconds = 0.0;
    std::string loadStart;
    std::string loadEnd;
    PassSteps steps;               // from the pass ends the first bot saw
    StepRate failedUpdates;        // from the log's failures of mapOnUpdate
    size_t catchUps = 0;
    double mainCpuPercent = 0.0;
    double processCpuPercent = 0.0;
    double consoleMaxMs = 0.0;
    bool consoleUnanswered = false;  // the longest wait was still open at the window's end
    int consoleAnswers = 0;
    double sigtermSeconds = -1.0;  // negative: the process did not end within the cap
    std::vector<BotFigures> perBot;
};

std::string readScript(const std::string& path, bool& ok)
{
    std::ifstream file(path, std::ios::binary);
    ok = static_cast<bool>(file);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Lets every bot play once.
void playBots(std::vector<std::unique_ptr<Bot>>& bots)
{
    Traffic sent;
    Traffic received;
    WeaponTraffic weapons;
    for (auto& bot : bots)
        bot->play(Clock::now(), sent, received, weapons);
}

// The bots play until the line appears at or after `from` (true), or the wait ends (false; without a
// line to wait for, the whole wait).
bool playUntilLine(ServerProcess& server, std::vector<std::unique_ptr<Bot>>& bots, const std::string& line,
    size_t from, std::chrono::milliseconds wait)
{
    const Clock::time_point end = Clock::now() + wait;
    while (Clock::now() < end)
    {
        if (!line.empty() && server.findLine(line, from))
            return true;
        playBots(bots);
        std::this_thread::sleep_for(SCRIPT_PUMP_INTERVAL);
    }
    return false;
}

// The example data with Clockwork Yard alone in the rotation; the bots join and walk on its own script,
// which the script under measurement then replaces (reloadmapscript). For the set time the tool notes
// the pass ends, the catch-up warnings and the failures of mapOnUpdate, the main thread's processor
// time, the console's answers and what each bot receives; then it sends SIGTERM and times the end of
// the process (killed after the cap).
ScriptRunResult runScript(const std::string& path, int botCount, const Options& options)
{
    ScriptRunResult result;
    result.script = path;
    result.bots = botCount;
    bool readable = false;
    const std::string script = readScript(path, readable);
    if (!readable)
    {
        std::cerr << "Cannot read " << path << std::endl;
        return result;
    }
    ServerSetup setup;
    setup.mapList = SCRIPT_MAP + "\n";
    ServerProcess server(setup);
    std::vector<std::unique_ptr<Bot>> bots;
    if (!startWithBots(server, botCount, false, true, bots))
        return result;
    playUntilLine(server, bots, "", 0, SCRIPT_WARM_UP);
    // The copy of the example data holds a file, never a link into the repository.
    server.removeFile(SCRIPT_PATH);
    server.writeFile(SCRIPT_PATH, script);
    const size_t reloadFrom = server.lineCount();
    server.sendLine("reloadmapscript");
    if (!playUntilLine(server, bots, "Reloading map script.", reloadFrom, ServerProcess::defaultWait()))
    {
        std::cerr << "The server did not reload the script:\n" << server.output() << std::endl;
        return result;
    }

    const pid_t pid = server.processId();
    std::vector<Clock::time_point> passEnds;
    std::vector<double> catchUps;
    std::vector<FailureLine> failures;
    if (!bots.empty())
        bots.front()->notePassEnds(&passEnds);
    for (auto& bot : bots)
        bot->resetCounts();
    ConsoleProbe console(server);
    result.loadStart = loadAverage();
    const double mainCpuStart = threadCpuSeconds(pid, pid);
    const double cpuStart = processCpuSeconds(pid);
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::seconds(options.seconds);
    size_t seenLines = server.lineCount();
    // The bots play and the log is read; within the window the console is asked too.
    auto observe = [&](bool asking) {
        playBots(bots);
        if (server.lineCount() > seenLines)
        {
            const std::vector<std::string> lines = server.lines();
            const double now = millisecondsBetween(start, Clock::now());
            for (; seenLines < lines.size(); ++seenLines)
            {
                const std::string& line = lines[seenLines];
                if (isUptimeAnswer(line))
                    console.answer(Clock::now());
                else if (line.find(LOAD_CATCH_UP_WARNING) != std::string::npos)
                    catchUps.push_back(now);
                else if (const int failed = failuresInLine(line, "mapOnUpdate"))
                    failures.push_back({now, failed});
            }
        }
        if (asking)
            console.ask(Clock::now());
        std::this_thread::sleep_for(SCRIPT_PUMP_INTERVAL);
    };
    while (Clock::now() < end)
        observe(true);
    const Clock::time_point stopped = Clock::now();
    const double windowMs = millisecondsBetween(start, stopped);
    result.seconds = windowMs / 1000.0;
    result.mainCpuPercent = 100.0 * (threadCpuSeconds(pid, pid) - mainCpuStart) / result.seconds;
    result.processCpuPercent = 100.0 * (processCpuSeconds(pid) - cpuStart) / result.seconds;
    result.loadEnd = loadAverage();
    result.consoleMaxMs = console.longestMs(stopped);
    result.consoleUnanswered = console.longestIsOpen(stopped);
    result.consoleAnswers = console.answered();
    for (const auto& bot : bots)
        result.perBot.push_back(
            {bot->received().messages / result.seconds, bot->positionsReceived() / result.seconds, bot->deaths()});
    failures.erase(std::remove_if(failures.begin(), failures.end(),
                       [windowMs](const FailureLine& line) { return line.time > windowMs; }),
        failures.end());
    result.failedUpdates = failuresPerSecond(failures);
    // The pass running at the window's end: its end closes the window's last interval, unless it
    // runs on (a full position broadcast follows any pass within LOAD_PASS_END_WAIT).
    const Clock::time_point endWait = stopped + LOAD_PASS_END_WAIT;
    while (Clock::now() < endWait && (passEnds.empty() || passEnds.back() <= stopped))
        observe(false);
    std::vector<double> marks;
    for (const Clock::time_point& arrival : passEnds)
        marks.push_back(millisecondsBetween(start, arrival));
    result.steps = stepsFromPassEnds(marks, catchUps, windowMs);
    result.catchUps = static_cast<size_t>(
        std::count_if(catchUps.begin(), catchUps.end(), [windowMs](double time) { return time <= windowMs; }));
    result.measured = true;

    const Clock::time_point signalled = Clock::now();
    server.sendSignal(SIGTERM);
    if (server.waitForExit(std::chrono::seconds(options.sigtermCapSeconds)) != ServerProcess::STILL_RUNNING)
        result.sigtermSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    else
    {
        server.sendSignal(SIGKILL);
        server.waitForExit();
    }
    return result;
}

std::string figure(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", value);
    return text;
}

std::string scriptName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

int runScripts(const Options& options)
{
    std::vector<ScriptRunResult> results;
    for (const std::string& script : options.scripts)
        for (int bots : options.bots)
        {
            std::cout << "Running " << scriptName(script) << " with " << bots << " bots for " << options.seconds
                      << " s (load " << loadAverage() << ")..." << std::endl;
            results.push_back(runScript(script, bots, options));
        }
    // Steps per second from the pass ends ('?': one pass ran all the time) and from the failed updates
    // (a script whose update fails in every step), the longest pass, the console's longest wait ('>':
    // still running or waiting at the end).
    std::printf("%-30s %4s %8s %7s %8s %7s %8s %10s %7s %7s %8s %10s %9s %11s\n", "script", "bots", "steps/s",
        "least", "fails/s", "least", "catch-up", "pass ms", "main %", "cpu %", "answers", "console ms", "SIGTERM",
        "load");
    for (const ScriptRunResult& r : results)
    {
        if (!r.measured)
        {
            std::printf("%-30s %4d   not measured\n", scriptName(r.script).c_str(), r.bots);
            continue;
        }
        const std::string longest =
            (r.steps.longestUnfinished ? ">" : "") + std::to_string(std::lround(r.steps.longestPassMs));
        const std::string console = (r.consoleUnanswered ? ">" : "") + std::to_string(std::lround(r.consoleMaxMs));
        char sigterm[32];
        if (r.sigtermSeconds < 0.0)
            std::snprintf(sigterm, sizeof(sigterm), ">%d s", options.sigtermCapSeconds);
        else
            std::snprintf(sigterm, sizeof(sigterm), "%.2f s", r.sigtermSeconds);
        const std::string steps = r.steps.unknown ? "?" : figure(r.steps.rate.mean);
        const std::string leastSteps = r.steps.unknown ? "?" : figure(r.steps.rate.least);
        std::printf("%-30s %4d %8s %7s %8.1f %7.1f %8zu %10s %7.1f %7.1f %8d %10s %9s %5s-%-5s\n",
            scriptName(r.script).c_str(), r.bots, steps.c_str(), leastSteps.c_str(), r.failedUpdates.mean,
            r.failedUpdates.least, r.catchUps, longest.c_str(), r.mainCpuPercent, r.processCpuPercent,
            r.consoleAnswers, console.c_str(), sigterm, r.loadStart.c_str(), r.loadEnd.c_str());
    }
    // What each bot received per second.
    std::printf("\n%-30s %4s %12s %12s %7s\n", "script", "bot", "msg/s", "positions/s", "deaths");
    for (const ScriptRunResult& r : results)
        for (size_t i = 0; i < r.perBot.size(); ++i)
            std::printf("%-30s %4zu %12.1f %12.1f %7llu\n", scriptName(r.script).c_str(), i + 1,
                r.perBot[i].messagesPerSecond, r.perBot[i].positionsPerSecond,
                static_cast<unsigned long long>(r.perBot[i].deaths));
    return 0;
}

std::vector<int> parseList(const std::string& text)
{
    std::vector<int> values;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        values.push_back(std::clamp(std::atoi(item.c_str()), 0, 16));
    return values;
}

bool parseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--fire" || name == "--flood")
        {
            (name == "--fire" ? options.fire : options.flood) = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (name == "--bots")
            options.bots = parseList(value);
        else if (name == "--seconds")
            options.seconds = std::max(1, std::atoi(value.c_str()));
        else if (name == "--sample")
            options.sampleSeconds = std::max(0, std::atoi(value.c_str()));
        else if (name == "--script")
            options.scripts.push_back(value);
        else if (name == "--sigterm-cap")
            options.sigtermCapSeconds = std::max(1, std::atoi(value.c_str()));
        else
            return false;
    }
    if (!options.scripts.empty())
    {
        // The pass ends are seen by a bot.
        if (options.bots.empty())
            options.bots = {4};
        for (int& bots : options.bots)
            bots = std::max(1, bots);
        return true;
    }
    if (options.bots.empty())
        options.bots = {0, 8, 16};
    // The baseline comes first.
    if (options.bots.front() != 0)
        options.bots.insert(options.bots.begin(), 0);
    return true;
}

double perPlayerPerSecond(uint64_t total, const RunResult& result)
{
    return result.bots == 0 || result.seconds <= 0.0 ? 0.0 : double(total) / result.bots / result.seconds;
}

double perSecond(uint64_t total, const RunResult& result)
{
    return result.seconds <= 0.0 ? 0.0 : double(total) / result.seconds;
}

// The same 8 bots without a flood, then with each flood, each run on a fresh server.
int runFloods(const Options& options)
{
    std::vector<Flood> floods{Flood()};
    for (FloodKind kind : {FloodKind::SKIN, FloodKind::READY, FloodKind::FILE_CHECK})
        for (int rate : {1000, 0})
            floods.push_back(Flood{kind, rate});
    std::vector<RunResult> results;
    for (const Flood& flood : floods)
    {
        std::cout << "Running " << FLOOD_BOTS << " bots, flood " << floodName(flood) << ", for " << options.seconds
                  << " s..." << std::endl;
        results.push_back(run(FLOOD_BOTS, options, flood));
    }
    std::printf("%-16s %10s %8s %8s %13s %12s %12s %12s %12s %12s\n", "flood", "flood msg/s", "cpu %", "+cpu %",
        "rss start kB", "rss end kB", "rss max kB", "rss left kB", "log lines/s", "out B/s/pl");
    const RunResult& baseline = results.front();
    for (size_t i = 0; i < results.size(); ++i)
    {
        const RunResult& r = results[i];
        std::printf("%-16s %10.0f %8.2f %8.2f %13ld %12ld %12ld %12ld %12.1f %12.1f\n", floodName(floods[i]).c_str(),
            perSecond(r.floodMessages, r), r.cpuPercent, r.cpuPercent - baseline.cpuPercent, r.rssStartKb,
            r.rssEndKb, r.rssMaxKb, r.rssLeftKb, perSecond(r.logLines, r), perPlayerPerSecond(r.fromServer.bytes, r));
    }
    return 0;
}
}

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        std::cerr << "usage: zubarok-load [--bots 0,8,16] [--seconds 20] [--sample 60] [--fire] [--flood]\n"
                     "       zubarok-load --script FILE [--script FILE...] [--bots 4] [--seconds 20] [--sigterm-cap 30]"
                  << std::endl;
        return 2;
    }
    if (!options.scripts.empty())
        return runScripts(options);
    if (options.flood)
        return runFloods(options);
    std::vector<RunResult> results;
    for (int bots : options.bots)
    {
        std::cout << "Running " << bots << " bots for " << options.seconds << " s..." << std::endl;
        results.push_back(run(bots, options));
    }
    std::printf("%5s %8s %9s %10s %13s %12s %12s %12s %12s %12s %12s\n", "bots", "seconds", "cpu %",
        "+cpu %", "rss start kB", "rss end kB", "rss max kB", "in msg/s/pl", "in B/s/pl", "out msg/s/pl",
        "out B/s/pl");
    const double baseline = results.empty() ? 0.0 : results.front().cpuPercent;
    for (const RunResult& r : results)
        std::printf("%5d %8.1f %9.2f %10.2f %13ld %12ld %12ld %12.1f %12.1f %12.1f %12.1f\n", r.bots, r.seconds,
            r.cpuPercent, r.cpuPercent - baseline, r.rssStartKb, r.rssEndKb, r.rssMaxKb,
            perPlayerPerSecond(r.toServer.messages, r), perPlayerPerSecond(r.toServer.bytes, r),
            perPlayerPerSecond(r.fromServer.messages, r), perPlayerPerSecond(r.fromServer.bytes, r));
    if (!options.fire)
        return 0;
    // What each client receives about the shots and throws of all players.
    std::printf("\n%5s %16s %16s %16s %16s %16s\n", "bots", "fired msg/s/cl", "fired B/s/cl", "proj B/s/cl",
        "gren B/s/cl", "weapons B/s/cl");
    for (const RunResult& r : results)
    {
        const WeaponTraffic& w = r.weapons;
        std::printf("%5d %16.1f %16.1f %16.1f %16.1f %16.1f\n", r.bots, perPlayerPerSecond(w.fired.messages, r),
            perPlayerPerSecond(w.fired.bytes, r), perPlayerPerSecond(w.projectiles.bytes, r),
            perPlayerPerSecond(w.grenades.bytes, r),
            perPlayerPerSecond(w.fired.bytes + w.projectiles.bytes + w.grenades.bytes, r));
    }
    return 0;
}
