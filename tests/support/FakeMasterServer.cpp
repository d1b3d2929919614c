#include "FakeMasterServer.h"

#include "MessageIdentifiers.h"
#include "Packets.h"
#include "RakPeerInterface.h"
#include "StringCompressor.h"

namespace
{
const auto MASTER_POLL_INTERVAL = std::chrono::milliseconds(1);

// The answer after its GUID: the accepted bit and, for an acceptance, the account.
void writeAuthTail(RakNet::BitStream& bs, const MasterAuthAnswer& answer)
{
    bs.Write(answer.accepted);
    if (!answer.accepted)
        return;
    bs.Write(answer.accountType);
    bs.Write(answer.accountFlag);
    bs.Write(answer.hat);
    bs.Write(answer.hatMask);
    testStringCompressor().EncodeString(answer.name.c_str(), 256, &bs);
    testStringCompressor().EncodeString(answer.personalMessage.c_str(), 256, &bs);
}

void writeAuthAnswer(RakNet::BitStream& bs, const MasterAuthAnswer& answer)
{
    bs.Write(static_cast<uint8_t>(ID_LOBBY_PLAYER_AUTH));
    bs.Write(answer.guid);
    writeAuthTail(bs, answer);
}
}

OutMessage lobbyMessage(uint8_t subCode)
{
    return OutMessage(ID_LOBBY_MESSAGE).u8(subCode);
}

MasterAuthAnswer masterAccount(const std::string& name, uint8_t type, uint8_t flag, uint8_t hat, uint64_t hatMask,
                               const std::string& personalMessage)
{
    MasterAuthAnswer answer;
    answer.accountType = type;
    answer.accountFlag = flag;
    answer.hat = hat;
    answer.hatMask = hatMask;
    answer.name = name;
    answer.personalMessage = personalMessage;
    return answer;
}

std::vector<uint8_t> masterAuthAnswerBytes(const MasterAuthAnswer& answer)
{
    RakNet::BitStream bs;
    writeAuthAnswer(bs, answer);
    return streamBytes(bs);
}

FakeMasterServer::FakeMasterServer() : peer(RakNet::RakPeerInterface::GetInstance())
{
    RakNet::SocketDescriptor socket(0, "127.0.0.1");
    if (peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED)
        peer->SetMaximumIncomingConnections(4);
    thread = std::thread([this] { run(); });
}

FakeMasterServer::~FakeMasterServer()
{
    stopping = true;
    thread.join();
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

RakNet::RakNetGUID FakeMasterServer::serverGuid() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return server;
}

void FakeMasterServer::run()
{
    while (!stopping)
    {
        for (RakNet::Packet* packet = peer->Receive(); packet != nullptr; packet = peer->Receive())
        {
            if (packet->length > 0 && packet->data[0] == ID_NEW_INCOMING_CONNECTION)
            {
                std::lock_guard<std::mutex> lock(mutex);
                server = packet->guid;
                changed.notify_all();
            }
            else if (packet->length > 1 && packet->data[0] == ID_LOBBY_MESSAGE)
            {
                MasterMessage received;
                received.message.id = packet->data[0];
                received.message.bytes.assign(packet->data, packet->data + packet->length);
                received.arrival = std::chrono::steady_clock::now();
                handle(received);
            }
            peer->DeallocatePacket(packet);
        }
        std::this_thread::sleep_for(MASTER_POLL_INTERVAL);
    }
}

void FakeMasterServer::handle(const MasterMessage& received)
{
    std::unique_lock<std::mutex> lock(mutex);
    all.push_back(received);
    untaken.push_back(received.message);
    const int subCode = received.message.subCode();
    if (subCode == LOBBY_REGISTER)
    {
        registrationWaiting = true;
        if (confirmRegistrations)
            confirmRegistration();
    }
    else if (subCode == LOBBY_KEEPALIVE && keepaliveAnswers)
    {
        sendStream(lobbyMessage(LOBBY_KEEPALIVE).stream());
    }
    else if (subCode == LOBBY_AUTH_REQUEST)
    {
        MessageReader reader(received.message.bytes, 2);
        const uint64_t guid = reader.u64();
        const uint64_t token = reader.u64();
        const auto account = accounts.find(token);
        if (reader.ok() && account != accounts.end())
        {
            RakNet::BitStream bs;
            bs.Write(static_cast<uint8_t>(ID_LOBBY_PLAYER_AUTH));
            bs.Write(guid);
            bs.WriteBits(account->second->GetData(), account->second->GetNumberOfBitsUsed(), false);
            sendStream(bs);
        }
    }
    changed.notify_all();
}

void FakeMasterServer::confirmRegistration()
{
    registrationWaiting = false;
    sendStream(lobbyMessage(LOBBY_REGISTERED).stream());
    ++confirmations;
}

void FakeMasterServer::sendStream(const RakNet::BitStream& bs)
{
    peer->Send(&bs, HIGH_PRIORITY, RELIABLE_ORDERED, 0, server, false);
}

bool FakeMasterServer::acceptServer(bool registered, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_until(lock, deadline, [this] { return server != RakNet::UNASSIGNED_RAKNET_GUID; }))
        return false;
    if (!registered)
        return true;
    confirmRegistrations = true;
    if (registrationWaiting)
        confirmRegistration();
    return changed.wait_until(lock, deadline, [this] { return confirmations > 0; });
}

void FakeMasterServer::answerKeepalives(bool answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    keepaliveAnswers = answer;
}

void FakeMasterServer::addAccount(uint64_t token, const MasterAuthAnswer& account)
{
    std::unique_ptr<RakNet::BitStream> tail(new RakNet::BitStream());
    writeAuthTail(*tail, account);
    std::lock_guard<std::mutex> lock(mutex);
    accounts[token] = std::move(tail);
}

void FakeMasterServer::send(const OutMessage& message)
{
    std::lock_guard<std::mutex> lock(mutex);
    sendStream(message.stream());
}

void FakeMasterServer::sendAuthAnswer(const MasterAuthAnswer& answer)
{
    RakNet::BitStream bs;
    writeAuthAnswer(bs, answer);
    std::lock_guard<std::mutex> lock(mutex);
    sendStream(bs);
}

std::optional<ReceivedMessage> FakeMasterServer::takeFirst(uint8_t subCode)
{
    for (auto it = untaken.begin(); it != untaken.end(); ++it)
    {
        if (it->subCode() == subCode)
        {
            ReceivedMessage message = std::move(*it);
            untaken.erase(it);
            return message;
        }
    }
    return std::nullopt;
}

std::optional<ReceivedMessage> FakeMasterServer::waitForLobbyMessage(uint8_t subCode,
                                                                     std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<ReceivedMessage> message;
    changed.wait_until(lock, deadline, [&] { return (message = takeFirst(subCode)).has_value(); });
    return message;
}

bool FakeMasterServer::receivesNoLobbyMessage(uint8_t subCode, std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
    std::lock_guard<std::mutex> lock(mutex);
    for (const ReceivedMessage& message : untaken)
    {
        if (message.subCode() == subCode)
            return false;
    }
    return true;
}

std::vector<MasterMessage> FakeMasterServer::history() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return all;
}
