#ifndef CONSOLE_COMMANDS_H
#define CONSOLE_COMMANDS_H

#include <istream>
#include <string>
#include <vector>

class ServerPlayer;

// The console line typed so far, without its line end: the main loop adds each byte typed and runs
// the line at its end.
extern std::string g_input;

// How a command line is matched against a command's keyword (the console's and the chat's). The
// first word is the text before the line's first blank.
enum ConsoleCommandMatch
{
    CONSOLE_MATCH_WHOLE_LINE,           // the line equals the keyword, ignoring case
    CONSOLE_MATCH_EXACT,                // the line equals the keyword exactly
    CONSOLE_MATCH_WORD_AND_BLANK,       // the first word equals the keyword ignoring case, and a blank follows
    CONSOLE_MATCH_WORD,                 // the first word equals the keyword ignoring case
    CONSOLE_MATCH_EXACT_WORD_AND_BLANK, // the first word equals the keyword exactly, and a blank follows
    CONSOLE_MATCH_PREFIX_AND_BLANK      // the line starts with the keyword ignoring case, and has a blank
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

bool commandLineMatches(const char* keyword, ConsoleCommandMatch match, const std::string& line);
bool consoleCommandMatches(const ConsoleCommand& command, const std::string& line);
// The first row that matches, or null.
const ConsoleCommand* findConsoleCommand(const std::string& line);

// The text before the first blank (the whole line without one), and the text after it.
std::string getCommandWord(const std::string& line);
std::string getCommandArgument(const std::string& line);
bool commandHasBlank(const std::string& line);
// A "reloadmap" line names a file only when it has a blank and is longer than 10 characters;
// otherwise the round's map is reloaded.
bool reloadMapLineNamesFile(const std::string& line);

// Arguments of console and chat commands. A number is read as stream extraction reads one (white
// space skipped, up to the first character that does not fit); false, the value and the stream
// usable as before, when it is missing or unreadable.
template <typename T>
bool readCommandNumber(std::istream& in, T& value)
{
    T read = 0;
    if (in >> read)
    {
        value = read;
        return true;
    }
    in.clear();
    return false;
}
// The next number, 0 when it is missing or unreadable.
template <typename T>
T readCommandNumber(std::istream& in)
{
    T value = 0;
    readCommandNumber(in, value);
    return value;
}
// The next white-space-separated word; empty when there is none.
std::string readCommandWord(std::istream& in);
// Everything not read yet.
std::string readCommandRest(std::istream& in);
// A decimal floating-point number (white space, optional sign, digits with an optional fraction
// and exponent) up to the first character that does not fit; 0.0 without one.
double parseCommandFloat(const std::string& text);

// The work of the commands the console and the administrators' chat commands share; each side adds
// its own replies. Arguments are the text after the command word, a line the whole command line; the
// asker is the administrator who typed the command, null on the console.
// The settings block's gravity or friction from the argument, sent to every player; a value that is
// not finite in single precision changes nothing and is reported.
void setGravityCommand(const std::string& argument);
void setFrictionCommand(const std::string& argument);
// The round ends for the named map when the rotation lists it; false, nothing changed, otherwise.
bool setMapCommand(const std::string& name);
// The round ends; its map follows again.
void restartMapCommand();
// Where the reason of a kick or ban starts after the name (or the minutes): the console drops a
// blank there, the chat any one character.
enum CommandReasonStart
{
    COMMAND_REASON_AFTER_BLANK,
    COMMAND_REASON_AFTER_ANY_CHARACTER
};
// "NAME [REASON]": the player kicked.
void kickCommand(const std::string& argument, CommandReasonStart reasonStart);
// "NAME [MINUTES] [REASON]": the player banned.
void banCommand(const std::string& argument, CommandReasonStart reasonStart);
// Lifts every ban; "All bans removed." printed and told to the asker.
void clearBansCommand(ServerPlayer* asker);
// The argument's first word written as the position send interval; that word.
std::string positionIntervalCommand(const std::string& argument);
// Reloads the map file a "reloadmap" line names, or the round's map; when it was the round's map,
// the round ends and plays it again.
void reloadMapCommand(const std::string& line);
// Every stored map; the round's map played again when it was among them.
void reloadMapsCommand();
// The round's map script read again after "Reloading map script.", or the error that the map has
// none; the line printed and told to the asker.
void reloadMapScriptCommand(ServerPlayer* asker);

// Runs one console line; an unknown one gets the invalid-command reply.
void runConsoleCommand(const std::string& line);
// Runs g_input; the caller empties it afterwards.
void handleCommand();

#endif
