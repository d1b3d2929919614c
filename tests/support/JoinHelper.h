#ifndef JOIN_HELPER_H
#define JOIN_HELPER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ServerProcess.h"
#include "TestClient.h"
#include "TestMessages.h"

// The client's side of joining a test server: join request, skin, resource checks, ready.

// The answer to a resource check with the checksum of the server's own copy of the file.
OutMessage fileCheckAnswer(const ServerProcess& server, const std::string& path);
uint32_t serverFileChecksum(const ServerProcess& server, const std::string& path);

// Connects and sends the join request; waits for ID_JOIN_ACCEPTED.
::testing::AssertionResult joinGame(TestClient& client, const ServerProcess& server, const std::string& name);
// Sends a skin and answers every resource check with the right checksum until ID_MAP_DATA
// arrives; `map` receives it.
::testing::AssertionResult verifyFiles(TestClient& client, const ServerProcess& server,
                                       std::optional<ReceivedMessage>* map = nullptr);
// ID_CLIENT_READY with the mark of the map message; waits for the client's own ID_PLAYER_SPAWN.
::testing::AssertionResult becomeReady(TestClient& client, const ReceivedMessage& map);
// Joins, verifies and becomes ready.
::testing::AssertionResult joinAndSpawn(TestClient& client, const ServerProcess& server, const std::string& name);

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

// A master server for online joins: listens on a loopback port, tells the game server that
// connects that it is registered, and records the master-server messages it receives.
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
    // Waits for the game server's connection; answers it with "registered" unless told not to.
    bool acceptServer(bool registered = true, std::chrono::milliseconds timeout = TestClient::defaultWait());
    void sendAuthAnswer(const MasterAuthAnswer& answer);
    // The first ID_LOBBY_MESSAGE with this sub-code that no earlier wait returned.
    std::optional<ReceivedMessage> waitForLobbyMessage(uint8_t subCode,
                                                       std::chrono::milliseconds timeout = TestClient::defaultWait());
    // Keeps receiving for the whole duration; true when no untaken message with this sub-code arrived.
    bool receivesNoLobbyMessage(uint8_t subCode, std::chrono::milliseconds duration);

private:
    void pump();
    std::optional<ReceivedMessage> takeFirst(uint8_t subCode);

    RakNet::RakPeerInterface* peer;
    RakNet::RakNetGUID server = RakNet::UNASSIGNED_RAKNET_GUID;
    std::deque<ReceivedMessage> received;
};

// A map file (its bytes as text) of a small closed room: display name `name`, the given
// tileset, ground-scenery image and script ("None" for none), and spawn points as in
// `spawners`: any of 'P' (anyone), 'B' and 'R' (blue, red), 'b' and 'r' (the F bases).
std::string testMapFile(const std::string& name, const std::string& spawners = "P",
                        const std::string& tileset = "zubarok_basic.png", const std::string& back = "green_hills.png",
                        const std::string& script = "None");

#endif
