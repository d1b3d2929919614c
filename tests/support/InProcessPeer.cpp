#include "InProcessPeer.h"

#include <algorithm>
#include <cstring>

#include "BitStream.h"
#include "Clock.h"
#include "MessageIdentifiers.h"

InProcessPeer::InProcessPeer() = default;

void InProcessPeer::addConnection(RakNet::RakNetGUID guid, const RakNet::SystemAddress& address, bool announce)
{
    connections[guid.g] = Connection{address, RakNet::IS_CONNECTED};
    if (announce)
        inbox.push_back(Incoming{guid, {ID_NEW_INCOMING_CONNECTION}});
}

void InProcessPeer::queue(RakNet::RakNetGUID guid, const std::vector<uint8_t>& bytes)
{
    inbox.push_back(Incoming{guid, bytes});
}

void InProcessPeer::queueEvent(RakNet::RakNetGUID guid, uint8_t id)
{
    const auto it = connections.find(guid.g);
    if (it != connections.end() && (id == ID_DISCONNECTION_NOTIFICATION || id == ID_CONNECTION_LOST))
        it->second.state = RakNet::IS_DISCONNECTED;
    inbox.push_back(Incoming{guid, {id}});
}

bool InProcessPeer::isConnected(RakNet::RakNetGUID guid) const
{
    const auto it = connections.find(guid.g);
    return it != connections.end() && it->second.state == RakNet::IS_CONNECTED;
}

void InProcessPeer::reset()
{
    connections.clear();
    inbox.clear();
    onConnect = nullptr;
    sent.clear();
    closed.clear();
    connectAttempts.clear();
    incomingPassword.clear();
    bans.clear();
    averagePing = 40;
}

RakNet::StartupResult InProcessPeer::Startup(unsigned int, RakNet::SocketDescriptor*, unsigned, int)
{
    return RakNet::RAKNET_STARTED;
}

void InProcessPeer::Shutdown(unsigned int, unsigned char, PacketPriority)
{
    connections.clear();
    inbox.clear();
}

void InProcessPeer::SetIncomingPassword(const char* passwordData, int passwordDataLength)
{
    incomingPassword.assign(passwordData != nullptr ? passwordData : "",
        passwordData != nullptr ? static_cast<size_t>(std::max(passwordDataLength, 0)) : 0u);
}

void InProcessPeer::AddToBanList(const char* IP, RakNet::TimeMS milliseconds)
{
    bans.emplace_back(IP != nullptr ? IP : "", milliseconds);
}

void InProcessPeer::ClearBanList()
{
    bans.clear();
}

RakNet::Packet* InProcessPeer::Receive()
{
    if (inbox.empty())
        return nullptr;
    Incoming next = std::move(inbox.front());
    inbox.pop_front();
    const bool ends = !next.bytes.empty() &&
                      (next.bytes[0] == ID_DISCONNECTION_NOTIFICATION || next.bytes[0] == ID_CONNECTION_LOST);
    const auto known = connections.find(next.guid.g);
    if (ends && known != connections.end() && known->second.state == RakNet::IS_DISCONNECTING)
        known->second.state = RakNet::IS_DISCONNECTED;
    RakNet::Packet* packet = new RakNet::Packet();
    packet->guid = next.guid;
    packet->systemAddress = known != connections.end() ? known->second.address : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    packet->length = static_cast<unsigned int>(next.bytes.size());
    packet->bitSize = BYTES_TO_BITS(packet->length);
    // Exactly the message's bytes on the heap, so a read past its end is caught.
    packet->data = new unsigned char[std::max<size_t>(next.bytes.size(), 1)];
    if (!next.bytes.empty())
        std::memcpy(packet->data, next.bytes.data(), next.bytes.size());
    packet->deleteData = true;
    packet->wasGeneratedLocally = false;
    return packet;
}

void InProcessPeer::DeallocatePacket(RakNet::Packet* packet)
{
    if (packet == nullptr)
        return;
    delete[] packet->data;
    delete packet;
}

uint32_t InProcessPeer::Send(const char* data, const int length, PacketPriority priority,
    PacketReliability reliability, char orderingChannel, const RakNet::AddressOrGUID systemIdentifier, bool,
    uint32_t)
{
    record(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(std::max(length, 0)), priority,
        reliability, orderingChannel, systemIdentifier);
    return 1;
}

uint32_t InProcessPeer::Send(const RakNet::BitStream* bitStream, PacketPriority priority,
    PacketReliability reliability, char orderingChannel, const RakNet::AddressOrGUID systemIdentifier, bool,
    uint32_t)
{
    record(bitStream->GetData(), bitStream->GetNumberOfBytesUsed(), priority, reliability, orderingChannel,
        systemIdentifier);
    return 1;
}

void InProcessPeer::record(const unsigned char* data, unsigned int length, PacketPriority priority,
    PacketReliability reliability, char channel, const RakNet::AddressOrGUID& to)
{
    SentMessage message;
    message.to = guidOf(to);
    message.priority = priority;
    message.reliability = reliability;
    message.channel = channel;
    message.bytes.assign(data, data + length);
    sent.push_back(std::move(message));
}

void InProcessPeer::CloseConnection(const RakNet::AddressOrGUID target, bool sendDisconnectionNotification,
    unsigned char, PacketPriority)
{
    const RakNet::RakNetGUID guid = guidOf(target);
    closed.push_back(ClosedConnection{guid, sendDisconnectionNotification});
    const auto it = connections.find(guid.g);
    if (it == connections.end() || it->second.state != RakNet::IS_CONNECTED)
        return;
    // As the library: a notice is sent and the connection ends once it is delivered; a silent close
    // ends it at once and reports it lost.
    if (sendDisconnectionNotification)
    {
        it->second.state = RakNet::IS_DISCONNECTING;
        inbox.push_back(Incoming{guid, {ID_DISCONNECTION_NOTIFICATION}});
    }
    else
    {
        it->second.state = RakNet::IS_DISCONNECTED;
        inbox.push_back(Incoming{guid, {ID_CONNECTION_LOST}});
    }
}

RakNet::ConnectionState InProcessPeer::GetConnectionState(const RakNet::AddressOrGUID systemIdentifier)
{
    const auto it = connections.find(guidOf(systemIdentifier).g);
    return it != connections.end() ? it->second.state : RakNet::IS_NOT_CONNECTED;
}

RakNet::SystemAddress InProcessPeer::GetSystemAddressFromGuid(const RakNet::RakNetGUID input) const
{
    const auto it = connections.find(input.g);
    return it != connections.end() ? it->second.address : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}

RakNet::ConnectionAttemptResult InProcessPeer::Connect(const char* host, unsigned short remotePort, const char*,
    int, RakNet::PublicKey*, unsigned, unsigned, unsigned, RakNet::TimeMS)
{
    const std::string hostText = host != nullptr ? host : "";
    connectAttempts.push_back(ConnectAttempt{hostText, remotePort, getClockTime()});
    if (onConnect && !onConnect(hostText, remotePort))
        return RakNet::INVALID_PARAMETER;
    return RakNet::CONNECTION_ATTEMPT_STARTED;
}

const RakNet::RakNetGUID InProcessPeer::GetMyGUID() const
{
    return RakNet::RakNetGUID(SERVER_GUID);
}

int InProcessPeer::GetAveragePing(const RakNet::AddressOrGUID systemIdentifier)
{
    return isConnected(guidOf(systemIdentifier)) ? averagePing : -1;
}

RakNet::RakNetGUID InProcessPeer::guidOf(const RakNet::AddressOrGUID& target) const
{
    if (target.rakNetGuid != RakNet::UNASSIGNED_RAKNET_GUID)
        return target.rakNetGuid;
    for (const auto& entry : connections)
    {
        if (entry.second.address == target.systemAddress)
            return RakNet::RakNetGUID(entry.first);
    }
    return RakNet::UNASSIGNED_RAKNET_GUID;
}
