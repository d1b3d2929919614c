#ifndef JOIN_HELPER_H
#define JOIN_HELPER_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FakeMasterServer.h"
#include "Geometry.h"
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
// Connects and joins with a token the master server knows (its account names the player); with
// `spawn`, verifies and becomes ready too.
::testing::AssertionResult joinWithToken(TestClient& client, const ServerProcess& server, uint64_t token,
                                         bool spawn = true);
// Where the client's own player spawned by the ID_PLAYER_SPAWN it received; a test failure when
// none came.
Vec2f ownSpawn(const TestClient& client);

// A map file (its bytes as text) of a small closed room: display name `name`, the given
// tileset, ground-scenery image and script ("None" for none), and spawn points as in
// `spawners`: any of 'P' (anyone), 'B' and 'R' (blue, red), 'b' and 'r' (the F bases).
std::string testMapFile(const std::string& name, const std::string& spawners = "P",
                        const std::string& tileset = "zubarok_basic.png", const std::string& back = "green_hills.png",
                        const std::string& script = "None");

#endif
