// Client messages: any identifier and payload through the dispatch of an in-process server with a
// joined, spawned player. The input's first byte is the message's identifier, the rest its payload;
// it comes from the player's connection, one loop pass handles it and a few more let the simulation
// run on what it changed. The master server's identifiers go to an online server, from the player and
// then from the master server. Each input meets a fresh server, so every finding replays on its own.
//
// The seed corpus holds well-formed messages of every identifier the dispatch reads; it is written by
// the target itself: fuzz-Dispatch -write_seeds=fuzz/corpus/Dispatch
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "InProcessServer.h"
#include "Packets.h"
#include "Player.h"
#include "TestMessages.h"

namespace
{

// Milliseconds of loop passes after the message: a simulation step and a position broadcast.
const uint64_t FUZZ_PASS_TIME = 20;
const char* const FUZZ_SEEDS_FLAG = "-write_seeds=";
const char* const FUZZ_PLAYER = "Fuzzer";

OutMessage control(uint8_t code)
{
    return OutMessage(ID_CONTROL).u8(code);
}

OutMessage action(uint32_t code)
{
    return OutMessage(ID_PLAYER_ACTION).u32(code);
}

OutMessage point(uint8_t id)
{
    return OutMessage(id).u16(120).u16(80);
}

// Well-formed messages of every identifier the dispatch reads, a time-stamped one and an unknown one.
std::vector<std::pair<std::string, OutMessage>> seedMessages()
{
    PlayerMovement movement{};
    movement.id = 7;
    movement.ticks = 3;
    movement.keys = 1u << 2;
    movement.x = 48.0f;
    movement.y = 64.0f;
    movement.velX = 1.5f;
    const std::string tileset = "UserData/Tilesets/zubarok_basic.png";
    return {
        {"control-echo", control(CONTROL_ECHO_REQUEST)},
        {"control-resend-objects", control(CONTROL_RESEND_OBJECTS)},
        {"control-spectate", control(CONTROL_SPECTATE)},
        {"control-stop-spectating", control(CONTROL_STOP_SPECTATING)},
        {"control-typing-start", control(CONTROL_TYPING_START)},
        {"control-typing-stop", control(CONTROL_TYPING_STOP)},
        {"join-request", joinRequest("Second")},
        {"chat", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("hello there")},
        {"chat-command", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/help")},
        {"chat-command-getblocks", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/getblocks 5 2 3 0")},
        {"chat-command-ban", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/ban Fuzzer 5")},
        {"chat-command-kick", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/kick fuzzer go")},
        {"chat-command-setgravity", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/setgravity 1e39")},
        {"chat-command-moveto", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/moveto 4294967295 7")},
        {"chat-command-setpubit", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/setpubit 9 1")},
        {"chat-command-god", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/god")},
        {"chat-command-login", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/login secret")},
        {"chat-command-mapvote", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/mapvote room.zbm")},
        {"chat-command-kickvote", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/kickvote Fuzzer")},
        {"chat-command-emote", OutMessage(ID_CHAT_MESSAGE).u8(PFACE_NORMAL).text("/dance")},
        {"team-chat", OutMessage(ID_TEAM_CHAT_MESSAGE).u8(PFACE_NORMAL).text("team only")},
        {"face", OutMessage(ID_PLAYER_INFO_FACE).u8(PFACE_PAIN)},
        {"skin", skinMessage(16)},
        {"file-check", OutMessage(ID_FILE_CHECK).text(tileset).u32(0x12345678)},
        {"file-request", OutMessage(ID_FILE_REQUEST).text(tileset)},
        {"file-stored", OutMessage(ID_FILE_STORED).text(tileset)},
        {"movement", OutMessage(ID_PLAYER_MOVEMENT).record(movement)},
        {"action-use", action(4)},
        {"action-freeze", action(12)},
        {"action-deflect", action(13)},
        {"action-build-mode", action(100)},
        {"action-next-build-tile", action(102)},
        {"lmb-click", point(ID_LMB_CLICK)},
        {"attract", point(ID_ATTRACT)},
        {"throw-grenade", point(ID_THROW_GRENADE).u16(0)},
        {"aim", point(ID_AIM_POSITION)},
        {"team-change", OutMessage(ID_TEAM_CHANGE).u8(TEAM_BLUE)},
        {"hat-choice", OutMessage(ID_HAT_CHOICE).u8(3)},
        {"client-ready", OutMessage(ID_CLIENT_READY).u64(0)},
        {"move-ack", OutMessage(ID_MOVE_ACK).u64(1000)},
        {"lobby-registered", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_REGISTERED)},
        {"lobby-keepalive", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_KEEPALIVE)},
        {"lobby-reregister", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_REREGISTER)},
        {"lobby-text", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_TEXT).u8(0).text("Hello from the lobby")},
        {"lobby-kick", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_KICK).text(FUZZ_PLAYER)},
        {"lobby-private-text", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_PRIVATE_TEXT).text(FUZZ_PLAYER).text("psst")},
        {"lobby-set-hat", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_SET_HAT).text(FUZZ_PLAYER).u8(20)},
        {"lobby-hat-mask", OutMessage(ID_LOBBY_MESSAGE).u8(LOBBY_HAT_MASK).text(FUZZ_PLAYER).u8(49).u64(0x3)},
        {"lobby-player-auth", OutMessage(ID_LOBBY_PLAYER_AUTH).u64(1).u8(0)},
        {"lobby-player-auth-accepted", OutMessage(ID_LOBBY_PLAYER_AUTH).u64(1).bit(true).u8(3).u8(1).u8(5).u64(0x20)
                                           .text("Account").text("Hello")},
        {"time-stamped-aim", OutMessage(ID_TIMESTAMP).u64(123456).u8(ID_AIM_POSITION).u16(1).u16(2)},
        {"unknown", OutMessage(ID_JOIN_ACCEPTED)},
    };
}

void writeSeeds(const std::string& folder)
{
    for (const auto& [name, message] : seedMessages())
    {
        const std::vector<uint8_t> bytes = message.bytes();
        std::ofstream file(folder + "/" + name, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        fuzzCheck(static_cast<bool>(file), "a seed file is written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i)
    {
        if (std::strncmp((*argv)[i], FUZZ_SEEDS_FLAG, std::strlen(FUZZ_SEEDS_FLAG)) == 0)
        {
            writeSeeds((*argv)[i] + std::strlen(FUZZ_SEEDS_FLAG));
            std::exit(0);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<uint8_t> message(data, data + size);
    // The master server's messages go to an online server, from the player (who must be ignored) and
    // then from the master server.
    const bool fromMaster = message[0] == ID_LOBBY_MESSAGE || message[0] == ID_LOBBY_PLAYER_AUTH;
    InProcessSetup setup;
    if (fromMaster)
        setup.settings = {{"Offline", "false"}, {"LobbyAddress", "127.0.0.1"}, {"LobbyPort", "9010"}};
    InProcessServer server(setup);
    server.answerMasterAttempts({MasterAnswer::REGISTER});
    fuzzCheck(server.start(), "the in-process server starts");
    const RakNet::RakNetGUID player = server.joinAndSpawn(FUZZ_PLAYER);
    fuzzCheck(player != RakNet::UNASSIGNED_RAKNET_GUID, "the player joins and spawns");
    server.sendRaw(player, message);
    if (fromMaster)
        server.sendRaw(InProcessServer::masterGuid(), message);
    server.pass();
    server.advance(FUZZ_PASS_TIME);
    return 0;
}
