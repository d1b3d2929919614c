#include "ConsoleCommands.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

#include "Clock.h"
#include "ConfigFile.h"
#include "LobbyLinkState.h"
#include "NetworkServer.h"
#include "ServerGrenadeManager.h"
#include "ServerMap.h"
#include "ServerMapManager.h"
#include "ServerPlayerManager.h"
#include "ServerProjectileManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "Shutdown.h"
#include "TimerC.h"
#include "Utility.h"

std::string g_input;

namespace
{
const char* const CONSOLE_HELP_LINES[] = {
    "listplayers - List information about currently connected players.",
    "ips - Show number of iterations of the server code executed per second.",
    "setgravity [float] - Set the gravity constant.",
    "setfriction [float] - Set the friction constant.",
    "uptime - Display time elapsed since server started.",
    "kick [playername] [reason] - Kick player.",
    "ban [playername] [duration] [reason] - Ban player for the given duration in minutes.",
    "clearbans - Remove all current bans.",
    "pposinterval - Set time in ms between position updates sent to clients.",
    "msg [string] - Send message to all connected players.",
    "endround - End the current round.",
    "roundinfo - Display info about current round.",
    "listmaps - Display maps in map list.",
    "nextmap - End round and start next map.",
    "prevmap - End round and start previous map.",
    "restartmap - Restart the current round.",
    "setmap [filename] - End round and change map.",
    "reloadmaplist - Reload list of maps to play.",
    "reloadmap [filename] - Reload map from disk (including associated resources).",
    "reloadmaps - Reload all maps from disk.",
    "reloadmapscript - Reload current map script from disk.",
    "exit - Shut down the server.",
};

// "reloadmap" with a line this long or shorter reloads the round's map.
constexpr size_t CONSOLE_RELOADMAP_SHORT_LINE = 10;

const char* onOff(const TimerC& timer)
{
    return timer.stopped ? " OFF" : " ON";
}

void setSettingsFloat(float ServerSettings::*field, const char* what, const std::string& argument)
{
    const float value = static_cast<float>(parseCommandFloat(argument));
    if (!std::isfinite(value))
    {
        std::cout << "Error: " << what << " not changed: \"" << sanitizeForLog(argument)
                  << "\" is not a finite number." << std::endl;
        return;
    }
    g_serverSettings.*field = value;
    sendServerSettingsToAllPlayers();
}

// The rest of a kick or ban argument after the name or the minutes.
std::string readReason(std::istream& in, CommandReasonStart start)
{
    std::string reason = readCommandRest(in);
    if (!reason.empty() && (start == COMMAND_REASON_AFTER_ANY_CHARACTER || reason[0] == ' '))
        reason.erase(0, 1);
    return reason;
}

// The file name of the round's map; empty without one.
std::string getCurrentMapFileName()
{
    const ServerMap* map = currentRoundMap();
    return map != nullptr ? map->getFileName() : std::string();
}

// Printed, and told to the asker when there is one.
void tellAsker(const std::string& text, ServerPlayer* asker)
{
    std::cout << text << std::endl;
    if (asker != nullptr)
        g_playerManager.sendConsoleMsg(text, asker, false);
}

void commandMsg(const std::string& line)
{
    g_playerManager.sendChat(getCommandArgument(line), nullptr, false);
}

void commandSetGravity(const std::string& line)
{
    setGravityCommand(getCommandArgument(line));
}

void commandSetFriction(const std::string& line)
{
    setFrictionCommand(getCommandArgument(line));
}

void commandListPlayers(const std::string& /*line*/)
{
    std::cout << "Listing players on \"" << getServerName() << "\"." << std::endl;
    g_playerManager.listPlayers();
}

void commandIps(const std::string& /*line*/)
{
    const float perSecond = g_timer.updatesPerSecond;
    std::cout << "Main loop iterations per second: " << perSecond << " (" << 1000.0f / perSecond
              << " ms per iteration)" << std::endl;
}

void commandRoundInfo(const std::string& /*line*/)
{
    std::cout << "Round info for \"" << getServerName() << "\":" << std::endl;
    std::cout << g_round->toString() << std::endl;
}

void commandNextMap(const std::string& /*line*/)
{
    g_round->nextMap(false);
}

void commandPrevMap(const std::string& /*line*/)
{
    g_round->prevMap(false);
}

void commandRestartMap(const std::string& /*line*/)
{
    restartMapCommand();
}

void commandListMaps(const std::string& /*line*/)
{
    std::cout << "Listing maps:" << std::endl;
    for (const ServerMap* map : g_round->mapList)
        std::cout << map->getFileName() << std::endl;
}

void commandSetMap(const std::string& line)
{
    const std::string name = getCommandArgument(line);
    if (!setMapCommand(name))
        std::cout << "Map " << name << " is not in the map list." << std::endl;
}

void commandUptime(const std::string& /*line*/)
{
    std::cout << g_timer.toString(true) << std::endl;
}

void commandExit(const std::string& /*line*/)
{
    g_shutdown = true;
}

void commandKick(const std::string& line)
{
    kickCommand(getCommandArgument(line), COMMAND_REASON_AFTER_BLANK);
}

void commandBan(const std::string& line)
{
    banCommand(getCommandArgument(line), COMMAND_REASON_AFTER_BLANK, nullptr);
}

void commandClearBans(const std::string& /*line*/)
{
    clearBansCommand(nullptr);
}

void commandPositionInterval(const std::string& line)
{
    positionIntervalCommand(getCommandArgument(line), nullptr);
}

void commandReloadMapList(const std::string& /*line*/)
{
    g_round->reloadMapList();
}

void commandReloadMap(const std::string& line)
{
    reloadMapCommand(line);
}

void commandReloadMaps(const std::string& /*line*/)
{
    reloadMapsCommand();
}

void commandReloadMapScript(const std::string& /*line*/)
{
    reloadMapScriptCommand(nullptr);
}

void commandHelp(const std::string& /*line*/)
{
    std::cout << "Listing server commands:" << std::endl;
    for (const char* line : CONSOLE_HELP_LINES)
        std::cout << line << std::endl;
}

void commandPause(const std::string& line)
{
    std::istringstream in(getCommandArgument(line));
    uint32_t ms = 0;
    if (!readCommandNumbers(in, nullptr, ms))
        return;
    std::cout << "Suspending execution for " << ms << " ms." << std::endl;
    // A stop signal ends the pause; the loop then shuts the server down, which says nothing more.
    if (waitUnlessShuttingDown(ms))
        std::cout << "Done." << std::endl;
}

void commandDump(const std::string& /*line*/)
{
    const LobbyLinkState& link = g_server.lobbyLink();
    std::cout << "isConnectingToLobby = " << (link.isConnectingToLobby ? 1 : 0) << std::endl;
    std::cout << "hasRegisteredWithLobby = " << (link.hasRegisteredWithLobby ? 1 : 0) << std::endl;
    std::cout << "timer = " << g_timer.elapsedTime << onOff(g_timer) << std::endl;
    std::cout << "lastKeepaliveTime = " << link.lastKeepaliveTime << std::endl;
    std::cout << "lobbyKeepAliveTimer = " << link.lobbyKeepAliveTimer.elapsedTime << onOff(link.lobbyKeepAliveTimer)
              << std::endl;
    std::cout << "lobbyReconnectTimer = " << link.lobbyReconnectTimer.elapsedTime << onOff(link.lobbyReconnectTimer)
              << std::endl;
    std::cout << "numGrenades: " << g_grenadeManager.getNumGrenades() << std::endl;
    std::cout << "numProjectiles: " << g_projectileManager.getNumProjectiles() << std::endl;
}
}

const std::vector<ConsoleCommand>& getConsoleCommands()
{
    static const std::vector<ConsoleCommand> commands = {
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, commandMsg},
        {"setgravity", CONSOLE_MATCH_WORD_AND_BLANK, commandSetGravity},
        {"setfriction", CONSOLE_MATCH_WORD_AND_BLANK, commandSetFriction},
        {"listplayers", CONSOLE_MATCH_WHOLE_LINE, commandListPlayers},
        {"ips", CONSOLE_MATCH_EXACT, commandIps},
        {"roundinfo", CONSOLE_MATCH_WHOLE_LINE, commandRoundInfo},
        {"nextmap", CONSOLE_MATCH_WHOLE_LINE, commandNextMap},
        {"prevmap", CONSOLE_MATCH_WHOLE_LINE, commandPrevMap},
        {"restartmap", CONSOLE_MATCH_WHOLE_LINE, commandRestartMap},
        {"listmaps", CONSOLE_MATCH_WHOLE_LINE, commandListMaps},
        {"setmap", CONSOLE_MATCH_WORD_AND_BLANK, commandSetMap},
        {"uptime", CONSOLE_MATCH_WHOLE_LINE, commandUptime},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, commandExit},
        {"kick", CONSOLE_MATCH_EXACT_WORD_AND_BLANK, commandKick},
        {"ban", CONSOLE_MATCH_WORD_AND_BLANK, commandBan},
        {"clearbans", CONSOLE_MATCH_WHOLE_LINE, commandClearBans},
        {"pposinterval", CONSOLE_MATCH_WORD_AND_BLANK, commandPositionInterval},
        {"reloadmaplist", CONSOLE_MATCH_WHOLE_LINE, commandReloadMapList},
        {"reloadmap", CONSOLE_MATCH_WORD, commandReloadMap},
        {"reloadmaps", CONSOLE_MATCH_WHOLE_LINE, commandReloadMaps},
        {"reloadmapscript", CONSOLE_MATCH_WHOLE_LINE, commandReloadMapScript},
        {"help", CONSOLE_MATCH_WHOLE_LINE, commandHelp},
        {"pause", CONSOLE_MATCH_WORD_AND_BLANK, commandPause},
        {"dump", CONSOLE_MATCH_WHOLE_LINE, commandDump},
    };
    return commands;
}

std::string getCommandWord(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

std::string getCommandArgument(const std::string& line)
{
    const std::string::size_type blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

bool commandHasBlank(const std::string& line)
{
    return line.find(' ') != std::string::npos;
}

bool reloadMapLineNamesFile(const std::string& line)
{
    return commandHasBlank(line) && line.size() > CONSOLE_RELOADMAP_SHORT_LINE;
}

bool commandLineMatches(const char* keyword, ConsoleCommandMatch match, const std::string& line)
{
    const std::string word = keyword;
    switch (match)
    {
    case CONSOLE_MATCH_WHOLE_LINE:
        return caseStrComp(line, word);
    case CONSOLE_MATCH_EXACT:
        return line == word;
    case CONSOLE_MATCH_WORD_AND_BLANK:
        return commandHasBlank(line) && caseStrComp(getCommandWord(line), word);
    case CONSOLE_MATCH_WORD:
        return caseStrComp(getCommandWord(line), word);
    case CONSOLE_MATCH_EXACT_WORD_AND_BLANK:
        return commandHasBlank(line) && getCommandWord(line) == word;
    case CONSOLE_MATCH_PREFIX_AND_BLANK:
        return commandHasBlank(line) && caseStrComp(line.substr(0, word.size()), word);
    }
    return false;
}

bool consoleCommandMatches(const ConsoleCommand& command, const std::string& line)
{
    return commandLineMatches(command.keyword, command.match, line);
}

const ConsoleCommand* findConsoleCommand(const std::string& line)
{
    for (const ConsoleCommand& command : getConsoleCommands())
        if (consoleCommandMatches(command, line))
            return &command;
    return nullptr;
}

std::string readCommandWord(std::istream& in)
{
    std::string word;
    if (!(in >> word))
    {
        in.clear();
        word.clear();
    }
    return word;
}

CommandNumberRead readCommandNumber(std::istream& in, uint64_t highest, uint64_t& value, ServerPlayer* asker)
{
    const auto isDigit = [&in] { return std::isdigit(in.peek()) != 0; };
    std::string text;
    in >> std::ws;
    if (in.peek() == '+' || in.peek() == '-')
        text += static_cast<char>(in.get());
    const size_t firstDigit = text.size();
    while (isDigit())
        text += static_cast<char>(in.get());
    in.clear();
    if (text.size() == firstDigit)
        return COMMAND_NUMBER_MISSING;

    uint64_t read = 0;
    const std::from_chars_result parsed = std::from_chars(text.data() + firstDigit, text.data() + text.size(), read);
    const bool negative = text[0] == '-' && read != 0;
    if (parsed.ec != std::errc() || negative || read > highest)
    {
        tellAsker("Error: " + text + " is not a number from 0 to " + std::to_string(highest) +
                      ". The command was not run.",
            asker);
        return COMMAND_NUMBER_REFUSED;
    }
    value = read;
    return COMMAND_NUMBER_READ;
}

std::string readCommandRest(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double parseCommandFloat(const std::string& text)
{
    size_t i = 0;
    const auto isDigit = [&text](size_t at) {
        return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0;
    };
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0)
        ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    for (; isDigit(i); ++i)
        ++digits;
    if (i < text.size() && text[i] == '.')
        for (++i; isDigit(i); ++i)
            ++digits;
    if (digits == 0)
        return 0.0;
    size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
    {
        size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (isDigit(exponent))
        {
            while (isDigit(exponent))
                ++exponent;
            end = exponent;
        }
    }
    return std::strtod(text.substr(start, end - start).c_str(), nullptr);
}

void setGravityCommand(const std::string& argument)
{
    setSettingsFloat(&ServerSettings::gravity, "Gravity", argument);
}

void setFrictionCommand(const std::string& argument)
{
    setSettingsFloat(&ServerSettings::friction, "Friction", argument);
}

bool setMapCommand(const std::string& name)
{
    if (!g_round->isMapInList(name))
        return false;
    g_round->endRound(name);
    return true;
}

void restartMapCommand()
{
    g_round->endRound(getCurrentMapFileName());
}

void kickCommand(const std::string& argument, CommandReasonStart reasonStart)
{
    std::istringstream in(argument);
    const std::string name = readCommandWord(in);
    const std::string reason = readReason(in, reasonStart);
    g_playerManager.kickPlayer(name, reason);
}

void banCommand(const std::string& argument, CommandReasonStart reasonStart, ServerPlayer* asker)
{
    std::istringstream in(argument);
    const std::string name = readCommandWord(in);
    uint32_t minutes = 0;
    if (!readCommandNumbers(in, asker, minutes))
        return;
    const std::string reason = readReason(in, reasonStart);
    g_playerManager.banPlayer(name, reason, minutes);
}

void clearBansCommand(ServerPlayer* asker)
{
    g_server.clearBans();
    tellAsker("All bans removed.", asker);
}

std::optional<std::string> positionIntervalCommand(const std::string& argument, ServerPlayer* asker)
{
    std::istringstream in(argument);
    const std::string interval = readCommandWord(in);
    // The loop reads the setting as an unsigned 32-bit number: "-1" would be 49 days.
    std::istringstream word(interval);
    uint32_t milliseconds = 0;
    if (readCommandNumber(word, milliseconds, asker) == COMMAND_NUMBER_REFUSED)
        return std::nullopt;
    g_config.setValue(SETTING_POSITION_SEND_INTERVAL, interval);
    return interval;
}

void reloadMapCommand(const std::string& line)
{
    const std::string fileName = reloadMapLineNamesFile(line) ? getCommandArgument(line) : getCurrentMapFileName();
    if (g_mapManager.reloadMap(fileName))
        restartMapCommand();
}

void reloadMapsCommand()
{
    if (g_mapManager.reloadMaps())
        restartMapCommand();
}

void reloadMapScriptCommand(ServerPlayer* asker)
{
    ServerMap* map = g_round->getMap();
    if (map == nullptr || map->getScriptFilename().empty())
    {
        tellAsker("Error: Current map does not have a script attached to it.", asker);
        return;
    }
    tellAsker("Reloading map script.", asker);
    map->reloadMapScript();
}

void runConsoleCommand(const std::string& line)
{
    const ConsoleCommand* command = findConsoleCommand(line);
    if (command == nullptr)
    {
        std::cout << "Invalid command. Enter \"help\" for a list of commands." << std::endl;
        return;
    }
    command->handler(line);
}

void handleCommand()
{
    runConsoleCommand(g_input);
}
