#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <string>

#include "BitStream.h"
#include "MessageIdentifiers.h"
#include "Packets.h"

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

TEST(NetworkServerStrings, TextRoundTripsAndIsCutToItsCapacity)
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

TEST(NetworkServerStrings, TruncatedTextIsRefusedWithoutReadingPastTheEnd)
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

TEST(NetworkServerMessages, ChatMessageLayout)
{
    RakNet::BitStream bs;
    RakNet::RakNetGUID sender;
    sender.g = 0x0102030405060708ull;
    writeChatMessage(bs, ID_CHAT_MESSAGE, sender, 2, "hi", 1024);
    bs.ResetReadPointer();

    unsigned char id = 0;
    uint64_t guid = 0;
    uint8_t face = 0;
    std::string text;
    ASSERT_TRUE(bs.Read(id));
    ASSERT_TRUE(bs.Read(guid));
    ASSERT_TRUE(bs.Read(face));
    ASSERT_TRUE(readString(bs, text, 1024));
    EXPECT_EQ(ID_CHAT_MESSAGE, id);
    EXPECT_EQ(sender.g, guid);
    EXPECT_EQ(2, face);
    EXPECT_EQ("hi", text);
    // The GUID is big-endian right after the id.
    EXPECT_EQ(0x01, bs.GetData()[1]);
    EXPECT_EQ(0x08, bs.GetData()[8]);
}

TEST(NetworkServerMessages, RemoteConnectionLostCarriesTheGuid)
{
    RakNet::BitStream bs;
    RakNet::RakNetGUID guid;
    guid.g = 0x1122334455667788ull;
    writeRemoteConnectionLost(bs, guid);
    const std::string expected("\x20\x11\x22\x33\x44\x55\x66\x77\x88", 9);
    EXPECT_EQ(expected, std::string(reinterpret_cast<const char*>(bs.GetData()), bs.GetNumberOfBytesUsed()));
}
