#ifndef CONSOLE_COMMANDS_H
#define CONSOLE_COMMANDS_H

#include <string>
#include <vector>

// How a console line is matched against a command's keyword. The first word is the text before
// the line's first blank.
enum ConsoleCommandMatch
{
    CONSOLE_MATCH_WHOLE_LINE,           // the line equals the keyword, ignoring case
    CONSOLE_MATCH_EXACT,                // the line equals the keyword exactly
    CONSOLE_MATCH_WORD_AND_BLANK,       // the first word equals the keyword ignoring case, and a blank follows
    CONSOLE_MATCH_WORD,                 // the first word equals the keyword ignoring case
    CONSOLE_MATCH_EXACT_WORD_AND_BLANK  // the first word equals the keyword exactly, and a blank follows
};

// One row of the console command table. The handler gets the whole line.
struct ConsoleCommand
{
    const char* keyword;
    ConsoleCommandMatch match;
    void (*handler)(const std::string& line);
};

// The table, in the order the rows are tried.
const std::vector<ConsoleCommand>& getConsoleCommands();

bool consoleCommandMatches(const ConsoleCommand& command, const std::string& line);
// The first row that matches, or null.
const ConsoleCommand* findConsoleCommand(const std::string& line);

// The text before the first blank (the whole line without one), and the text after it.
std::string getCommandWord(const std::string& line);
std::string getCommandArgument(const std::string& line);

// Runs one console line; an unknown one gets the invalid-command reply.
void runConsoleCommand(const std::string& line);
// Runs g_input; the caller empties it afterwards.
void handleCommand();

#endif
