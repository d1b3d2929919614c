// Spawners, spawn points and the two F.
#include <gtest/gtest.h>

#include "ServerMapFixture.h"
#include "TestClock.h"

TEST_F(ServerMapTest, TeamSpawnersAreUsedInTurn)
{
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    for (int i = 0; i < 3; ++i)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_BLUE, 10.0f * i, 1.0f);
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER_RED, 77.0f, 2.0f);
    auto map = loadMap(writer);
    std::vector<float> blues;
    for (int i = 0; i < 7; ++i)
        blues.push_back(map->getRandomPlayerSpawnPostion(TEAM_BLUE).x);
    // After the wrap the turn goes on from the second spawner.
    EXPECT_EQ(blues, (std::vector<float>{0.0f, 10.0f, 20.0f, 0.0f, 10.0f, 20.0f, 0.0f}));
    // One red spawner serves every red player.
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_RED), Vec2f(77.0f, 2.0f));
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_RED), Vec2f(77.0f, 2.0f));

    // No plain spawner for a team-less player, an unknown team: (0, 0) and a line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(map->getNextPlayerSpawnerPos(7), Vec2f(0.0f, 0.0f));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Problem encountered while trying to fetch player spawner index.\n"
        "Problem encountered while trying to fetch player spawner index.\n");
}

namespace
{
// A map 40 tiles wide with `count` plain spawn points in a row at y 10, `spacing` pixels apart.
MapWriter spawnerRow(int count, float spacing)
{
    MapWriter writer(40, 5);
    writer.tilesetFilename = "tiles.png";
    for (int i = 0; i < count; ++i)
        writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, spacing * i, 10.0f);
    return writer;
}

// The spawner the scan of a team-less spawn starts at, drawn as the map draws it; the generator is
// then set back so that the map draws the same.
std::size_t scanStart(unsigned seed, std::size_t spawners)
{
    std::srand(seed);
    const std::size_t start = static_cast<unsigned>(std::rand()) % spawners;
    std::srand(seed);
    return start;
}
}

TEST_F(ServerMapTest, RandomSpawnPrefersAFreeSpawner)
{
    auto map = loadMap(spawnerRow(4, 100.0f));
    // Players stand (eye point within 48 pixels) on spawners 0, 1 and 3.
    PlayerScope a(1, 0.0f, 10.0f, true);
    PlayerScope b(2, 100.0f, 10.0f, true);
    PlayerScope c(3, 300.0f, 10.0f, true);
    PlayerScope away(4, 200.0f, 10.0f, false);  // not spawned: does not count
    std::srand(7);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(200.0f, 10.0f));

    // Every spawner taken: still a spawner's position.
    PlayerScope d(5, 200.0f, 10.0f, true);
    for (int i = 0; i < 20; ++i)
    {
        const Vec2f p = map->getRandomPlayerSpawnPostion(TEAM_NONE);
        EXPECT_EQ(p.y, 10.0f);
        EXPECT_EQ(static_cast<int>(p.x) % 100, 0);
    }
}

TEST_F(ServerMapTest, ASpawnerIsFreeWithNobodyCloserThanFortyEightPixels)
{
    auto map = loadMap(spawnerRow(2, 200.0f));
    struct Case
    {
        float distance;  // from the first spawner scanned to the nearest player's centre
        bool free;
    };
    for (const Case& c : {Case{47.5f, false}, Case{48.0f, true}})
    {
        const std::size_t start = scanStart(5, 2);
        const MoPlayerSpawner& first = map->playerSpawners[start];
        const MoPlayerSpawner& other = map->playerSpawners[1 - start];
        // The centre lies 9 px right of and 11 px below the player's position.
        PlayerScope near(1, first.x + c.distance - 9.0f, first.y - 11.0f, true);
        const MoPlayerSpawner& expected = c.free ? first : other;
        EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(expected.x, expected.y)) << c.distance;
    }
}

TEST_F(ServerMapTest, ASpawnWithEverySpawnerTakenGivesUpOnTheEighteenthLook)
{
    // 20 spawners 10 px apart, every one within reach of one of three players.
    auto map = loadMap(spawnerRow(20, 10.0f));
    PlayerScope a(1, 0.0f, 10.0f, true);
    PlayerScope b(2, 80.0f, 10.0f, true);
    PlayerScope c(3, 160.0f, 10.0f, true);
    for (const unsigned seed : {1u, 2u, 3u})
    {
        const std::size_t last = (scanStart(seed, 20) + 17) % 20;
        EXPECT_EQ(map->getRandomPlayerSpawnPostion(TEAM_NONE), Vec2f(10.0f * last, 10.0f)) << seed;
    }
}

TEST_F(ServerMapTest, SpawnerCandidatesFollowTheAllowMask)
{
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {});          // every weapon
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {9, 3, 200});  // 200 is no weapon
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {200});
    writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, 0.0f, 0.0f, 5, {3, 255});    // 255: every type
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {0});                                       // id 0 is never offered
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {9, 2});
    writer.addPlPuSpawner(0.0f, 0.0f, 5, {});
    std::string output;
    auto map = loadMap(writer, &output);
    EXPECT_EQ(output, "Loading map: m.zbm\nWarning: Weapon spawner has no weapon assigned to it.\n");
    EXPECT_EQ(map->weaponSpawnerCandidates[0], g_weaponManager.getIds());
    EXPECT_EQ(map->weaponSpawnerCandidates[1], (std::vector<uint16_t>{3, 9}));
    EXPECT_TRUE(map->weaponSpawnerCandidates[2].empty());
    EXPECT_EQ(map->grenadeSpawnerCandidates[0], g_grenadeTypeManager.getIds());
    EXPECT_TRUE(map->plPuSpawnerCandidates[0].empty());
    EXPECT_EQ(map->plPuSpawnerCandidates[1], (std::vector<uint16_t>{2, 9}));
    EXPECT_EQ(map->plPuSpawnerCandidates[2], (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ServerMapTest, RoundStartFillsSpawnersAndTheStepRefillsThem)
{
    // A clock that stands still: each timer is exactly as old as the test makes it.
    TestClock clock;
    MapWriter writer(10, 5);
    writer.tilesetFilename = "tiles.png";
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {4});
    writer.addWeaponSpawner(MAP_OBJECT_WEAPON_SPAWNER, 0.0f, 0.0f, 5, {200});
    writer.addWeaponSpawner(MAP_OBJECT_GRENADE_SPAWNER, 0.0f, 0.0f, 3, {});
    writer.addPlPuSpawner(0.0f, 0.0f, 2, {5});
    writer.addPlPuSpawner(0.0f, 0.0f, 2, {0});
    auto map = loadMap(writer);
    map->grenadeSpawners[0].currentItem = 0;
    map->plPuSpawners[1].currentItem = 6;  // an empty list keeps what the file gave it
    map->weaponSpawners[1].currentItem = 4;  // but a weapon spawner's is emptied

    testing::internal::CaptureStdout();
    map->onRoundBegin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "Warning: ServerMap::spawnWeapon(): Trying to spawn an empty weapon spawner.\n"
        "Warning: Trying to spawn an empty powerup spawner.\n");
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 4);
    EXPECT_EQ(+map->weaponSpawners[1].currentItem, 0);
    EXPECT_NE(+map->grenadeSpawners[0].currentItem, 0);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 5);
    EXPECT_EQ(+map->plPuSpawners[1].currentItem, 6);
    EXPECT_FALSE(map->weaponSpawnerTimers[0].stopped);

    // Taken: refilled only once more than respawnSeconds have passed since.
    map->weaponSpawners[0].currentItem = 0;
    map->restartWeaponSpawnerTimer(0);
    map->plPuSpawners[0].currentItem = 0;
    map->restartPlPuSpawnerTimer(0);
    map->update(0.015f);
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 0);
    age(map->weaponSpawnerTimers[0], 5000);
    map->update(0.015f);
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 0) << "exactly respawnSeconds is not more than them";
    age(map->weaponSpawnerTimers[0], 100);
    age(map->plPuSpawnerTimers[0], 1900);
    testing::internal::CaptureStdout();
    map->update(0.015f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the empty spawner is not tried
    EXPECT_EQ(+map->weaponSpawners[0].currentItem, 4);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 0);
    age(map->plPuSpawnerTimers[0], 200);
    map->update(0.015f);
    EXPECT_EQ(+map->plPuSpawners[0].currentItem, 5);
}

TEST_F(ServerMapTest, SpawnerMessageLayout)
{
    RakNet::BitStream bs;
    ServerMap::writeSpawnerMessage(bs, 162, 3, 0x0102);
    EXPECT_EQ(streamBytes(bs), (Bytes{162, 0, 0, 0, 3, 1, 2}));
}

TEST_F(ServerMapTest, DroppedFFallsFromAboveTheCarrierOrGoesHome)
{
    // A ceiling cell over column 2 and 3 of row 1.
    auto map = drawnMap({"..........", "..##......", "..........", "..........", "..........", ".........."});
    PlayerScope carrier(5, 100.0f, 60.0f, true);
    carrier.player->playerInfo.team = TEAM_BLUE;
    carrier.player->setState(PSTATE_CARRYING_F);
    map->fSpawners[1].atBase = 0;
    map->dropF(carrier.player);
    EXPECT_FALSE(carrier.player->hasState(PSTATE_CARRYING_F));
    EXPECT_EQ(+map->fSpawners[1].dropX, 93.0f);  // the red F: the carrier is blue
    EXPECT_EQ(+map->fSpawners[1].dropY, 27.0f);
    EXPECT_FALSE(map->fReturnTimers[1].stopped);
    EXPECT_TRUE(map->fReturnTimers[0].stopped);

    // Under the ceiling: the F's lower edge at the carrier's centre.
    carrier.player->x = 40.0f;
    carrier.player->y = 30.0f;  // lower edge in row (30 - 33 + 25) / 16 = 1, columns 2 and 3
    map->dropF(carrier.player);
    EXPECT_EQ(+map->fSpawners[1].dropX, 33.0f);
    EXPECT_EQ(+map->fSpawners[1].dropY, 16.0f);

    // Left alone for more than 60 s: home.
    age(map->fReturnTimers[1], 60001);
    map->update(0.0f);
    EXPECT_EQ(+map->fSpawners[1].atBase, 1);
    EXPECT_EQ(+map->fSpawners[1].dropX, -9001.0f);
    EXPECT_TRUE(map->fReturnTimers[1].stopped);
    EXPECT_EQ(map->fReturnTimers[1].elapsedTime, 0u);

    // Outside the map: home at once.
    map->fSpawners[1].atBase = 0;
    carrier.player->x = -25.6f;  // drop x -32.6
    map->dropF(carrier.player);
    EXPECT_EQ(+map->fSpawners[1].atBase, 1);
    EXPECT_TRUE(map->fReturnTimers[1].stopped);
}

TEST_F(ServerMapTest, WhereTheFFallsFromByTheCarriersPose)
{
    struct Case
    {
        const char* name;
        uint32_t states;
        int solidRow;  // a cell under the F's lower edge in columns 6 and 7; -1: none
        float dropY;
    };
    // The carrier at (100, 100): the F at x 93, its lower edge probed at columns 6 and 7.
    const Case cases[] = {
        {"standing", 0, -1, 67.0f},
        {"standing under a ceiling", 0, 5, 86.0f},
        {"crouching", PSTATE_CROUCHING, -1, 78.0f},
        {"crouching under a ceiling", PSTATE_CROUCHING, 6, 97.0f},
        {"hanging", PSTATE_HANGING, -1, 125.0f},
        {"hanging over a solid cell", PSTATE_HANGING, 9, 86.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> rows(12, std::string(20, '.'));
        if (c.solidRow >= 0)
            rows[c.solidRow].replace(6, 2, "##");
        auto map = drawnMap(rows);
        PlayerScope carrier(5, 100.0f, 100.0f, true);
        carrier.player->playerInfo.team = TEAM_RED;
        carrier.player->setState(PSTATE_CARRYING_F | c.states);
        map->fSpawners[0].atBase = 0;
        map->dropF(carrier.player);
        EXPECT_EQ(+map->fSpawners[0].dropX, 93.0f) << c.name;
        EXPECT_EQ(+map->fSpawners[0].dropY, c.dropY) << c.name;
        EXPECT_FALSE(map->fReturnTimers[0].stopped) << c.name;
    }
}

TEST_F(ServerMapTest, NewFTypesDifferBetweenTeams)
{
    auto map = drawnMap({"..."});
    for (unsigned seed = 0; seed < 30; ++seed)
    {
        std::srand(seed);
        testing::internal::CaptureStdout();
        map->setNewFs();
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_NE(+map->fSpawners[0].fType, +map->fSpawners[1].fType);
        EXPECT_NE(output.find("Capture object for blue team will be " + g_fTypeNames[map->fSpawners[0].fType] + "."),
            std::string::npos);
        EXPECT_NE(output.find("Capture object for red team will be " + g_fTypeNames[map->fSpawners[1].fType] + ".\n"),
            std::string::npos);
    }
}

TEST(ServerMapFMessages, DroppedAndReturnedBytes)
{
    const Bytes guid = {1, 2, 3, 4, 5, 6, 7, 8};
    RakNet::BitStream dropped;
    ServerMap::writeFDroppedMessage(dropped, TEAM_RED, RakNet::RakNetGUID(0x0102030405060708ull), Vec2f(1.5f, -2.0f));
    Bytes expected = {195, 2};
    expected.insert(expected.end(), guid.begin(), guid.end());
    // Vec2f whole: y then x, each a big-endian float.
    for (uint8_t b : {0xC0, 0x00, 0x00, 0x00, 0x3F, 0xC0, 0x00, 0x00})
        expected.push_back(b);
    EXPECT_EQ(streamBytes(dropped), expected);

    RakNet::BitStream returned;
    ServerMap::writeFReturnedMessage(returned, TEAM_BLUE, RakNet::RakNetGUID(0x0102030405060708ull));
    expected = {197, 1};
    expected.insert(expected.end(), guid.begin(), guid.end());
    EXPECT_EQ(streamBytes(returned), expected);

    // Returned by nobody: the unassigned GUID.
    RakNet::BitStream home;
    ServerMap::writeFReturnedMessage(home, TEAM_BLUE, RakNet::UNASSIGNED_RAKNET_GUID);
    EXPECT_EQ(streamBytes(home), (Bytes{197, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}
