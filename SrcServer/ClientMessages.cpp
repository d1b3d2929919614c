#include "ClientMessages.h"

#include "BitStream.h"
#include "Packets.h"

namespace
{
constexpr int CLIENT_MESSAGE_TEXT_CAPACITY = 256;
constexpr int CLIENT_MESSAGE_VERSION_CAPACITY = 16;

bool readText(RakNet::BitStream& in, std::string& text)
{
    return readString(in, text, CLIENT_MESSAGE_TEXT_CAPACITY);
}

bool readAimPoint(RakNet::BitStream& in, AimPointMessage& message)
{
    return in.Read(message.x) && in.Read(message.y);
}
}

bool readControlMessage(RakNet::BitStream& in, ControlMessage& message)
{
    return in.Read(message.code);
}

bool readJoinRequestMessage(RakNet::BitStream& in, JoinRequestMessage& message)
{
    if (!readString(in, message.version, CLIENT_MESSAGE_VERSION_CAPACITY))
    {
        message.version.clear();
        return false;
    }
    message.hasToken = in.Read(message.token);
    return message.hasToken && readText(in, message.name);
}

bool readChatMessage(RakNet::BitStream& in, ChatMessage& message)
{
    return in.Read(message.face) && readText(in, message.text);
}

bool readFaceMessage(RakNet::BitStream& in, FaceMessage& message)
{
    return in.Read(message.face);
}

bool readSkinDataMessage(RakNet::BitStream& in, SkinDataMessage& message)
{
    if (!readText(in, message.skinText) || !in.Read(message.size))
        return false;
    // The count is checked against what the message holds before anything is allocated.
    if (in.GetNumberOfUnreadBits() / 8 < message.size)
        return false;
    message.bytes.resize(message.size);
    return message.size == 0 || in.Read(reinterpret_cast<char*>(message.bytes.data()), message.size);
}

bool readFileCheckMessage(RakNet::BitStream& in, FileCheckMessage& message)
{
    return readText(in, message.path) && in.Read(message.checksum);
}

bool readFileRequestMessage(RakNet::BitStream& in, FilePathMessage& message)
{
    return readText(in, message.path);
}

bool readFileStoredMessage(RakNet::BitStream& in, FilePathMessage& message)
{
    return readText(in, message.path);
}

bool readClientReadyMessage(RakNet::BitStream& in, ClientReadyMessage& message)
{
    if (!in.Read(message.mark))
        message.mark = 0;
    return true;
}

bool readMovementMessage(RakNet::BitStream& in, MovementMessage& message)
{
    // The templated read reverses the block back.
    return in.Read(message.movement);
}

bool readActionMessage(RakNet::BitStream& in, ActionMessage& message)
{
    return in.Read(message.action);
}

bool readLmbClickMessage(RakNet::BitStream& in, AimPointMessage& message)
{
    return readAimPoint(in, message);
}

bool readAttractMessage(RakNet::BitStream& in, AimPointMessage& message)
{
    return readAimPoint(in, message);
}

bool readAimPositionMessage(RakNet::BitStream& in, AimPointMessage& message)
{
    return readAimPoint(in, message);
}

bool readThrowGrenadeMessage(RakNet::BitStream& in, ThrowGrenadeMessage& message)
{
    return in.Read(message.x) && in.Read(message.y) && in.Read(message.unused);
}

bool readTeamChangeMessage(RakNet::BitStream& in, TeamChangeMessage& message)
{
    return in.Read(message.team);
}

bool readHatChoiceMessage(RakNet::BitStream& in, HatChoiceMessage& message)
{
    return in.Read(message.hat);
}

bool readMoveAckMessage(RakNet::BitStream& in, MoveAckMessage& message)
{
    return in.Read(message.id);
}

bool readLobbyMessage(RakNet::BitStream& in, LobbyMessage& message)
{
    return in.Read(message.code);
}

bool readLobbyTextMessage(RakNet::BitStream& in, LobbyTextMessage& message)
{
    return in.Read(message.privateFlag) && readText(in, message.text);
}

bool readLobbyKickMessage(RakNet::BitStream& in, LobbyKickMessage& message)
{
    return readText(in, message.name);
}

bool readLobbyPrivateTextMessage(RakNet::BitStream& in, LobbyPrivateTextMessage& message)
{
    return readText(in, message.name) && readText(in, message.text);
}

bool readLobbySetHatMessage(RakNet::BitStream& in, LobbySetHatMessage& message)
{
    return readText(in, message.name) && in.Read(message.hat);
}

bool readLobbyHatMaskMessage(RakNet::BitStream& in, LobbyHatMaskMessage& message)
{
    return readText(in, message.name) && in.Read(message.hat) && in.Read(message.mask);
}

bool readLobbyPlayerAuthMessage(RakNet::BitStream& in, LobbyPlayerAuthMessage& message)
{
    if (!in.Read(message.guid) || !in.Read(message.accepted))
        return false;
    if (!message.accepted)
        return true;
    return in.Read(message.accountType) && in.Read(message.accountFlag) && in.Read(message.hat) &&
           in.Read(message.hatMask) && readText(in, message.name) && readText(in, message.personalMsg);
}
