#include "Packets.h"

#include <vector>

#include "BitStream.h"
#include "StringCompressor.h"

RakNet::StringCompressor g_strComp;

// The library ids the game relies on by number.
static_assert(ID_CONNECTION_REQUEST_ACCEPTED == 16 && ID_CONNECTION_ATTEMPT_FAILED == 17 &&
                  ID_ALREADY_CONNECTED == 18 && ID_NEW_INCOMING_CONNECTION == 19 &&
                  ID_NO_FREE_INCOMING_CONNECTIONS == 20 && ID_DISCONNECTION_NOTIFICATION == 21 &&
                  ID_CONNECTION_LOST == 22 && ID_CONNECTION_BANNED == 23 && ID_TIMESTAMP == 27 &&
                  ID_REMOTE_DISCONNECTION_NOTIFICATION == 31 && ID_REMOTE_CONNECTION_LOST == 32,
    "RakNet message ids differ from the game protocol");

unsigned char getPacketId(const RakNet::Packet* packet)
{
    if (packet == nullptr || packet->data == nullptr || packet->length == 0)
        return ID_INVALID_PACKET;
    if (packet->data[0] != ID_TIMESTAMP)
        return packet->data[0];
    if (packet->length <= PACKET_TIMESTAMP_HEADER_SIZE)
        return ID_INVALID_PACKET;
    return packet->data[PACKET_TIMESTAMP_HEADER_SIZE];
}

unsigned int getPayloadOffset(const RakNet::Packet* packet)
{
    const bool stamped = packet != nullptr && packet->data != nullptr &&
                         packet->length > PACKET_TIMESTAMP_HEADER_SIZE && packet->data[0] == ID_TIMESTAMP;
    return (stamped ? PACKET_TIMESTAMP_HEADER_SIZE : 0u) + 1u;
}

void writeString(RakNet::BitStream& bs, const std::string& text, int capacity)
{
    g_strComp.EncodeString(text.c_str(), capacity, &bs);
}

bool readString(RakNet::BitStream& bs, std::string& text, int capacity)
{
    std::vector<char> buffer(static_cast<size_t>(capacity), '\0');
    if (!g_strComp.DecodeString(buffer.data(), capacity, &bs))
        return false;
    text.assign(buffer.data());
    return true;
}
