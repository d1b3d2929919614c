#ifndef TEST_CLIENT_H
#define TEST_CLIENT_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BitStream.h"
#include "PacketPriority.h"
#include "RakNetTypes.h"

namespace RakNet
{
class RakPeerInterface;
class StringCompressor;
}

// The compressor that encodes and decodes every text of the test messages (the default English tree,
// the same as the server's).
RakNet::StringCompressor& testStringCompressor();

// The bytes a stream holds, the last one padded with zero bits.
std::vector<uint8_t> streamBytes(const RakNet::BitStream& bs);
// The parts one after another.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);
// A record's bytes as it is written whole: all reversed as one block (as OutMessage::record writes it).
template <typename T>
std::vector<uint8_t> recordBytes(const T& value)
{
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&value);
    return std::vector<uint8_t>(std::make_reverse_iterator(raw + sizeof(T)), std::make_reverse_iterator(raw));
}

// A message to send, written with the game's wire conventions: the id byte first, numbers big-endian,
// records reversed as one block, texts through the string compressor.
class OutMessage
{
public:
    explicit OutMessage(uint8_t id);
    OutMessage(const OutMessage& other);
    OutMessage& operator=(const OutMessage& other);

    OutMessage& u8(uint8_t value);
    OutMessage& u16(uint16_t value);
    OutMessage& u32(uint32_t value);
    OutMessage& u64(uint64_t value);
    OutMessage& f32(float value);
    // One bit, without padding: what follows is not byte-aligned.
    OutMessage& bit(bool value);
    // A record written whole: all its bytes reversed as one block (so its last field comes first).
    OutMessage& reversedBlock(const void* data, size_t size);
    template <typename T>
    OutMessage& record(const T& value)
    {
        return reversedBlock(&value, sizeof(T));
    }
    // A text through the string compressor; a capacity of N holds at most N - 1 characters.
    OutMessage& text(const std::string& value, int capacity = 256);
    // Bytes as they are.
    OutMessage& raw(const std::vector<uint8_t>& bytes);

    // The message as it goes on the wire (the last byte padded with zero bits).
    std::vector<uint8_t> bytes() const;
    const RakNet::BitStream& stream() const { return *bitStream; }

private:
    std::unique_ptr<RakNet::BitStream> bitStream;
};

// Reads a received message field by field with the wire conventions. A read past the end gives zero
// (or an empty text) and clears ok().
class MessageReader
{
public:
    // Reads `bytes` from byte `start` on (1: right after the id byte).
    explicit MessageReader(const std::vector<uint8_t>& bytes, size_t start = 1);

    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    float f32();
    // One bit, without padding.
    bool bit();
    // A record written whole: the block read back into memory order.
    std::vector<uint8_t> reversedBlock(size_t size);
    template <typename T>
    T record()
    {
        T value{};
        const std::vector<uint8_t> block = reversedBlock(sizeof(T));
        if (block.size() == sizeof(T))
            std::memcpy(&value, block.data(), sizeof(T));
        return value;
    }
    std::string text(int capacity = 256);

    // False once any read went past the end of the message.
    bool ok() const { return good; }
    size_t unreadBits() const;

private:
    template <typename T>
    T number();

    std::unique_ptr<RakNet::BitStream> bitStream;
    bool good = true;
};

// One message the client received: its id (byte 0) and all its bytes, the id included.
struct ReceivedMessage
{
    uint8_t id = 0;
    std::vector<uint8_t> bytes;

    // The byte after the id (the sub-code of ID_CONTROL and ID_LOBBY_MESSAGE); -1 when there is none.
    int subCode() const { return bytes.size() > 1 ? bytes[1] : -1; }
    // A reader over the payload after the id byte.
    MessageReader reader() const { return MessageReader(bytes, 1); }
};

// A game client for protocol tests: one RakNet peer on a loopback address (127.0.0.1 unless given,
// another 127.x.y.z gives the client an address of its own) that connects to a server on 127.0.0.1,
// sends messages and records every message it receives. Every wait is bounded.
class TestClient
{
public:
    explicit TestClient(const std::string& bindAddress = "127.0.0.1");
    ~TestClient();
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Connects to 127.0.0.1:port; true once the server accepted the connection. connectResult() tells
    // what ended the attempt.
    bool connect(uint16_t port, const std::string& password = std::string(),
                 std::chrono::milliseconds timeout = defaultWait());
    // The library message id that ended the last connection attempt (16 accepted, 17 failed,
    // 24 invalid password, ...), 0 when the wait ran out.
    uint8_t connectResult() const { return lastConnectResult; }
    bool isConnected() const;

    RakNet::RakNetGUID guid() const;
    // The GUID as the server prints it in its log lines.
    std::string guidText() const;
    RakNet::RakNetGUID serverGuid() const { return server; }

    void send(const OutMessage& message, PacketReliability reliability = RELIABLE_ORDERED);
    void sendRaw(const std::vector<uint8_t>& bytes, PacketReliability reliability = RELIABLE_ORDERED);
    // Shorthand for the echo request (ID_CONTROL / CONTROL_ECHO_REQUEST).
    void sendEchoRequest();
    // Sends an echo request and waits for its reply: the server is alive and handles this connection.
    bool echo(std::chrono::milliseconds timeout = defaultWait());

    // Takes every message the peer has received into the record.
    void pump();
    // Waits for the first message with this id (and sub-code) that no earlier wait returned; the message
    // is marked as taken. Empty when none arrives in time.
    std::optional<ReceivedMessage> waitFor(uint8_t id, std::chrono::milliseconds timeout = defaultWait());
    std::optional<ReceivedMessage> waitFor(uint8_t id, uint8_t subCode,
                                           std::chrono::milliseconds timeout = defaultWait());
    // Keeps receiving for the whole duration; true when no untaken message with this id arrived.
    bool receivesNone(uint8_t id, std::chrono::milliseconds duration);
    // Waits until the server ends the connection (disconnection notice or lost connection).
    bool waitForDisconnect(std::chrono::milliseconds timeout = defaultWait());

    // Everything received so far, in order of arrival.
    const std::deque<ReceivedMessage>& messages() const { return received; }
    size_t count(uint8_t id) const;
    // Where the first received message with these bytes lies in the record; -1 when there is none.
    long indexOf(const ReceivedMessage& message) const;
    void clearMessages();

    // Ends the connection with a disconnection notice (waits briefly for it to go out).
    void disconnect();
    // Stops at once without a notice: the server only notices through its connection time-out.
    void dropSilently();

    static std::chrono::milliseconds defaultWait();

private:
    std::optional<ReceivedMessage> takeFirst(uint8_t id, int subCode);
    bool startPeer();

    std::string address;
    RakNet::RakPeerInterface* peer = nullptr;
    RakNet::RakNetGUID server = RakNet::UNASSIGNED_RAKNET_GUID;
    uint8_t lastConnectResult = 0;
    bool connected = false;
    std::deque<ReceivedMessage> received;
    std::deque<bool> taken;
};

#endif
