#ifndef CLIENT_MESSAGES_H
#define CLIENT_MESSAGES_H

#include <cstdint>
#include <string>
#include <vector>

#include "Player.h"

namespace RakNet
{
class BitStream;
}

// The messages game clients and the master server send: one small struct and one reader each.
// A reader takes the payload (the bytes after the id), fills the struct and returns false when the
// payload ends before a field it needs; it never reads past the end. Readers read; the handlers in
// NetworkServer*.cpp act. Numbers are big-endian, texts go through the string compressor.

// ID_CONTROL: the sub-code.
struct ControlMessage
{
    uint8_t code = 0;
};
bool readControlMessage(RakNet::BitStream& in, ControlMessage& message);

// ID_JOIN_REQUEST: version (capacity 16), token, name.
struct JoinRequestMessage
{
    std::string version;  // empty when the payload ends before it: a wrong version
    bool hasToken = false;
    uint64_t token = 0;
    std::string name;
};
// False unless all three fields are there; an online server needs only the version and the token.
bool readJoinRequestMessage(RakNet::BitStream& in, JoinRequestMessage& message);

// ID_CHAT_MESSAGE and ID_TEAM_CHAT_MESSAGE: the face and the text.
struct ChatMessage
{
    uint8_t face = 0;
    std::string text;
};
bool readChatMessage(RakNet::BitStream& in, ChatMessage& message);

// ID_PLAYER_INFO_FACE: the face.
struct FaceMessage
{
    uint8_t face = 0;
};
bool readFaceMessage(RakNet::BitStream& in, FaceMessage& message);

// ID_SKIN_DATA: skin text, byte count, the bytes (not reversed).
struct SkinDataMessage
{
    std::string skinText;
    uint32_t size = 0;
    std::vector<unsigned char> bytes;  // size bytes
};
// False also when the payload holds fewer bytes than the count says.
bool readSkinDataMessage(RakNet::BitStream& in, SkinDataMessage& message);

// ID_FILE_CHECK: path and checksum.
struct FileCheckMessage
{
    std::string path;
    uint32_t checksum = 0;
};
bool readFileCheckMessage(RakNet::BitStream& in, FileCheckMessage& message);

// ID_FILE_REQUEST and ID_FILE_STORED: the path.
struct FilePathMessage
{
    std::string path;
};
bool readFileRequestMessage(RakNet::BitStream& in, FilePathMessage& message);
bool readFileStoredMessage(RakNet::BitStream& in, FilePathMessage& message);

// ID_CLIENT_READY: the time at the head of the map data the client loaded.
struct ClientReadyMessage
{
    uint64_t mark = 0;
};
// Never false: without a mark (0) the client gets the whole tile history.
bool readClientReadyMessage(RakNet::BitStream& in, ClientReadyMessage& message);

// ID_PLAYER_MOVEMENT: one movement record, 32 bytes reversed as one block.
struct MovementMessage
{
    PlayerMovement movement{};
};
bool readMovementMessage(RakNet::BitStream& in, MovementMessage& message);

// ID_PLAYER_ACTION: the action code.
struct ActionMessage
{
    uint32_t action = 0;
};
bool readActionMessage(RakNet::BitStream& in, ActionMessage& message);

// ID_LMB_CLICK, ID_ATTRACT and ID_AIM_POSITION: an aim point in world pixels.
struct AimPointMessage
{
    uint16_t x = 0;
    uint16_t y = 0;
};
bool readLmbClickMessage(RakNet::BitStream& in, AimPointMessage& message);
bool readAttractMessage(RakNet::BitStream& in, AimPointMessage& message);
bool readAimPositionMessage(RakNet::BitStream& in, AimPointMessage& message);

// ID_THROW_GRENADE: the aim point and a field the server does not use.
struct ThrowGrenadeMessage
{
    uint16_t x = 0;
    uint16_t y = 0;
    uint16_t unused = 0;
};
bool readThrowGrenadeMessage(RakNet::BitStream& in, ThrowGrenadeMessage& message);

// ID_TEAM_CHANGE: the team asked for.
struct TeamChangeMessage
{
    uint8_t team = 0;
};
bool readTeamChangeMessage(RakNet::BitStream& in, TeamChangeMessage& message);

// ID_HAT_CHOICE: the hat chosen.
struct HatChoiceMessage
{
    uint8_t hat = 0;
};
bool readHatChoiceMessage(RakNet::BitStream& in, HatChoiceMessage& message);

// ID_MOVE_ACK: the acknowledgement id the server sent.
struct MoveAckMessage
{
    uint64_t id = 0;
};
bool readMoveAckMessage(RakNet::BitStream& in, MoveAckMessage& message);

// ID_LOBBY_MESSAGE from the master server: the sub-code. Registered, keep-alive and re-register
// carry nothing more; the readers below take the fields after the sub-code of the others.
struct LobbyMessage
{
    uint8_t code = 0;
};
bool readLobbyMessage(RakNet::BitStream& in, LobbyMessage& message);

// LOBBY_TEXT: the private flag (set: only printed) and the text.
struct LobbyTextMessage
{
    uint8_t privateFlag = 0;
    std::string text;
};
bool readLobbyTextMessage(RakNet::BitStream& in, LobbyTextMessage& message);

// LOBBY_KICK: the name of the player to kick.
struct LobbyKickMessage
{
    std::string name;
};
bool readLobbyKickMessage(RakNet::BitStream& in, LobbyKickMessage& message);

// LOBBY_PRIVATE_TEXT: the name of the player and the text for him.
struct LobbyPrivateTextMessage
{
    std::string name;
    std::string text;
};
bool readLobbyPrivateTextMessage(RakNet::BitStream& in, LobbyPrivateTextMessage& message);

// LOBBY_SET_HAT: the name of the player and the hat he wears now.
struct LobbySetHatMessage
{
    std::string name;
    uint8_t hat = 0;
};
bool readLobbySetHatMessage(RakNet::BitStream& in, LobbySetHatMessage& message);

// LOBBY_HAT_MASK: the name of the player, the hat he was given and the hats he owns now.
struct LobbyHatMaskMessage
{
    std::string name;
    uint8_t hat = 0;
    uint64_t mask = 0;  // bit n: hat n owned
};
bool readLobbyHatMaskMessage(RakNet::BitStream& in, LobbyHatMaskMessage& message);

// ID_LOBBY_PLAYER_AUTH, the master server's answer to a join: the joining GUID, the accepted bit
// and, only when accepted, the account data.
struct LobbyPlayerAuthMessage
{
    uint64_t guid = 0;
    bool accepted = false;
    uint8_t accountType = 0;
    uint8_t accountFlag = 0;
    uint8_t hat = 0;
    uint64_t hatMask = 0;
    std::string name;
    std::string personalMsg;
};
bool readLobbyPlayerAuthMessage(RakNet::BitStream& in, LobbyPlayerAuthMessage& message);

#endif
