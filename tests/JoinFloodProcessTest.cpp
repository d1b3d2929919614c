// One client repeating the join messages the server acts on, and a connection without a player
// repeating messages the server drops with a line, through the real server: what the other players
// receive and what the log grows by stay within a budget per 5000 ms, and a dead player's ready
// message does not bring him back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "FakeMasterServer.h"
#include "JoinHelper.h"
#include "MapWriter.h"
#include "Packets.h"
#include "Player.h"
#include "ServerProcess.h"
#include "TestClient.h"

namespace
{
const std::string TILESET = "UserData/Tilesets/zubarok_basic.png";
// Each of the three messages this often, one after another.
const int FLOOD_REPEATS = 200;
const uint32_t FLOOD_SKIN_SIZE = 10000;
const auto INTERVAL = std::chrono::milliseconds(5000);

// A room whose one spawn point has a deadly tile three columns to its left, at body height.
std::string deadlyRoom()
{
    const std::string description =
        "name = Deadly Room\ntileset = zubarok_basic.png\nback = None\nmid = None\nscript = None\n"
        "tile # 1 0 solid\ntile X 1 0 deadly\nmap\n"
        "############\n"
        "#..........#\n"
        "#..........#\n"
        "#..........#\n"
        "#.X..P.....#\n"
        "############\n"
        "end\n";
    MapWriter writer(0, 0);
    std::string error;
    EXPECT_TRUE(MapWriter::fromDescription(description, writer, error)) << error;
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

size_t countAbout(const TestClient& client, uint8_t id, RakNet::RakNetGUID guid)
{
    size_t found = 0;
    for (const ReceivedMessage& message : client.messages())
        found += message.id == id && message.reader().u64() == guid.g ? 1 : 0;
    return found;
}

TEST(JoinFlood, RepeatedJoinMessagesCostTheOthersAndTheLogABoundedAmount)
{
    ServerSetup setup;
    setup.files = {{"UserData/Maps/deadly.zbm", deadlyRoom()}};
    setup.mapList = "deadly.zbm\n";
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}};
    ServerProcess server(setup);
    ASSERT_TRUE(server.startReady());
    TestClient witness, flooder, stranger;
    ASSERT_TRUE(joinAndSpawn(witness, server, "Witness"));
    ASSERT_TRUE(joinAndSpawn(flooder, server, "Flooder"));
    ASSERT_TRUE(stranger.connect(server.port()));

    // The flooder walks into the deadly tile and stays dead.
    const Vec2f spawn = ownSpawn(flooder);
    flooder.send(movementMessage(KEY_LEFT, spawn.x, spawn.y));
    while (countAbout(witness, ID_PLAYER_KILLED, flooder.guid()) == 0)
        ASSERT_TRUE(witness.waitFor(ID_PLAYER_KILLED));
    ASSERT_TRUE(witness.echo());
    witness.clearMessages();
    const size_t logFrom = server.lineCount();

    const auto start = std::chrono::steady_clock::now();
    // The ready message first: a taken skin queues the checks again, and a player with checks left
    // is not spawned by anything.
    const OutMessage messages[] = {
        OutMessage(ID_CLIENT_READY).u64(0),
        OutMessage(ID_FILE_CHECK).text(TILESET).u32(serverFileChecksum(server, TILESET) + 1),
        skinMessage(FLOOD_SKIN_SIZE),
    };
    // A malformed message, an unknown identifier and a message only the master server may send.
    const OutMessage dropped[] = {OutMessage(ID_CONTROL), OutMessage(250), lobbyMessage(LOBBY_REGISTERED)};
    for (int i = 0; i < FLOOD_REPEATS; ++i)
    {
        for (const OutMessage& message : messages)
            flooder.send(message);
        for (const OutMessage& message : dropped)
            stranger.send(message);
    }
    // The echo comes back once the server has handled everything before it.
    ASSERT_TRUE(flooder.echo(TestClient::defaultWait() * 4));
    ASSERT_TRUE(stranger.echo(TestClient::defaultWait() * 4));
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(witness.echo());

    // The budget of each 5000 ms the flood touched: the witness hears of the flooder once (the ready
    // message taken); six lines: the skin taken ("Verifying files.") and one line for the skins
    // dropped, one for the ready messages dropped, the mismatch answered with the file, and the
    // mismatch with the line that its repeats are ignored; and one line for each of the stranger's
    // three kinds.
    const size_t intervals = 1 + static_cast<size_t>(took / INTERVAL);
    EXPECT_LE(countAbout(witness, ID_PLAYER_DATA, flooder.guid()), intervals);
    EXPECT_LE(server.lineCount() - logFrom, (6 + 3) * intervals) << server.output();
    size_t strangerLines = 0;
    for (const std::string& line : server.lines())
        strangerLines += line.rfind(stranger.guidText() + ": ", 0) == 0 ? 1 : 0;
    EXPECT_GE(strangerLines, 3u) << "each kind is told";
    EXPECT_LE(strangerLines, 3 * intervals) << server.output();
    EXPECT_LE(flooder.count(ID_FILE_DATA), intervals);
    EXPECT_EQ(countAbout(witness, ID_PLAYER_SPAWN, flooder.guid()), 0u) << "dead, he comes back by the use key only";
}
}  // namespace
