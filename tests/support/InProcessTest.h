#ifndef IN_PROCESS_TEST_H
#define IN_PROCESS_TEST_H

#include <string>

#include <gtest/gtest.h>

#include "InProcessServer.h"

// GoogleTest results for the in-process server; each failure shows the server's output.

::testing::AssertionResult startServer(InProcessServer& server);
// A player that joined (accepted), or joined, verified its files and spawned; `guid` is its connection.
::testing::AssertionResult joinPlayer(InProcessServer& server, const std::string& name, RakNet::RakNetGUID& guid);
::testing::AssertionResult spawnPlayer(InProcessServer& server, const std::string& name, RakNet::RakNetGUID& guid);
// A line equal to `line` at or after line `from`.
::testing::AssertionResult hasLine(const InProcessServer& server, const std::string& line, size_t from = 0);

#endif
