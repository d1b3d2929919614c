#include "ConsoleCommands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Main.h"

namespace
{
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void noop(const std::string&)
{
}
}

TEST(ConsoleCommands, MatchingRules)
{
    struct Case
    {
        const char* keyword;
        ConsoleCommandMatch match;
        const char* line;
        bool matches;
    };
    const Case cases[] = {
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "exit", true},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "EXIT", true},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "eXiT", true},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "exit ", false},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "exi", false},
        {"exit", CONSOLE_MATCH_WHOLE_LINE, "exit now", false},
        {"ips", CONSOLE_MATCH_EXACT, "ips", true},
        {"ips", CONSOLE_MATCH_EXACT, "IPS", false},
        {"ips", CONSOLE_MATCH_EXACT, "ips ", false},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "msg hello", true},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "MSG hello", true},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "msg  hello", true},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "msg ", true},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "msg", false},
        {"msg", CONSOLE_MATCH_WORD_AND_BLANK, "msghello x", false},
        {"reloadmap", CONSOLE_MATCH_WORD, "reloadmap", true},
        {"reloadmap", CONSOLE_MATCH_WORD, "RELOADMAP x.zbm", true},
        {"reloadmap", CONSOLE_MATCH_WORD, "reloadmaps", false},
        {"kick", CONSOLE_MATCH_EXACT_WORD_AND_BLANK, "kick Bob", true},
        {"kick", CONSOLE_MATCH_EXACT_WORD_AND_BLANK, "Kick Bob", false},
        {"kick", CONSOLE_MATCH_EXACT_WORD_AND_BLANK, "kick", false},
        {"kick", CONSOLE_MATCH_EXACT_WORD_AND_BLANK, "kicks Bob", false},
    };
    for (const Case& c : cases)
    {
        const ConsoleCommand command = {c.keyword, c.match, noop};
        EXPECT_EQ(c.matches, consoleCommandMatches(command, c.line)) << c.keyword << " / \"" << c.line << "\"";
    }
}

TEST(ConsoleCommands, WordAndArgumentSplitAtTheFirstBlank)
{
    EXPECT_EQ("msg", getCommandWord("msg  hello"));
    EXPECT_EQ(" hello", getCommandArgument("msg  hello"));
    EXPECT_EQ("listplayers", getCommandWord("listplayers"));
    EXPECT_EQ("", getCommandArgument("listplayers"));
    EXPECT_EQ("", getCommandArgument("reloadmap "));
    EXPECT_EQ("", getCommandWord(" x"));
}

TEST(ConsoleCommands, TableFindsItsRowsAndNothingElse)
{
    struct Case
    {
        const char* line;
        const char* keyword;  // null: invalid command
    };
    const Case cases[] = {
        {"exit", "exit"},
        {"EXIT", "exit"},
        {"help", "help"},
        {"Help", "help"},
        {"endround", nullptr},
        {"exit now", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases)
    {
        const ConsoleCommand* command = findConsoleCommand(c.line);
        if (c.keyword == nullptr)
            EXPECT_EQ(nullptr, command) << c.line;
        else
        {
            ASSERT_NE(nullptr, command) << c.line;
            EXPECT_STREQ(c.keyword, command->keyword);
        }
    }
}

TEST(ConsoleCommands, ExitSetsTheShutdownFlag)
{
    g_shutdown = false;
    runConsoleCommand("EXIT");
    EXPECT_TRUE(g_shutdown);
    g_shutdown = false;
}

TEST(ConsoleCommands, UnknownLineGetsTheInvalidCommandReply)
{
    testing::internal::CaptureStdout();
    runConsoleCommand("endround");
    runConsoleCommand("");
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
    const std::string reply = "Invalid command. Enter \"help\" for a list of commands.";
    EXPECT_EQ(std::vector<std::string>({reply, reply}), lines);
}

TEST(ConsoleCommands, HelpListsTheCommands)
{
    testing::internal::CaptureStdout();
    runConsoleCommand("help");
    const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
    ASSERT_EQ(23u, lines.size());
    EXPECT_EQ("Listing server commands:", lines.front());
    EXPECT_EQ("listplayers - List information about currently connected players.", lines[1]);
    EXPECT_EQ("endround - End the current round.", lines[11]);
    EXPECT_EQ("exit - Shut down the server.", lines.back());
}
