#include "TestClient.h"

#include <algorithm>
#include <thread>

#include "MessageIdentifiers.h"
#include "RakPeerInterface.h"
#include "StringCompressor.h"
#include "TestPaths.h"

namespace
{
const uint8_t ID_CONTROL_MESSAGE = 130;
const uint8_t CONTROL_ECHO_REQUEST_CODE = 6;
const uint8_t CONTROL_ECHO_REPLY_CODE = 7;
// Same as the server: a silent connection is dropped after this long.
const RakNet::TimeMS CONNECTION_TIMEOUT_MS = 6000;
const auto POLL_INTERVAL = std::chrono::milliseconds(2);

using Clock = std::chrono::steady_clock;

bool endsConnectionAttempt(uint8_t id)
{
    switch (id)
    {
    case ID_CONNECTION_REQUEST_ACCEPTED:
    case ID_CONNECTION_ATTEMPT_FAILED:
    case ID_ALREADY_CONNECTED:
    case ID_NO_FREE_INCOMING_CONNECTIONS:
    case ID_CONNECTION_BANNED:
    case ID_INVALID_PASSWORD:
    case ID_INCOMPATIBLE_PROTOCOL_VERSION:
    case ID_IP_RECENTLY_CONNECTED:
        return true;
    default:
        return false;
    }
}
}

RakNet::StringCompressor& testStringCompressor()
{
    static RakNet::StringCompressor compressor;
    return compressor;
}

std::vector<uint8_t> streamBytes(const RakNet::BitStream& bs)
{
    const uint8_t* data = bs.GetData();
    return std::vector<uint8_t>(data, data + bs.GetNumberOfBytesUsed());
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- OutMessage

OutMessage::OutMessage(uint8_t id) : bitStream(new RakNet::BitStream())
{
    bitStream->Write(id);
}

OutMessage::OutMessage(const OutMessage& other) : bitStream(new RakNet::BitStream())
{
    bitStream->WriteBits(other.bitStream->GetData(), other.bitStream->GetNumberOfBitsUsed(), false);
}

OutMessage& OutMessage::operator=(const OutMessage& other)
{
    if (this != &other)
    {
        bitStream.reset(new RakNet::BitStream());
        bitStream->WriteBits(other.bitStream->GetData(), other.bitStream->GetNumberOfBitsUsed(), false);
    }
    return *this;
}

OutMessage& OutMessage::u8(uint8_t value)
{
    bitStream->Write(value);
    return *this;
}

// BitStream's templated write swaps multi-byte numbers into network order on little-endian hosts.
OutMessage& OutMessage::u16(uint16_t value)
{
    bitStream->Write(value);
    return *this;
}

OutMessage& OutMessage::u32(uint32_t value)
{
    bitStream->Write(value);
    return *this;
}

OutMessage& OutMessage::u64(uint64_t value)
{
    bitStream->Write(value);
    return *this;
}

OutMessage& OutMessage::f32(float value)
{
    bitStream->Write(value);
    return *this;
}

OutMessage& OutMessage::bit(bool value)
{
    bitStream->Write(value);
    return *this;
}

OutMessage& OutMessage::reversedBlock(const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    std::vector<uint8_t> reversed(bytes, bytes + size);
    std::reverse(reversed.begin(), reversed.end());
    if (!reversed.empty())
        bitStream->Write(reinterpret_cast<const char*>(reversed.data()), static_cast<unsigned>(reversed.size()));
    return *this;
}

OutMessage& OutMessage::text(const std::string& value, int capacity)
{
    testStringCompressor().EncodeString(value.c_str(), capacity, bitStream.get());
    return *this;
}

OutMessage& OutMessage::raw(const std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        bitStream->Write(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    return *this;
}

std::vector<uint8_t> OutMessage::bytes() const
{
    return streamBytes(*bitStream);
}

// ---- MessageReader

MessageReader::MessageReader(const std::vector<uint8_t>& bytes, size_t start)
{
    const size_t offset = std::min(start, bytes.size());
    std::vector<uint8_t> payload(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.end());
    // The stream copies the bytes, so the reader outlives the message it was made from.
    bitStream.reset(new RakNet::BitStream(payload.data(), static_cast<unsigned>(payload.size()), true));
}

template <typename T>
T MessageReader::number()
{
    T value{};
    if (!bitStream->Read(value))
    {
        good = false;
        return T{};
    }
    return value;
}

uint8_t MessageReader::u8()
{
    return number<uint8_t>();
}

uint16_t MessageReader::u16()
{
    return number<uint16_t>();
}

uint32_t MessageReader::u32()
{
    return number<uint32_t>();
}

uint64_t MessageReader::u64()
{
    return number<uint64_t>();
}

float MessageReader::f32()
{
    return number<float>();
}

bool MessageReader::bit()
{
    bool value = false;
    if (!bitStream->Read(value))
        good = false;
    return value;
}

std::vector<uint8_t> MessageReader::reversedBlock(size_t size)
{
    std::vector<uint8_t> block(size);
    if (size == 0)
        return block;
    if (!bitStream->Read(reinterpret_cast<char*>(block.data()), static_cast<unsigned>(size)))
    {
        good = false;
        return std::vector<uint8_t>();
    }
    std::reverse(block.begin(), block.end());
    return block;
}

std::string MessageReader::text(int capacity)
{
    if (capacity <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(capacity) + 1, 0);
    if (!testStringCompressor().DecodeString(buffer.data(), capacity, bitStream.get()))
    {
        good = false;
        return std::string();
    }
    return std::string(buffer.data());
}

size_t MessageReader::unreadBits() const
{
    return bitStream->GetNumberOfUnreadBits();
}

// ---- TestClient

TestClient::TestClient(const std::string& bindAddress)
    : address(bindAddress), peer(RakNet::RakPeerInterface::GetInstance())
{
    startPeer();
}

TestClient::~TestClient()
{
    if (peer->IsActive())
        peer->Shutdown(100);
    RakNet::RakPeerInterface::DestroyInstance(peer);
}

std::chrono::milliseconds TestClient::defaultWait()
{
    return scaledWait(std::chrono::milliseconds(5000));
}

bool TestClient::startPeer()
{
    if (peer->IsActive())
        return true;
    RakNet::SocketDescriptor socket(0, address.c_str());
    if (peer->Startup(1, &socket, 1) != RakNet::RAKNET_STARTED)
        return false;
    peer->SetTimeoutTime(CONNECTION_TIMEOUT_MS, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    return true;
}

bool TestClient::connect(uint16_t port, const std::string& password, std::chrono::milliseconds timeout)
{
    lastConnectResult = 0;
    connected = false;
    if (!startPeer())
        return false;
    const char* passwordData = password.empty() ? nullptr : password.data();
    if (peer->Connect("127.0.0.1", port, passwordData, static_cast<int>(password.size())) !=
        RakNet::CONNECTION_ATTEMPT_STARTED)
        return false;
    const auto deadline = Clock::now() + timeout;
    while (lastConnectResult == 0 && Clock::now() < deadline)
    {
        pump();
        if (lastConnectResult == 0)
            std::this_thread::sleep_for(POLL_INTERVAL);
    }
    return connected;
}

bool TestClient::isConnected() const
{
    return connected;
}

RakNet::RakNetGUID TestClient::guid() const
{
    return peer->GetMyGUID();
}

std::string TestClient::guidText() const
{
    return guid().ToString();
}

void TestClient::send(const OutMessage& message, PacketReliability reliability)
{
    peer->Send(&message.stream(), HIGH_PRIORITY, reliability, 0, server, false);
}

void TestClient::sendRaw(const std::vector<uint8_t>& bytes, PacketReliability reliability)
{
    peer->Send(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), HIGH_PRIORITY,
               reliability, 0, server, false);
}

void TestClient::sendEchoRequest()
{
    send(OutMessage(ID_CONTROL_MESSAGE).u8(CONTROL_ECHO_REQUEST_CODE));
}

bool TestClient::echo(std::chrono::milliseconds timeout)
{
    // Replies to earlier requests must not answer this one.
    pump();
    while (takeFirst(ID_CONTROL_MESSAGE, CONTROL_ECHO_REPLY_CODE))
    {
    }
    sendEchoRequest();
    return waitFor(ID_CONTROL_MESSAGE, CONTROL_ECHO_REPLY_CODE, timeout).has_value();
}

void TestClient::pump()
{
    if (!peer->IsActive())
        return;
    for (RakNet::Packet* packet = peer->Receive(); packet; packet = peer->Receive())
    {
        if (packet->length > 0)
        {
            ReceivedMessage message;
            message.id = packet->data[0];
            message.bytes.assign(packet->data, packet->data + packet->length);
            if (endsConnectionAttempt(message.id) && lastConnectResult == 0)
            {
                lastConnectResult = message.id;
                if (message.id == ID_CONNECTION_REQUEST_ACCEPTED)
                {
                    connected = true;
                    server = packet->guid;
                }
            }
            if ((message.id == ID_DISCONNECTION_NOTIFICATION || message.id == ID_CONNECTION_LOST) &&
                packet->guid == server)
                connected = false;
            received.push_back(std::move(message));
            taken.push_back(false);
        }
        peer->DeallocatePacket(packet);
    }
}

std::optional<ReceivedMessage> TestClient::takeFirst(uint8_t id, int subCode)
{
    for (size_t i = 0; i < received.size(); ++i)
    {
        if (taken[i] || received[i].id != id)
            continue;
        if (subCode >= 0 && received[i].subCode() != subCode)
            continue;
        taken[i] = true;
        return received[i];
    }
    return std::nullopt;
}

std::optional<ReceivedMessage> TestClient::waitFor(uint8_t id, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        pump();
        if (auto message = takeFirst(id, -1))
            return message;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

std::optional<ReceivedMessage> TestClient::waitFor(uint8_t id, uint8_t subCode, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        pump();
        if (auto message = takeFirst(id, subCode))
            return message;
        if (Clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

bool TestClient::receivesNone(uint8_t id, std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline)
    {
        pump();
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    pump();
    for (size_t i = 0; i < received.size(); ++i)
    {
        if (!taken[i] && received[i].id == id)
            return false;
    }
    return true;
}

bool TestClient::waitForDisconnect(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        pump();
        if (!connected)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
}

size_t TestClient::count(uint8_t id) const
{
    return static_cast<size_t>(std::count_if(received.begin(), received.end(),
                                             [id](const ReceivedMessage& message) { return message.id == id; }));
}

long TestClient::indexOf(const ReceivedMessage& message) const
{
    const auto found = std::find_if(received.begin(), received.end(),
                                    [&message](const ReceivedMessage& other) { return other.bytes == message.bytes; });
    return found == received.end() ? -1 : static_cast<long>(found - received.begin());
}

void TestClient::clearMessages()
{
    received.clear();
    taken.clear();
}

void TestClient::disconnect()
{
    if (peer->IsActive())
        peer->Shutdown(300);
    connected = false;
}

void TestClient::dropSilently()
{
    if (peer->IsActive())
        peer->Shutdown(0);
    connected = false;
}
