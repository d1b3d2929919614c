#include "ConsoleCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Clock.h"
#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "MessageIdentifiers.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProcess.h"
#include "ServerResourceManager.h"
#include "ServerSettings.h"
#include "Shutdown.h"
#include "TestClient.h"
#include "TestSettings.h"
#include "TimerC.h"

namespace
{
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
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, "login pw", true},
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, "LoginXYZ pw", true},
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, "login ", true},
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, "login", false},
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, "logi n", false},
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, " login", false},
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
        {"msg hi", "msg"},
        {"SETGRAVITY 1", "setgravity"},
        {"setfriction ", "setfriction"},
        {"ListPlayers", "listplayers"},
        {"ips", "ips"},
        {"roundinfo", "roundinfo"},
        {"NEXTMAP", "nextmap"},
        {"prevmap", "prevmap"},
        {"restartmap", "restartmap"},
        {"listmaps", "listmaps"},
        {"setmap a.zbm", "setmap"},
        {"uptime", "uptime"},
        {"exit", "exit"},
        {"EXIT", "exit"},
        {"kick Bob", "kick"},
        {"Ban Bob 5", "ban"},
        {"clearbans", "clearbans"},
        {"pposinterval 100", "pposinterval"},
        {"reloadmaplist", "reloadmaplist"},
        {"reloadmap", "reloadmap"},
        {"reloadmap a.zbm", "reloadmap"},
        {"reloadmaps", "reloadmaps"},
        {"reloadmapscript", "reloadmapscript"},
        {"help", "help"},
        {"Help", "help"},
        {"pause 10", "pause"},
        {"DUMP", "dump"},
        {"endround", nullptr},
        {"exit now", nullptr},
        {"", nullptr},
        {"IPS", nullptr},
        {"Kick Bob", nullptr},
        {"kick", nullptr},
        {"msg", nullptr},
        {"setmap", nullptr},
        {"pause", nullptr},
        {"reloadmaps x", nullptr},
        {"listplayers ", nullptr},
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

TEST(ConsoleCommands, NumbersWordsAndTheRestOfAnArgument)
{
    std::istringstream in("  Bob 12x rest of it");
    EXPECT_EQ(readCommandWord(in), "Bob");
    uint32_t number = 99;
    EXPECT_EQ(readCommandNumber(in, number, nullptr), COMMAND_NUMBER_READ);
    EXPECT_EQ(number, 12u);
    EXPECT_EQ(readCommandNumber(in, number, nullptr), COMMAND_NUMBER_MISSING);
    EXPECT_EQ(number, 12u);
    EXPECT_EQ(readCommandRest(in), "x rest of it");

    testing::internal::CaptureStdout();
    std::istringstream big("70000 99999999999 7");
    uint16_t small = 5;
    EXPECT_EQ(readCommandNumber(big, small, nullptr), COMMAND_NUMBER_REFUSED);
    EXPECT_EQ(small, 5u);
    EXPECT_EQ(readCommandNumber(big, number, nullptr), COMMAND_NUMBER_REFUSED);
    EXPECT_EQ(readCommandNumber(big, number, nullptr), COMMAND_NUMBER_READ);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(readCommandWord(big), "");
    EXPECT_EQ(readCommandNumber(big, number, nullptr), COMMAND_NUMBER_MISSING);
    EXPECT_EQ(splitLines(testing::internal::GetCapturedStdout()),
        (std::vector<std::string>{"Error: 70000 is not a number from 0 to 65535. The command was not run.",
            "Error: 99999999999 is not a number from 0 to 4294967295. The command was not run."}));

    const struct
    {
        const char* text;
        double value;
    } floats[] = {{"12.5", 12.5}, {" -3", -3.0}, {"+.5e1x", 5.0}, {"1e", 1.0}, {"2.", 2.0}, {"abc", 0.0},
        {"", 0.0}, {".", 0.0}, {"-", 0.0}, {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0}, {"1e39", 1e39}};
    for (const auto& f : floats)
        EXPECT_EQ(parseCommandFloat(f.text), f.value) << f.text;
}

// A number as stream extraction reads it, but a negative one, or one beyond the type, is refused
// (printed once) instead of wrapped; "-0" is 0.
TEST(ConsoleCommands, NumbersBeyondTheirTypeAreRefusedNotWrapped)
{
    const struct
    {
        const char* text;
        bool small;  // read as 16 bits, else 32
        CommandNumberRead result;
        uint32_t value;  // 77: left as it was
    } cases[] = {
        {"0", false, COMMAND_NUMBER_READ, 0},
        {" +7", false, COMMAND_NUMBER_READ, 7},
        {"007", false, COMMAND_NUMBER_READ, 7},
        {"-0", false, COMMAND_NUMBER_READ, 0},
        {"-00x", false, COMMAND_NUMBER_READ, 0},
        {"4294967295", false, COMMAND_NUMBER_READ, 4294967295u},
        {"65535", true, COMMAND_NUMBER_READ, 65535},
        {"4294967296", false, COMMAND_NUMBER_REFUSED, 77},
        {"99999999999999999999999", false, COMMAND_NUMBER_REFUSED, 77},
        {"-1", false, COMMAND_NUMBER_REFUSED, 77},
        {"-4294967295", false, COMMAND_NUMBER_REFUSED, 77},
        {"65536", true, COMMAND_NUMBER_REFUSED, 77},
        {"-65535", true, COMMAND_NUMBER_REFUSED, 77},
        {"", false, COMMAND_NUMBER_MISSING, 77},
        {"x1", false, COMMAND_NUMBER_MISSING, 77},
        {"-", false, COMMAND_NUMBER_MISSING, 77},
        {"- 1", false, COMMAND_NUMBER_MISSING, 77},
        {"--1", false, COMMAND_NUMBER_MISSING, 77},
        {"+-1", false, COMMAND_NUMBER_MISSING, 77},
    };
    for (const auto& c : cases)
    {
        std::istringstream in(c.text);
        testing::internal::CaptureStdout();
        CommandNumberRead result;
        uint32_t value = 77;
        if (c.small)
        {
            uint16_t read = 77;
            result = readCommandNumber(in, read, nullptr);
            value = read;
        }
        else
        {
            result = readCommandNumber(in, value, nullptr);
        }
        const std::vector<std::string> printed = splitLines(testing::internal::GetCapturedStdout());
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(printed.size(), c.result == COMMAND_NUMBER_REFUSED ? 1u : 0u) << c.text;
    }

    // Several in a row, each 0 when missing; a refused one ends the reading.
    uint32_t first = 9;
    uint32_t second = 9;
    uint16_t third = 9;
    std::istringstream some("4 x");
    EXPECT_TRUE(readCommandNumbers(some, nullptr, first, second, third));
    EXPECT_EQ(std::vector<uint32_t>({first, second, third}), std::vector<uint32_t>({4, 0, 0}));
    third = 9;
    testing::internal::CaptureStdout();
    std::istringstream refused("5 -6 7");
    EXPECT_FALSE(readCommandNumbers(refused, nullptr, first, second, third));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(third, 9u);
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
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
    const std::string reply = "Invalid command. Enter \"help\" for a list of commands.";
    EXPECT_EQ(std::vector<std::string>({reply, reply}), lines);
}

TEST(ConsoleCommands, HelpListsTheCommands)
{
    testing::internal::CaptureStdout();
    runConsoleCommand("help");
    const std::vector<std::string> lines = splitLines(testing::internal::GetCapturedStdout());
    ASSERT_EQ(23u, lines.size());
    EXPECT_EQ("Listing server commands:", lines.front());
    EXPECT_EQ("listplayers - List information about currently connected players.", lines[1]);
    EXPECT_EQ("endround - End the current round.", lines[11]);
    EXPECT_EQ("exit - Shut down the server.", lines.back());
}

// ---- On the in-process server.

// Ten characters or fewer ("reloadmap " with its blank) reload the played map; more name the map.
TEST(ConsoleInProcess, ReloadmapNamesAMapOnlyAfterTenCharacters)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    const size_t mark = server.lines().size();
    server.console("reloadmap ");
    EXPECT_TRUE(hasLine(server, std::string("Loading map: ") + IN_PROCESS_ROOM_MAP, mark));
    EXPECT_TRUE(hasLine(server, "Ending round.", mark));
    const size_t named = server.lines().size();
    server.console("reloadmap x");
    EXPECT_TRUE(hasLine(server, "Failed to reload map: x", named));
    EXPECT_FALSE(server.findLine("Ending round.", named));
}

// A listed map whose file did not load at start-up stays in the store: once the operator has repaired
// the file, "reloadmap" reads it, "reloadmaplist" lists it (its images now checked for joiners) and
// "setmap" plays it, without a restart.
TEST(ConsoleInProcess, ARepairedMapIsReloadedListedAndPlayed)
{
    const std::string fixedTileset = "UserData/Tilesets/fixed_tiles.png";
    std::string error;
    const std::string repaired = roomMapFile("Fixed", "PP", "fixed_tiles.png", "green_hills.png", "None", error);
    ASSERT_EQ(error, "");
    InProcessSetup setup;
    setup.settings = {{"TimeBetweenRounds", "0"}};
    setup.maps = {{IN_PROCESS_ROOM_MAP, roomMapFile("Room", "PP", "zubarok_basic.png", "green_hills.png", "None",
                                              error)},
                  {"fixed.zbm", "not a map"}};
    setup.files = {{fixedTileset, "fixed tileset bytes"}};
    InProcessServer server(setup);
    ASSERT_TRUE(startServer(server));
    ASSERT_TRUE(hasLine(server, "Error: Could not fetch the map fixed.zbm specified in Settings/ServerMapList.cfg."));
    RakNet::RakNetGUID player;
    ASSERT_TRUE(spawnPlayer(server, "Player", player));
    const ServerResource* tileset = g_resourceManager.findResource(fixedTileset);
    ASSERT_NE(tileset, nullptr);
    EXPECT_FALSE(tileset->required);

    std::ofstream(server.directory() + "/UserData/Maps/fixed.zbm", std::ios::binary) << repaired;
    const size_t mark = server.lines().size();
    server.console("reloadmap fixed.zbm");
    server.console("reloadmaplist");
    server.console("setmap fixed.zbm");
    EXPECT_FALSE(server.findLine("Failed to reload map", mark)) << server.output(mark);
    EXPECT_TRUE(hasLine(server, "Adding map: fixed.zbm", mark));
    EXPECT_FALSE(server.findLine("is not in the map list", mark)) << server.output(mark);
    EXPECT_TRUE(tileset->required);
    const auto roundEnd = server.take(player, ID_ROUND_END);
    ASSERT_TRUE(roundEnd);
    EXPECT_EQ(MessageReader(roundEnd->bytes).text(), "Fixed");
    server.advance(1);
    EXPECT_TRUE(hasLine(server, "Map is \"Fixed\".", mark));
}

// The whole server stands still: on the test clock the pause is a sleep of that length.
TEST(ConsoleInProcess, PauseSleepsTheGivenMilliseconds)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    const uint64_t slept = server.clock().slept();
    const size_t mark = server.lines().size();
    server.console("pause 250 ms");
    EXPECT_EQ(server.clock().slept(), slept + 250);
    EXPECT_EQ(server.output(mark + 1), "Suspending execution for 250 ms.\nDone.\n");
}

// A stop signal (SIGINT, SIGTERM) while the whole server stands still ends the pause within a slice of
// the wait, and the server stops as on "exit": the pass runs nothing more.
TEST(ConsoleInProcess, AStopSignalEndsAPauseAndTheServer)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    const RakNet::RakNetGUID client = server.connect();
    server.pass();
    const uint64_t slept = server.clock().slept();
    server.clock().whenSleeping([] { g_stopRequested = 1; });
    const size_t mark = server.lines().size();
    server.console("pause 60000");
    EXPECT_GT(server.clock().slept(), slept);
    EXPECT_LE(server.clock().slept(), slept + 100);
    EXPECT_TRUE(g_shutdown);
    EXPECT_EQ(server.output(mark + 1), "Suspending execution for 60000 ms.\n");

    server.sendRaw(client, {ID_CONTROL, CONTROL_ECHO_REQUEST});
    const uint64_t serverTime = g_timer.elapsedTime;
    server.clock().advance(100);
    server.pass();
    EXPECT_EQ(server.count(client, ID_CONTROL), 0u);
    EXPECT_EQ(g_timer.elapsedTime, serverTime);
}

namespace
{
// A line that reads a number, typed on the console or by an administrator in the chat ("/..."): the
// number it is refused for and the highest its command takes (none: it runs), and what it acts on,
// observed before and after; a line that runs leaves `after`.
struct NumberRow
{
    std::string typed;
    std::string refused;
    uint64_t highest;
    std::function<std::string()> observe;
    std::string after;
};

std::string refusal(const std::string& number, uint64_t highest)
{
    return "Error: " + number + " is not a number from 0 to " + std::to_string(highest) +
           ". The command was not run.";
}
}

// Every number the console and the chat commands read: a negative one, or one beyond the command's
// type, is refused with one line (told to the administrator who typed it) and nothing happens; "-0" is
// 0; a valid number works as before.
TEST(CommandNumbers, ANegativeOrTooLargeNumberIsRefusedAndTheCommandDoesNotRun)
{
    InProcessServer server(command_test::twoMaps());
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID admin, other, consoleTarget, chatTarget;
    ASSERT_TRUE(spawnPlayer(server, "Admin", admin));
    ASSERT_TRUE(spawnPlayer(server, "Other", other));
    ASSERT_TRUE(joinPlayer(server, "Target", consoleTarget));
    ASSERT_TRUE(joinPlayer(server, "Chatter", chatTarget));
    ServerPlayer& self = *g_playerManager.getPlayer(admin);
    self.playerInfo.weaponId = 1;
    self.playerInfo.grenadeTypeId = 1;
    self.playerInfo.powerups = 0;
    self.buildTiles.clear();

    const uint64_t u16 = 65535;
    const uint64_t u32 = 4294967295;
    const auto slept = [&] { return std::to_string(server.clock().slept()); };
    const auto bans = [&] {
        std::string lengths;
        for (const auto& ban : server.peer().bans)
            lengths += std::to_string(ban.second) + " ";
        return lengths;
    };
    const auto interval = [] { return g_config.getValue<std::string>(SETTING_POSITION_SEND_INTERVAL); };
    const auto position = [&] { return std::to_string(int(self.x)) + "," + std::to_string(int(self.y)); };
    const auto weapon = [&] { return std::to_string(self.playerInfo.weaponId); };
    const auto grenade = [&] { return std::to_string(self.playerInfo.grenadeTypeId); };
    const auto powerups = [&] { return std::to_string(self.playerInfo.powerups); };
    const auto tiles = [&] { return std::to_string(self.buildTiles.size()); };
    const NumberRow rows[] = {
        {"pause -1", "-1", u32, slept, ""},
        {"pause 4294967296", "4294967296", u32, slept, ""},
        {"pause 250", "", 0, slept, std::to_string(server.clock().slept() + 250)},
        {"ban Target -5 cheating", "-5", u32, bans, ""},
        {"ban Target 5 cheating", "", 0, bans, "300000 "},
        {"pposinterval -1", "-1", u32, interval, ""},
        {"pposinterval 99999999999", "99999999999", u32, interval, ""},
        {"pposinterval 250", "", 0, interval, "250"},
        {"/ban Chatter -1", "-1", u32, bans, ""},
        {"/ban Chatter 7", "", 0, bans, "300000 420000 "},
        {"/pposinterval -5", "-5", u32, interval, ""},
        {"/pposinterval 300", "", 0, interval, "300"},
        {"/moveto -1 32", "-1", u32, position, ""},
        {"/moveto 40 -32", "-32", u32, position, ""},
        {"/moveto 40 32", "", 0, position, "40,32"},
        {"/getweapon -1", "-1", u16, weapon, ""},
        {"/getweapon -65535", "-65535", u16, weapon, ""},
        {"/getweapon 70000", "70000", u16, weapon, ""},
        {"/getweapon 2", "", 0, weapon, "2"},
        {"/getitem -1", "-1", u16, grenade, ""},
        {"/getitem 65539", "65539", u16, grenade, ""},
        {"/getitem 3", "", 0, grenade, "3"},
        {"/getpu -1", "-1", u32, powerups, ""},
        {"/getpu -4294967294", "-4294967294", u32, powerups, ""},
        {"/getpu 2", "", 0, powerups, "4"},
        {"/setpubit -1 1", "-1", u32, powerups, ""},
        {"/setpubit 3 -1", "-1", u32, powerups, ""},
        {"/setpubit 3 1", "", 0, powerups, "12"},
        {"/getblocks -1", "-1", u32, tiles, ""},
        {"/getblocks 2 -1", "-1", u32, tiles, ""},
        {"/getblocks 4294967296", "4294967296", u32, tiles, ""},
        {"/getblocks 3", "", 0, tiles, "3"},
        {"/getblocks -0", "", 0, tiles, "4"},
    };
    for (const NumberRow& row : rows)
    {
        SCOPED_TRACE(row.typed);
        const bool chat = row.typed[0] == '/';
        const std::string before = row.observe();
        server.clearMessages();
        size_t mark = server.lines().size();
        if (chat)
            command_test::say(server, admin, row.typed);
        else
            server.console(row.typed);
        if (!chat)
            ++mark;  // the typed line
        const std::vector<std::string> printed(server.lines().begin() + mark, server.lines().end());
        if (row.refused.empty())
        {
            EXPECT_EQ(row.observe(), row.after);
            for (const std::string& line : printed)
                EXPECT_EQ(line.find("is not a number"), std::string::npos) << line;
            continue;
        }
        const std::string line = refusal(row.refused, row.highest);
        EXPECT_EQ(printed, std::vector<std::string>{line});
        EXPECT_EQ(row.observe(), before);
        EXPECT_TRUE(server.messagesTo(other).empty());
        EXPECT_EQ(command_test::consoleTexts(server, admin), chat ? std::vector<std::string>{line}
                                                                  : std::vector<std::string>{});
        EXPECT_EQ(server.messagesTo(admin).size(), chat ? 1u : 0u);
    }
}

// ---- Every command through the real server's standard input.

namespace
{
// A console line, the lines it prints (regular expressions, adjacent and in this order; none: the
// next line's reply shows it was handled) and what it does besides.
struct ConsoleRow
{
    ConsoleRow(std::string line, std::vector<std::string> replies, std::function<void()> effect = nullptr)
        : line(std::move(line)), replies(std::move(replies)), effect(std::move(effect))
    {
    }

    std::string line;
    std::vector<std::string> replies;
    std::function<void()> effect;
};

const std::string INVALID = "Invalid command\\. Enter \"help\" for a list of commands\\.";

std::string escaped(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Waits until `count` lines follow line `from`; false when they do not come in time.
bool waitForLines(const ServerProcess& server, size_t count, size_t from)
{
    const auto deadline = std::chrono::steady_clock::now() + ServerProcess::defaultWait();
    while (server.lineCount() < from + count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The line is typed; its replies follow its echo.
void expectRow(ServerProcess& server, const ConsoleRow& row)
{
    const size_t mark = server.lineCount();
    server.sendLine(row.line);
    ASSERT_TRUE(server.waitForExactLine(row.line, ServerProcess::defaultWait(), mark)) << row.line;
    const size_t echo = *server.findLine(row.line, mark, true);
    ASSERT_TRUE(waitForLines(server, row.replies.size(), echo + 1))
        << "\"" << row.line << "\":\n" << server.output();
    const std::vector<std::string> lines = server.lines();
    for (size_t i = 0; i < row.replies.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[echo + 1 + i], std::regex(row.replies[i])))
            << "\"" << row.line << "\" line " << i << ": \"" << lines[echo + 1 + i] << "\" does not match \""
            << row.replies[i] << "\"";
    if (row.effect)
        row.effect();
}

// The text of the next message with this id whose reader starts after the id.
std::string nextRoundEndMap(TestClient& client)
{
    const auto end = client.waitFor(ID_ROUND_END);
    return end ? end->reader().text() : std::string("(no round end)");
}

std::string nextServerNotice(TestClient& client)
{
    while (const auto notice = client.waitFor(ID_CHAT_MESSAGE))
    {
        MessageReader reader = notice->reader();
        if (reader.u64() != client.serverGuid().g)
            continue;
        reader.u8();
        return reader.text(1024);
    }
    return "(no notice)";
}

ServerSettings nextSettings(TestClient& client)
{
    const auto settings = client.waitFor(ID_SERVER_SETTINGS);
    return settings ? settings->reader().record<ServerSettings>() : ServerSettings{};
}
}

TEST(ConsoleProcess, EveryCommandThroughStandardInput)
{
    ServerSetup setup;
    setup.settings = {{"ServerName", "Console Test"}, {"TimeBetweenRounds", "600"}};
    setup.mapList = "ct_a.zbm\nct_b.zbm\n";
    setup.files = {{"UserData/Maps/ct_a.zbm", testMapFile("Alpha", "PPP")},
                   {"UserData/Maps/ct_b.zbm", testMapFile("Beta", "PPP")}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    TestClient con, kicky, bob("127.0.0.2");
    ASSERT_TRUE(joinAndSpawn(con, server, "Con"));
    ASSERT_TRUE(joinAndSpawn(kicky, server, "Kicky"));
    ASSERT_TRUE(joinAndSpawn(bob, server, "Bob"));
    con.clearMessages();

    const auto player = [](const std::string& name, const std::string& address) {
        return "Name: " + name + " \\| IP: " + escaped(address) + " \\| Ping: -?\\d+";
    };
    std::vector<std::string> help = {"Listing server commands:"};
    for (const char* line : {"listplayers - List information about currently connected players.",
             "ips - Show number of iterations of the server code executed per second.",
             "setgravity [float] - Set the gravity constant.", "setfriction [float] - Set the friction constant.",
             "uptime - Display time elapsed since server started.", "kick [playername] [reason] - Kick player.",
             "ban [playername] [duration] [reason] - Ban player for the given duration in minutes.",
             "clearbans - Remove all current bans.",
             "pposinterval - Set time in ms between position updates sent to clients.",
             "msg [string] - Send message to all connected players.", "endround - End the current round.",
             "roundinfo - Display info about current round.", "listmaps - Display maps in map list.",
             "nextmap - End round and start next map.", "prevmap - End round and start previous map.",
             "restartmap - Restart the current round.", "setmap [filename] - End round and change map.",
             "reloadmaplist - Reload list of maps to play.",
             "reloadmap [filename] - Reload map from disk (including associated resources).",
             "reloadmaps - Reload all maps from disk.", "reloadmapscript - Reload current map script from disk.",
             "exit - Shut down the server."})
        help.push_back(escaped(line));
    const std::vector<std::string> mapLines = {"Adding map: ct_a\\.zbm", "  Using tileset: zubarok_basic\\.png",
        "  Using background image: green_hills\\.png", "Adding map: ct_b\\.zbm", "  Using tileset: zubarok_basic\\.png",
        "  Using background image: green_hills\\.png"};

    const auto reload = [](const std::string& map, bool played) {
        std::vector<std::string> lines = {"Loading map: " + escaped(map),
            "Reoading resource: UserData/Tilesets/zubarok_basic\\.png",
            "Reoading resource: UserData/MapGroundScenery/green_hills\\.png"};
        if (played)
            lines.push_back("Ending round\\.");
        return lines;
    };

    const std::vector<ConsoleRow> rows = {
        {"msg  Hello there", {}, [&] { EXPECT_EQ(nextServerNotice(con), " Hello there"); }},
        {"setgravity 12.5", {}, [&] { EXPECT_EQ(float{nextSettings(con).gravity}, 12.5f); }},
        {"SetFriction 0.25", {}, [&] { EXPECT_EQ(float{nextSettings(con).friction}, 0.25f); }},
        {"setgravity abc", {}, [&] { EXPECT_EQ(float{nextSettings(con).gravity}, 0.0f); }},
        {"listplayers",
            {"Listing players on \"Console Test\"\\.", "Listing connected players:", player("Con", "127.0.0.1"),
                player("Kicky", "127.0.0.1"), player("Bob", "127.0.0.2")}},
        {"ips", {"Main loop iterations per second: \\S+ \\(\\S+ ms per iteration\\)"}},
        {"IPS", {INVALID}},
        {"roundinfo", {"Round info for \"Console Test\":", "Round time: \\S+ \\| Map: Alpha"}},
        {"listmaps", {"Listing maps:", "ct_a\\.zbm", "ct_b\\.zbm"}},
        {"nextmap", {"Ending round\\."}, [&] { EXPECT_EQ(nextRoundEndMap(con), "Beta"); }},
        {"prevmap", {"Ending round\\."}, [&] { EXPECT_EQ(nextRoundEndMap(con), "Alpha"); }},
        {"restartmap", {"Ending round\\."}, [&] { EXPECT_EQ(nextRoundEndMap(con), "Alpha"); }},
        {"setmap ct_b.zbm", {"Ending round\\."}, [&] { EXPECT_EQ(nextRoundEndMap(con), "Beta"); }},
        {"setmap ct_x.zbm", {"Map ct_x\\.zbm is not in the map list\\."}},
        {"uptime", {"\\d\\d:\\d\\d:\\d\\d"}},
        {"Kick Kicky", {INVALID}},
        {"kick kicky Go away",
            {"Kicky: Disconnecting\\. Reason: Go away", "Player removed\\.", "Kicked player kicky\\. Reason: Go away\\."},
            [&] { EXPECT_TRUE(kicky.waitForDisconnect()); }},
        {"ban Bob 10 cheating",
            {"Banning player Bob for 10 minutes\\.", "Bob: Disconnecting\\. Reason: cheating", "Player removed\\."},
            [&] {
                EXPECT_EQ(nextServerNotice(con), "Bob has been banned from the server for 10 minutes.");
                EXPECT_TRUE(bob.waitForDisconnect());
                TestClient banned("127.0.0.2");
                EXPECT_FALSE(banned.connect(server.port()));
                EXPECT_EQ(banned.connectResult(), ID_CONNECTION_BANNED);
            }},
        {"clearbans", {"All bans removed\\."}, [&] {
             TestClient admitted("127.0.0.2");
             EXPECT_TRUE(admitted.connect(server.port()));
         }},
        {"pposinterval 250", {}},
        {"reloadmaplist", mapLines,
            [&] { EXPECT_NE(server.readFile("Settings/ServerSettings.cfg").find("PlayerPositionSendInterval = 250"),
                      std::string::npos); }},
        // The played map: reloaded and played again.
        {"reloadmap", reload("ct_b.zbm", true), [&] { EXPECT_EQ(nextRoundEndMap(con), "Beta"); }},
        {"reloadmap ct_a.zbm", reload("ct_a.zbm", false)},
        // The example maps are stored too: only the first reload is checked.
        {"reloadmaps", reload("ct_a.zbm", false), [&] { EXPECT_EQ(nextRoundEndMap(con), "Beta"); }},
        {"reloadmapscript", {"Error: Current map does not have a script attached to it\\."},
            // The reload of a map that is not played ended no round.
            [&] { EXPECT_FALSE(con.waitFor(ID_ROUND_END, std::chrono::milliseconds(0))); }},
        {"help", help},
        {"pause 20", {"Suspending execution for 20 ms\\.", "Done\\."}},
        {"pause -1", {"Error: -1 is not a number from 0 to 4294967295\\. The command was not run\\."}},
        {"dump",
            {"isConnectingToLobby = 0", "hasRegisteredWithLobby = 0", "timer = \\d+ ON", "lastKeepaliveTime = 0",
                "lobbyKeepAliveTimer = 0 OFF", "lobbyReconnectTimer = 0 OFF", "numGrenades: 0", "numProjectiles: 0"}},
        {"", {INVALID}},
        {"endround", {INVALID}},
        {"msg", {INVALID}},
        {"exit now", {INVALID}},
        {"EXIT", {}, [&] { EXPECT_EQ(server.waitForExit(), 0); }},
    };
    for (const ConsoleRow& row : rows)
        expectRow(server, row);
}
