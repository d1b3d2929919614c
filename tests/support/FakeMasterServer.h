#ifndef FAKE_MASTER_SERVER_H
#define FAKE_MASTER_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BitStream.h"
#include "RakNetTypes.h"
#include "TestSettings.h"
#include "TestClient.h"

namespace RakNet
{
class RakPeerInterface;
}

// ID_LOBBY_PLAYER_AUTH as the master server sends it; the account fields go only with an acceptance.
struct MasterAuthAnswer
{
    uint64_t guid = 0;
    bool accepted = true;
    uint8_t accountType = 0;
    uint8_t accountFlag = 0;
    uint8_t hat = 0;
    uint64_t hatMask = 0;
    std::string name;
    std::string personalMessage;
};

// An account the master server admits under that name: its type, flag, hat and hat mask, and "N/A" as
// the personal message unless another is given.
MasterAuthAnswer masterAccount(const std::string& name, uint8_t type = 0, uint8_t flag = 0, uint8_t hat = 0,
                               uint64_t hatMask = 0, const std::string& personalMessage = "N/A");

// ID_LOBBY_MESSAGE with that sub-code; the fields follow.
OutMessage lobbyMessage(uint8_t subCode);

// The whole ID_LOBBY_PLAYER_AUTH of that answer, as it goes on the wire.
std::vector<uint8_t> masterAuthAnswerBytes(const MasterAuthAnswer& answer);

// A master-server message the stand-in received, and when.
struct MasterMessage
{
    ReceivedMessage message;
    std::chrono::steady_clock::time_point arrival;
};

// The stand-in master server of the tests: listens on a loopback port and, on a thread of its own,
// records every master-server message the game server sends with its arrival time and answers as
// the real one would: a registration with "registered" (once told to confirm them), a keep-alive
// with its answer (unless told to stay silent), an authorisation request whose token is in its table
// of accounts with that account's answer. Other requests wait for the test to answer them.
class FakeMasterServer
{
public:
    FakeMasterServer();
    ~FakeMasterServer();
    FakeMasterServer(const FakeMasterServer&) = delete;
    FakeMasterServer& operator=(const FakeMasterServer&) = delete;

    uint16_t port() const;
    // Offline false, LobbyAddress and LobbyPort of this master server.
    SettingsOverrides settings() const;

    // Waits for the game server's connection. With `registered`, every registration is confirmed from
    // now on, one that arrived already included, and the wait lasts until the first confirmation went out.
    bool acceptServer(bool registered = true, std::chrono::milliseconds timeout = TestClient::defaultWait());
    RakNet::RakNetGUID serverGuid() const;

    // Keep-alives are answered unless this is false.
    void answerKeepalives(bool answer);
    // The answer to an authorisation request with this token (the name and GUID as the account's).
    void addAccount(uint64_t token, const MasterAuthAnswer& account);

    // Any message to the game server, reliable ordered.
    void send(const OutMessage& message);
    void sendAuthAnswer(const MasterAuthAnswer& answer);

    // The first master-server message with this sub-code that no earlier wait returned.
    std::optional<ReceivedMessage> waitForLobbyMessage(uint8_t subCode,
                                                       std::chrono::milliseconds timeout = TestClient::defaultWait());
    // Keeps receiving for the whole duration; true when no untaken message with this sub-code arrived.
    bool receivesNoLobbyMessage(uint8_t subCode, std::chrono::milliseconds duration);
    // Every master-server message received so far, in order of arrival, taken or not.
    std::vector<MasterMessage> history() const;

private:
    void run();
    void handle(const MasterMessage& received);
    void sendStream(const RakNet::BitStream& bs);
    void confirmRegistration();
    std::optional<ReceivedMessage> takeFirst(uint8_t subCode);

    RakNet::RakPeerInterface* peer;
    mutable std::mutex mutex;
    std::condition_variable changed;
    RakNet::RakNetGUID server = RakNet::UNASSIGNED_RAKNET_GUID;
    std::vector<MasterMessage> all;
    std::deque<ReceivedMessage> untaken;
    // Per token: the answer after the GUID, its texts encoded on the test's thread.
    std::map<uint64_t, std::unique_ptr<RakNet::BitStream>> accounts;
    bool confirmRegistrations = false;
    bool registrationWaiting = false;  // received, not yet confirmed
    size_t confirmations = 0;
    bool keepaliveAnswers = true;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

#endif
