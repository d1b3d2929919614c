// The readers of the messages clients and the master server send: each reads its exact layout, and
// every shorter payload fails without reading past its end.
#include "ClientMessages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Packets.h"
#include "TestClient.h"

using Bytes = std::vector<uint8_t>;

namespace
{
// The payload of a message the test client writes: its bytes without the id.
Bytes payloadOf(const OutMessage& message)
{
    const Bytes bytes = message.bytes();
    return Bytes(bytes.begin() + 1, bytes.end());
}

// One reader with a payload: read reads a fresh struct from `in` and, when whole is set and the
// read succeeded, checks the values of the layout.
struct ReaderCase
{
    std::string name;
    Bytes layout;
    std::function<bool(RakNet::BitStream& in, bool whole)> read;
    bool tolerant;  // shorter payloads still read (with defaults)
};

template <typename Message>
ReaderCase row(const std::string& name, const Bytes& layout, bool (*reader)(RakNet::BitStream&, Message&),
    std::function<void(const Message&)> check, bool tolerant = false)
{
    auto read = [reader, check](RakNet::BitStream& in, bool whole) {
        Message message;
        const bool ok = reader(in, message);
        if (ok && whole)
            check(message);
        return ok;
    };
    return ReaderCase{name, layout, read, tolerant};
}

// Reads from a buffer of exactly `length` bytes, so that a read past the end is caught.
bool readPrefix(const ReaderCase& c, size_t length, bool whole)
{
    std::vector<unsigned char> data(c.layout.begin(), c.layout.begin() + static_cast<long>(length));
    RakNet::BitStream in(data.data(), static_cast<unsigned int>(length), false);
    return c.read(in, whole);
}

const Bytes GUID_BYTES = {1, 2, 3, 4, 5, 6, 7, 8};
const uint64_t GUID = 0x0102030405060708ull;

Bytes acceptedAuth()
{
    RakNet::BitStream bs;
    bs.Write(GUID);
    bs.Write(true);
    bs.Write(static_cast<uint8_t>(3));
    bs.Write(static_cast<uint8_t>(1));
    bs.Write(static_cast<uint8_t>(9));
    bs.Write(static_cast<uint64_t>(0x0201));
    writeString(bs, "Alice", 256);
    writeString(bs, "hello", 256);
    return streamBytes(bs);
}

std::vector<ReaderCase> cases()
{
    // PlayerMovement (1, 2, 3, 4, 1.5, -2, 0, 0.5) reversed as one block: velY first, each big-endian.
    const Bytes movement = {0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0x3F, 0xC0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0,
        0, 2, 0, 0, 0, 1};
    const auto aimAt = [](const AimPointMessage& m) {
        EXPECT_EQ(m.x, 0x1234);
        EXPECT_EQ(m.y, 0xABCD);
    };
    return {
        row<ControlMessage>("control", {CONTROL_ECHO_REQUEST}, readControlMessage,
            [](const ControlMessage& m) { EXPECT_EQ(m.code, CONTROL_ECHO_REQUEST); }),
        row<JoinRequestMessage>("join request",
            payloadOf(OutMessage(0).text("1.06", 16).u64(0x1122334455667788ull).text("Alice")),
            readJoinRequestMessage,
            [](const JoinRequestMessage& m) {
                EXPECT_EQ(m.version, "1.06");
                EXPECT_TRUE(m.hasToken);
                EXPECT_EQ(m.token, 0x1122334455667788ull);
                EXPECT_EQ(m.name, "Alice");
            }),
        row<ChatMessage>("chat", payloadOf(OutMessage(0).u8(4).text("hi there")), readChatMessage,
            [](const ChatMessage& m) {
                EXPECT_EQ(m.face, 4);
                EXPECT_EQ(m.text, "hi there");
            }),
        row<FaceMessage>("face", {5}, readFaceMessage, [](const FaceMessage& m) { EXPECT_EQ(m.face, 5); }),
        row<SkinDataMessage>("skin", payloadOf(OutMessage(0).text("skin").u32(3).raw({0xDE, 0xAD, 0xBE})),
            readSkinDataMessage,
            [](const SkinDataMessage& m) {
                EXPECT_EQ(m.skinText, "skin");
                EXPECT_EQ(m.size, 3u);
                EXPECT_EQ(m.bytes, (std::vector<unsigned char>{0xDE, 0xAD, 0xBE}));
            }),
        row<FileCheckMessage>("file check", payloadOf(OutMessage(0).text("UserData/a.png").u32(0x01020304)),
            readFileCheckMessage,
            [](const FileCheckMessage& m) {
                EXPECT_EQ(m.path, "UserData/a.png");
                EXPECT_EQ(m.checksum, 0x01020304u);
            }),
        row<FilePathMessage>("file request", payloadOf(OutMessage(0).text("UserData/a.png")), readFileRequestMessage,
            [](const FilePathMessage& m) { EXPECT_EQ(m.path, "UserData/a.png"); }),
        row<FilePathMessage>("file stored", payloadOf(OutMessage(0).text("UserData/b.png")), readFileStoredMessage,
            [](const FilePathMessage& m) { EXPECT_EQ(m.path, "UserData/b.png"); }),
        row<ClientReadyMessage>("client ready", {0, 0, 0, 0, 0, 0, 0x12, 0x34}, readClientReadyMessage,
            [](const ClientReadyMessage& m) { EXPECT_EQ(m.mark, 0x1234u); }, true),
        row<MovementMessage>("movement", movement, readMovementMessage,
            [](const MovementMessage& m) {
                EXPECT_EQ(m.movement.id, 1u);
                EXPECT_EQ(m.movement.ticks, 2u);
                EXPECT_EQ(m.movement.keys, 3u);
                EXPECT_EQ(m.movement.states, 4u);
                EXPECT_EQ(m.movement.x, 1.5f);
                EXPECT_EQ(m.movement.y, -2.0f);
                EXPECT_EQ(m.movement.velX, 0.0f);
                EXPECT_EQ(m.movement.velY, 0.5f);
            }),
        row<ActionMessage>("action", {0, 0, 0, 100}, readActionMessage,
            [](const ActionMessage& m) { EXPECT_EQ(m.action, 100u); }),
        row<AimPointMessage>("lmb click", {0x12, 0x34, 0xAB, 0xCD}, readLmbClickMessage, aimAt),
        row<AimPointMessage>("attract", {0x12, 0x34, 0xAB, 0xCD}, readAttractMessage, aimAt),
        row<AimPointMessage>("aim position", {0x12, 0x34, 0xAB, 0xCD}, readAimPositionMessage, aimAt),
        row<ThrowGrenadeMessage>("throw grenade", {0x12, 0x34, 0xAB, 0xCD, 0x00, 0x07}, readThrowGrenadeMessage,
            [](const ThrowGrenadeMessage& m) {
                EXPECT_EQ(m.x, 0x1234);
                EXPECT_EQ(m.y, 0xABCD);
                EXPECT_EQ(m.unused, 7);
            }),
        row<TeamChangeMessage>("team change", {2}, readTeamChangeMessage,
            [](const TeamChangeMessage& m) { EXPECT_EQ(m.team, 2); }),
        row<HatChoiceMessage>("hat choice", {9}, readHatChoiceMessage,
            [](const HatChoiceMessage& m) { EXPECT_EQ(m.hat, 9); }),
        row<MoveAckMessage>("move ack", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, readMoveAckMessage,
            [](const MoveAckMessage& m) { EXPECT_EQ(m.id, 0x1122334455667788ull); }),
        row<LobbyMessage>("lobby message", {LOBBY_REGISTERED}, readLobbyMessage,
            [](const LobbyMessage& m) { EXPECT_EQ(m.code, LOBBY_REGISTERED); }),
        // The master server's messages after their sub-code.
        row<LobbyTextMessage>("lobby text", payloadOf(OutMessage(0).u8(1).text("Maintenance at noon")),
            readLobbyTextMessage,
            [](const LobbyTextMessage& m) {
                EXPECT_EQ(m.privateFlag, 1);
                EXPECT_EQ(m.text, "Maintenance at noon");
            }),
        row<LobbyKickMessage>("lobby kick", payloadOf(OutMessage(0).text("Cheater")), readLobbyKickMessage,
            [](const LobbyKickMessage& m) { EXPECT_EQ(m.name, "Cheater"); }),
        row<LobbyPrivateTextMessage>("lobby private text", payloadOf(OutMessage(0).text("Alice").text("psst")),
            readLobbyPrivateTextMessage,
            [](const LobbyPrivateTextMessage& m) {
                EXPECT_EQ(m.name, "Alice");
                EXPECT_EQ(m.text, "psst");
            }),
        row<LobbySetHatMessage>("lobby set hat", payloadOf(OutMessage(0).text("Alice").u8(51)),
            readLobbySetHatMessage,
            [](const LobbySetHatMessage& m) {
                EXPECT_EQ(m.name, "Alice");
                EXPECT_EQ(m.hat, 51);
            }),
        row<LobbyHatMaskMessage>("lobby hat mask",
            payloadOf(OutMessage(0).text("Alice").u8(49).u64(0x0002000000000001ull)), readLobbyHatMaskMessage,
            [](const LobbyHatMaskMessage& m) {
                EXPECT_EQ(m.name, "Alice");
                EXPECT_EQ(m.hat, 49);
                EXPECT_EQ(m.mask, 0x0002000000000001ull);
            }),
        // The accepted bit is the first bit after the GUID; a refusal carries nothing more.
        row<LobbyPlayerAuthMessage>("lobby player auth, refused", concat({GUID_BYTES, {0x00}}),
            readLobbyPlayerAuthMessage,
            [](const LobbyPlayerAuthMessage& m) {
                EXPECT_EQ(m.guid, GUID);
                EXPECT_FALSE(m.accepted);
            }),
        row<LobbyPlayerAuthMessage>("lobby player auth, accepted", acceptedAuth(),
            readLobbyPlayerAuthMessage,
            [](const LobbyPlayerAuthMessage& m) {
                EXPECT_EQ(m.guid, GUID);
                EXPECT_TRUE(m.accepted);
                EXPECT_EQ(m.accountType, 3);
                EXPECT_EQ(m.accountFlag, 1);
                EXPECT_EQ(m.hat, 9);
                EXPECT_EQ(m.hatMask, 0x0201u);
                EXPECT_EQ(m.name, "Alice");
                EXPECT_EQ(m.personalMsg, "hello");
            }),
    };
}
}

TEST(ClientMessages, EachReaderReadsItsLayoutAndEveryTruncationFailsCleanly)
{
    for (const ReaderCase& c : cases())
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(readPrefix(c, c.layout.size(), true));
        for (size_t length = 0; length < c.layout.size(); ++length)
            EXPECT_EQ(readPrefix(c, length, false), c.tolerant) << length << " of " << c.layout.size() << " bytes";
    }
}

TEST(ClientMessages, JoinRequestTellsWhatItHolds)
{
    // Nothing: no version (a wrong one); a version alone: no token; a version and a token: enough for an
    // online server, which takes the name from the master server.
    const struct
    {
        Bytes payload;
        std::string version;
        bool hasToken;
    } cases[] = {
        {{}, "", false},
        {payloadOf(OutMessage(0).text("1.06", 16)), "1.06", false},
        {payloadOf(OutMessage(0).text("1.06", 16).u64(42)), "1.06", true},
    };
    for (const auto& c : cases)
    {
        std::vector<unsigned char> data(c.payload.begin(), c.payload.end());
        RakNet::BitStream in(data.data(), static_cast<unsigned int>(data.size()), false);
        JoinRequestMessage message;
        EXPECT_FALSE(readJoinRequestMessage(in, message));
        EXPECT_EQ(message.version, c.version);
        EXPECT_EQ(message.hasToken, c.hasToken);
        EXPECT_EQ(message.token, c.hasToken ? 42u : 0u);
    }
}

TEST(ClientMessages, SkinCountBeyondTheBytesHeldFailsAndZeroReadsNothing)
{
    const struct
    {
        uint32_t count;
        size_t held;
        bool read;
    } cases[] = {{0, 0, true}, {3, 3, true}, {4, 3, false}, {0xFFFFFFFF, 3, false}, {3, 5, true}};
    for (const auto& c : cases)
    {
        const Bytes bytes = payloadOf(OutMessage(0).text("s").u32(c.count).raw(Bytes(c.held, 0x55)));
        std::vector<unsigned char> data(bytes.begin(), bytes.end());
        RakNet::BitStream in(data.data(), static_cast<unsigned int>(data.size()), false);
        SkinDataMessage message;
        EXPECT_EQ(readSkinDataMessage(in, message), c.read) << c.count << " of " << c.held;
        if (c.read)
        {
            EXPECT_EQ(message.bytes.size(), c.count);
        }
    }
}
