// zubarok-echoing-client PORT HEX...
//
// A game client whose network library sends the server's connection acceptance back before it completes
// its own handshake (the build patches this program's copy of the library's peer). It connects to the
// server on 127.0.0.1:PORT, sends each message (its bytes in hexadecimal) and reports on standard output,
// one line each:
//   "connected" (or "not connected", and it ends with status 1);
//   "sent" once the server has acknowledged every message or ended the connection;
//   "received ID SUBCODE" for each message it received (SUBCODE -1 when the message has one byte).
// It ends, with status 0, when its standard input ends.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "MessageIdentifiers.h"
#include "TestClient.h"

namespace
{
using Clock = std::chrono::steady_clock;
const int ECHOING_POLL_MS = 2;

std::vector<uint8_t> fromHex(const std::string& text)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Reports the messages received since the last call.
void reportReceived(TestClient& client, size_t& reported)
{
    client.pump();
    const auto& messages = client.messages();
    for (; reported < messages.size(); ++reported)
        std::cout << "received " << unsigned{messages[reported].id} << " " << messages[reported].subCode() << std::endl;
}

// True once standard input has ended; waits at most ECHOING_POLL_MS for it.
bool inputEnded()
{
    pollfd input = {STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, ECHOING_POLL_MS) <= 0)
        return false;
    char byte = 0;
    return read(STDIN_FILENO, &byte, 1) <= 0;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: zubarok-echoing-client PORT HEX..." << std::endl;
        return 2;
    }
    TestClient client;
    if (!client.connect(static_cast<uint16_t>(std::atoi(argv[1]))))
    {
        std::cout << "not connected" << std::endl;
        return 1;
    }
    std::cout << "connected" << std::endl;
    for (int i = 2; i < argc; ++i)
        client.sendRaw(fromHex(argv[i]), RELIABLE_ORDERED_WITH_ACK_RECEIPT);
    const size_t messages = static_cast<size_t>(argc - 2);
    const auto deadline = Clock::now() + TestClient::defaultWait();
    while (client.isConnected() && client.count(ID_SND_RECEIPT_ACKED) < messages && Clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(ECHOING_POLL_MS));
        client.pump();
    }
    std::cout << "sent" << std::endl;
    size_t reported = 0;
    do
        reportReceived(client, reported);
    while (!inputEnded());
    reportReceived(client, reported);
    return 0;
}
