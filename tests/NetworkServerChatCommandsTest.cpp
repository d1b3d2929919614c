// Chat commands on the in-process server; the rights of an online player through the real server.
#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BitStream.h"
#include "CommandTestSupport.h"
#include "ConfigFile.h"
#include "FakeMasterServer.h"
#include "InProcessTest.h"
#include "JoinHelper.h"
#include "Map.h"
#include "ServerMap.h"
#include "Packets.h"
#include "Player.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerProcess.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "ServerVoteManager.h"
#include "Shutdown.h"

using namespace command_test;
using Bytes = std::vector<uint8_t>;

TEST(ChatCommandMessages, EmoteAndBuildPileTaken)
{
    const RakNet::RakNetGUID guid(0x0102030405060708ull);
    RakNet::BitStream emote;
    writeEmoteMessage(emote, guid, 3);
    EXPECT_EQ(streamBytes(emote), (Bytes{205, 1, 2, 3, 4, 5, 6, 7, 8, 1, 3}));

    MoBuildTile tile;
    tile.x = 0.0f;
    tile.y = 0.0f;
    tile.tilesetX = 2;
    tile.tilesetY = 3;
    tile.health = 20;
    tile.flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
    tile.tag = 0x0A0B;
    RakNet::BitStream taken;
    writeBuildPileTakenMessage(taken, guid, tile, 0x00010203);
    // The record from its last field to its first, each big-endian: tag, flags, health, tileset y
    // and x, y, x, payload length 14, type 6.
    const uint8_t flags = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
    EXPECT_EQ(streamBytes(taken), (Bytes{188, 1, 2, 3, 4, 5, 6, 7, 8, 0x0A, 0x0B, flags, 20, 3, 2, 0, 0, 0, 0, 0, 0,
                                      0, 0, 0, 14, 6, 0, 1, 2, 3}));
}

namespace
{
const char* const SCRIPT_MAP = "ct_s.zbm";

// Three maps, the first with a script; a login password; a minute of intermission.
InProcessSetup commandSetup(const SettingsOverrides& more = {})
{
    InProcessSetup setup = twoMaps({{"AdminPassword", "true"}, {"AdminPasswordString", "Secret"},
        {"AllowMapVote", "true"}, {"TimeBetweenRounds", "60"}});
    setup.settings.insert(setup.settings.end(), more.begin(), more.end());
    std::string error;
    setup.maps.insert(setup.maps.begin(),
        {SCRIPT_MAP, roomMapFile("Scripted", "PP", "zubarok_basic.png", "green_hills.png", "ct_s.lua", error)});
    setup.files = {{"UserData/Maps/ct_s.lua", "-- nothing to do\n"}};
    setup.mapList = std::string(SCRIPT_MAP) + "\nct_a.zbm\nct_b.zbm\n";
    return setup;
}

class ChatCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(startServer(server));
        ASSERT_TRUE(spawnPlayer(server, "Admin", admin));
        ASSERT_TRUE(spawnPlayer(server, "Other", other));
        // Offline, every player is an administrator; this one is not.
        g_playerManager.getPlayer(other)->playerInfo.authority = 0;
        server.clearMessages();
        mark = server.lines().size();
    }

    ServerPlayer& player(RakNet::RakNetGUID guid)
    {
        ServerPlayer* found = g_playerManager.getPlayer(guid);
        EXPECT_NE(found, nullptr);
        return *found;
    }

    InProcessServer server{commandSetup()};
    RakNet::RakNetGUID admin, other;
    size_t mark = 0;
};
}

// Every reply text of both tables, in one sequence (some rows change what later rows see).
TEST_F(ChatCommands, RepliesOfBothTables)
{
    RakNet::RakNetGUID dead;
    ASSERT_TRUE(joinPlayer(server, "Dead", dead));
    const struct
    {
        const char* typed;
        RakNet::RakNetGUID* by;
        std::vector<std::string> replies;
        const char* printed;  // null: nothing to check
    } cases[] = {
        {"/setmap nope.zbm", &admin, {"nope.zbm is not in the map list."}, nullptr},
        {"/clearbans", &admin, {"All bans removed."}, "All bans removed."},
        {"/reloadmaplist", &admin, {"Reloading map list."}, "Adding map: ct_b.zbm"},
        {"/reloadmapscript", &admin, {"Reloading map script."}, "Reloading map script."},
        {"/reloadmap", &admin, {"Reloading current map."}, nullptr},
        {"/reloadmap ct_b.zbm", &admin, {"Reloading map: ct_b.zbm"}, nullptr},
        {"/god", &admin, {"Godmode Enabled"}, nullptr},
        {"/GOD", &admin, {"Godmode Disabled"}, nullptr},
        {"/getweapon 11", &admin, {"Invalid Weapon ID"}, nullptr},
        // Beyond the 16 bits of a weapon id: refused, not wrapped.
        {"/getweapon 70001", &admin, {"Error: 70001 is not a number from 0 to 65535. The command was not run."},
            "Error: 70001 is not a number from 0 to 65535. The command was not run."},
        {"/getitem 11", &admin, {"Invalid Item ID"}, nullptr},
        {"/getpu 10", &admin, {"Invalid Powerup ID"}, nullptr},
        {"/setpubit 10 1", &admin, {"Invalid Powerup ID"}, nullptr},
        {"/god", &other, {INVALID_CHAT_COMMAND}, nullptr},
        {"/nonsense", &admin, {INVALID_CHAT_COMMAND}, nullptr},
        {"/", &other, {INVALID_CHAT_COMMAND}, nullptr},
        {"/login wrong", &other, {"Invalid password specified."}, nullptr},
        {"/suicide", &dead, {"You're already dead!"}, nullptr},
        {"/suicide", &other, {"It will be done. Wait for it. :)"}, nullptr},
        {"/listmaps", &other, {"Listing maps:\nct_s.zbm\nct_a.zbm\nct_b.zbm"}, nullptr},
        {"/vote", &other, {"Failed to cast vote."}, "Failed to add vote. Nothing to vote on."},
        {"/mapvote ct_b.zbm", &other, {"You have started a map vote."}, "Other wants to change map to ct_b.zbm."},
        {"/vote", &admin, {"Other" + std::string(" has started a vote to change map to ct_b.zbm.\nUse the \"/vote\" "
                                "command or the message box to cast a vote.\nIf enough votes are cast within 60 "
                                "seconds from now there will be a map change."), "Your vote has been cast."},
            "Admin voted."},
        {"/login Secret", &other, {"You are now logged in.\nType \"/help\" for a list of available commands."},
            nullptr},
    };
    for (const auto& c : cases)
    {
        const size_t before = server.lines().size();
        say(server, *c.by, c.typed);
        EXPECT_EQ(consoleTexts(server, *c.by), c.replies) << c.typed;
        if (c.printed != nullptr)
        {
            EXPECT_TRUE(hasLine(server, c.printed, before)) << c.typed;
        }
    }

    // The vote passed: on a map without a script. And with remote administration off.
    server.advance(60001);
    ASSERT_EQ(g_round->getMap()->getFileName(), "ct_b.zbm");
    consoleTexts(server, admin);
    const size_t before = server.lines().size();
    say(server, admin, "/reloadmapscript");
    EXPECT_EQ(consoleTexts(server, admin),
        std::vector<std::string>{"Error: Current map does not have a script attached to it."});
    EXPECT_TRUE(hasLine(server, "Error: Current map does not have a script attached to it.", before));
    g_config.setValue("AdminPassword", "false");
    consoleTexts(server, dead);
    say(server, dead, "/login Secret");
    EXPECT_EQ(consoleTexts(server, dead), std::vector<std::string>{"Remote administration is disabled for this server."});
}

// An administrator's line that matches no administrators' command reaches the commands for
// everybody; the administrators' "nextmap" must match exactly; "setgravity" in any case.
TEST_F(ChatCommands, AnAdministratorsLineFallsThroughToTheCommandsForEverybody)
{
    say(server, admin, "/listmaps");
    EXPECT_EQ(consoleTexts(server, admin), std::vector<std::string>{"Listing maps:\nct_s.zbm\nct_a.zbm\nct_b.zbm"});
    say(server, admin, "/vote");
    EXPECT_EQ(consoleTexts(server, admin), std::vector<std::string>{"Failed to cast vote."});

    say(server, admin, "/NEXTMAP");
    EXPECT_EQ(consoleTexts(server, admin), std::vector<std::string>{INVALID_CHAT_COMMAND});
    EXPECT_EQ(g_round->getRoundState(), ROUND_STATE_PLAYING);
    EXPECT_FALSE(server.take(other, ID_ROUND_END));

    say(server, other, "/setgravity 10");
    EXPECT_EQ(consoleTexts(server, other), std::vector<std::string>{INVALID_CHAT_COMMAND});
    EXPECT_FALSE(server.take(other, ID_SERVER_SETTINGS));
    say(server, admin, "/SetGravity 10");
    EXPECT_TRUE(consoleTexts(server, admin).empty());
    EXPECT_EQ(float{g_serverSettings.gravity}, 10.0f);
    for (RakNet::RakNetGUID guid : {admin, other})
    {
        const auto settings = server.take(guid, ID_SERVER_SETTINGS);
        ASSERT_TRUE(settings);
        const ServerSettings block = MessageReader(settings->bytes).record<ServerSettings>();
        EXPECT_EQ(float{block.gravity}, 10.0f);
    }
    say(server, admin, "/setfriction 0.5e1");
    EXPECT_EQ(float{g_serverSettings.friction}, 5.0f);
    EXPECT_TRUE(server.take(other, ID_SERVER_SETTINGS));

    say(server, admin, "/nextmap");
    const auto end = server.take(other, ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(MessageReader(end->bytes).text(), "Alpha");
}

// Values that are not finite in single precision change nothing and send nothing.
TEST_F(ChatCommands, AGravityOrFrictionBeyondSinglePrecisionIsIgnored)
{
    const float gravity = g_serverSettings.gravity;
    const float friction = g_serverSettings.friction;
    for (const char* typed : {"/setgravity 1e39", "/setgravity -4e38", "/setfriction 1e999"})
        say(server, admin, typed);
    server.console("setgravity 1e39");
    EXPECT_EQ(float{g_serverSettings.gravity}, gravity);
    EXPECT_EQ(float{g_serverSettings.friction}, friction);
    EXPECT_FALSE(server.take(other, ID_SERVER_SETTINGS));
    EXPECT_TRUE(hasLine(server, "Error: Gravity not changed: \"1e39\" is not a finite number.", mark));
    EXPECT_TRUE(hasLine(server, "Error: Friction not changed: \"1e999\" is not a finite number.", mark));
}

// "login" is recognised by its first five letters; the password must match exactly; an empty
// password logs nobody in.
TEST_F(ChatCommands, LoggingInMakesAnAdministratorAndTellsEverybody)
{
    RakNet::RakNetGUID third;
    ASSERT_TRUE(joinPlayer(server, "Third", third));
    player(third).playerInfo.authority = 0;
    server.clearMessages();
    for (const char* typed : {"/login secret", "/login Secret ", "/logi Secret", "/login"})
        say(server, other, typed);
    EXPECT_EQ(player(other).playerInfo.authority, 0);
    EXPECT_FALSE(server.take(third, ID_PLAYER_INFO));
    EXPECT_EQ(consoleTexts(server, other), (std::vector<std::string>{"Invalid password specified.",
                                               "Invalid password specified.", INVALID_CHAT_COMMAND,
                                               INVALID_CHAT_COMMAND}));

    say(server, other, "/LOGINnow Secret");
    EXPECT_EQ(player(other).playerInfo.authority, AUTHORITY_ADMIN);
    for (RakNet::RakNetGUID guid : {admin, other, third})
    {
        const auto info = server.take(guid, ID_PLAYER_INFO);
        ASSERT_TRUE(info);
        MessageReader reader(info->bytes);
        EXPECT_EQ(reader.u64(), other.g);
        EXPECT_EQ(reader.record<PlayerInfo>().authority, AUTHORITY_ADMIN);
    }
    say(server, other, "/god");
    EXPECT_EQ(consoleTexts(server, other).back(), "Godmode Enabled");

    g_config.setValue("AdminPasswordString", "");
    say(server, third, "/login ");
    EXPECT_EQ(consoleTexts(server, third), std::vector<std::string>{"Invalid password specified."});
    EXPECT_EQ(player(third).playerInfo.authority & AUTHORITY_ADMIN, 0);
}

TEST_F(ChatCommands, GetBlocksWithItsDefaultsAndLimits)
{
    const uint8_t hard = TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE;
    const struct
    {
        const char* typed;
        size_t count;
        uint8_t tilesetX;
        uint8_t tilesetY;
        uint8_t flags;
        uint8_t health;
    } cases[] = {
        {"/getblocks", 16, 1, 0, hard, 20},
        {"/getblocks 0", 1, 1, 0, hard, 20},
        {"/getblocks 70000", 65535, 1, 0, hard, 20},
        {"/getblocks 5 2 3 0", 5, 2, 3, TILE_FLAG_SOLID, 0},
        {"/GETBLOCKS 5 2", 5, 2, 0, hard, 20},
        {"/getblocks 3 258 7 9", 3, 2, 7, hard, 20},
    };
    for (const auto& c : cases)
    {
        ServerPlayer& carrier = player(admin);
        carrier.buildTiles.assign(2, MoBuildTile());
        carrier.buildTileIndex = 0;
        const size_t carried = std::min<size_t>(2 + c.count, SERVER_PLAYER_MAX_BUILD_TILES);
        say(server, admin, c.typed);
        ASSERT_EQ(carrier.buildTiles.size(), carried) << c.typed;
        const MoBuildTile& tile = carrier.buildTiles.back();
        EXPECT_EQ(tile.type, MAP_OBJECT_BUILD_TILE);
        EXPECT_EQ(uint16_t{tile.payloadLength}, 14);
        EXPECT_EQ(float{tile.x}, 0.0f);
        EXPECT_EQ(float{tile.y}, 0.0f);
        EXPECT_EQ(tile.tilesetX, c.tilesetX) << c.typed;
        EXPECT_EQ(tile.tilesetY, c.tilesetY) << c.typed;
        EXPECT_EQ(tile.flags, c.flags) << c.typed;
        EXPECT_EQ(tile.health, c.health) << c.typed;
        EXPECT_EQ(uint16_t{tile.tag}, 0);
        // The new tiles are selected.
        EXPECT_EQ(carrier.buildTileIndex, int32_t(carried - 1)) << c.typed;
        EXPECT_EQ(std::memcmp(&carrier.playerInfo.buildTile, &tile, sizeof(tile)), 0) << c.typed;
        EXPECT_EQ(uint32_t{carrier.playerInfo.buildTileCount}, carried);
        for (RakNet::RakNetGUID guid : {admin, other})
        {
            const auto taken = server.take(guid, ID_BUILD_PILE_TAKEN);
            ASSERT_TRUE(taken) << c.typed;
            RakNet::BitStream expected;
            writeBuildPileTakenMessage(expected, admin, tile, static_cast<uint32_t>(carried));
            EXPECT_EQ(taken->bytes, streamBytes(expected)) << c.typed;
        }
    }

    // No more than a player can carry: the rest is left, and a full load takes nothing.
    ServerPlayer& carrier = player(admin);
    carrier.buildTiles.assign(SERVER_PLAYER_MAX_BUILD_TILES - 4, MoBuildTile());
    say(server, admin, "/getblocks");
    EXPECT_EQ(carrier.buildTiles.size(), SERVER_PLAYER_MAX_BUILD_TILES);
    EXPECT_TRUE(server.take(other, ID_BUILD_PILE_TAKEN));
    say(server, admin, "/getblocks 1 5 5");
    EXPECT_EQ(carrier.buildTiles.size(), SERVER_PLAYER_MAX_BUILD_TILES);
    EXPECT_EQ(carrier.playerInfo.buildTile.tilesetX, 1);
    EXPECT_FALSE(server.take(other, ID_BUILD_PILE_TAKEN));
}

// The first "god" sets the state with health and sauce 100, the second clears it and leaves them.
TEST_F(ChatCommands, GodTwice)
{
    ServerPlayer& god = player(admin);
    god.playerInfo.health = 37;
    god.playerInfo.sauce = 12;
    say(server, admin, "/god");
    EXPECT_TRUE(god.hasState(PSTATE_GOD_MODE));
    EXPECT_EQ(int16_t{god.playerInfo.health}, 100);
    EXPECT_EQ(int16_t{god.playerInfo.sauce}, 100);
    god.playerInfo.health = 80;
    god.playerInfo.sauce = 60;
    say(server, admin, "/god");
    EXPECT_FALSE(god.hasState(PSTATE_GOD_MODE));
    EXPECT_EQ(int16_t{god.playerInfo.health}, 80);
    EXPECT_EQ(int16_t{god.playerInfo.sauce}, 60);

    RakNet::BitStream on, off;
    writePlayerInfoStateBitMessage(on, ID_PLAYER_INFO_STATES_OR, admin, PSTATE_BIT_GOD_MODE);
    writePlayerInfoStateBitMessage(off, ID_PLAYER_INFO_STATES_AND, admin, PSTATE_BIT_GOD_MODE);
    std::vector<Bytes> seen;
    for (const SentMessage& message : server.messagesTo(other))
        if (message.id() == ID_PLAYER_INFO_INVENTORY || message.id() == ID_PLAYER_INFO_STATES_OR ||
            message.id() == ID_PLAYER_INFO_STATES_AND)
            seen.push_back(message.bytes);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0][0], ID_PLAYER_INFO_INVENTORY);
    EXPECT_EQ(seen[0].size(), 20u);
    EXPECT_EQ(seen[1], streamBytes(on));
    EXPECT_EQ(seen[2][0], ID_PLAYER_INFO_INVENTORY);
    EXPECT_EQ(seen[3], streamBytes(off));
    EXPECT_EQ(streamBytes(on)[12], PSTATE_BIT_GOD_MODE);
}

TEST_F(ChatCommands, EmotesAndUrineGoToEverybody)
{
    const struct
    {
        const char* typed;
        Bytes tail;
    } cases[] = {
        {"/greet", {1, 0}},
        {"/CHEER", {1, 1}},
        {"/dance", {1, 2}},
        {"/thefinger", {1, 3}},
    };
    for (const auto& c : cases)
    {
        say(server, other, c.typed);
        OutMessage expected = OutMessage(ID_EMOTE).u64(other.g);
        for (uint8_t byte : c.tail)
            expected.u8(byte);
        for (RakNet::RakNetGUID guid : {admin, other})
        {
            const auto emote = server.take(guid, ID_EMOTE);
            ASSERT_TRUE(emote) << c.typed;
            EXPECT_EQ(emote->bytes, expected.bytes()) << c.typed;
        }
    }
    say(server, other, "/greet now");
    EXPECT_FALSE(server.take(admin, ID_EMOTE));

    say(server, other, "/zuburine");
    for (RakNet::RakNetGUID guid : {admin, other})
    {
        const auto effect = server.take(guid, ID_EFFECT_ON_PLAYER);
        ASSERT_TRUE(effect);
        EXPECT_EQ(effect->bytes, OutMessage(ID_EFFECT_ON_PLAYER).u16(11048).u64(other.g).bytes());
    }
    EXPECT_EQ(player(other).playerInfo.face, PFACE_HAPPY);
}

TEST_F(ChatCommands, AdministratorsMoveRespawnAndSetPowerupBits)
{
    ServerPlayer& self = player(admin);
    // Each move is snapped to everybody.
    const auto snappedTo = [&](float x, float y) {
        for (RakNet::RakNetGUID guid : {admin, other})
        {
            const auto snap = server.take(guid, ID_PLAYER_POSITION_SNAP);
            ASSERT_TRUE(snap);
            MessageReader reader(snap->bytes);
            EXPECT_EQ(reader.u64(), admin.g);
            const Vec2f position = reader.record<Vec2f>();
            EXPECT_EQ(position.x, x);
            EXPECT_EQ(position.y, y);
        }
    };
    say(server, admin, "/moveto 40 32");
    EXPECT_EQ(self.x, 40.0f);
    EXPECT_EQ(self.y, 32.0f);
    snappedTo(40.0f, 32.0f);
    self.playerInfo.mouseX = 33;
    self.playerInfo.mouseY = 48;
    say(server, admin, "/movetomouse");
    EXPECT_EQ(self.x, 33.0f);
    EXPECT_EQ(self.y, 48.0f);
    snappedTo(33.0f, 48.0f);
    // Missing numbers are 0; a position beyond the map is its edge.
    say(server, admin, "/moveto 7");
    snappedTo(7.0f, 0.0f);
    say(server, admin, "/moveto 4294967295 100000");
    const ServerMap& map = *g_round->getMap();
    snappedTo(map.width * 16.0f, map.height * 16.0f);
    server.advance(30);
    EXPECT_EQ(g_playerManager.getPlayer(admin), &self);

    // A spawned player spawns again.
    say(server, admin, "/respawn");
    EXPECT_TRUE(server.take(other, ID_PLAYER_SPAWN));
    EXPECT_TRUE(self.hasState(PSTATE_SPAWNED));

    say(server, admin, "/setpubit 9 1");
    say(server, admin, "/setpubit 0 7");
    say(server, admin, "/setpubit 9 0");
    EXPECT_EQ(uint32_t{self.playerInfo.powerups}, 0x1u);
    const Bytes header = OutMessage(ID_PLAYER_INFO_POWERUPS).u64(admin.g).bytes();
    for (uint32_t bits : {0x200u, 0x201u, 0x1u})
    {
        const auto sent = server.take(other, ID_PLAYER_INFO_POWERUPS);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->bytes, OutMessage(ID_PLAYER_INFO_POWERUPS).u64(admin.g).u32(bits).bytes());
    }
}

// Kicks and bans from chat skip the character after the name or the minutes when there is one.
TEST_F(ChatCommands, KickAndBanFromChat)
{
    RakNet::RakNetGUID victims[4];
    const char* names[] = {"Vic", "Val", "Vera", "Vince"};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(joinPlayer(server, names[i], victims[i]));
    const struct
    {
        const char* typed;
        int victim;
        const char* reason;
    } cases[] = {
        {"/kick vic", 0, ""},
        {"/kick Val Flooding", 1, "Flooding"},
        {"/ban VERA 5", 2, ""},
        {"/ban Vince 0-spam", 3, "spam"},
    };
    for (const auto& c : cases)
    {
        say(server, admin, c.typed);
        EXPECT_EQ(g_playerManager.getPlayer(victims[c.victim]), nullptr) << c.typed;
        const auto notice = notices(server, victims[c.victim]);
        ASSERT_FALSE(notice.empty()) << c.typed;
        const std::string reason = c.reason;
        EXPECT_EQ(notice.back().text, reason.empty() ? "You have been kicked from the server."
                                                     : "You have been kicked from the server. Reason: " + reason)
            << c.typed;
    }
    EXPECT_TRUE(hasLine(server, "Kicked player vic. Reason: .", mark));
    EXPECT_TRUE(hasLine(server, "Banning player VERA for 5 minutes.", mark));
    EXPECT_EQ(server.peer().bans.size(), 2u);
}

TEST_F(ChatCommands, RoundsSettingsAndShutdownFromChat)
{
    say(server, admin, "/setmap ct_b.zbm");
    auto end = server.take(other, ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(MessageReader(end->bytes).text(), "Beta");
    say(server, admin, "/restartmap");
    end = server.take(other, ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(MessageReader(end->bytes).text(), "Beta");
    say(server, admin, "/prevmap");
    end = server.take(other, ID_ROUND_END);
    ASSERT_TRUE(end);
    EXPECT_EQ(MessageReader(end->bytes).text(), "Alpha");

    say(server, admin, "/pposinterval 250 ms");
    EXPECT_EQ(g_config.getValue<std::string>("PlayerPositionSendInterval"), "250");
    EXPECT_TRUE(hasLine(server, "Player position send interval changed to 250.", mark));

    EXPECT_FALSE(g_shutdown);
    say(server, admin, "/shutdown");
    EXPECT_TRUE(g_shutdown);
    EXPECT_TRUE(hasLine(server, "Received server shutdown request from Admin.", mark));
}

// ---- Through the real server, online with the stand-in master server.

namespace
{
// The next console text the client receives.
std::string nextConsoleText(TestClient& client)
{
    const auto message = client.waitFor(ID_CONSOLE_MESSAGE);
    return message ? message->reader().text(1024) : std::string("(no console message)");
}
}

// A player whose account has no rights is refused the administrators' commands until he logs in
// with the exact password; then everybody learns his new authority and the commands work.
TEST(ChatCommandsProcess, AnOnlinePlayerWithoutRightsLogsInAndAdministers)
{
    FakeMasterServer master;
    master.addAccount(41, masterAccount("Guest"));
    master.addAccount(42, masterAccount("Watcher"));
    ServerSetup setup;
    setup.settings = master.settings();
    setup.settings.insert(setup.settings.end(), {{"AdminPassword", "true"}, {"AdminPasswordString", "Secret"}});
    setup.mapList = "ct_a.zbm\n";
    setup.files = {{"UserData/Maps/ct_a.zbm", testMapFile("Alpha", "PP")}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    ASSERT_TRUE(master.acceptServer());
    TestClient guest, watcher;
    ASSERT_TRUE(joinWithToken(guest, server, 41));
    ASSERT_TRUE(joinWithToken(watcher, server, 42));
    guest.clearMessages();
    watcher.clearMessages();

    guest.send(chatLine("/setgravity 10"));
    EXPECT_EQ(nextConsoleText(guest), INVALID_CHAT_COMMAND);
    guest.send(chatLine("/login secret"));
    EXPECT_EQ(nextConsoleText(guest), "Invalid password specified.");
    EXPECT_TRUE(watcher.receivesNone(ID_SERVER_SETTINGS, std::chrono::milliseconds(200)));
    EXPECT_EQ(watcher.count(ID_PLAYER_INFO), 0u);

    guest.send(chatLine("/login Secret"));
    EXPECT_EQ(nextConsoleText(guest), "You are now logged in.\nType \"/help\" for a list of available commands.");
    for (TestClient* client : {&guest, &watcher})
    {
        const auto info = client->waitFor(ID_PLAYER_INFO);
        ASSERT_TRUE(info);
        MessageReader reader = info->reader();
        EXPECT_EQ(reader.u64(), guest.guid().g);
        EXPECT_EQ(reader.record<PlayerInfo>().authority, AUTHORITY_ADMIN);
        EXPECT_TRUE(reader.ok());
    }

    guest.send(chatLine("/setgravity 10"));
    const auto settings = watcher.waitFor(ID_SERVER_SETTINGS);
    ASSERT_TRUE(settings);
    const ServerSettings block = settings->reader().record<ServerSettings>();
    EXPECT_EQ(float{block.gravity}, 10.0f);
}
