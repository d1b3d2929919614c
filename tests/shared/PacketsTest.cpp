#include "Packets.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BitStream.h"

namespace
{
// Exactly as many bytes as given, so a read past the end is caught by the sanitizer.
unsigned char packetIdOf(const std::vector<unsigned char>& bytes)
{
    std::unique_ptr<unsigned char[]> data(bytes.empty() ? nullptr : new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), data.get());
    RakNet::Packet packet{};
    packet.data = data.get();
    packet.length = static_cast<unsigned int>(bytes.size());
    packet.bitSize = packet.length * 8;
    return getPacketId(&packet);
}
}

TEST(GetPacketId, ReadsTheIdBehindAnOptionalTimeStamp)
{
    const unsigned char T = ID_TIMESTAMP;
    struct Case { std::vector<unsigned char> bytes; unsigned char id; };
    const Case cases[] = {
        {{157}, ID_PLAYER_ACTION},
        {{157, 1, 2}, ID_PLAYER_ACTION},
        {{T, 0, 0, 0, 0, 0, 0, 0, 9, 157}, ID_PLAYER_ACTION},
        {{T, 1, 2, 3, 4, 5, 6, 7, 8, ID_CONTROL, CONTROL_ECHO_REQUEST}, ID_CONTROL},
        {{ID_DISCONNECTION_NOTIFICATION}, ID_DISCONNECTION_NOTIFICATION},
        {{128}, 128},
        {{132}, 132},
        // Too short to hold an id.
        {{}, ID_INVALID_PACKET},
        {{T}, ID_INVALID_PACKET},
        {{T, 1, 2, 3, 4, 5, 6, 7, 8}, ID_INVALID_PACKET},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "length " << c.bytes.size());
        EXPECT_EQ(packetIdOf(c.bytes), c.id);
    }
    EXPECT_EQ(getPacketId(nullptr), ID_INVALID_PACKET);
}

TEST(GetPayloadOffset, PayloadStartsRightAfterTheIdGetPacketIdRead)
{
    const unsigned char T = ID_TIMESTAMP;
    struct Case { std::vector<unsigned char> bytes; unsigned int offset; };
    const Case cases[] = {
        {{157}, 1},
        {{157, 1, 2}, 1},
        {{T, 0, 0, 0, 0, 0, 0, 0, 9, 157}, PACKET_TIMESTAMP_HEADER_SIZE + 1},
        {{T, 1, 2, 3, 4, 5, 6, 7, 8, ID_CONTROL, CONTROL_ECHO_REQUEST}, PACKET_TIMESTAMP_HEADER_SIZE + 1},
        // Too short for an id behind the stamp: no payload to speak of, read from byte 1.
        {{T, 1, 2, 3, 4, 5, 6, 7, 8}, 1},
        {{T}, 1},
        {{}, 1},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<unsigned char[]> data(c.bytes.empty() ? nullptr : new unsigned char[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), data.get());
        RakNet::Packet packet{};
        packet.data = data.get();
        packet.length = static_cast<unsigned int>(c.bytes.size());
        packet.bitSize = packet.length * 8;
        EXPECT_EQ(getPayloadOffset(&packet), c.offset) << "length " << c.bytes.size();
    }
    EXPECT_EQ(getPayloadOffset(nullptr), 1u);
}

TEST(GetPacketId, InvalidIdIsNoGameMessage)
{
    EXPECT_GT(ID_INVALID_PACKET, ID_FILE_STORED);
}

TEST(PacketIds, WireNumbers)
{
    // Anchors of the numbering shared with clients and the master server.
    EXPECT_EQ(ID_CONTROL, 130);
    EXPECT_EQ(ID_JOIN_REQUEST, 131);
    EXPECT_EQ(ID_CHAT_MESSAGE, 133);
    EXPECT_EQ(ID_PLAYER_HIT, 172);
    EXPECT_EQ(ID_LOBBY_MESSAGE, 183);
    EXPECT_EQ(ID_FILE_STORED, 213);
    EXPECT_EQ(CONTROL_TYPING_STOP, 16);
    EXPECT_EQ(LOBBY_HAT_MASK, 35);
    EXPECT_EQ(sizeof(GamePacketId), 1u);
}

namespace
{
// A stream over exactly the given bytes, as the dispatch reads a payload.
struct Payload
{
    explicit Payload(const RakNet::BitStream& source, unsigned int bytes)
        : data(source.GetData(), source.GetData() + bytes), in(data.data(), bytes, false)
    {
    }
    std::vector<unsigned char> data;
    RakNet::BitStream in;
};
}

TEST(PacketStrings, TextRoundTripsAndIsCutToItsCapacity)
{
    struct Case
    {
        std::string text;
        int capacity;
        std::string received;
    };
    const Case cases[] = {
        {"Hello there", 256, "Hello there"},
        {"", 256, ""},
        {"1.06", 16, "1.06"},
        {"0123456789abcdefXYZ", 16, "0123456789abcde"},
        {std::string(1500, 'a'), 1024, std::string(1023, 'a')},
    };
    for (const Case& c : cases)
    {
        RakNet::BitStream bs;
        writeString(bs, c.text, c.capacity);
        std::string read = "unchanged";
        ASSERT_TRUE(readString(bs, read, c.capacity));
        EXPECT_EQ(c.received, read);
    }
}

TEST(PacketStrings, TruncatedTextIsRefusedWithoutReadingPastTheEnd)
{
    RakNet::BitStream bs;
    writeString(bs, "A chat line that is long enough to span several bytes", 256);
    const unsigned int whole = bs.GetNumberOfBytesUsed();
    for (unsigned int bytes = 0; bytes + 1 < whole; ++bytes)
    {
        Payload payload(bs, bytes);
        std::string read;
        EXPECT_FALSE(readString(payload.in, read, 256)) << bytes << " of " << whole << " bytes";
    }
}
