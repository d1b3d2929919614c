#ifndef LOBBY_PLAYER_RECORD_H
#define LOBBY_PLAYER_RECORD_H

#include <cstdint>

// Names and addresses of a record hold at most this many characters.
constexpr int LOBBY_RECORD_TEXT_LENGTH = 16;

// The master server's account type of the game's developers.
constexpr uint8_t ACCOUNT_TYPE_DEVELOPER = 3;

// One player as the registration and the keep-alive list him. Packed: the memory layout is the
// wire layout, written as one block (so its 46 bytes go out reversed).
#pragma pack(push, 1)
struct LobbyPlayerRecord
{
    char name[LOBBY_RECORD_TEXT_LENGTH + 1];  // zero-terminated
    char ip[LOBBY_RECORD_TEXT_LENGTH + 1];    // zero-terminated, without the port
    int16_t kills;
    uint16_t deaths;
    uint16_t ping;
    uint8_t accountType;       // ACCOUNT_TYPE_DEVELOPER for a developer, else 0
    uint8_t accountFlag;
    uint32_t connectedSeconds;
};
#pragma pack(pop)

static_assert(sizeof(LobbyPlayerRecord) == 46, "LobbyPlayerRecord is 46 bytes");

#endif
