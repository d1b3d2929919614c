#include "JoinHelper.h"

#include <chrono>
#include <thread>
#include <vector>

#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "StringCompressor.h"
#include "Utility.h"

uint32_t serverFileChecksum(const ServerProcess& server, const std::string& path)
{
    return calcCheckSum(server.path(path).string());
}

OutMessage fileCheckAnswer(const ServerProcess& server, const std::string& path)
{
    return OutMessage(ID_FILE_CHECK).text(path).u32(serverFileChecksum(server, path));
}

::testing::AssertionResult joinGame(TestClient& client, const ServerProcess& server, const std::string& name)
{
    if (!client.isConnected() && !client.connect(server.port()))
        return ::testing::AssertionFailure() << "no connection (result " << int(client.connectResult()) << ")";
    client.send(joinRequest(name));
    if (!client.waitFor(ID_JOIN_ACCEPTED))
        return ::testing::AssertionFailure() << name << " was not accepted";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult verifyFiles(TestClient& client, const ServerProcess& server,
                                       std::optional<ReceivedMessage>* map)
{
    client.send(skinMessage(16));
    const auto deadline = std::chrono::steady_clock::now() + TestClient::defaultWait();
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (const auto check = client.waitFor(ID_FILE_CHECK, std::chrono::milliseconds(0)))
        {
            MessageReader reader = check->reader();
            reader.u8();
            client.send(fileCheckAnswer(server, reader.text()));
            continue;
        }
        if (auto mapData = client.waitFor(ID_MAP_DATA, std::chrono::milliseconds(0)))
        {
            if (map != nullptr)
                *map = std::move(mapData);
            return ::testing::AssertionSuccess();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ::testing::AssertionFailure() << "the map did not arrive";
}

::testing::AssertionResult becomeReady(TestClient& client, const ReceivedMessage& map)
{
    const uint64_t mark = map.reader().u64();
    client.send(OutMessage(ID_CLIENT_READY).u64(mark));
    while (const auto spawn = client.waitFor(ID_PLAYER_SPAWN))
    {
        if (spawn->reader().u64() == client.guid().g)
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no spawn of the client's own player";
}

::testing::AssertionResult joinAndSpawn(TestClient& client, const ServerProcess& server, const std::string& name)
{
    std::optional<ReceivedMessage> map;
    ::testing::AssertionResult result = joinGame(client, server, name);
    if (result)
        result = verifyFiles(client, server, &map);
    if (result)
        result = becomeReady(client, *map);
    return result;
}

::testing::AssertionResult joinWithToken(TestClient& client, const ServerProcess& server, uint64_t token, bool spawn)
{
    if (!client.connect(server.port()))
        return ::testing::AssertionFailure() << "no connection";
    client.send(accountJoinRequest(token));
    if (!client.waitFor(ID_JOIN_ACCEPTED))
        return ::testing::AssertionFailure() << "token " << token << " was not accepted";
    if (!spawn)
        return ::testing::AssertionSuccess();
    std::optional<ReceivedMessage> map;
    const ::testing::AssertionResult verified = verifyFiles(client, server, &map);
    return verified ? becomeReady(client, *map) : verified;
}

std::string testMapFile(const std::string& name, const std::string& spawners, const std::string& tileset,
                        const std::string& back, const std::string& script)
{
    std::string error;
    const std::string file = roomMapFile(name, spawners, tileset, back, script, error);
    if (file.empty())
        ADD_FAILURE() << "test map " << name << ": " << error;
    return file;
}

Vec2f ownSpawn(const TestClient& client)
{
    for (const ReceivedMessage& message : client.messages())
    {
        if (message.id != ID_PLAYER_SPAWN)
            continue;
        MessageReader reader = message.reader();
        if (reader.u64() == client.guid().g)
            return reader.record<Vec2f>();
    }
    ADD_FAILURE() << "no spawn of the client's own player";
    return Vec2f();
}
