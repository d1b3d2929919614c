#ifndef CONSOLE_COMMANDS_H
#define CONSOLE_COMMANDS_H

#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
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
// space skipped, an optional sign, the digits up to the first character that is not one); what the
// reading found:
enum CommandNumberRead
{
    COMMAND_NUMBER_READ,     // a number the command takes
    COMMAND_NUMBER_MISSING,  // no number there: the value is left as it was
    COMMAND_NUMBER_REFUSED   // negative ("-0" is 0) or above the highest the command takes
};
// A refused number is reported: "Error: " printed, and told to the asker (the administrator who typed
// the command, null on the console); the command must not run then.
CommandNumberRead readCommandNumber(std::istream& in, uint64_t highest, uint64_t& value, ServerPlayer* asker);
// The same for a number of type T, which is unsigned: above its range is refused, never wrapped.
template <typename T>
CommandNumberRead readCommandNumber(std::istream& in, T& value, ServerPlayer* asker)
{
    static_assert(std::is_unsigned<T>::value, "command numbers are unsigned");
    uint64_t read = 0;
    const CommandNumberRead result = readCommandNumber(in, std::numeric_limits<T>::max(), read, asker);
    if (result == COMMAND_NUMBER_READ)
        value = static_cast<T>(read);
    return result;
}
// The next numbers in order, each 0 when it is missing; false when one is refused (those after it are
// not read).
template <typename... T>
bool readCommandNumbers(std::istream& in, ServerPlayer* asker, T&... values)
{
    const auto readOne = [&in, asker](auto& value) {
        value = 0;
        return readCommandNumber(in, value, asker) != COMMAND_NUMBER_REFUSED;
    };
    return (readOne(values) && ...);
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
// "NAME [MINUTES] [REASON]": the player banned, unless the minutes are refused.
void banCommand(const std::string& argument, CommandReasonStart reasonStart, ServerPlayer* asker);
// Lifts every ban; "All bans removed." printed and told to the asker.
void clearBansCommand(ServerPlayer* asker);
// The argument's first word written as the position send interval; that word. Nothing is written, and
// null returned, when the word starts with a number the interval cannot be (negative or beyond 32 bits);
// a word without a number is written and read as 0.
std::optional<std::string> positionIntervalCommand(const std::string& argument, ServerPlayer* asker);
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
