// Start-up and shutdown of the real server process: the settings file, corrected values, failures and
// exit statuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "JoinHelper.h"
#include "MessageIdentifiers.h"
#include "ServerProcess.h"
#include "TestClient.h"
#include "TestSettings.h"

namespace
{
const char* const FAILED_LINE = "Initialization process failed.";
const char* const SETTINGS_FILE = "Settings/ServerSettings.cfg";
const char* const DEFAULT_FILE = "Settings/ServerSettingsDefault.cfg";

std::string trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The lines of a settings text whose key is `key`.
std::vector<std::string> keyLines(const std::string& text, const std::string& key)
{
    std::vector<std::string> found;
    for (const std::string& line : splitLines(text))
    {
        if (!line.empty() && line[0] != '#' && trimmed(line.substr(0, line.find('='))) == key)
            found.push_back(line);
    }
    return found;
}

std::string keyValue(const std::string& text, const std::string& key)
{
    const std::vector<std::string> lines = keyLines(text, key);
    if (lines.empty())
        return std::string();
    const std::string& line = lines.front();
    const size_t equals = line.find('=');
    return equals == std::string::npos ? std::string() : trimmed(line.substr(equals + 1));
}

// The settings reader's line for a missing settings file.
std::string missingSettingsLine(const ServerProcess& server)
{
    return "Could not locate config file \"" + std::filesystem::canonical(server.directory()).string() + "/" +
           SETTINGS_FILE + "\".";
}

TEST(Startup, PrintsBannerAndEndsWithStatusZeroOnExit)
{
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    const std::vector<std::string> lines = server.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Zubarok Server 1.06");
    const auto help = server.findLine("Enter \"help\" for a list of available commands.", 0, true);
    ASSERT_TRUE(help);
    ASSERT_LT(*help + 1, lines.size());
    EXPECT_EQ(lines[*help + 1], "");
    EXPECT_TRUE(server.findLine("Initializing Network Module", *help, true));
    // Offline: not a word about the master server.
    EXPECT_FALSE(server.findLine("master server"));

    server.sendLine("exit");
    EXPECT_EQ(server.waitForExit(), 0);
}

TEST(Startup, ClosedConsoleKeepsTheServerRunning)
{
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    server.closeInput();
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    EXPECT_TRUE(client.echo());
    EXPECT_TRUE(server.isRunning());
}

// Plain UDP datagrams to a loopback port, past the network library.
class DatagramSender
{
public:
    explicit DatagramSender(uint16_t port) : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(port);
    }
    ~DatagramSender()
    {
        if (fd >= 0)
            close(fd);
    }
    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    bool send(const std::string& bytes)
    {
        return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof(target)) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fd;
    sockaddr_in target{};
};

// Started with descriptor 0 closed, the server must not take its game socket for the console: console
// lines sent to the game port, whole or a byte per datagram, are never read, echoed or run.
TEST(Startup, WithoutStandardInputDatagramsToTheGamePortNeverReachTheConsole)
{
    ServerSetup setup;
    setup.console = ServerConsole::CLOSED;
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    const size_t mark = server.lineCount();
    DatagramSender sender(server.port());
    for (int round = 0; round < 100; ++round)
    {
        for (const std::string line : {"exit\n", "exit\r"})
        {
            ASSERT_TRUE(sender.send(line));
            for (const char byte : line)
                ASSERT_TRUE(sender.send(std::string(1, byte)));
            // The server's passes take a byte each: let them meet the datagrams.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    TestClient client;
    ASSERT_TRUE(joinGame(client, server, "Joiner"));
    EXPECT_TRUE(server.isRunning());
    EXPECT_FALSE(server.findLine("Invalid command", mark)) << server.output();
    // An echo of a byte read would stand in front of the next line.
    EXPECT_TRUE(server.findLine("Joiner is joining the game.", mark, true)) << server.output();
}

TEST(Startup, CreatesTheSettingsFileFromTheDefaultByteForByte)
{
    ServerSetup setup;
    setup.writeSettings = false;
    setup.defaultSettings = {{"ServerName", "Copied Defaults"}};
    ServerProcess server(setup);
    // Line ends and a missing last line end must survive the copy.
    std::string defaults = server.readFile(DEFAULT_FILE);
    ASSERT_FALSE(defaults.empty());
    std::string crlf;
    for (char c : defaults)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    crlf.resize(crlf.size() - 2);
    server.writeFile(DEFAULT_FILE, crlf);

    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForExactLine("Initializing Copied Defaults (offline)", ServerProcess::startupWait()));
    EXPECT_TRUE(server.findLine(missingSettingsLine(server), 0, true));
    EXPECT_NE(server.output().find("Creating server config file.\n" + crlf + "\n"), std::string::npos);
    EXPECT_EQ(server.readFile(SETTINGS_FILE), crlf);
    EXPECT_EQ(server.readFile(DEFAULT_FILE), crlf);
    EXPECT_TRUE(server.waitForLine("Starting a new "));
}

TEST(Startup, WithoutAnySettingsFileFailsWithStatusOne)
{
    ServerSetup setup;
    setup.writeSettings = false;
    setup.writeDefaultSettings = false;
    ServerProcess server(setup);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.waitForExit(ServerProcess::startupWait()), 1);
    const auto missing = server.findLine(missingSettingsLine(server), 0, true);
    ASSERT_TRUE(missing);
    const auto creating = server.findLine("Creating server config file.", *missing, true);
    ASSERT_TRUE(creating);
    const auto noDefault = server.findLine("Failed to locate default config file.", *creating, true);
    ASSERT_TRUE(noDefault);
    EXPECT_TRUE(server.findLine(FAILED_LINE, *noDefault, true));
    EXPECT_FALSE(server.fileExists(SETTINGS_FILE));
}

TEST(Startup, CompletesTheSettingsFileWithExactlyTheMissingKeysOnce)
{
    ServerSetup setup;
    setup.settings = {{"TimeLimit", std::nullopt},
                      {"AllowKickVote", std::nullopt},
                      {"ChatSpamProtectCount", std::nullopt},
                      {"TimeBetweenRounds", "7.5"}};
    setup.defaultSettings = {{"TimeBetweenRounds", "3"}};
    ServerProcess server(setup);
    const std::string original = server.readFile(SETTINGS_FILE);
    const std::string defaults = server.readFile(DEFAULT_FILE);
    ASSERT_FALSE(keyLines(defaults, "AllowKickVote").empty());
    ASSERT_FALSE(keyLines(defaults, "ChatSpamProtectCount").empty());
    ASSERT_FALSE(keyLines(defaults, "TimeLimit").empty());
    // Appended in the key order of the default table (byte order), each with the default's value.
    const std::string expected = original + "AllowKickVote = " + keyValue(defaults, "AllowKickVote") + "\n" +
                                 "ChatSpamProtectCount = " + keyValue(defaults, "ChatSpamProtectCount") + "\n" +
                                 "TimeLimit = " + keyValue(defaults, "TimeLimit") + "\n";

    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        ASSERT_TRUE(server.start());
        ASSERT_TRUE(server.waitForLine("Initializing ", ServerProcess::startupWait()));
        EXPECT_EQ(server.readFile(SETTINGS_FILE), expected);
        EXPECT_EQ(keyValue(server.readFile(SETTINGS_FILE), "TimeBetweenRounds"), "7.5");
        server.stop();
    }
}

TEST(Startup, ShippedDefaultSettingsHoldEveryKeyTheServerReads)
{
    const std::string defaults = shippedDefaultSettings();
    for (const char* key :
         {"ServerName", "MaxPlayers", "HostPort", "GameMode", "Offline", "TimeLimit", "TimeLimitValue", "ScoreLimit",
          "ScoreLimitValue", "TimeBetweenRounds", "DestructibleTiles", "MovableTiles", "TilePlacementReach",
          "FriendlyFire", "ShuffleMapList", "CpuSleepDuration", "PlayerPositionSendInterval", "LobbyAddress",
          "LobbyPort", "ServerPassword", "ServerPasswordString", "AdminPassword", "AdminPasswordString",
          "AllowMapVote", "AllowKickVote", "PlayerStartHealth", "PlayerStartSauce", "PlayerSpawnProtectDuration",
          "ChatSpamProtect", "ChatSpamProtectCount", "ChatSpamProtectDuration", "ChatSpamProtectMuteDuration"})
        EXPECT_EQ(keyLines(defaults, key).size(), 1u) << key;
}

struct Correction
{
    const char* name;
    SettingsOverrides settings;
    SettingsOverrides defaults;
    const char* line;
    const char* fileLine;
};

void PrintTo(const Correction& correction, std::ostream* out)
{
    *out << correction.name;
}

class StartupCorrection : public ::testing::TestWithParam<Correction>
{
};

const char* const MAX_PLAYERS_LINE = "Settings variable MaxPlayers is out of range. Clamping.";
const char* const HOST_PORT_LINE = "Settings variable HostPort is out of range. Resetting to default. (9009)";

// Out-of-range values are corrected in the file too. A corrected HostPort makes the server bind 9009,
// which may be taken: start-up may go on or fail after the correction.
TEST_P(StartupCorrection, CorrectsTheValueInTheFile)
{
    const Correction& correction = GetParam();
    ServerSetup setup;
    setup.settings = correction.settings;
    setup.defaultSettings = correction.defaults;
    ServerProcess server(setup);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForExactLine(correction.line, ServerProcess::startupWait()));
    ASSERT_TRUE(server.waitForLine("Initializing "));
    const std::string key = correction.settings.front().first;
    EXPECT_EQ(keyLines(server.readFile(SETTINGS_FILE), key), std::vector<std::string>{correction.fileLine});
    EXPECT_EQ(server.countLines(correction.line), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartupCorrection,
    ::testing::Values(
        Correction{"MaxPlayers40", {{"MaxPlayers", "40"}}, {}, MAX_PLAYERS_LINE, "MaxPlayers = 16"},
        Correction{"MaxPlayers0", {{"MaxPlayers", "0"}}, {}, MAX_PLAYERS_LINE, "MaxPlayers = 1"},
        Correction{"MaxPlayersNegative", {{"MaxPlayers", "-3"}}, {}, MAX_PLAYERS_LINE, "MaxPlayers = 1"},
        Correction{"MaxPlayersMissing", {{"MaxPlayers", std::nullopt}}, {{"MaxPlayers", std::nullopt}},
                   MAX_PLAYERS_LINE, "MaxPlayers = 1"},
        Correction{"HostPort70000", {{"HostPort", "70000"}}, {}, HOST_PORT_LINE, "HostPort = 9009"},
        Correction{"HostPortNegative", {{"HostPort", "-1"}}, {}, HOST_PORT_LINE, "HostPort = 9009"}),
    [](const ::testing::TestParamInfo<Correction>& info) { return std::string(info.param.name); });

TEST(Startup, InRangeValuesAreLeftAlone)
{
    ServerSetup setup;
    setup.settings = {{"MaxPlayers", "16"}};
    ServerProcess server(setup);
    const std::string original = server.readFile(SETTINGS_FILE);
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(server.waitForLine("Initializing Network Module", ServerProcess::startupWait()));
    EXPECT_FALSE(server.findLine("out of range"));
    EXPECT_EQ(server.readFile(SETTINGS_FILE), original);
}

struct StartFailure
{
    const char* name;
    SettingsOverrides settings;
    SettingsOverrides defaults;
    const char* line;
};

void PrintTo(const StartFailure& failure, std::ostream* out)
{
    *out << failure.name;
}

class StartupFailure : public ::testing::TestWithParam<StartFailure>
{
};

TEST_P(StartupFailure, PrintsItsLineAndEndsWithStatusOne)
{
    const StartFailure& failure = GetParam();
    ServerSetup setup;
    setup.settings = failure.settings;
    setup.defaultSettings = failure.defaults;
    ServerProcess server(setup);
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.waitForExit(ServerProcess::startupWait()), 1);
    const auto line = server.findLine(failure.line, 0, true);
    ASSERT_TRUE(line) << server.output();
    EXPECT_TRUE(server.findLine(FAILED_LINE, *line, true)) << server.output();
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartupFailure,
    ::testing::Values(
        StartFailure{"BlankServerName", {{"ServerName", "   "}}, {}, "Invalid server name. (empty)"},
        StartFailure{"MissingServerName", {{"ServerName", std::nullopt}}, {{"ServerName", std::nullopt}},
                     "Invalid server name. (empty)"},
        StartFailure{"LowerCaseGameMode", {{"GameMode", "dm"}}, {}, "Unknown Game Mode."},
        StartFailure{"MissingGameMode", {{"GameMode", std::nullopt}}, {{"GameMode", std::nullopt}},
                     "Unknown Game Mode."}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return std::string(info.param.name); });

struct NameLine
{
    const char* name;
    SettingsOverrides settings;
    std::string line;
};

void PrintTo(const NameLine& nameLine, std::ostream* out)
{
    *out << nameLine.name;
}

class StartupName : public ::testing::TestWithParam<NameLine>
{
};

TEST_P(StartupName, InitializingLineShowsTheName)
{
    ServerSetup setup;
    setup.settings = GetParam().settings;
    ServerProcess server(setup);
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.waitForExactLine(GetParam().line, ServerProcess::startupWait()));
}

// An online server is pointed at a loopback port where no master server listens (the discard port,
// which no test server binds).
const SettingsOverrides ONLINE_SETTINGS = {
    {"ServerName", "Test Server"}, {"Offline", "false"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", "9"}};

INSTANTIATE_TEST_SUITE_P(
    Settings, StartupName,
    ::testing::Values(
        NameLine{"Offline", {{"ServerName", "Test Server"}}, "Initializing Test Server (offline)"},
        NameLine{"Online", ONLINE_SETTINGS, "Initializing Test Server"},
        // 70 characters cut to 63 end in blanks, which go too.
        NameLine{"LongName",
                 {{"ServerName", std::string(60, 'a') + "   bbbbbbb"}},
                 "Initializing " + std::string(60, 'a') + " (offline)"}),
    [](const ::testing::TestParamInfo<NameLine>& info) { return std::string(info.param.name); });
}

// SIGTERM (a service manager's stop) shuts down as "exit" does: every player is told, status 0.
TEST(Shutdown, SigtermDisconnectsEveryPlayerAndEndsWithTheStatusOfExit)
{
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    TestClient first, second;
    ASSERT_TRUE(joinGame(first, server, "First"));
    ASSERT_TRUE(joinGame(second, server, "Second"));
    ASSERT_TRUE(server.sendSignal(SIGTERM));
    EXPECT_TRUE(first.waitFor(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_TRUE(second.waitFor(ID_DISCONNECTION_NOTIFICATION));
    EXPECT_EQ(server.waitForExit(), 0);
}

// A stop signal cuts the console's "pause" short: the server shuts down as on "exit" at once, not after
// the minute.
TEST(Shutdown, SigtermDuringAPauseShutsDownAtOnce)
{
    ServerProcess server;
    ASSERT_TRUE(server.startReady());
    TestClient client;
    ASSERT_TRUE(joinGame(client, server, "Waiting"));
    server.sendLine("pause 60000");
    ASSERT_TRUE(server.waitForExactLine("Suspending execution for 60000 ms."));
    ASSERT_TRUE(server.sendSignal(SIGTERM));
    EXPECT_TRUE(client.waitFor(ID_DISCONNECTION_NOTIFICATION, std::chrono::seconds(1)));
    EXPECT_EQ(server.waitForExit(), 0);
    EXPECT_FALSE(server.findLine("Done."));
}

// Ctrl-C on the operator's terminal: the terminal gets back the mode it had before the start.
TEST(Shutdown, SigintOnATerminalLeavesItsModeAsItWas)
{
    ServerSetup setup;
    setup.console = ServerConsole::TERMINAL;
    ServerProcess server(setup);
    termios before{};
    ASSERT_TRUE(server.terminalMode(before));
    ASSERT_NE(before.c_lflag & ICANON, 0u);
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    ASSERT_TRUE(server.startReady());
    // The first pass of the loop switches the terminal to raw input.
    server.sendLine("uptime");
    ASSERT_TRUE(server.waitForExactLine("uptime"));
    termios running{};
    ASSERT_TRUE(server.terminalMode(running));
    ASSERT_EQ(running.c_lflag & (ICANON | ECHO), 0u);

    ASSERT_TRUE(server.sendSignal(SIGINT));
    EXPECT_EQ(server.waitForExit(), 0);
    termios after{};
    ASSERT_TRUE(server.terminalMode(after));
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}
