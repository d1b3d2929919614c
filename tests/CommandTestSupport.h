#ifndef COMMAND_TEST_SUPPORT_H
#define COMMAND_TEST_SUPPORT_H

// Helpers of the command, vote and administration tests on the in-process server.

#include <string>
#include <vector>

#include "InProcessServer.h"
#include "Packets.h"
#include "TestClient.h"
#include "TestMessages.h"

namespace command_test
{
// A chat line as a client sends it.
inline OutMessage chatLine(const std::string& text)
{
    return OutMessage(ID_CHAT_MESSAGE).u8(0).text(text);
}

// The player types a line, handled at once.
inline void say(InProcessServer& server, RakNet::RakNetGUID player, const std::string& text)
{
    server.send(player, chatLine(text));
    server.handleMessages();
}

// The texts of the console messages to the player that no earlier take returned, in order.
inline std::vector<std::string> consoleTexts(InProcessServer& server, RakNet::RakNetGUID player)
{
    std::vector<std::string> texts;
    while (const auto message = server.take(player, ID_CONSOLE_MESSAGE))
        texts.push_back(MessageReader(message->bytes).text(1024));
    return texts;
}

// The text of a server notice (ID_CHAT_MESSAGE in the server's form) and who it claims to come from.
struct Notice
{
    uint64_t sender = 0;
    uint8_t face = 0;
    std::string text;
};

inline std::vector<Notice> notices(InProcessServer& server, RakNet::RakNetGUID player, int capacity = 256)
{
    std::vector<Notice> found;
    while (const auto message = server.take(player, ID_CHAT_MESSAGE))
    {
        MessageReader reader(message->bytes);
        Notice notice;
        notice.sender = reader.u64();
        notice.face = reader.u8();
        notice.text = reader.text(capacity);
        found.push_back(notice);
    }
    return found;
}

// Two maps, "Alpha" (ct_a.zbm) and "Beta" (ct_b.zbm), in this order; settings on top.
inline InProcessSetup twoMaps(const SettingsOverrides& settings = {})
{
    std::string error;
    InProcessSetup setup;
    setup.maps = {{"ct_a.zbm", roomMapFile("Alpha", "PP", "zubarok_basic.png", "green_hills.png", "None", error)},
                  {"ct_b.zbm", roomMapFile("Beta", "PP", "zubarok_basic.png", "green_hills.png", "None", error)}};
    setup.settings = settings;
    return setup;
}

// One room, "Teams" (teams.zbm), with plain, blue and red spawn points; settings on top.
inline InProcessSetup teamRoom(const SettingsOverrides& settings = {})
{
    std::string error;
    InProcessSetup setup;
    setup.maps = {{"teams.zbm", roomMapFile("Teams", "PBR", "zubarok_basic.png", "green_hills.png", "None", error)}};
    setup.settings = settings;
    return setup;
}

inline const std::string INVALID_CHAT_COMMAND =
    "Invalid command or insufficient permissions.\nEnter \"help\" for a list of available commands.";
}

#endif
