#include "Main.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Clock.h"
#include "ConfigFile.h"
#include "ConsoleCommands.h"
#include "DeflectInfo.h"
#include "Directory.h"
#include "GrenadeTypeManager.h"
#include "Hats.h"
#include "NetworkServer.h"
#include "ProjectileTypeManager.h"
#include "ServerGrenadeManager.h"
#include "ServerLuaWrappers.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerObjectManager.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerResourceManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "ServerVoteManager.h"
#include "SharedVariables.h"
#include "Shutdown.h"
#include "TimerC.h"
#include "WeaponManager.h"

// Process-wide objects, constructed in this order before main and destroyed in reverse order. The
// others are defined beside the code that declares them: the shared model's (g_currentDirectory,
// g_strComp, g_timer, g_config, the catalogues and the F type names), the settings block
// (ServerSettings.cpp), playersToVerify (NetworkServerJoin.cpp), the console line g_input
// (ConsoleCommands.cpp), the round and the physics timer (ServerRound.cpp), the script state
// (ServerLuaWrappers.cpp), the shutdown flags (Shutdown.cpp) and the classes' singletons, in an order
// across files that the language leaves open: no constructor or destructor of one file uses an object
// of another.
NetworkServer g_server;
TimerC g_posUpdateTimer;
ServerPlayerManager g_playerManager;
ServerMapManager g_mapManager;
ServerResourceManager g_resourceManager;
ServerProjectileManager g_projectileManager;
ServerGrenadeManager g_grenadeManager;
std::vector<DeflectInfo> g_activeDeflects;

namespace
{
const char* const MAIN_SETTINGS_FILE = "Settings/ServerSettings.cfg";
const char* const MAIN_DEFAULT_SETTINGS_FILE = "Settings/ServerSettingsDefault.cfg";

constexpr int MAIN_HOST_PORT_DEFAULT = 9009;
constexpr size_t MAIN_SERVER_NAME_MAX = 63;
constexpr uint64_t MAIN_PING_INTERVAL = 1000;          // milliseconds
constexpr int MAIN_MAX_STEPS_PER_PASS = 267;

// The terminal mode saved by raw for cooked.
struct termios g_old_kbd_mode;

void setCurrentDirectory()
{
    std::string directory = boost::filesystem::initial_path().string();
    std::replace(directory.begin(), directory.end(), '\\', '/');
    if (!directory.empty() && directory.back() != '/')
        directory += '/';
    g_currentDirectory = directory;
}

void printBanner()
{
    std::cout << "Zubarok Server " << SERVER_VERSION << std::endl;
    std::cout << "Dedicated server for Zubarok, the 2D multiplayer action game." << std::endl;
    std::cout << "Copyright the Zubarok authors. All rights reserved." << std::endl;
    std::cout << "Networking by RakNet, copyright Oculus VR, Inc." << std::endl;
    std::cout << "Enter \"help\" for a list of available commands." << std::endl;
    std::cout << std::endl;
}

// "MaxPlayers" within 1 to MAX_PLAYERS and "HostPort" within 0 to 65535, in memory and in the file.
void correctConfigRanges()
{
    const int maxPlayers = g_config.getValue<int>(SETTING_MAX_PLAYERS);
    if (maxPlayers > MAX_PLAYERS || maxPlayers <= 0)
    {
        std::cout << "Settings variable MaxPlayers is out of range. Clamping." << std::endl;
        g_config.setValue(SETTING_MAX_PLAYERS, maxPlayers > MAX_PLAYERS ? std::to_string(MAX_PLAYERS) : "1");
    }
    const int hostPort = g_config.getValue<int>(SETTING_HOST_PORT);
    if (hostPort > 65535 || hostPort < 0)
    {
        std::cout << "Settings variable HostPort is out of range. Resetting to default. (9009)" << std::endl;
        g_config.setValue(SETTING_HOST_PORT, std::to_string(MAIN_HOST_PORT_DEFAULT));
    }
}

// Cut to 63 characters, then trailing white space removed; false when nothing is left.
bool initServerName()
{
    std::string name = g_config.getValue<std::string>("ServerName");
    if (name.size() > MAIN_SERVER_NAME_MAX)
        name.resize(MAIN_SERVER_NAME_MAX);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
    if (name.empty())
    {
        std::cout << "Invalid server name. (empty)" << std::endl;
        return false;
    }
    std::memset(g_serverSettings.name, 0, sizeof(g_serverSettings.name));
    std::memcpy(g_serverSettings.name, name.data(), name.size());
    std::cout << "Initializing " << name << (g_config.getValue<bool>(SETTING_OFFLINE) ? " (offline)" : "") << std::endl;
    return true;
}

bool createRound()
{
    const std::string mode = g_config.getValue<std::string>("GameMode");
    if (mode == "DM")
        g_round = new ServerRound(GAME_MODE_DEATHMATCH);
    else if (mode == "TDM")
        g_round = new ServerRound(GAME_MODE_TEAM_DEATHMATCH);
    else if (mode == "CTF")
        g_round = new ServerRound(GAME_MODE_CAPTURE_THE_F);
    else
    {
        std::cout << "Unknown Game Mode." << std::endl;
        return false;
    }
    return true;
}

// Puts back the terminal mode raw saved; registered to run at process exit.
void cooked()
{
    tcsetattr(STDIN_FILENO, TCSANOW, &g_old_kbd_mode);
}

// Switches standard input to unbuffered input without echo: once, and only when it is a terminal.
void raw()
{
    static bool init = false;
    if (init)
        return;
    init = true;
    // Standard input may be a pipe or a file: then there is no mode to switch.
    if (tcgetattr(STDIN_FILENO, &g_old_kbd_mode) != 0)
        return;
    struct termios mode = g_old_kbd_mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0)
        std::atexit(cooked);
}

// The bytes waiting on standard input, without waiting; negative when select fails.
int kbhit()
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    struct timeval noWait = {0, 0};
    const int result = select(STDIN_FILENO + 1, &readable, nullptr, nullptr, &noWait);
    if (result < 0 && errno == EINTR)
        return 0;
    return result;
}

// One byte of console input per pass; a line end runs the line.
void readConsoleInput()
{
    raw();
    const int waiting = kbhit();
    if (waiting < 0)
    {
        std::cout << "select() failed in kbhit()" << std::endl;
        std::exit(1);
    }
    if (waiting == 0)
        return;
    char byte = 0;
    // End of input (or a read that delivers nothing) leaves the line as it is.
    if (read(STDIN_FILENO, &byte, 1) != 1)
        return;
    if (byte == '\n' || byte == '\r')
    {
        std::cout << std::endl;
        handleCommand();
        g_input.clear();
    }
    else
    {
        g_input += byte;
        std::cout << byte;
    }
}

// The phases of a simulation step. A phase that ends the round (a kill at the score limit) ends the
// step: nothing of it may act on the next map's copy before its round starts.
void runStepPhases()
{
    const float dt = PHYSICS_UPDATE_INTERVAL / 1000.0f;
    ServerMap* map = g_round->getMap();
    g_playerManager.movePlayers();
    if (!g_round->isPlayingOn(map))
        return;
    g_playerManager.onBeforeUpdates();
    ServerObjectManager::m_instance.update();
    if (!g_round->isPlayingOn(map))
        return;
    g_projectileManager.update(dt);
    if (!g_round->isPlayingOn(map))
        return;
    g_grenadeManager.update();
    if (!g_round->isPlayingOn(map) || map == nullptr)
        return;
    map->update(dt);
    if (!g_round->isPlayingOn(map))
        return;
    g_playerManager.onAfterUpdates();
}

// Pays off the owed simulation time in steps of PHYSICS_UPDATE_INTERVAL; a round that ends
// inside a step stops the stepping at once.
void runSimulationSteps()
{
    g_physicsUpdateTimer.update();
    int steps = 0;
    while (isRoundPlaying() &&
           g_physicsUpdateTimer.elapsedTime >= static_cast<uint64_t>(PHYSICS_UPDATE_INTERVAL))
    {
        runSimulationStep();
        g_physicsUpdateTimer.update();
        g_physicsUpdateTimer.startTime += PHYSICS_UPDATE_INTERVAL;
        g_physicsUpdateTimer.elapsedTime -= PHYSICS_UPDATE_INTERVAL;
        if (++steps == MAIN_MAX_STEPS_PER_PASS)
        {
            std::cout << "Warning: Failed to complete physics updates in time." << std::endl;
            g_physicsUpdateTimer.restart();
            break;
        }
    }
}

void sendPositionsWhenDue()
{
    g_posUpdateTimer.update();
    const unsigned int interval = g_config.getValue<unsigned int>(SETTING_POSITION_SEND_INTERVAL);
    if (g_posUpdateTimer.elapsedTime >= interval)
    {
        g_playerManager.sendPositionDataToAll();
        g_posUpdateTimer.restart();
    }
}

void sendPingsWhenDue(MainLoopState& loop)
{
    if (loop.pinged && getClockTime() < loop.lastPingTime + MAIN_PING_INTERVAL)
        return;
    g_playerManager.sendPingDataToAll();
    loop.lastPingTime = getClockTime();
    loop.pinged = true;
}
}

void runSimulationStep()
{
    renewLuaAllowance();
    runStepPhases();
    // Outside every script now: a map change a script asked for in the step, its next map's script
    // loaded on budgets of its own and at the loop's depth.
    g_round->applyScriptMapChange();
}

bool initConfig()
{
    if (g_config.readFile(g_currentDirectory + MAIN_SETTINGS_FILE))
    {
        ConfigFile defaults;
        defaults.readFile(g_currentDirectory + MAIN_DEFAULT_SETTINGS_FILE);
        for (const auto& entry : defaults.values)
            if (!g_config.hasKey(entry.first))
                g_config.setValue(entry.first, entry.second);
        return true;
    }

    std::cout << "Creating server config file." << std::endl;
    std::ifstream defaultFile(g_currentDirectory + MAIN_DEFAULT_SETTINGS_FILE, std::ios::binary);
    if (!defaultFile)
    {
        std::cout << "Failed to locate default config file." << std::endl;
        return false;
    }
    std::ofstream settingsFile(g_currentDirectory + MAIN_SETTINGS_FILE, std::ios::binary | std::ios::trunc);
    if (!settingsFile)
    {
        std::cout << "Failed to create config file." << std::endl;
        return false;
    }
    const std::string contents((std::istreambuf_iterator<char>(defaultFile)), std::istreambuf_iterator<char>());
    std::cout.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    std::cout << std::endl;
    settingsFile.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    settingsFile.close();
    defaultFile.close();
    return g_config.readFile(g_currentDirectory + MAIN_SETTINGS_FILE);
}

bool init()
{
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    printBanner();
    if (!initConfig())
        return false;
    correctConfigRanges();
    if (!initServerName())
        return false;
    // Before the round, which publishes itself to scripts.
    initLua();

    std::cout << "Initializing Network Module" << std::endl;
    const uint16_t port = g_config.getValue<unsigned short>(SETTING_HOST_PORT);
    const uint16_t maxConnections = static_cast<uint16_t>(g_config.getValue<int>(SETTING_MAX_PLAYERS) + 8);
    if (!g_server.init(port, maxConnections))
    {
        std::cout << "Could not initialize network module." << std::endl;
        return false;
    }

    g_resourceManager.loadFiles("png", "UserData/Tilesets");
    g_resourceManager.loadFiles("png;jpg", "UserData/MapGroundScenery");
    g_weaponManager.init();
    g_grenadeTypeManager.init();
    g_mapManager.loadMaps();
    g_projectileTypeManager.init();

    if (!createRound())
        return false;
    initFTypeNames();
    if (!g_round->init())
        return false;
    HatManager::m_instance.init();
    return true;
}

// Releases only what start-up made, so it also serves a start-up that threw half-way.
void shutdownServer()
{
    g_server.shutdown();
    if (g_round != nullptr)
    {
        g_round->cleanup();
        delete g_round;
        g_round = nullptr;
    }
    closeLua();
}

MainLoopState startServing()
{
    g_timer.restart();
    g_round->startRound();
    // The first round's mapOnRoundBegin may have asked for another map.
    g_round->applyScriptMapChange();
    MainLoopState loop;
    loop.sleepMs = g_config.getValue<int>("CpuSleepDuration");
    g_server.registerWithMasterServer();
    g_physicsUpdateTimer.restart();
    g_posUpdateTimer.restart();
    return loop;
}

void runLoopPass(MainLoopState& loop)
{
    renewLuaAllowance();
    flushScriptLineCounts();
    flushLuaSendCount();
    if (loop.console)
        readConsoleInput();
    if (isShuttingDown())
        return;
    g_server.handlePackets();
    g_timer.update();
    g_round->update();
    // What the scripts asked for from the console, the messages or a round start.
    g_round->applyScriptMapChange();
    g_playerManager.updatePlayers();
    if (isRoundPlaying())
    {
        runSimulationSteps();
        sendPositionsWhenDue();
    }
    sendPingsWhenDue(loop);
    if (!g_serverSettings.offline)
        g_server.updateMasterServerLink();
    ServerVoteManager::m_instance.update();
    // No code runs on a map now: the copies replaced during this pass can go.
    g_round->deleteRetiredMaps();
    if (loop.sleepMs > 0)
        clockSleep(static_cast<uint32_t>(loop.sleepMs));
}

int serverMain()
{
    // Standard output is the only log: every line reaches it at once, also through a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::cout << std::unitbuf;
    setCurrentDirectory();
    try
    {
        if (!init())
        {
            std::cout << "Initialization process failed." << std::endl;
            return 1;
        }
        MainLoopState loop = startServing();
        while (!g_shutdown)
            runLoopPass(loop);
    }
    catch (const std::exception& e)
    {
        std::cout << "Exception caught: " << e.what() << std::endl;
        std::cout << "Shutting down..." << std::endl;
        shutdownServer();
        return 1;
    }
    shutdownServer();
    return 0;
}
