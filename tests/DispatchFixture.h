#ifndef DISPATCH_FIXTURE_H
#define DISPATCH_FIXTURE_H

// The real server for the dispatch tests: the message ids they send, the fixtures and random payloads.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "JoinHelper.h"
#include "ServerProcess.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace dispatch_test
{
const uint8_t ID_REMOTE_DISCONNECTION_NOTIFICATION = 31;
const uint8_t ID_REMOTE_CONNECTION_LOST = 32;
const uint8_t ID_CONTROL = 130;
const uint8_t ID_JOIN_REQUEST = 131;
const uint8_t ID_CHAT_MESSAGE = 133;
const uint8_t ID_JOIN_ACCEPTED = 134;
const uint8_t CONTROL_ECHO_REQUEST = 6;
const uint8_t CONTROL_ECHO_REPLY = 7;

inline std::string unknownLine(const std::string& prefix, int id)
{
    return prefix + ": Unknown message with identifier " + std::to_string(id) + " has arrived.";
}

class Dispatch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.startReady());
    }

    // The server still answers, and ends with status 0 on "exit".
    void expectAliveThenCleanExit()
    {
        TestClient probe;
        ASSERT_TRUE(probe.connect(server.port()));
        EXPECT_TRUE(probe.echo());
        server.sendLine("exit");
        EXPECT_EQ(server.waitForExit(), 0);
    }

    ServerProcess server;
};

// With a player of this offline server behind the connection.
class DispatchWithPlayer : public Dispatch
{
protected:
    // Connects and joins.
    ::testing::AssertionResult join(TestClient& client, const std::string& name)
    {
        const ::testing::AssertionResult joined = joinGame(client, server, name);
        return joined ? server.waitForExactLine(name + " is joining the game.") : joined;
    }
};

// Random payloads behind every id a connection may send, in a fixed sequence.
inline std::vector<Bytes> garbage(const Bytes& ids, int rounds)
{
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    std::vector<Bytes> messages;
    for (int round = 0; round < rounds; ++round)
    {
        for (uint8_t id : ids)
        {
            Bytes message{id};
            const int size = length(random);
            for (int i = 0; i < size; ++i)
                message.push_back(static_cast<uint8_t>(byte(random)));
            messages.push_back(message);
        }
    }
    return messages;
}
}

#endif
