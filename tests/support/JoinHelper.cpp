#include "JoinHelper.h"

#include <chrono>
#include <thread>
#include <vector>

#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "StringCompressor.h"
#include "Utility.h"

namespace
{
const auto MASTER_POLL_INTERVAL = std::chrono::milliseconds(2);
}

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

std::string testMapFile(const std::string& name, const std::string& spawners, const std::string& tileset,
                        const std::string& back, const std::string& script)
{
    std::string error;
    const std::string file = roomMapFile(name, spawners, tileset, back, script, error);
    if (file.empty())
        ADD_FAILURE() << "test map " << name << ": " << error;
    return file;
}

FakeMasterServer::FakeMasterServer() : peer(RakNet::RakPeerInterface::GetInstance())
{
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    if (peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED)
        peer->SetMaximumIncomingConnections(4);
}

FakeMasterServer::~FakeMasterServer()
{
    if (peer->IsActive())
        peer->Shutdown(100);
    RakNet::RakPeerInterface::DestroyInstance(peer);
}

uint16_t FakeMasterServer::port() const
{
    return peer->IsActive() ? peer->GetMyBoundAddress().GetPort() : 0;
}

SettingsOverrides FakeMasterServer::settings() const
{
    return {{"Offline", "false"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", std::to_string(port())}};
}

bool FakeMasterServer::acceptServer(bool registered, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (server == RakNet::UNASSIGNED_RAKNET_GUID)
    {
        pump();
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(MASTER_POLL_INTERVAL);
    }
    if (registered)
    {
        RakNet::BitStream bs;
        bs.Write(static_cast<uint8_t>(ID_LOBBY_MESSAGE));
        bs.Write(static_cast<uint8_t>(LOBBY_REGISTERED));
        peer->Send(&bs, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
    }
    return true;
}

void FakeMasterServer::sendAuthAnswer(const MasterAuthAnswer& answer)
{
    RakNet::BitStream bs;
    bs.Write(static_cast<uint8_t>(ID_LOBBY_PLAYER_AUTH));
    bs.Write(answer.guid);
    bs.Write(answer.accepted);
    if (answer.accepted)
    {
        bs.Write(answer.accountType);
        bs.Write(answer.accountFlag);
        bs.Write(answer.hat);
        bs.Write(answer.hatMask);
        testStringCompressor().EncodeString(answer.name.c_str(), 256, &bs);
        testStringCompressor().EncodeString(answer.personalMessage.c_str(), 256, &bs);
    }
    peer->Send(&bs, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
}

void FakeMasterServer::pump()
{
    for (RakNet::Packet* packet = peer->Receive(); packet != nullptr; packet = peer->Receive())
    {
        if (packet->length > 0 && packet->data[0] == ID_NEW_INCOMING_CONNECTION)
            server = packet->guid;
        else if (packet->length > 1 && packet->data[0] == ID_LOBBY_MESSAGE)
        {
            ReceivedMessage message;
            message.id = packet->data[0];
            message.bytes.assign(packet->data, packet->data + packet->length);
            received.push_back(std::move(message));
        }
        peer->DeallocatePacket(packet);
    }
}

std::optional<ReceivedMessage> FakeMasterServer::takeFirst(uint8_t subCode)
{
    for (auto it = received.begin(); it != received.end(); ++it)
    {
        if (it->subCode() == subCode)
        {
            ReceivedMessage message = std::move(*it);
            received.erase(it);
            return message;
        }
    }
    return std::nullopt;
}

std::optional<ReceivedMessage> FakeMasterServer::waitForLobbyMessage(uint8_t subCode,
                                                                     std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        pump();
        if (auto message = takeFirst(subCode))
            return message;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(MASTER_POLL_INTERVAL);
    }
}

bool FakeMasterServer::receivesNoLobbyMessage(uint8_t subCode, std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline)
    {
        pump();
        std::this_thread::sleep_for(MASTER_POLL_INTERVAL);
    }
    pump();
    for (const ReceivedMessage& message : received)
    {
        if (message.subCode() == subCode)
            return false;
    }
    return true;
}
