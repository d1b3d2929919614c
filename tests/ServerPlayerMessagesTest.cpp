#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BitStream.h"
#include "Clock.h"
#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "InProcessTest.h"
#include "LobbyPlayerRecord.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "TestClient.h"

namespace
{
// A PlayerInfo with a few distinct fields, and its 66 bytes as written whole: reversed as one block,
// so the last field comes first, each field big-endian.
PlayerInfo sampleInfo()
{
    PlayerInfo info{};
    info.buildTile.type = 0;
    info.buildTile.payloadLength = 0;
    info.playerStates = 0x00002003;  // in game, spawned, spawn-protected
    info.team = TEAM_RED;
    info.health = 100;
    info.sauce = -2;
    info.weaponId = 0x0102;
    info.face = PFACE_HAPPY;
    info.kills = 7;
    info.hat = 9;
    info.hatMask = 0x0000000000000201ull;
    return info;
}

const std::vector<uint8_t> SAMPLE_INFO_BYTES = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01,  // hatMask
    0x09,                                            // hat
    0x00, 0x00, 0x00, 0x00,                          // buildTileCount
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // buildTile (17 bytes)
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00,                                      // mouseY
    0x00, 0x00,                                      // mouseX
    0x00, 0x00,                                      // recentKills
    0x00, 0x00,                                      // spree
    0x00, 0x00,                                      // deaths
    0x00, 0x00,                                      // captures
    0x00, 0x07,                                      // kills
    0x00, 0x00, 0x00, 0x00,                          // powerups
    0x05,                                            // face
    0x00, 0x00,                                      // ammo
    0x00,                                            // grenadeCount
    0x00, 0x00,                                      // grenadeTypeId
    0x01, 0x02,                                      // weaponId
    0xFF, 0xFE,                                      // sauce
    0x00, 0x64,                                      // health
    0x02,                                            // team
    0x00,                                            // authority
    0x00, 0x00, 0x20, 0x03,                          // playerStates
};

// Vec2f (1.5, -2.0) written whole: y then x, each a big-endian float.
const std::vector<uint8_t> SAMPLE_POSITION_BYTES = {0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00};

const std::vector<uint8_t> SAMPLE_GUID_BYTES = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

TEST(PlayerBroadcastTest, SpawnMessageBytes)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.x = 1.5f;
    player.y = -2.0f;
    player.playerInfo = sampleInfo();

    RakNet::BitStream bs;
    writePlayerSpawnMessage(bs, player);
    EXPECT_EQ(streamBytes(bs), concat({{155}, SAMPLE_GUID_BYTES, SAMPLE_POSITION_BYTES, SAMPLE_INFO_BYTES}));
}

TEST(PlayerBroadcastTest, PingMessageBytes)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.ping = 0x1234;
    RakNet::BitStream bs;
    writePlayerPingMessage(bs, player);
    EXPECT_EQ(streamBytes(bs), concat({{160}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x12, 0x34}}));

    player.ping = -1;
    RakNet::BitStream unmeasured;
    writePlayerPingMessage(unmeasured, player);
    EXPECT_EQ(streamBytes(unmeasured), concat({{160}, SAMPLE_GUID_BYTES, {0xFF, 0xFF, 0xFF, 0xFF}}));
}

TEST(PlayerBroadcastTest, EffectMessageBytes)
{
    const RakNet::RakNetGUID guid(0x0102030405060708ull);
    RakNet::BitStream plain, placed, flap, atPosition, explosion;
    writeEffectOnPlayerMessage(plain, EFFECT_SHATTER_SPAWN_GLASS, guid);
    writeEffectOnPlayerMessage(placed, EFFECT_PLAYER_STOMP_HIT_GROUND, guid, Vec2f(1.5f, -2.0f));
    writeEffectOnPlayerMessage(flap, EFFECT_PLAYER_STOMP_END, guid, Vec2f(0.0f, 0.0f));
    writeEffectAtPositionMessage(atPosition, EFFECT_PLAYER_STOMP_HIT_PL_GBT, Vec2f(1.5f, -2.0f));
    writeEffectAtPositionMessage(explosion, EFFECT_EXPLOSION_MAGNUM, Vec2f(1.5f, -2.0f));
    EXPECT_EQ(streamBytes(plain), concat({{181, 0x2B, 0x0D}, SAMPLE_GUID_BYTES}));
    EXPECT_EQ(streamBytes(placed), concat({{181, 0x2A, 0xFC}, SAMPLE_GUID_BYTES, SAMPLE_POSITION_BYTES}));
    // A stomp's end is 11 bytes long, a wing flap's 19.
    EXPECT_EQ(streamBytes(flap), concat({{181, 0x2A, 0xFD}, SAMPLE_GUID_BYTES, std::vector<uint8_t>(8, 0x00)}));
    EXPECT_EQ(streamBytes(atPosition), concat({{180, 0x2B, 0x2A}, SAMPLE_POSITION_BYTES}));
    EXPECT_EQ(streamBytes(explosion), concat({{180, 0x00, 0x07}, SAMPLE_POSITION_BYTES}));
}

TEST(PlayerBroadcastTest, PlayerInfoMessagesCarryTheGuidAndTheirFields)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.playerInfo = sampleInfo();
    player.playerInfo.grenadeTypeId = 0x0304;
    player.playerInfo.grenadeCount = 5;
    player.playerInfo.ammo = 0x0607;
    player.playerInfo.buildTileCount = 0x0A0B0C0D;
    player.setState(PSTATE_BUILD_MODE);
    const std::vector<uint8_t> zeroTile(17, 0x00);

    RakNet::BitStream info, face, states, team, inventory, build, stateOr, stateAnd;
    writePlayerInfoMessage(info, player);
    writePlayerInfoFaceMessage(face, player);
    writePlayerInfoStatesMessage(states, player);
    writePlayerInfoTeamMessage(team, player);
    writePlayerInfoInventoryMessage(inventory, player);
    writePlayerInfoBuildMessage(build, player);
    writePlayerInfoStateBitMessage(stateOr, ID_PLAYER_INFO_STATES_OR, player.guid, 21);
    writePlayerInfoStateBitMessage(stateAnd, ID_PLAYER_INFO_STATES_AND, player.guid, 14);

    // The whole record with the fields changed above (offsets into the reversed record).
    std::vector<uint8_t> infoBytes = SAMPLE_INFO_BYTES;
    const std::pair<size_t, std::vector<uint8_t>> changes[] = {
        {9, {0x0A, 0x0B, 0x0C, 0x0D}},   // buildTileCount
        {49, {0x06, 0x07, 0x05, 0x03, 0x04}},  // ammo, grenadeCount, grenadeTypeId
        {62, {0x00, 0x00, 0x60, 0x03}},  // playerStates with build mode
    };
    for (const auto& change : changes)
        std::copy(change.second.begin(), change.second.end(), infoBytes.begin() + static_cast<long>(change.first));

    const struct
    {
        const char* name;
        const RakNet::BitStream& bs;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"info", info, concat({{136}, SAMPLE_GUID_BYTES, infoBytes})},
        {"face", face, concat({{137}, SAMPLE_GUID_BYTES, {0x05}})},
        {"states", states, concat({{138}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x60, 0x03}})},
        {"team", team, concat({{142}, SAMPLE_GUID_BYTES, {0x02}})},
        {"inventory", inventory,
            concat({{143}, SAMPLE_GUID_BYTES, {0x00, 0x64, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}})},
        {"build", build, concat({{146}, SAMPLE_GUID_BYTES, {0x01}, zeroTile, {0x0A, 0x0B, 0x0C, 0x0D}})},
        {"states or", stateOr, concat({{139}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x00, 0x15}})},
        {"states and", stateAnd, concat({{140}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x00, 0x0E}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamBytes(c.bs), c.expected) << c.name;
}

TEST(PlayerBroadcastTest, PlayerInfoHatSendsTheMaskBeforeTheHat)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.playerInfo.hat = 51;
    player.playerInfo.hatMask = 0x0008000000000201ull;
    RakNet::BitStream hat;
    writePlayerInfoHatMessage(hat, player);
    EXPECT_EQ(streamBytes(hat), concat({{147}, SAMPLE_GUID_BYTES, {0x00, 0x08, 0, 0, 0, 0, 0x02, 0x01}, {51}}));
}

TEST(PlayerBroadcastTest, PlayerInfoPowerupsCarriesTheBits)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.playerInfo.powerups = 0x00000284;  // wings, golden boots, hiccup
    RakNet::BitStream powerups;
    writePlayerInfoPowerupsMessage(powerups, player);
    EXPECT_EQ(streamBytes(powerups), concat({{144}, SAMPLE_GUID_BYTES, {0x00, 0x00, 0x02, 0x84}}));
}

TEST(PlayerBroadcastTest, MovementCorrectionAndPositionSnapBytes)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
    player.x = 1.5f;
    player.y = -2.0f;
    player.velocity = Vec2f(-420.0f, 18.0f);
    player.movementId = 0x0A0B0C0D;
    player.movementTicks = 0;
    player.playerInfo.playerStates = 0x00002013;
    player.playerInfo.face = PFACE_ATTACK;
    RakNet::BitStream correction, snap;
    writeMovementCorrectionMessage(correction, player);
    writePlayerPositionSnapMessage(snap, player);
    // Velocity (-420, 18) written whole: 18 then -420.
    const std::vector<uint8_t> velocity = {0x41, 0x90, 0x00, 0x00, 0xC3, 0xD2, 0x00, 0x00};
    EXPECT_EQ(streamBytes(correction), concat({{211, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x00, 0x00, 0x00, 0x00},
                                           {0x00, 0x00, 0x20, 0x13}, SAMPLE_POSITION_BYTES, velocity}));
    EXPECT_EQ(streamBytes(snap),
        concat({{159}, SAMPLE_GUID_BYTES, SAMPLE_POSITION_BYTES, {0x00, 0x00, 0x20, 0x13, 0x03}}));
}

// Sets bit n (counted from the first byte's most significant bit) of a message, growing it as needed.
void setBit(std::vector<uint8_t>& bytes, size_t n)
{
    if (bytes.size() <= n / 8)
        bytes.resize(n / 8 + 1, 0);
    bytes[n / 8] |= static_cast<uint8_t>(0x80 >> (n % 8));
}

TEST(PlayerBroadcastTest, PlayerDataMessageBytes)
{
    for (uint8_t accountFlag : {0, 1})
    {
        ServerPlayer player("Alice", RakNet::RakNetGUID(0x0102030405060708ull), 3);
        player.skinText = "skin";
        player.personalMsg = "hi all";
        const unsigned char skin[] = {0xDE, 0xAD, 0xBE};
        player.setSkinData(skin, 3);
        player.x = 1.5f;
        player.y = -2.0f;
        player.playerInfo = sampleInfo();
        player.accountFlag = accountFlag;

        RakNet::BitStream bs;
        writePlayerDataMessage(bs, player);

        OutMessage expected(135);
        expected.u64(0x0102030405060708ull).u8(3).text("Alice").text("skin").text("hi all").u32(3);
        expected.raw({0xDE, 0xAD, 0xBE}).raw(SAMPLE_POSITION_BYTES).raw(SAMPLE_INFO_BYTES);
        std::vector<uint8_t> expectedBytes = expected.bytes();
        const size_t flagBit = expected.stream().GetNumberOfBitsUsed();
        if (accountFlag != 0)
            setBit(expectedBytes, flagBit);
        else if (expectedBytes.size() <= flagBit / 8)
            expectedBytes.resize(flagBit / 8 + 1, 0);
        EXPECT_EQ(bs.GetNumberOfBitsUsed(), flagBit + 1);
        EXPECT_EQ(streamBytes(bs), expectedBytes) << "accountFlag " << int(accountFlag);

        // And read back as a client reads it.
        ReceivedMessage message{135, streamBytes(bs)};
        MessageReader reader = message.reader();
        EXPECT_EQ(reader.u64(), 0x0102030405060708ull);
        EXPECT_EQ(reader.u8(), 3);
        EXPECT_EQ(reader.text(), "Alice");
        EXPECT_EQ(reader.text(), "skin");
        EXPECT_EQ(reader.text(), "hi all");
        EXPECT_EQ(reader.u32(), 3u);
        EXPECT_TRUE(reader.ok());
    }
}

TEST(PlayerBroadcastTest, PlayerDataNeverCountsMoreSkinThanItHolds)
{
    ServerPlayer player("Alice", RakNet::RakNetGUID(1), 3);
    const unsigned char skin[] = {1, 2};
    player.setSkinData(skin, 2);
    player.skinSize = 50;

    RakNet::BitStream bs;
    writePlayerDataMessage(bs, player);
    ReceivedMessage message{135, streamBytes(bs)};
    MessageReader reader = message.reader();
    reader.u64();
    reader.u8();
    reader.text();
    reader.text();
    reader.text();
    EXPECT_EQ(reader.u32(), 2u);
}

TEST(PlayerBroadcastTest, ServerChatTextIsCutToItsCapacity)
{
    RakNet::BitStream bs;
    writeChatMessage(bs, ID_CHAT_MESSAGE, RakNet::RakNetGUID(5), PFACE_NORMAL, std::string(1500, 'a'), 1024);
    ReceivedMessage message{ID_CHAT_MESSAGE, streamBytes(bs)};
    MessageReader reader = message.reader();
    EXPECT_EQ(reader.u64(), 5u);
    EXPECT_EQ(reader.u8(), PFACE_NORMAL);
    EXPECT_EQ(reader.text(1024), std::string(1023, 'a'));
}

// A server line goes to one player, to all but him or to everybody; given a player who is not listed
// (one who has left) it reaches everybody, whatever audience was asked for.
TEST(ServerLines, ReachTheirAudienceAndEverybodyForAPlayerNotListed)
{
    InProcessServer server;
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID first, second;
    ASSERT_TRUE(joinPlayer(server, "First", first));
    ASSERT_TRUE(joinPlayer(server, "Second", second));
    ServerPlayer* listed = g_playerManager.getPlayer(first);
    ASSERT_NE(listed, nullptr);
    ServerPlayer gone("Gone", RakNet::RakNetGUID(0x77), 77);
    const std::vector<std::vector<uint8_t>> lines = {
        OutMessage(ID_CHAT_MESSAGE).u64(g_server.getMyGuid().g).u8(PFACE_NORMAL).text("Hi", 1024).bytes(),
        OutMessage(ID_CONSOLE_MESSAGE).text("Hi", 1024).bytes()};
    struct Case
    {
        const char* name;
        ServerPlayer* player;
        bool toOthers;
        bool toFirst;
        bool toSecond;
    };
    const Case cases[] = {
        {"nobody given", nullptr, false, true, true},
        {"not listed", &gone, false, true, true},
        {"not listed, to the others", &gone, true, true, true},
        {"listed", listed, false, true, false},
        {"listed, to the others", listed, true, false, true},
    };
    for (const Case& c : cases)
    {
        server.clearMessages();
        g_playerManager.sendChat("Hi", c.player, c.toOthers);
        g_playerManager.sendConsoleMsg("Hi", c.player, c.toOthers);
        for (const auto& [to, reached] : {std::make_pair(first, c.toFirst), std::make_pair(second, c.toSecond)})
        {
            std::vector<std::vector<uint8_t>> received;
            for (const SentMessage& message : server.messagesTo(to))
                received.push_back(message.bytes);
            EXPECT_EQ(received, reached ? lines : std::vector<std::vector<uint8_t>>{}) << c.name;
        }
        EXPECT_TRUE(server.messagesTo(gone.guid).empty()) << c.name;
    }
}

}

namespace
{
using command_test::chatLine;
using command_test::Notice;
using command_test::notices;

// Offline every player is an administrator: spam protection is tried on an online server, with
// players the master server admits (a talker, a listener and a developer), 3 lines in 5 seconds
// muting for 10 seconds.
class ChatSpam : public ::testing::Test
{
protected:
    void SetUp() override
    {
        InProcessSetup setup;
        setup.settings = {{"Offline", "false"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", "9010"},
            {"ChatSpamProtect", "true"}, {"ChatSpamProtectCount", "3"}, {"ChatSpamProtectDuration", "5"},
            {"ChatSpamProtectMuteDuration", "10"}, {"AdminPassword", "true"}, {"AdminPasswordString", "secret"},
            {"TimeLimit", "false"}};
        server.reset(new InProcessServer(setup));
        server->answerMasterAttempts({MasterAnswer::REGISTER});
        ASSERT_TRUE(startServer(*server));
        talker = server->joinAccount(masterAccount("Talker"));
        listener = server->joinAccount(masterAccount("Listener"));
        developer = server->joinAccount(masterAccount("Developer", ACCOUNT_TYPE_DEVELOPER));
        for (const RakNet::RakNetGUID& guid : {talker, listener, developer})
            ASSERT_NE(guid, RakNet::UNASSIGNED_RAKNET_GUID) << server->failure();
        server->passStep = 50;
        server->clearMessages();
    }

    // A chat line handled at the server clock of the last pass.
    void say(RakNet::RakNetGUID from, const std::string& text)
    {
        server->send(from, chatLine(text));
        server->handleMessages();
    }

    // The texts the listener was shown from `from` since the last call.
    std::vector<std::string> heard(RakNet::RakNetGUID from)
    {
        std::vector<std::string> texts;
        for (const Notice& notice : notices(*server, listener, 1024))
            if (notice.sender == from.g)
                texts.push_back(notice.text);
        return texts;
    }

    // The server's lines to the talker alone since the last call.
    std::vector<std::string> toldTalker()
    {
        std::vector<std::string> texts;
        for (const Notice& notice : notices(*server, talker, 1024))
            if (notice.sender == g_server.getMyGuid().g)
                texts.push_back(notice.text);
        return texts;
    }

    std::unique_ptr<InProcessServer> server;
    RakNet::RakNetGUID talker, listener, developer;
};
}

TEST_F(ChatSpam, TheLineThatFillsTheWindowIsMutedAndEachFurtherOneRestartsTheMute)
{
    // In the server clock's first seconds the window reaches back before its start.
    ASSERT_LT(g_timer.elapsedTime, 1000u);
    const size_t from = server->lines().size();
    say(talker, "one");
    server->advance(100);
    say(talker, "two");
    EXPECT_EQ(heard(talker), (std::vector<std::string>{"one", "two"}));
    server->advance(100);
    say(talker, "three");
    EXPECT_TRUE(heard(talker).empty()) << "not relayed";
    EXPECT_EQ(toldTalker(), std::vector<std::string>{"You are muted for 10 seconds."});
    EXPECT_EQ(server->count(developer, ID_CHAT_MESSAGE), 2u) << "nobody else is told";
    EXPECT_TRUE(hasLine(*server, "Talker: is muted for 10 seconds.", from));

    // 3 seconds on, the window still holds two lines: the fourth mutes for the whole time again.
    server->advance(3000);
    say(talker, "four");
    EXPECT_TRUE(heard(talker).empty());
    EXPECT_EQ(toldTalker(), std::vector<std::string>{"You are muted for 10 seconds."});
    const uint64_t muted = g_timer.elapsedTime;
    // Only the newest lines are kept, however long the flood.
    EXPECT_LE(g_playerManager.getPlayer(talker)->chatTimes.size(), 3u);

    // 4.5 seconds later the window has forgotten "three" but still holds "four": while muted, a
    // line that does not fill the window is refused with the seconds left.
    server->advance(4500);
    say(talker, "five");
    EXPECT_TRUE(heard(talker).empty());
    EXPECT_EQ(toldTalker(), std::vector<std::string>{"You are muted for 5.5 seconds."});
    EXPECT_TRUE(hasLine(*server, "Talker: is muted for 5.5 seconds.", from));
    ServerPlayer* player = g_playerManager.getPlayer(talker);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->chatTimes.size(), 2u);

    // The mute's whole time: still running until the next pass looks at it, but the line goes out.
    server->passStep = 1;
    server->advance(muted + 10000 - g_timer.elapsedTime);
    ASSERT_FALSE(player->muteTimer.stopped);
    server->clock().advance(1);
    say(talker, "six");
    EXPECT_EQ(heard(talker), std::vector<std::string>{"six"});
    EXPECT_TRUE(toldTalker().empty());
    server->pass();
    EXPECT_TRUE(player->muteTimer.stopped);
}

TEST_F(ChatSpam, AFloodKeepsOnlyTheNewestLinesAndStaysMuted)
{
    for (int line = 0; line < 1000; ++line)
        say(talker, "spam");
    ServerPlayer* player = g_playerManager.getPlayer(talker);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->chatTimes.size(), 3u);
    EXPECT_EQ(heard(talker).size(), 2u);
    EXPECT_EQ(toldTalker().size(), 998u);
}

TEST_F(ChatSpam, AdministratorsDevelopersAndAServerWithoutProtectionAreNeverMuted)
{
    for (int line = 0; line < 5; ++line)
        say(developer, "dev " + std::to_string(line));
    EXPECT_EQ(heard(developer).size(), 5u);

    say(talker, "/login secret");
    server->clearMessages();
    for (int line = 0; line < 5; ++line)
        say(talker, "admin " + std::to_string(line));
    EXPECT_EQ(heard(talker).size(), 5u);

    // The setting is read at every line.
    g_config.values["ChatSpamProtect"] = "false";
    for (int line = 0; line < 5; ++line)
        say(listener, "free " + std::to_string(line));
    size_t relayed = 0;
    for (const Notice& notice : notices(*server, developer, 1024))
        relayed += notice.sender == listener.g ? 1 : 0;
    EXPECT_EQ(relayed, 5u);
}
