// The protocol test client: its encoders and decoders against hand-written bytes, and its connection
// handling against a bare RakNet peer on the loopback address.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "MessageIdentifiers.h"
#include "RakPeerInterface.h"
#include "TestClient.h"

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace
{
#pragma pack(push, 1)
struct TwoFields
{
    uint16_t first;
    uint32_t second;
};
#pragma pack(pop)

TEST(TestClientEncoding, NumbersGoBigEndianAfterTheIdByte)
{
    const OutMessage message = OutMessage(157)
                                   .u8(0xAB)
                                   .u16(0x1234)
                                   .u32(0x01020304u)
                                   .u64(0x0102030405060708ull)
                                   .f32(1.0f)
                                   .f32(-2.5f);
    EXPECT_EQ(message.bytes(), (Bytes{157, 0xAB, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x05,
                                      0x06, 0x07, 0x08, 0x3F, 0x80, 0x00, 0x00, 0xC0, 0x20, 0x00, 0x00}));
}

TEST(TestClientEncoding, RecordIsReversedAsOneBlock)
{
    const TwoFields record{0x0102, 0x0A0B0C0D};
    // The last field comes first, each field big-endian.
    EXPECT_EQ(OutMessage(156).record(record).bytes(), (Bytes{156, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02}));
    EXPECT_EQ(OutMessage(1).raw({9, 8, 7}).bytes(), (Bytes{1, 9, 8, 7}));
}

TEST(TestClientEncoding, EmptyTextIsALengthOfZeroBits)
{
    // Compressed length 0: three zero high bytes as 1-bits, then a 1-bit and the low nibble 0000.
    EXPECT_EQ(OutMessage(133).u8(2).text("").bytes(), (Bytes{133, 2, 0xF0}));
}

TEST(TestClientDecoding, ReadsNumbersAndRecordsFromHandWrittenBytes)
{
    const Bytes bytes{150, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0xE2, 0x40,
                      0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x42, 0x28, 0x00, 0x00, 0xBE, 0xEF};
    MessageReader reader(bytes);
    EXPECT_EQ(reader.u32(), 1u);
    EXPECT_EQ(reader.u64(), 123456u);
    const TwoFields record = reader.record<TwoFields>();
    // Copies: gtest takes references, which packed fields cannot bind.
    const uint16_t first = record.first;
    const uint32_t second = record.second;
    EXPECT_EQ(first, 0x0102);
    EXPECT_EQ(second, 0x0A0B0C0Du);
    EXPECT_EQ(reader.f32(), 42.0f);
    EXPECT_EQ(reader.u16(), 0xBEEF);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.unreadBits(), 0u);
}

TEST(TestClientDecoding, ReadPastTheEndGivesZeroAndClearsOk)
{
    MessageReader reader(Bytes{130, 0x07, 0x12});
    EXPECT_EQ(reader.u8(), 7);
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.u16(), 0);
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.text(), "");
    EXPECT_EQ(MessageReader(Bytes{}).u8(), 0);
}

TEST(TestClientDecoding, TextsRoundTripAtBitLevelAndKeepCapacityMinusOne)
{
    const OutMessage message =
        OutMessage(133).u8(1).text("Hello, Zubarok!").u16(0x5A5A).text("abcdef", 4).text("chat", 1024);
    ReceivedMessage received;
    received.bytes = message.bytes();
    received.id = received.bytes[0];
    MessageReader reader = received.reader();
    EXPECT_EQ(reader.u8(), 1);
    EXPECT_EQ(reader.text(), "Hello, Zubarok!");
    // A text leaves the stream off byte boundaries; the next number is still read whole.
    EXPECT_EQ(reader.u16(), 0x5A5A);
    EXPECT_EQ(reader.text(4), "abc");
    EXPECT_EQ(reader.text(1024), "chat");
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(received.subCode(), 1);
    EXPECT_EQ(ReceivedMessage{}.subCode(), -1);
}

// A bare RakNet peer that accepts connections on a free loopback port.
class LoopbackPeer
{
public:
    explicit LoopbackPeer(const std::string& password = std::string())
        : peer(RakNet::RakPeerInterface::GetInstance())
    {
        RakNet::SocketDescriptor socket(0, "127.0.0.1");
        started = peer->Startup(4, &socket, 1) == RakNet::RAKNET_STARTED;
        peer->SetMaximumIncomingConnections(4);
        peer->SetTimeoutTime(1000, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
        if (!password.empty())
            peer->SetIncomingPassword(password.data(), static_cast<int>(password.size()));
    }
    ~LoopbackPeer()
    {
        peer->Shutdown(0);
        RakNet::RakPeerInterface::DestroyInstance(peer);
    }

    uint16_t port() const { return peer->GetMyBoundAddress().GetPort(); }

    // The first message with this id, with the GUID that sent it; empty after the time-out.
    std::optional<std::pair<Bytes, RakNet::RakNetGUID>> waitFor(uint8_t id, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (RakNet::Packet* packet = peer->Receive(); packet; packet = peer->Receive())
            {
                std::optional<std::pair<Bytes, RakNet::RakNetGUID>> found;
                if (packet->length > 0 && packet->data[0] == id)
                    found.emplace(Bytes(packet->data, packet->data + packet->length), packet->guid);
                peer->DeallocatePacket(packet);
                if (found)
                    return found;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    RakNet::RakPeerInterface* peer;
    bool started = false;
};

TEST(TestClientConnection, ExchangesMessagesAndRecordsWhatArrives)
{
    LoopbackPeer server;
    ASSERT_TRUE(server.started);
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    EXPECT_EQ(client.connectResult(), ID_CONNECTION_REQUEST_ACCEPTED);
    const auto incoming = server.waitFor(ID_NEW_INCOMING_CONNECTION, 5s);
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->second, client.guid());
    EXPECT_EQ(client.guidText(), std::string(client.guid().ToString()));

    client.send(OutMessage(130).u8(6));
    client.sendRaw({250, 1, 2});
    const auto echo = server.waitFor(130, 5s);
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->first, (Bytes{130, 6}));
    const auto raw = server.waitFor(250, 5s);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->first, (Bytes{250, 1, 2}));

    const unsigned char reply[] = {130, 7};
    const unsigned char other[] = {130, 5};
    for (const unsigned char* message : {other, reply, reply})
        server.peer->Send(reinterpret_cast<const char*>(message), 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                          incoming->second, false);
    EXPECT_TRUE(client.waitFor(130, 7));
    EXPECT_TRUE(client.waitFor(130, 7));
    // Each message is returned by one wait only.
    EXPECT_FALSE(client.waitFor(130, 7, 50ms));
    EXPECT_TRUE(client.waitFor(130));
    EXPECT_TRUE(client.receivesNone(130, 50ms));
    EXPECT_EQ(client.count(130), 3u);

    client.disconnect();
    EXPECT_TRUE(server.waitFor(ID_DISCONNECTION_NOTIFICATION, 5s));
    EXPECT_FALSE(client.isConnected());
}

TEST(TestClientConnection, PasswordDecidesTheAttempt)
{
    LoopbackPeer server("secret");
    ASSERT_TRUE(server.started);
    TestClient wrong;
    EXPECT_FALSE(wrong.connect(server.port(), "guess"));
    EXPECT_EQ(wrong.connectResult(), ID_INVALID_PASSWORD);
    TestClient right;
    EXPECT_TRUE(right.connect(server.port(), "secret"));
}

TEST(TestClientConnection, SilentDropIsOnlyNoticedByTheTimeOut)
{
    LoopbackPeer server;
    ASSERT_TRUE(server.started);
    TestClient client;
    ASSERT_TRUE(client.connect(server.port()));
    ASSERT_TRUE(server.waitFor(ID_NEW_INCOMING_CONNECTION, 5s));
    client.dropSilently();
    // The peer's time-out is 1000 ms: no notice, only the lost connection.
    EXPECT_TRUE(server.waitFor(ID_CONNECTION_LOST, 5s));
}

TEST(TestClientConnection, NoServerMeansABoundedFailure)
{
    LoopbackPeer closed;
    const uint16_t port = closed.port();
    closed.peer->Shutdown(0);
    TestClient client;
    EXPECT_FALSE(client.connect(port, "", 500ms));
    EXPECT_FALSE(client.isConnected());
}
}
