// Abilities on the in-process server and its clock: attract, deflect and their sauce, the quack
// and its shout, freezing, the use key's respawn, and the click with the map's tile-click callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DamageType.h"
#include "DeflectInfo.h"
#include "Effects.h"
#include "MapWriter.h"
#include "Projectile.h"
#include "ProjectileType.h"
#include "ServerProjectileManager.h"
#include "TestMessages.h"
#include "Weapon.h"
#include "WeaponsFixture.h"

namespace
{
const uint32_t ACTION_USE = 4;
const uint32_t ACTION_FREEZE = 12;
const uint32_t ACTION_DEFLECT = 13;
const uint32_t ACTION_BUILD_MODE = 100;

// The actor at the room's spawn point (centre 49, 142), the watcher far right; the clock past the
// first second, so that no interval counts from the server's start.
class Abilities : public WeaponsTest
{
protected:
    void SetUp() override { begin(room()); }

    void begin(const Arena& arena)
    {
        start(arena);
        actor = spawn("Actor", guid);
        watcher = spawn("Watcher", watcherGuid, 300.0f);
        ASSERT_NE(actor, nullptr);
        ASSERT_NE(watcher, nullptr);
        // The client's first report: from now on every step is an input tick of the actor.
        server->send(guid, movementMessage(0, actor->x, actor->y));
        // A whole number of steps.
        server->advance(67 * PHYSICS_UPDATE_INTERVAL);
        server->clearMessages();
    }

    void action(uint32_t code)
    {
        server->send(guid, OutMessage(ID_PLAYER_ACTION).u32(code));
        server->pass();
    }

    void attractTo(uint16_t x, uint16_t y)
    {
        server->send(guid, OutMessage(ID_ATTRACT).u16(x).u16(y));
        server->pass();
    }

    // Effects on the actor sent to `to`, in order.
    std::vector<uint16_t> effectsOnActor(RakNet::RakNetGUID to) const
    {
        std::vector<uint16_t> effects;
        for (const SentMessage& message : sent(to, ID_EFFECT_ON_PLAYER))
        {
            MessageReader reader(message.bytes);
            const uint16_t effect = reader.u16();
            if (reader.u64() == guid.g)
                effects.push_back(effect);
        }
        return effects;
    }

    // The sauce of each ID_PLAYER_INFO_INVENTORY about the actor sent to `to`.
    std::vector<int16_t> sauceSent(RakNet::RakNetGUID to) const
    {
        std::vector<int16_t> sauce;
        for (const SentMessage& message : sent(to, ID_PLAYER_INFO_INVENTORY))
        {
            MessageReader reader(message.bytes);
            if (reader.u64() != guid.g)
                continue;
            reader.u16();
            sauce.push_back(static_cast<int16_t>(reader.u16()));
        }
        return sauce;
    }

    // The state bits named by the ID_PLAYER_INFO_STATES_OR or _AND about the actor sent to `to`.
    std::vector<uint32_t> stateBits(RakNet::RakNetGUID to, uint8_t id) const
    {
        std::vector<uint32_t> bits;
        for (const SentMessage& message : sent(to, id))
        {
            MessageReader reader(message.bytes);
            if (reader.u64() == guid.g)
                bits.push_back(reader.u32());
        }
        return bits;
    }

    std::vector<uint8_t> facesSent(RakNet::RakNetGUID to) const
    {
        std::vector<uint8_t> faces;
        for (const SentMessage& message : sent(to, ID_PLAYER_INFO_FACE))
        {
            MessageReader reader(message.bytes);
            if (reader.u64() == guid.g)
                faces.push_back(reader.u8());
        }
        return faces;
    }

    // A live projectile of the actor, slowly flying through the room's air.
    Projectile* actorsProjectile()
    {
        Projectile* projectile = g_projectileManager.luaCreateProjectile(PROJECTILE_TYPE_BESCO, 200.0f, 60.0f, 40.0f, 0.0f);
        EXPECT_NE(projectile, nullptr);
        if (projectile == nullptr)
            return nullptr;
        projectile->owner = guid;
        g_projectileManager.luaAddProjectiles();
        return projectile;
    }

    ServerPlayer* actor = nullptr;
    ServerPlayer* watcher = nullptr;
    RakNet::RakNetGUID guid;
    RakNet::RakNetGUID watcherGuid;
};
}

TEST_F(Abilities, AttractTakesSevenSauceTurnsTheActorsObjectsAndShowsItToTheOthers)
{
    Projectile* projectile = actorsProjectile();
    ASSERT_NE(projectile, nullptr);
    actor->setState(PSTATE_SPAWN_PROTECTED);
    actor->playerInfo.sauce = 7;
    server->clearMessages();
    attractTo(200, 160);

    EXPECT_EQ(actor->getSauce(), 0);
    EXPECT_FALSE(actor->hasState(PSTATE_SPAWN_PROTECTED));
    EXPECT_EQ(actor->attracts, 1u);
    for (const RakNet::RakNetGUID& to : {guid, watcherGuid})
        EXPECT_EQ(sauceSent(to), std::vector<int16_t>{0});
    Vec2f where;
    EXPECT_TRUE(effectAt(watcherGuid, EFFECT_ATTRACT, where));
    EXPECT_EQ(where, Vec2f(200.0f, 160.0f));
    EXPECT_FALSE(effectAt(guid, EFFECT_ATTRACT, where)) << "the actor's client shows it itself";
    // Straight down toward the point, at its speed.
    const std::vector<SentMessage> turned = sent(watcherGuid, ID_PROJECTILES_UPDATE);
    ASSERT_EQ(turned.size(), 1u);
    const std::vector<ProjectileRecord> records = readProjectiles(turned[0]);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(records[0].velocity.x, 0.0f, 0.001f);
    EXPECT_NEAR(records[0].velocity.y, 40.0f, 0.001f);
    EXPECT_EQ(effectsOnActor(watcherGuid), std::vector<uint16_t>{EFFECT_SHATTER_SPAWN_GLASS}) << "no quack";

    // With 6 sauce every attract quacks, however quickly they follow each other.
    actor->playerInfo.sauce = 6;
    server->clearMessages();
    for (int i = 0; i < 3; ++i)
        attractTo(200, 160);
    EXPECT_EQ(actor->getSauce(), 6);
    EXPECT_EQ(effectsOnActor(watcherGuid), std::vector<uint16_t>(3, EFFECT_NO_SAUCE));
    EXPECT_EQ(effectsOnActor(guid), std::vector<uint16_t>(3, EFFECT_NO_SAUCE));
    EXPECT_TRUE(sauceSent(watcherGuid).empty());
    EXPECT_EQ(actor->attracts, 1u);
}

TEST_F(Abilities, GodModeAndTheSaucePowerupAttractForFree)
{
    for (const bool god : {true, false})
    {
        SCOPED_TRACE(god ? "god mode" : "sauce power-up");
        actor->playerInfo.sauce = 7;
        actor->playerInfo.powerups = god ? 0 : 1u << PLPU_SAUCE;
        if (god)
            actor->setState(PSTATE_GOD_MODE);
        else
            actor->clearState(PSTATE_GOD_MODE);
        server->clearMessages();
        attractTo(100, 100);
        EXPECT_EQ(actor->getSauce(), 7);
        EXPECT_EQ(sauceSent(watcherGuid), std::vector<int16_t>{7}) << "sent all the same";
    }
}

TEST_F(Abilities, DeflectTakesTwentySauceOpensAnAreaAroundTheActorAndWaits500Ms)
{
    actor->playerInfo.sauce = 40;
    action(ACTION_DEFLECT);
    const uint64_t deflected = g_timer.elapsedTime;
    EXPECT_EQ(actor->getSauce(), 20);
    EXPECT_EQ(sauceSent(watcherGuid), std::vector<int16_t>{20});
    EXPECT_EQ(effectsOnActor(watcherGuid), std::vector<uint16_t>{EFFECT_DEFLECT_INVOKE});
    EXPECT_TRUE(effectsOnActor(guid).empty()) << "the actor's client shows it itself";
    ASSERT_EQ(g_activeDeflects.size(), 1u);
    const DeflectInfo& area = g_activeDeflects[0];
    EXPECT_EQ(area.owner, guid);
    EXPECT_EQ(area.start, deflected);
    EXPECT_EQ(area.duration, 333u);
    EXPECT_EQ(area.x, 49 - 21);
    EXPECT_EQ(area.y, 142 - 21);
    EXPECT_EQ(area.width, 42);
    EXPECT_EQ(area.height, 42);

    // Within 500 ms a second one does nothing at all, with enough sauce: no quack either.
    server->passStep = 1;
    server->advance(deflected + 499 - g_timer.elapsedTime);
    server->clearMessages();
    action(ACTION_DEFLECT);
    EXPECT_EQ(actor->getSauce(), 20);
    EXPECT_TRUE(server->messagesTo(watcherGuid).empty());
    server->advance(1);
    action(ACTION_DEFLECT);
    EXPECT_EQ(actor->getSauce(), 0);
    EXPECT_EQ(effectsOnActor(watcherGuid), std::vector<uint16_t>{EFFECT_DEFLECT_INVOKE});

    // A crouching actor's area is around his lower centre.
    server->send(guid, movementMessage(KEY_DOWN, actor->x, actor->y));
    server->advance(600);
    ASSERT_TRUE(actor->hasState(PSTATE_CROUCHING));
    actor->playerInfo.sauce = 20;
    action(ACTION_DEFLECT);
    EXPECT_EQ(g_activeDeflects.back().y, static_cast<int>(actor->y + 22.0f - 21.0f));
}

TEST_F(Abilities, ADeflectWithoutSauceQuacksAtMostEvery500MsToEverybody)
{
    actor->playerInfo.sauce = 19;
    action(ACTION_DEFLECT);
    const uint64_t quacked = g_timer.elapsedTime;
    EXPECT_EQ(actor->lastQuackTime, quacked);
    for (const RakNet::RakNetGUID& to : {guid, watcherGuid})
    {
        EXPECT_EQ(effectsOnActor(to), std::vector<uint16_t>{EFFECT_NO_SAUCE});
        EXPECT_EQ(facesSent(to), std::vector<uint8_t>{PFACE_SHOUT});
    }
    EXPECT_TRUE(g_activeDeflects.empty());
    EXPECT_EQ(actor->getSauce(), 19);

    server->passStep = 1;
    server->advance(500);
    action(ACTION_DEFLECT);
    EXPECT_EQ(effectsOnActor(watcherGuid).size(), 1u);
    server->advance(1);
    action(ACTION_DEFLECT);
    EXPECT_EQ(effectsOnActor(watcherGuid).size(), 2u);
}

TEST_F(Abilities, TheDeflectPowerupDeflectsForFreeAndSoDoTheSaucePowerupAndGodMode)
{
    const struct
    {
        const char* name;
        int16_t sauce;
        uint32_t powerups;
        bool god;
    } cases[] = {
        {"deflect power-up, no sauce", 0, 1u << PLPU_DEFLECT, false},
        {"sauce power-up", 20, 1u << PLPU_SAUCE, false},
        {"god mode", 20, 0, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        actor->playerInfo.sauce = c.sauce;
        actor->playerInfo.powerups = c.powerups;
        if (c.god)
            actor->setState(PSTATE_GOD_MODE);
        server->advance(600);
        server->clearMessages();
        g_activeDeflects.clear();
        // The power-up deflects by itself, shown to everybody.
        actor->deflect(false);
        EXPECT_EQ(actor->getSauce(), c.sauce);
        EXPECT_TRUE(sauceSent(watcherGuid).empty());
        EXPECT_EQ(g_activeDeflects.size(), 1u);
        EXPECT_EQ(effectsOnActor(guid), std::vector<uint16_t>{EFFECT_DEFLECT_INVOKE});
    }
}

// The power-up asks for a deflection every step; the ability's 500 ms let one through.
TEST_F(Abilities, TheDeflectPowerupDeflectsEvery500MsWithoutSauce)
{
    actor->playerInfo.sauce = 0;
    actor->pickupPlPu(PLPU_DEFLECT);
    server->clearMessages();
    g_activeDeflects.clear();
    server->advance(33 * PHYSICS_UPDATE_INTERVAL);
    const std::vector<uint16_t> deflects = effectsOnActor(watcherGuid);
    EXPECT_EQ(std::count(deflects.begin(), deflects.end(), EFFECT_DEFLECT_INVOKE), 1);
    EXPECT_EQ(actor->getSauce(), 0);
    server->advance(2 * PHYSICS_UPDATE_INTERVAL);
    const std::vector<uint16_t> more = effectsOnActor(watcherGuid);
    EXPECT_EQ(std::count(more.begin(), more.end(), EFFECT_DEFLECT_INVOKE), 2);
    EXPECT_TRUE(sauceSent(watcherGuid).empty());
}

TEST_F(Abilities, AQuackShoutsFor400MsAndASecondQuackRestartsTheShout)
{
    server->passStep = 1;
    actor->quack();
    const uint64_t first = server->clock().now();
    server->advance(300);
    actor->quack();
    EXPECT_EQ(facesSent(watcherGuid), std::vector<uint8_t>{PFACE_SHOUT}) << "the face did not change";
    // 400 ms after the second quack it still shouts; the first step after that it does not.
    server->advance(first + 700 - server->clock().now());
    EXPECT_EQ(+actor->playerInfo.face, PFACE_SHOUT);
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(+actor->playerInfo.face, PFACE_NORMAL);
    EXPECT_EQ(facesSent(watcherGuid), (std::vector<uint8_t>{PFACE_SHOUT, PFACE_NORMAL}));

    // Crouching: the effect without the shout; dead: nothing.
    server->clearMessages();
    actor->setState(PSTATE_CROUCHING);
    actor->quack();
    EXPECT_EQ(effectsOnActor(watcherGuid).size(), 1u);
    EXPECT_TRUE(facesSent(watcherGuid).empty());
    actor->clearState(PSTATE_CROUCHING);
    g_playerManager.killPlayer(actor, actor, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    server->clearMessages();
    actor->quack();
    EXPECT_TRUE(effectsOnActor(watcherGuid).empty());
}

TEST_F(Abilities, FreezingTakesOneSauceAtOnceThenOnePerMoreThan100MsAndHoldsTheActorsObjects)
{
    Projectile* projectile = actorsProjectile();
    ASSERT_NE(projectile, nullptr);
    const uint32_t id = projectile->id;
    actor->playerInfo.sauce = 3;
    server->clearMessages();
    action(ACTION_FREEZE);
    const uint64_t frozen = g_timer.elapsedTime;
    EXPECT_TRUE(actor->hasState(PSTATE_FREEZING));
    EXPECT_EQ(actor->getSauce(), 2);
    EXPECT_EQ(stateBits(watcherGuid, ID_PLAYER_INFO_STATES_OR), std::vector<uint32_t>{PSTATE_BIT_FREEZING});
    EXPECT_EQ(sauceSent(watcherGuid), std::vector<int16_t>{2});
    EXPECT_EQ(sent(watcherGuid, ID_PROJECTILES_UPDATE).size(), 1u) << "held where it stops";

    // The held key keeps it frozen: one sauce at the first step more than 100 ms on, and again
    // 100 ms after that; the last point ends it with a quack.
    const Projectile* held = g_projectileManager.getProjectile(id);
    ASSERT_NE(held, nullptr);
    const Vec2f at(held->x, held->y);
    server->passStep = 1;
    server->advance(frozen + 100 - g_timer.elapsedTime);
    EXPECT_EQ(actor->getSauce(), 2);
    while (actor->getSauce() == 2 && g_timer.elapsedTime < frozen + 200)
        server->advance(1);
    const uint64_t drained = g_timer.elapsedTime;
    EXPECT_EQ(actor->getSauce(), 1);
    EXPECT_LE(drained, frozen + 100 + PHYSICS_UPDATE_INTERVAL) << "the first step after 100 ms";
    held = g_projectileManager.getProjectile(id);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(Vec2f(held->x, held->y), at) << "the projectile stands still";
    server->advance(100);
    EXPECT_EQ(actor->getSauce(), 1);
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_EQ(actor->getSauce(), 0);
    EXPECT_FALSE(actor->hasState(PSTATE_FREEZING));
    EXPECT_EQ(stateBits(watcherGuid, ID_PLAYER_INFO_STATES_AND), std::vector<uint32_t>{PSTATE_BIT_FREEZING});
    EXPECT_EQ(effectsOnActor(watcherGuid), std::vector<uint16_t>{EFFECT_NO_SAUCE});
    EXPECT_EQ(sauceSent(watcherGuid), (std::vector<int16_t>{2, 1, 0}));
    EXPECT_EQ(sent(watcherGuid, ID_PROJECTILES_UPDATE).size(), 2u);
    server->advance(PHYSICS_UPDATE_INTERVAL);
    held = g_projectileManager.getProjectile(id);
    ASSERT_NE(held, nullptr);
    EXPECT_GT(held->x, at.x) << "it flies again";

    // Still holding the key without sauce: a quack at most every 500 ms.
    server->clearMessages();
    server->advance(1200);
    EXPECT_EQ(effectsOnActor(watcherGuid).size(), 2u);
    EXPECT_TRUE(stateBits(watcherGuid, ID_PLAYER_INFO_STATES_OR).empty());
}

TEST_F(Abilities, ReleasingTheFreezeKeyEndsTheFreeze)
{
    actor->playerInfo.sauce = 50;
    action(ACTION_FREEZE);
    ASSERT_TRUE(actor->hasState(PSTATE_FREEZING));
    server->clearMessages();
    server->send(guid, movementMessage(0, actor->x, actor->y));
    server->advance(PHYSICS_UPDATE_INTERVAL);
    EXPECT_FALSE(actor->hasState(PSTATE_FREEZING));
    EXPECT_EQ(stateBits(watcherGuid, ID_PLAYER_INFO_STATES_AND), std::vector<uint32_t>{PSTATE_BIT_FREEZING});
    EXPECT_EQ(actor->getSauce(), 49);
    EXPECT_TRUE(effectsOnActor(watcherGuid).empty());
}

TEST_F(Abilities, TheUseKeyRespawnsTheDeadOnlyAfter2000MsAndOnlyWhileTheRoundIsPlayed)
{
    server->passStep = 1;
    g_playerManager.killPlayer(actor, actor, DAMAGE_SUICIDE, 0, Vec2f(0.0f, 0.0f), 0.0f);
    const uint64_t died = g_timer.elapsedTime;
    ASSERT_EQ(actor->deathTime, died);
    server->advance(2000);
    server->clearMessages();
    action(ACTION_USE);
    EXPECT_FALSE(actor->hasState(PSTATE_SPAWNED));
    server->advance(1);
    g_round->state = ROUND_STATE_INTERMISSION;
    action(ACTION_USE);
    EXPECT_FALSE(actor->hasState(PSTATE_SPAWNED));
    EXPECT_EQ(server->count(watcherGuid, ID_PLAYER_SPAWN), 0u);
    g_round->state = ROUND_STATE_PLAYING;
    action(ACTION_USE);
    EXPECT_TRUE(actor->hasState(PSTATE_SPAWNED));
    EXPECT_EQ(server->count(watcherGuid, ID_PLAYER_SPAWN), 1u);
}

// A joined player who is not ready yet is not in the game: the use key does not spawn him.
TEST_F(Abilities, TheUseKeyDoesNotSpawnAPlayerStillJoining)
{
    const RakNet::RakNetGUID joiner = server->join("Joiner");
    ASSERT_NE(joiner, RakNet::UNASSIGNED_RAKNET_GUID) << server->failure();
    ASSERT_TRUE(server->verifyFiles(joiner)) << server->failure();
    server->advance(3000);
    server->send(joiner, OutMessage(ID_PLAYER_ACTION).u32(ACTION_USE));
    server->pass();
    const ServerPlayer* player = g_playerManager.getPlayer(joiner);
    ASSERT_NE(player, nullptr);
    EXPECT_FALSE(player->hasState(PSTATE_SPAWNED));
    EXPECT_EQ(server->count(watcherGuid, ID_PLAYER_SPAWN), 0u);
}

namespace
{
// The actor stands on a weapon spawner offering the Besco.
class AbilitiesOnASpawner : public Abilities
{
protected:
    void SetUp() override
    {
        Arena arena = room();
        arena.weaponSpawners.push_back({Vec2f(ARENA_SPAWN_X, ARENA_FLOOR_Y), WEAPON_BESCO});
        begin(arena);
    }
};
}

// Between rounds the map is the next round's copy: the use key takes nothing from its spawners.
TEST_F(AbilitiesOnASpawner, TheUseKeySwitchesItemsOnlyWhileTheRoundIsPlayed)
{
    g_round->state = ROUND_STATE_INTERMISSION;
    action(ACTION_USE);
    EXPECT_EQ(+actor->playerInfo.weaponId, WEAPON_NONE);
    EXPECT_EQ(server->count(watcherGuid, ID_WEAPON_PICKUP), 0u);
    g_round->state = ROUND_STATE_PLAYING;
    action(ACTION_USE);
    EXPECT_EQ(+actor->playerInfo.weaponId, WEAPON_BESCO);
    EXPECT_EQ(server->count(watcherGuid, ID_WEAPON_PICKUP), 1u);
}

namespace
{
// A room with a script that reports every click on a tagged cell, and a tagged destructible tile
// (tag 3) on the floor row at column 5.
std::string clickMapFile()
{
    MapWriter writer(30, 12);
    writer.name = "Clicks";
    writer.tilesetFilename = "zubarok_basic.png";
    writer.scriptFilename = "clicks.lua";
    Tile wall;
    wall.flags = TILE_FLAG_SOLID;
    Tile tagged = destructibleTile(200);
    tagged.flags |= TILE_FLAG_TAGGED;
    tagged.tag = 3;
    std::vector<std::string> rows(12, "#" + std::string(28, '.') + "#");
    rows[0] = rows[10] = rows[11] = std::string(30, '#');
    rows[9][5] = 't';
    std::string error;
    EXPECT_TRUE(writer.drawTiles(rows, {{'#', wall}, {'t', tagged}}, error)) << error;
    writer.addPlayerSpawner(MAP_OBJECT_PLAYER_SPAWNER, ARENA_SPAWN_X, ARENA_STAND_Y);
    const std::vector<uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}
}

TEST(AbilitiesClick, TheClickCallsTheTileClickCallbackInBuildModeOrWithoutAWeaponThenBuildsOrFires)
{
    InProcessSetup setup;
    setup.maps = {{"clicks.zbm", clickMapFile()}};
    setup.files = {{"UserData/Maps/clicks.lua",
        "function mapOnTileLmbClick(tag, x, y, player)\n"
        "  print('click ' .. tag .. ' ' .. x .. ' ' .. y .. ' ' .. player:getName())\n"
        "end\n"}};
    setup.settings = {{"TimeLimit", "false"}, {"ScoreLimit", "false"}, {"PlayerSpawnProtectDuration", "0"}};
    InProcessServer server(setup);
    ASSERT_TRUE(startServer(server));
    RakNet::RakNetGUID guid;
    ASSERT_TRUE(spawnPlayer(server, "Clicker", guid));
    ServerPlayer* player = g_playerManager.getPlayer(guid);
    ASSERT_NE(player, nullptr);
    server.advance(1000);
    const OutMessage click = OutMessage(ID_LMB_CLICK).u16(88).u16(152);
    Tile& cell = g_round->getMap()->tiles[9][5];

    // Without a weapon: the callback, then the refused shot.
    size_t from = server.lines().size();
    server.send(guid, click);
    server.pass();
    EXPECT_TRUE(hasLine(server, "click 3 5 9 Clicker", from));
    EXPECT_EQ(server.count(guid, ID_WEAPON_FIRED), 0u);
    EXPECT_EQ(+cell.damage, 0);

    // In build mode: the callback, then the dig.
    server.send(guid, OutMessage(ID_PLAYER_ACTION).u32(ACTION_BUILD_MODE));
    from = server.lines().size();
    server.send(guid, click);
    server.pass();
    EXPECT_TRUE(hasLine(server, "click 3 5 9 Clicker", from));
    EXPECT_EQ(+cell.damage, 6);

    // Holding a weapon out of build mode: no callback, a shot.
    server.send(guid, OutMessage(ID_PLAYER_ACTION).u32(ACTION_BUILD_MODE));
    server.pass();
    player->pickupWeapon(WEAPON_BESCO, -1);
    from = server.lines().size();
    server.send(guid, click);
    server.pass();
    EXPECT_FALSE(server.findLine("click 3 5 9 Clicker", from, true));
    EXPECT_EQ(server.count(guid, ID_WEAPON_FIRED), 1u);
}
