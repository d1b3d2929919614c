#ifndef SERVER_PROCESS_H
#define SERVER_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSettings.h"

struct termios;

// What the server's standard input is.
enum class ServerConsole
{
    PIPE,      // a pipe: sendLine types into it, closeInput ends it
    CLOSED,    // no descriptor 0 at all, as a service manager or "<&-" may start it
    TERMINAL,  // a pseudo-terminal: sendLine types into it, terminalMode reads its mode
};

// The working directory a test server starts in, and its standard input.
struct ServerSetup
{
    ServerConsole console = ServerConsole::PIPE;
    // Settings/ServerSettings.cfg: the repository's default settings with HostPort (the free port),
    // Offline = true and CpuSleepDuration = 1 set, then these overrides.
    SettingsOverrides settings;
    bool writeSettings = true;
    // Settings/ServerSettingsDefault.cfg: the repository's file with the same three keys set, then these.
    SettingsOverrides defaultSettings;
    bool writeDefaultSettings = true;
    // Copy the example data of the repository: server/UserData and server/Settings/ServerMapList.cfg.
    bool exampleData = true;
    // Settings/ServerMapList.cfg with this text instead of the example's.
    std::optional<std::string> mapList;
    // Further files or folders to copy: source (relative to the source tree unless absolute) and target
    // (relative to the working directory).
    std::vector<std::pair<std::string, std::string>> copies;
    // Files to write: path relative to the working directory and contents.
    std::vector<std::pair<std::string, std::string>> files;
};

// Runs the real zubarok-server in a fresh temporary working directory on a free loopback port, feeds its
// console and collects its output line by line. Every wait is bounded; the destructor always ends the
// process it started and removes the directory. A sanitizer report of the server fails the test.
class ServerProcess
{
public:
    static const int STILL_RUNNING = -1;

    explicit ServerProcess(const ServerSetup& setup = ServerSetup());
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // The free UDP port chosen for this server (written as HostPort into the generated settings).
    uint16_t port() const { return serverPort; }
    const std::filesystem::path& directory() const { return workDir; }
    std::filesystem::path path(const std::string& relative) const { return workDir / relative; }

    // Files of the working directory, before or after the start.
    void writeFile(const std::string& relative, const std::string& contents) const;
    std::string readFile(const std::string& relative) const;
    bool fileExists(const std::string& relative) const;
    void removeFile(const std::string& relative) const;

    // Starts the server in the working directory; again after the previous run has ended (its output is
    // dropped).
    bool start();
    // Starts the server and waits until start-up is over and the first round has started.
    ::testing::AssertionResult startReady(std::chrono::milliseconds timeout = startupWait());

    // Waits for a line of standard output that contains `text` (or equals it), at or after line `from`.
    ::testing::AssertionResult waitForLine(const std::string& text, std::chrono::milliseconds timeout = defaultWait(),
                                           size_t from = 0);
    ::testing::AssertionResult waitForExactLine(const std::string& text,
                                                std::chrono::milliseconds timeout = defaultWait(), size_t from = 0);
    // Index of the first line at or after `from` that contains `text` (or equals it), now.
    std::optional<size_t> findLine(const std::string& text, size_t from = 0, bool exact = false) const;
    size_t countLines(const std::string& text) const;
    size_t lineCount() const;
    std::vector<std::string> lines() const;
    // Standard output and standard error as received so far.
    std::string output() const;
    std::string errorOutput() const;

    // Writes one console line (a line feed is added).
    void sendLine(const std::string& line);
    void closeInput();
    // The mode of the server's terminal (ServerConsole::TERMINAL) now: before the start, while the
    // server runs and after it ended; false without one.
    bool terminalMode(struct termios& mode) const;

    // Sends the signal to the running server; false when none runs.
    bool sendSignal(int number);

    // Waits for the process to end; its exit status, 128 + the signal when a signal ended it, or
    // STILL_RUNNING when it did not end in time.
    int waitForExit(std::chrono::milliseconds timeout = defaultWait());
    bool isRunning();
    // The running server's process id (-1 when none runs), for tools that sample it.
    pid_t processId() const { return pid; }
    // Ends the process: SIGTERM, then SIGKILL after a bounded wait. Returns what waitForExit returns.
    int stop();

    static std::chrono::milliseconds defaultWait();
    static std::chrono::milliseconds startupWait();
    // A UDP port on 127.0.0.1 that nothing is bound to right now.
    static uint16_t freeUdpPort();

private:
    void releaseRun();
    void checkSanitizerReports();
    void prepare(const ServerSetup& setup);
    // The descriptor the child's standard input is made from (-1: none), and the test's side of it.
    bool openInput(int& childInput);
    void readOutput();
    void appendOutput(std::string& pending, std::vector<std::string>& target, const char* data, size_t size);
    bool matches(const std::string& line, const std::string& text, bool exact) const;
    ::testing::AssertionResult waitLine(const std::string& text, std::chrono::milliseconds timeout, size_t from,
                                        bool exact);
    void waitForOutputEnd(std::chrono::milliseconds timeout);
    std::string describe() const;

    std::filesystem::path workDir;
    uint16_t serverPort = 0;
    pid_t pid = -1;
    int exitStatus = STILL_RUNNING;
    ServerConsole console = ServerConsole::PIPE;
    int inputFd = -1;           // the test's end of the pipe, or of the terminal, for this run
    int terminalFd = -1;        // TERMINAL: the terminal the server reads, for the object's life
    int terminalControl = -1;   // TERMINAL: the side that types into it
    int outputFd = -1;
    int errorFd = -1;
    std::thread reader;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> outLines;
    std::vector<std::string> errLines;
    std::string outPending;
    std::string errPending;
    bool outputEnded = false;
};

#endif
