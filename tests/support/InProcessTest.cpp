#include "InProcessTest.h"

::testing::AssertionResult startServer(InProcessServer& server)
{
    if (server.start())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "start-up failed: " << server.failure() << "\n" << server.output();
}

::testing::AssertionResult joinPlayer(InProcessServer& server, const std::string& name, RakNet::RakNetGUID& guid)
{
    guid = server.join(name);
    if (guid != RakNet::UNASSIGNED_RAKNET_GUID)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << server.failure();
}

::testing::AssertionResult spawnPlayer(InProcessServer& server, const std::string& name, RakNet::RakNetGUID& guid)
{
    guid = server.joinAndSpawn(name);
    if (guid != RakNet::UNASSIGNED_RAKNET_GUID)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << server.failure();
}

::testing::AssertionResult hasLine(const InProcessServer& server, const std::string& line, size_t from)
{
    if (server.findLine(line, from, true))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" from line " << from << " on in:\n"
                                         << server.output();
}
