#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "TestPaths.h"
#include "TestSettings.h"

namespace fs = std::filesystem;

namespace
{
using Clock = std::chrono::steady_clock;
const auto POLL_INTERVAL = std::chrono::milliseconds(5);
// Lines of output shown when a wait fails.
const size_t DESCRIBED_LINES = 80;

void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
}

// Bind to port 0 and read what the system chose.
uint16_t ServerProcess::freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    uint16_t port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

ServerProcess::ServerProcess(const ServerSetup& setup) : console(setup.console)
{
    // A console write to a server that has ended must fail, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (fs::temp_directory_path() / "zubarok-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        ADD_FAILURE() << "mkdtemp failed: " << std::strerror(errno);
        return;
    }
    workDir = pattern;
    // The terminal lasts as long as this object, as a real one outlives the programs run on it.
    if (console == ServerConsole::TERMINAL)
    {
        if (openpty(&terminalControl, &terminalFd, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
        fcntl(terminalControl, F_SETFD, FD_CLOEXEC);
        fcntl(terminalFd, F_SETFD, FD_CLOEXEC);
    }
    serverPort = freeUdpPort();
    if (serverPort == 0)
        ADD_FAILURE() << "no free UDP port";
    prepare(setup);
}

ServerProcess::~ServerProcess()
{
    releaseRun();
    closeFd(terminalFd);
    closeFd(terminalControl);
    // ZUB_TEST_SHOW_OUTPUT shows the output of passing runs too.
    if (pid > 0 && (::testing::Test::HasFailure() || std::getenv("ZUB_TEST_SHOW_OUTPUT") != nullptr))
        std::cerr << "---- zubarok-server in " << workDir.string() << " on port " << serverPort << "\n"
                  << "---- standard output:\n" << output() << "---- standard error:\n" << errorOutput()
                  << "----" << std::endl;
    if (!workDir.empty())
    {
        std::error_code ignored;
        fs::remove_all(workDir, ignored);
    }
}

std::chrono::milliseconds ServerProcess::defaultWait()
{
    return scaledWait(std::chrono::milliseconds(5000));
}

std::chrono::milliseconds ServerProcess::startupWait()
{
    return scaledWait(std::chrono::milliseconds(10000));
}

void ServerProcess::prepare(const ServerSetup& setup)
{
    if (workDir.empty())
        return;
    const fs::path source = sourceDirPath();
    fs::create_directories(workDir / "Settings");

    const std::string defaults = shippedDefaultSettings();
    const SettingsOverrides base = {
        {"HostPort", std::to_string(serverPort)},
        {"Offline", "true"},
        {"CpuSleepDuration", "1"},
    };
    const std::string testDefaults = applySettingsOverrides(defaults, base);
    if (setup.writeSettings)
        writeFile("Settings/ServerSettings.cfg", applySettingsOverrides(testDefaults, setup.settings));
    if (setup.writeDefaultSettings)
        writeFile("Settings/ServerSettingsDefault.cfg", applySettingsOverrides(testDefaults, setup.defaultSettings));

    std::vector<std::pair<std::string, std::string>> copies;
    if (setup.exampleData)
    {
        copies.emplace_back("server/UserData", "UserData");
        copies.emplace_back("server/Settings/ServerMapList.cfg", "Settings/ServerMapList.cfg");
    }
    copies.insert(copies.end(), setup.copies.begin(), setup.copies.end());
    for (const auto& [from, to] : copies)
    {
        const fs::path origin = fs::path(from).is_absolute() ? fs::path(from) : source / from;
        if (!fs::exists(origin))
            continue;
        const fs::path target = workDir / to;
        fs::create_directories(target.parent_path());
        fs::copy(origin, target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    if (setup.mapList)
        writeFile("Settings/ServerMapList.cfg", *setup.mapList);
    for (const auto& [relative, contents] : setup.files)
        writeFile(relative, contents);
}

void ServerProcess::writeFile(const std::string& relative, const std::string& contents) const
{
    const fs::path file = workDir / relative;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string ServerProcess::readFile(const std::string& relative) const
{
    return readWholeFile((workDir / relative).string());
}

bool ServerProcess::fileExists(const std::string& relative) const
{
    return fs::exists(workDir / relative);
}

void ServerProcess::removeFile(const std::string& relative) const
{
    std::error_code ignored;
    fs::remove(workDir / relative, ignored);
}

// Ends the current run, if any, and collects the rest of its output.
void ServerProcess::releaseRun()
{
    closeInput();
    stop();
    waitForOutputEnd(std::chrono::milliseconds(2000));
    if (reader.joinable())
        reader.join();
    closeFd(outputFd);
    closeFd(errorFd);
    checkSanitizerReports();
}

void ServerProcess::checkSanitizerReports()
{
    const std::string errors = errorOutput();
    for (const char* marker : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
    {
        if (errors.find(marker) != std::string::npos)
        {
            ADD_FAILURE() << "zubarok-server reported \"" << marker << "\" on standard error:\n" << errors;
            return;
        }
    }
}

bool ServerProcess::start()
{
    if (workDir.empty() || isRunning())
        return false;
    if (pid > 0)
    {
        releaseRun();
        std::lock_guard<std::mutex> lock(mutex);
        outLines.clear();
        errLines.clear();
        outputEnded = false;
        exitStatus = STILL_RUNNING;
        pid = -1;
    }
    int childInput = -1;
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!openInput(childInput) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    {
        for (int* fd : {&out[0], &out[1], &err[0], &err[1]})
            closeFd(*fd);
        if (console == ServerConsole::PIPE)
            closeFd(childInput);
        closeInput();
        return false;
    }
    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    const std::string binary = serverBinaryPath();
    const std::string dir = workDir.string();
    char* const argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    const pid_t parent = getpid();

    const pid_t child = fork();
    if (child == 0)
    {
        // The server dies with the test, whatever ends the test.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        if (childInput >= 0)
            dup2(childInput, STDIN_FILENO);
        else
            close(STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execv(binary.c_str(), argv);
        _exit(127);
    }
    if (console == ServerConsole::PIPE)
        closeFd(childInput);
    closeFd(out[1]);
    closeFd(err[1]);
    if (child < 0)
    {
        closeInput();
        closeFd(out[0]);
        closeFd(err[0]);
        return false;
    }
    pid = child;
    outputFd = out[0];
    errorFd = err[0];
    reader = std::thread(&ServerProcess::readOutput, this);
    return true;
}

bool ServerProcess::openInput(int& childInput)
{
    childInput = -1;
    switch (console)
    {
    case ServerConsole::PIPE:
    {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return false;
        childInput = input[0];
        inputFd = input[1];
        return true;
    }
    case ServerConsole::TERMINAL:
        // The run's own descriptor of the typing side: closeInput ends only that.
        childInput = terminalFd;
        inputFd = terminalControl >= 0 ? fcntl(terminalControl, F_DUPFD_CLOEXEC, 0) : -1;
        return inputFd >= 0 && childInput >= 0;
    case ServerConsole::CLOSED:
        return true;
    }
    return false;
}

::testing::AssertionResult ServerProcess::startReady(std::chrono::milliseconds timeout)
{
    if (!start())
        return ::testing::AssertionFailure() << "could not start " << serverBinaryPath();
    return waitForLine("Starting a new ", timeout);
}

void ServerProcess::readOutput()
{
    pollfd fds[2] = {{outputFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0)
    {
        if (poll(fds, 2, 100) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        for (pollfd& entry : fds)
        {
            if (entry.fd < 0 || entry.revents == 0)
                continue;
            const ssize_t got = read(entry.fd, buffer, sizeof(buffer));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
            {
                entry.fd = -1;
                --open;
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            if (entry.fd == outputFd)
                appendOutput(outPending, outLines, buffer, static_cast<size_t>(got));
            else
                appendOutput(errPending, errLines, buffer, static_cast<size_t>(got));
            changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!outPending.empty())
        outLines.push_back(outPending);
    if (!errPending.empty())
        errLines.push_back(errPending);
    outPending.clear();
    errPending.clear();
    outputEnded = true;
    changed.notify_all();
}

void ServerProcess::appendOutput(std::string& pending, std::vector<std::string>& target, const char* data,
                                 size_t size)
{
    for (size_t i = 0; i < size; ++i)
    {
        if (data[i] == '\n')
        {
            target.push_back(pending);
            pending.clear();
        }
        else
            pending += data[i];
    }
}

bool ServerProcess::matches(const std::string& line, const std::string& text, bool exact) const
{
    return exact ? line == text : line.find(text) != std::string::npos;
}

std::optional<size_t> ServerProcess::findLine(const std::string& text, size_t from, bool exact) const
{
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = from; i < outLines.size(); ++i)
    {
        if (matches(outLines[i], text, exact))
            return i;
    }
    return std::nullopt;
}

::testing::AssertionResult ServerProcess::waitLine(const std::string& text, std::chrono::milliseconds timeout,
                                                   size_t from, bool exact)
{
    const auto deadline = Clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    size_t checked = from;
    for (;;)
    {
        for (; checked < outLines.size(); ++checked)
        {
            if (matches(outLines[checked], text, exact))
                return ::testing::AssertionSuccess();
        }
        if (outputEnded || Clock::now() >= deadline)
            break;
        changed.wait_until(lock, deadline);
    }
    lock.unlock();
    return ::testing::AssertionFailure() << "no line " << (exact ? "equal to" : "containing") << " \"" << text
                                         << "\" (from line " << from << ", "
                                         << (outputEnded ? "the output has ended" : "waited ")
                                         << (outputEnded ? "" : std::to_string(timeout.count()) + " ms") << ")\n"
                                         << describe();
}

::testing::AssertionResult ServerProcess::waitForLine(const std::string& text, std::chrono::milliseconds timeout,
                                                      size_t from)
{
    return waitLine(text, timeout, from, false);
}

::testing::AssertionResult ServerProcess::waitForExactLine(const std::string& text,
                                                           std::chrono::milliseconds timeout, size_t from)
{
    return waitLine(text, timeout, from, true);
}

size_t ServerProcess::countLines(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(mutex);
    size_t count = 0;
    for (const std::string& line : outLines)
        count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
}

size_t ServerProcess::lineCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return outLines.size();
}

std::vector<std::string> ServerProcess::lines() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return outLines;
}

std::string ServerProcess::output() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const std::string& line : outLines)
        text += line + "\n";
    return text + outPending;
}

std::string ServerProcess::errorOutput() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::string text;
    for (const std::string& line : errLines)
        text += line + "\n";
    return text + errPending;
}

std::string ServerProcess::describe() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::ostringstream text;
    const size_t first = outLines.size() > DESCRIBED_LINES ? outLines.size() - DESCRIBED_LINES : 0;
    text << "server output (lines " << first << " to " << outLines.size() << "):\n";
    for (size_t i = first; i < outLines.size(); ++i)
        text << "  " << outLines[i] << "\n";
    if (!outPending.empty())
        text << "  " << outPending << " (no line end yet)\n";
    if (!errLines.empty() || !errPending.empty())
    {
        text << "server standard error:\n";
        const size_t firstError = errLines.size() > DESCRIBED_LINES ? errLines.size() - DESCRIBED_LINES : 0;
        for (size_t i = firstError; i < errLines.size(); ++i)
            text << "  " << errLines[i] << "\n";
        if (!errPending.empty())
            text << "  " << errPending << "\n";
    }
    return text.str();
}

void ServerProcess::sendLine(const std::string& line)
{
    if (inputFd < 0)
        return;
    const std::string data = line + "\n";
    size_t written = 0;
    while (written < data.size())
    {
        const ssize_t count = write(inputFd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<size_t>(count);
    }
}

void ServerProcess::closeInput()
{
    closeFd(inputFd);
}

bool ServerProcess::terminalMode(struct termios& mode) const
{
    return terminalFd >= 0 && tcgetattr(terminalFd, &mode) == 0;
}

bool ServerProcess::sendSignal(int number)
{
    return isRunning() && kill(pid, number) == 0;
}

int ServerProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (pid <= 0)
        return exitStatus;
    if (exitStatus == STILL_RUNNING)
    {
        const auto deadline = Clock::now() + timeout;
        for (;;)
        {
            int status = 0;
            const pid_t result = waitpid(pid, &status, WNOHANG);
            if (result == pid)
            {
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (result < 0 && errno != EINTR)
                break;
            if (Clock::now() >= deadline)
                return STILL_RUNNING;
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        // The last lines may still be in the pipe.
        waitForOutputEnd(std::chrono::milliseconds(2000));
    }
    return exitStatus;
}

bool ServerProcess::isRunning()
{
    return pid > 0 && waitForExit(std::chrono::milliseconds(0)) == STILL_RUNNING;
}

int ServerProcess::stop()
{
    if (!isRunning())
        return exitStatus;
    kill(pid, SIGTERM);
    if (waitForExit(scaledWait(std::chrono::milliseconds(2000))) != STILL_RUNNING)
        return exitStatus;
    kill(pid, SIGKILL);
    return waitForExit(scaledWait(std::chrono::milliseconds(5000)));
}

void ServerProcess::waitForOutputEnd(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait_for(lock, timeout, [this] { return outputEnded || !reader.joinable(); });
}
