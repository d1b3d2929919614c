// The script sound object's message.
#include <gtest/gtest.h>

#include "BitStream.h"
#include "LuaWrapEffect.h"
#include "Packets.h"
#include "TestClient.h"

namespace
{
TEST(LuaWrapEffect, PlaySoundMessageCarriesNamePositionAndValue)
{
    struct Case
    {
        std::string name;
        Vec2f position;
        float value;
        std::string sent;  // the name as it goes out
    };
    const Case cases[] = {
        {"door_open", Vec2f(POSITION_UNPLACED, POSITION_UNPLACED), 0.75f, "door_open"},
        {"", Vec2f(12.5f, -3.0f), -1.0f, ""},
        // The capacity of the name holds 255 characters.
        {std::string(256, 'x'), Vec2f(1.0f, 2.0f), 3.0f, std::string(255, 'x')},
    };
    for (const Case& c : cases)
    {
        RakNet::BitStream bs;
        writePlaySoundMessage(bs, c.name, c.position, c.value);
        const std::vector<uint8_t> expected =
            OutMessage(ID_PLAY_SOUND).text(c.sent, 256).f32(c.position.x).f32(c.position.y).f32(c.value).bytes();
        EXPECT_EQ(streamBytes(bs), expected) << c.name.size();
    }
    // The numbers are big-endian: a name-less message ends with the three floats' bytes.
    RakNet::BitStream bs;
    writePlaySoundMessage(bs, "", Vec2f(1.0f, -2.0f), 0.5f);
    const std::vector<uint8_t> bytes = streamBytes(bs);
    ASSERT_GE(bytes.size(), 13u);
    EXPECT_EQ(bytes[0], 208);
    const std::vector<uint8_t> tail(bytes.end() - 12, bytes.end());
    EXPECT_EQ(tail, (std::vector<uint8_t>{0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0, 0, 0}));
}
}  // namespace
