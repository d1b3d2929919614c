#ifndef PACKETS_H
#define PACKETS_H

#include <cstdint>
#include <string>

#include "MessageIdentifiers.h"
#include "RakNetTypes.h"

namespace RakNet
{
class BitStream;
class StringCompressor;
}

// Game message ids: byte 0 of every message. The library's own ids (connection events 16..23,
// ID_TIMESTAMP 27, ID_REMOTE_DISCONNECTION_NOTIFICATION 31, ID_REMOTE_CONNECTION_LOST 32) come from
// MessageIdentifiers.h. 128, 129 and 132 are unused.
enum GamePacketId : unsigned char
{
    ID_CONTROL = 130,
    ID_JOIN_REQUEST = 131,
    ID_CHAT_MESSAGE = 133,
    ID_JOIN_ACCEPTED = 134,
    ID_PLAYER_DATA = 135,
    ID_PLAYER_INFO = 136,
    ID_PLAYER_INFO_FACE = 137,
    ID_PLAYER_INFO_STATES = 138,
    ID_PLAYER_INFO_STATES_OR = 139,
    ID_PLAYER_INFO_STATES_AND = 140,
    ID_PLAYER_INFO_AUTHORITY = 141,
    ID_PLAYER_INFO_TEAM = 142,
    ID_PLAYER_INFO_INVENTORY = 143,
    ID_PLAYER_INFO_POWERUPS = 144,
    ID_PLAYER_INFO_STATS = 145,
    ID_PLAYER_INFO_BUILD = 146,
    ID_PLAYER_INFO_HAT = 147,
    ID_SKIN_DATA = 148,
    ID_SERVER_SETTINGS = 149,
    ID_ROUND_INFO = 150,
    ID_MAP_DATA = 151,
    ID_FILE_CHECK = 152,
    ID_FILE_REQUEST = 153,
    ID_FILE_DATA = 154,
    ID_PLAYER_SPAWN = 155,
    ID_PLAYER_MOVEMENT = 156,
    ID_PLAYER_ACTION = 157,
    ID_PLAYER_POSITIONS = 158,
    ID_PLAYER_POSITION_SNAP = 159,
    ID_PLAYER_PING = 160,
    ID_ROUND_END = 161,
    ID_WEAPON_SPAWNER = 162,
    ID_GRENADE_SPAWNER = 163,
    ID_WEAPON_PICKUP = 164,
    ID_GRENADE_PICKUP = 165,
    ID_AMMO_PICKUP = 166,
    ID_LMB_CLICK = 167,
    ID_ATTRACT = 168,
    ID_PROJECTILES = 169,
    ID_PROJECTILES_UPDATE = 170,
    ID_PROJECTILE_DESTROY = 171,
    ID_PLAYER_HIT = 172,
    ID_PLAYER_KILLED = 173,
    ID_WEAPON_FIRED = 174,
    ID_THROW_GRENADE = 175,
    ID_GRENADES = 176,
    ID_GRENADES_UPDATE = 177,
    ID_GRENADE_DESTROY = 178,
    ID_AIM_POSITION = 179,
    ID_EFFECT_AT_POSITION = 180,
    ID_EFFECT_ON_PLAYER = 181,
    ID_TILE_DESTROYED = 182,
    ID_LOBBY_MESSAGE = 183,
    ID_LOBBY_PLAYER_AUTH = 184,
    ID_TEAM_CHANGE = 185,
    ID_BUILD_PILE_DROPPED = 186,
    ID_BUILD_PILE_REMOVED = 187,
    ID_BUILD_PILE_TAKEN = 188,
    ID_TILE_PLACED = 189,
    ID_TEAM_CHAT_MESSAGE = 190,
    ID_POWERUP_SPAWNER = 191,
    ID_POWERUP_PICKUP = 192,
    ID_POWERUP_EXPIRED = 193,
    ID_F_TAKEN = 194,
    ID_F_DROPPED = 195,
    ID_F_PICKED_UP = 196,
    ID_F_RETURNED = 197,
    ID_F_CAPTURED = 198,
    ID_HAT_MASK = 199,
    ID_HAT_CHOICE = 200,
    ID_MAP_VOTE_STARTED = 201,
    ID_MAP_VOTE_RESULT = 202,
    ID_KICK_VOTE_STARTED = 203,
    ID_KICK_VOTE_RESULT = 204,
    ID_EMOTE = 205,
    ID_CONSOLE_MESSAGE = 206,
    ID_TILE_UPDATES = 207,
    ID_PLAY_SOUND = 208,
    ID_CLIENT_READY = 209,
    ID_TILE_HISTORY = 210,
    ID_MOVEMENT_CORRECTION = 211,
    ID_MOVE_ACK = 212,
    ID_FILE_STORED = 213,

    // What getPacketId gives for a message too short to hold an id; no game message uses it,
    // so the dispatch treats it as an id it does not handle.
    ID_INVALID_PACKET = 255
};

// Sub-codes of ID_CONTROL: one byte right after the id.
enum ControlCode : unsigned char
{
    CONTROL_ROUND_STARTED = 5,
    CONTROL_ECHO_REQUEST = 6,
    CONTROL_ECHO_REPLY = 7,
    CONTROL_RESEND_OBJECTS = 9,
    CONTROL_SPECTATE = 13,
    CONTROL_STOP_SPECTATING = 14,
    CONTROL_TYPING_START = 15,
    CONTROL_TYPING_STOP = 16
};

// Sub-codes of ID_LOBBY_MESSAGE: one byte right after the id.
enum LobbyCode : unsigned char
{
    LOBBY_REGISTER = 0,
    LOBBY_REGISTERED = 1,
    LOBBY_KEEPALIVE = 2,
    LOBBY_REREGISTER = 8,
    LOBBY_TEXT = 15,
    LOBBY_KICK = 20,
    LOBBY_PLAYER_STATS = 22,
    LOBBY_AUTH_REQUEST = 23,
    LOBBY_PRIVATE_TEXT = 24,
    LOBBY_UPDATE = 27,
    LOBBY_SET_HAT = 33,
    LOBBY_HAT_AWARD = 34,
    LOBBY_HAT_MASK = 35
};

// ID_TIMESTAMP, then the library's 64-bit time.
constexpr unsigned int PACKET_TIMESTAMP_HEADER_SIZE = 1 + 8;

// Id of a received message: byte 0, or the byte behind an ID_TIMESTAMP marker and its 8 time bytes.
// A null or empty message, or a time-stamped one too short for an id, gives ID_INVALID_PACKET.
unsigned char getPacketId(const RakNet::Packet* packet);
// Where the payload starts: right after the id that getPacketId reads (1 without a time stamp).
unsigned int getPayloadOffset(const RakNet::Packet* packet);

// The library's "unassigned" GUID and address. Its own UNASSIGNED_RAKNET_GUID and
// UNASSIGNED_SYSTEM_ADDRESS are set up at start in every file that includes its header, in no fixed
// order with the other files' process objects: a process object's initial values come from these.
inline RakNet::RakNetGUID unassignedGuid()
{
    return RakNet::RakNetGUID(UINT64_MAX);
}
inline RakNet::SystemAddress unassignedAddress()
{
    return RakNet::SystemAddress();
}

// The string compressor every text of a message goes through (the library's default English tree).
extern RakNet::StringCompressor g_strComp;

// Texts travel through g_strComp; a capacity of N holds at most N - 1 characters.
void writeString(RakNet::BitStream& bs, const std::string& text, int capacity);
// False when the message ends before the text does.
bool readString(RakNet::BitStream& bs, std::string& text, int capacity);

#endif
