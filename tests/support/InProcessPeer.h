#ifndef IN_PROCESS_PEER_H
#define IN_PROCESS_PEER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "RakPeer.h"

// One message the server handed to the peer.
struct SentMessage
{
    RakNet::RakNetGUID to;
    PacketPriority priority = HIGH_PRIORITY;
    PacketReliability reliability = RELIABLE_ORDERED;
    char channel = 0;
    std::vector<uint8_t> bytes;

    uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
    // The byte after the id (the sub-code of ID_CONTROL and ID_LOBBY_MESSAGE); -1 when there is none.
    int subCode() const { return bytes.size() > 1 ? bytes[1] : -1; }
};

// A connection the server closed.
struct ClosedConnection
{
    RakNet::RakNetGUID guid;
    bool notified;  // with a disconnection notice
};

// The library peer as the server sees it, without a socket: the test connects remote systems,
// queues what they send, and reads what the server sent and which connections it closed. Closing
// a connection yields the event the library yields (a notice's departure, or a lost connection when
// closed silently) at the next receive. Only the calls the server makes are taken over; the rest of
// the peer is never started.
class InProcessPeer : public RakNet::RakPeer
{
public:
    InProcessPeer();

    // A connected remote system at this address; the server hears ID_NEW_INCOMING_CONNECTION.
    void addConnection(RakNet::RakNetGUID guid, const RakNet::SystemAddress& address, bool announce = true);
    // A message from a remote system, handled at the next receive.
    void queue(RakNet::RakNetGUID guid, const std::vector<uint8_t>& bytes);
    // A library event about a remote system (one id byte); connection ends also end the connection.
    void queueEvent(RakNet::RakNetGUID guid, uint8_t id);
    bool isConnected(RakNet::RakNetGUID guid) const;
    size_t queued() const { return inbox.size(); }
    // Forgets every connection, message and record (a peer is costly to make: it can serve again).
    void reset();

    // Called for every connection attempt the server starts: false refuses to start it. Unset,
    // every attempt starts and nothing answers it.
    std::function<bool(const std::string& host, uint16_t port)> onConnect;

    std::vector<SentMessage> sent;
    std::vector<ClosedConnection> closed;
    // Every connection attempt, in order.
    struct ConnectAttempt
    {
        std::string host;
        uint16_t port;
        uint64_t time;  // game-clock milliseconds
    };
    std::vector<ConnectAttempt> connectAttempts;
    // The incoming password the server set (empty when none).
    std::string incomingPassword;
    // Bans handed to the library, which times them on its own clock: address and milliseconds (0 for ever).
    std::vector<std::pair<std::string, RakNet::TimeMS>> bans;
    int averagePing = 40;

    // The library calls the server makes.
    RakNet::StartupResult Startup(unsigned int maxConnections, RakNet::SocketDescriptor* socketDescriptors,
        unsigned socketDescriptorCount, int threadPriority) override;
    void Shutdown(unsigned int blockDuration, unsigned char orderingChannel,
        PacketPriority disconnectionNotificationPriority) override;
    void SetIncomingPassword(const char* passwordData, int passwordDataLength) override;
    void AddToBanList(const char* IP, RakNet::TimeMS milliseconds) override;
    void ClearBanList() override;
    RakNet::Packet* Receive() override;
    void DeallocatePacket(RakNet::Packet* packet) override;
    uint32_t Send(const char* data, const int length, PacketPriority priority, PacketReliability reliability,
        char orderingChannel, const RakNet::AddressOrGUID systemIdentifier, bool broadcast,
        uint32_t forceReceiptNumber) override;
    uint32_t Send(const RakNet::BitStream* bitStream, PacketPriority priority, PacketReliability reliability,
        char orderingChannel, const RakNet::AddressOrGUID systemIdentifier, bool broadcast,
        uint32_t forceReceiptNumber) override;
    void CloseConnection(const RakNet::AddressOrGUID target, bool sendDisconnectionNotification,
        unsigned char orderingChannel, PacketPriority disconnectionNotificationPriority) override;
    RakNet::ConnectionState GetConnectionState(const RakNet::AddressOrGUID systemIdentifier) override;
    RakNet::SystemAddress GetSystemAddressFromGuid(const RakNet::RakNetGUID input) const override;
    RakNet::ConnectionAttemptResult Connect(const char* host, unsigned short remotePort, const char* passwordData,
        int passwordDataLength, RakNet::PublicKey* publicKey, unsigned connectionSocketIndex,
        unsigned sendConnectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS,
        RakNet::TimeMS timeoutTime) override;
    const RakNet::RakNetGUID GetMyGUID() const override;
    int GetAveragePing(const RakNet::AddressOrGUID systemIdentifier) override;

    // The server's own GUID.
    static const uint64_t SERVER_GUID = 0x5E5E5E5E00000001ull;

private:
    struct Connection
    {
        RakNet::SystemAddress address;
        RakNet::ConnectionState state;
    };
    struct Incoming
    {
        RakNet::RakNetGUID guid;
        std::vector<uint8_t> bytes;
    };

    RakNet::RakNetGUID guidOf(const RakNet::AddressOrGUID& target) const;
    void record(const unsigned char* data, unsigned int length, PacketPriority priority,
        PacketReliability reliability, char channel, const RakNet::AddressOrGUID& to);

    std::map<uint64_t, Connection> connections;
    std::deque<Incoming> inbox;
};

#endif
