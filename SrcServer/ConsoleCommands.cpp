#include "ConsoleCommands.h"

#include <iostream>

#include "Main.h"
#include "Utility.h"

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

void commandExit(const std::string& /*line*/)
{
    g_shutdown = true;
}

void commandHelp(const std::string& /*line*/)
{
    std::cout << "Listing server commands:" << std::endl;
    for (const char* line : CONSOLE_HELP_LINES)
        std::cout << line << std::endl;
}

bool hasBlank(const std::string& line)
{
    return line.find(' ') != std::string::npos;
}
}

const std::vector<ConsoleCommand>& getConsoleCommands()
{
    static const std::vector<ConsoleCommand> commands = {
        {"exit", CONSOLE_MATCH_WHOLE_LINE, commandExit},
        {"help", CONSOLE_MATCH_WHOLE_LINE, commandHelp},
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

bool consoleCommandMatches(const ConsoleCommand& command, const std::string& line)
{
    const std::string keyword = command.keyword;
    switch (command.match)
    {
    case CONSOLE_MATCH_WHOLE_LINE:
        return caseStrComp(line, keyword);
    case CONSOLE_MATCH_EXACT:
        return line == keyword;
    case CONSOLE_MATCH_WORD_AND_BLANK:
        return hasBlank(line) && caseStrComp(getCommandWord(line), keyword);
    case CONSOLE_MATCH_WORD:
        return caseStrComp(getCommandWord(line), keyword);
    case CONSOLE_MATCH_EXACT_WORD_AND_BLANK:
        return hasBlank(line) && getCommandWord(line) == keyword;
    }
    return false;
}

const ConsoleCommand* findConsoleCommand(const std::string& line)
{
    for (const ConsoleCommand& command : getConsoleCommands())
        if (consoleCommandMatches(command, line))
            return &command;
    return nullptr;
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
