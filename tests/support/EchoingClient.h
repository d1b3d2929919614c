#ifndef ECHOING_CLIENT_H
#define ECHOING_CLIENT_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "TestClient.h"

// A game client whose network library sends the server's connection acceptance back before it completes
// its own handshake, in a process of its own (zubarok-echoing-client: its copy of the library cannot
// share the tests' process). It connects to the server on 127.0.0.1, sends the messages and reports line
// by line: "connected", "sent" once the server has taken the messages or ended the connection, then
// "received ID SUBCODE" for each message that reached it. The destructor ends the process.
class EchoingClient
{
public:
    EchoingClient(uint16_t port, const std::vector<OutMessage>& messages);
    ~EchoingClient();
    EchoingClient(const EchoingClient&) = delete;
    EchoingClient& operator=(const EchoingClient&) = delete;

    // Waits for a report line equal to `line`.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout = TestClient::defaultWait());
    // Tells it to end and waits until it has: its exit status, -1 when it did not end in time.
    int finish();
    // The report so far.
    const std::vector<std::string>& lines() const { return report; }

private:
    // Reads what it reported within the timeout; false once its output has ended.
    bool readReport(std::chrono::milliseconds timeout);
    void stop();

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
    std::vector<std::string> report;
};

#endif
