// Messages of the master-server link.
#include "NetworkServer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "BitStream.h"
#include "TestClient.h"

TEST(NetworkServerLobbyMessages, SetHatCarriesTheNameAndTheHat)
{
    RakNet::BitStream bs;
    writeLobbySetHatMessage(bs, "Alice", 9);
    std::vector<uint8_t> expected = {183, 33};
    const std::vector<uint8_t> rest = OutMessage(0).text("Alice").u8(9).bytes();
    expected.insert(expected.end(), rest.begin() + 1, rest.end());
    EXPECT_EQ(streamBytes(bs), expected);
}
