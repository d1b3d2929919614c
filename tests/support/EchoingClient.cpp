#include "EchoingClient.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

std::string toHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes)
    {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}
}

EchoingClient::EchoingClient(uint16_t port, const std::vector<OutMessage>& messages)
{
    std::vector<std::string> arguments = {ZUB_ECHOING_CLIENT_BINARY, std::to_string(port)};
    for (const OutMessage& message : messages)
        arguments.push_back(toHex(message.bytes()));
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
}

EchoingClient::~EchoingClient()
{
    stop();
}

bool EchoingClient::readReport(std::chrono::milliseconds timeout)
{
    if (output < 0)
        return false;
    pollfd readable = {output, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno == EINTR)
        return true;
    if (ready == 0)
        return true;
    char buffer[1024];
    const ssize_t got = ready > 0 ? read(output, buffer, sizeof(buffer)) : -1;
    if (got <= 0)
    {
        closeFd(output);
        return false;
    }
    for (ssize_t i = 0; i < got; ++i)
    {
        if (buffer[i] != '\n')
        {
            pending += buffer[i];
            continue;
        }
        report.push_back(pending);
        pending.clear();
    }
    return true;
}

bool EchoingClient::waitForLine(const std::string& line, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        if (std::find(report.begin(), report.end(), line) != report.end())
            return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !readReport(left))
            return std::find(report.begin(), report.end(), line) != report.end();
    }
}

int EchoingClient::finish()
{
    if (pid <= 0)
        return -1;
    closeFd(input);
    const auto deadline = Clock::now() + TestClient::defaultWait();
    while (Clock::now() < deadline && readReport(std::chrono::milliseconds(10)))
    {
    }
    for (;;)
    {
        int status = 0;
        const pid_t result = waitpid(pid, &status, WNOHANG);
        if (result == pid)
        {
            pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if ((result < 0 && errno != EINTR) || Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void EchoingClient::stop()
{
    closeFd(input);
    closeFd(output);
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}
