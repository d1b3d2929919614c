#include "NetworkServer.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BitStream.h"
#include "ConfigFile.h"
#include "ConsoleCommands.h"
#include "GrenadeTypeManager.h"
#include "Packets.h"
#include "ServerMap.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "ServerSettings.h"
#include "ServerVoteManager.h"
#include "Shutdown.h"
#include "SharedVariables.h"
#include "Utility.h"
#include "WeaponManager.h"

namespace
{
// What the cheat commands give.
constexpr int32_t CHAT_WEAPON_AMMO = 999;
constexpr int32_t CHAT_GRENADE_COUNT = 255;
constexpr uint32_t CHAT_HIGHEST_POWERUP_BIT = 9;
constexpr int16_t CHAT_GOD_MODE_HEALTH = 100;
constexpr int16_t CHAT_GOD_MODE_SAUCE = 100;
// "getblocks" without arguments: 16 hard tiles of tileset cell (1, 0).
constexpr uint32_t CHAT_BLOCKS_COUNT = 16;
constexpr uint32_t CHAT_BLOCKS_TILESET_X = 1;
constexpr uint32_t CHAT_BLOCKS_TILESET_Y = 0;
constexpr uint8_t CHAT_BLOCKS_HARD_HEALTH = 20;
// "suicide": the pain face lasts until the kill.
constexpr uint32_t CHAT_SUICIDE_FACE_DURATION = 5500;
constexpr uint32_t CHAT_URINE_FACE_DURATION = 1000;
constexpr uint8_t CHAT_EMOTE_GREET = 0;
constexpr uint8_t CHAT_EMOTE_CHEER = 1;
constexpr uint8_t CHAT_EMOTE_DANCE = 2;
constexpr uint8_t CHAT_EMOTE_THE_FINGER = 3;
// The lines about votes a player cannot start or cast.
const char* const CHAT_LOG_MAP_VOTE_DISABLED = "line map vote disabled";
const char* const CHAT_LOG_KICK_VOTE_DISABLED = "line kick vote disabled";
const char* const CHAT_LOG_NO_VOTE = "line no vote";

// One row of a chat command table. The handler gets the command text (without the "/").
struct ChatCommand
{
    const char* keyword;
    ConsoleCommandMatch match;
    void (*handler)(const std::string& text, ServerPlayer& player);
};

void reply(ServerPlayer& player, const std::string& text)
{
    g_playerManager.sendConsoleMsg(text, &player, false);
}

// The administrators' commands.

void chatSetGravity(const std::string& text, ServerPlayer& /*player*/)
{
    setGravityCommand(getCommandArgument(text));
}

void chatSetFriction(const std::string& text, ServerPlayer& /*player*/)
{
    setFrictionCommand(getCommandArgument(text));
}

void chatSetMap(const std::string& text, ServerPlayer& player)
{
    const std::string name = getCommandArgument(text);
    if (!setMapCommand(name))
        reply(player, name + " is not in the map list.");
}

void chatNextMap(const std::string& /*text*/, ServerPlayer& /*player*/)
{
    g_round->nextMap(false);
}

void chatPrevMap(const std::string& /*text*/, ServerPlayer& /*player*/)
{
    g_round->prevMap(false);
}

void chatRestartMap(const std::string& /*text*/, ServerPlayer& /*player*/)
{
    restartMapCommand();
}

void chatKick(const std::string& text, ServerPlayer& /*player*/)
{
    kickCommand(getCommandArgument(text), COMMAND_REASON_AFTER_ANY_CHARACTER);
}

void chatBan(const std::string& text, ServerPlayer& player)
{
    banCommand(getCommandArgument(text), COMMAND_REASON_AFTER_ANY_CHARACTER, &player);
}

void chatClearBans(const std::string& /*text*/, ServerPlayer& player)
{
    clearBansCommand(&player);
}

void chatPositionInterval(const std::string& text, ServerPlayer& player)
{
    const std::optional<std::string> interval = positionIntervalCommand(getCommandArgument(text), &player);
    if (interval)
        std::cout << "Player position send interval changed to " << sanitizeForLog(*interval) << "." << std::endl;
}

void chatShutdown(const std::string& /*text*/, ServerPlayer& player)
{
    g_shutdown = true;
    std::cout << "Received server shutdown request from " << sanitizeForLog(player.name) << "." << std::endl;
}

void chatReloadMapList(const std::string& /*text*/, ServerPlayer& player)
{
    reply(player, "Reloading map list.");
    g_round->reloadMapList();
}

void chatReloadMap(const std::string& text, ServerPlayer& player)
{
    reply(player,
        reloadMapLineNamesFile(text) ? "Reloading map: " + getCommandArgument(text) : "Reloading current map.");
    reloadMapCommand(text);
}

void chatReloadMaps(const std::string& /*text*/, ServerPlayer& /*player*/)
{
    reloadMapsCommand();
}

void chatReloadMapScript(const std::string& /*text*/, ServerPlayer& player)
{
    reloadMapScriptCommand(&player);
}

void chatRespawn(const std::string& /*text*/, ServerPlayer& player)
{
    player.spawn(true);
}

// The simulation's integer arithmetic holds positions on the map, not up to 4294967295: a
// coordinate beyond the round's map in pixels becomes its edge.
uint32_t clampToMap(uint32_t value, uint16_t tiles)
{
    const uint32_t pixels = uint32_t{tiles} * MAP_TILE_SIZE;
    return std::min(value, pixels);
}

void chatMoveTo(const std::string& text, ServerPlayer& player)
{
    std::istringstream in(getCommandArgument(text));
    uint32_t x = 0;
    uint32_t y = 0;
    if (!readCommandNumbers(in, &player, x, y))
        return;
    if (const ServerMap* map = g_round->getMap())
    {
        x = clampToMap(x, map->width);
        y = clampToMap(y, map->height);
    }
    player.x = static_cast<float>(x);
    player.y = static_cast<float>(y);
    player.sendPlayerPositionSnap(false);
}

void chatMoveToMouse(const std::string& /*text*/, ServerPlayer& player)
{
    player.x = static_cast<float>(player.playerInfo.mouseX);
    player.y = static_cast<float>(player.playerInfo.mouseY);
    player.sendPlayerPositionSnap(false);
}

void chatGod(const std::string& /*text*/, ServerPlayer& player)
{
    const bool enable = !player.hasState(PSTATE_GOD_MODE);
    if (enable)
    {
        player.setState(PSTATE_GOD_MODE);
        player.playerInfo.health = CHAT_GOD_MODE_HEALTH;
        player.playerInfo.sauce = CHAT_GOD_MODE_SAUCE;
    }
    else
    {
        player.clearState(PSTATE_GOD_MODE);
    }
    player.sendPlayerInfoInventory(false);
    reply(player, enable ? "Godmode Enabled" : "Godmode Disabled");
    if (enable)
        player.sendPlayerInfoStatesOr(PSTATE_BIT_GOD_MODE, false);
    else
        player.sendPlayerInfoStatesAnd(PSTATE_BIT_GOD_MODE, false);
}

void chatGetWeapon(const std::string& text, ServerPlayer& player)
{
    std::istringstream in(getCommandArgument(text));
    uint16_t id = 0;
    if (!readCommandNumbers(in, &player, id))
        return;
    if (g_weaponManager.getWeapon(id) != nullptr)
        player.pickupWeapon(id, CHAT_WEAPON_AMMO);
    else
        reply(player, "Invalid Weapon ID");
}

void chatGetItem(const std::string& text, ServerPlayer& player)
{
    std::istringstream in(getCommandArgument(text));
    uint16_t id = 0;
    if (!readCommandNumbers(in, &player, id))
        return;
    if (g_grenadeTypeManager.getGrenadeType(id) != nullptr)
        player.pickupGrenade(id, CHAT_GRENADE_COUNT);
    else
        reply(player, "Invalid Item ID");
}

void chatGetPowerup(const std::string& text, ServerPlayer& player)
{
    std::istringstream in(getCommandArgument(text));
    uint32_t id = 0;
    if (!readCommandNumbers(in, &player, id))
        return;
    if (id > static_cast<uint32_t>(NUMBER_OF_PLPU_TYPES))
        reply(player, "Invalid Powerup ID");
    else
        player.pickupPlPu(static_cast<uint16_t>(id));
}

void chatSetPowerupBit(const std::string& text, ServerPlayer& player)
{
    std::istringstream in(getCommandArgument(text));
    uint32_t bit = 0;
    uint32_t value = 0;
    if (!readCommandNumbers(in, &player, bit, value))
        return;
    if (bit > CHAT_HIGHEST_POWERUP_BIT)
    {
        reply(player, "Invalid Powerup ID");
        return;
    }
    if (value != 0)
        player.playerInfo.powerups |= 1u << bit;
    else
        player.playerInfo.powerups &= ~(1u << bit);
    player.sendPlayerInfoPowerups(false);
}

void chatGetBlocks(const std::string& text, ServerPlayer& player)
{
    uint32_t count = CHAT_BLOCKS_COUNT;
    uint32_t tilesetX = CHAT_BLOCKS_TILESET_X;
    uint32_t tilesetY = CHAT_BLOCKS_TILESET_Y;
    uint32_t hard = 1;
    if (commandHasBlank(text))
    {
        // A number left out keeps its default, and so do those after it.
        std::istringstream in(getCommandArgument(text));
        for (uint32_t* number : {&count, &tilesetX, &tilesetY, &hard})
        {
            const CommandNumberRead read = readCommandNumber(in, *number, &player);
            if (read == COMMAND_NUMBER_REFUSED)
                return;
            if (read == COMMAND_NUMBER_MISSING)
                break;
        }
    }
    if (count == 0)
        count = 1;
    // No more than a player can carry.
    const size_t room = SERVER_PLAYER_MAX_BUILD_TILES - std::min(player.buildTiles.size(), SERVER_PLAYER_MAX_BUILD_TILES);
    const size_t added = std::min<size_t>(count, room);
    if (added == 0)
        return;

    MoBuildTile tile;
    tile.tilesetX = static_cast<uint8_t>(tilesetX);
    tile.tilesetY = static_cast<uint8_t>(tilesetY);
    tile.flags = hard != 0 ? TILE_FLAG_SOLID | TILE_FLAG_DESTRUCTIBLE : TILE_FLAG_SOLID;
    tile.health = hard != 0 ? CHAT_BLOCKS_HARD_HEALTH : 0;
    player.buildTiles.insert(player.buildTiles.end(), added, tile);
    // The new tiles are selected: the next placement uses one of them.
    player.buildTileIndex = static_cast<int32_t>(player.buildTiles.size() - 1);
    player.playerInfo.buildTile = tile;
    player.playerInfo.buildTileCount = static_cast<uint32_t>(player.buildTiles.size());

    RakNet::BitStream bs;
    writeBuildPileTakenMessage(bs, player.guid, tile, player.playerInfo.buildTileCount);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

const std::vector<ChatCommand>& getAdminCommands()
{
    static const std::vector<ChatCommand> commands = {
        {"setgravity", CONSOLE_MATCH_WORD_AND_BLANK, chatSetGravity},
        {"setfriction", CONSOLE_MATCH_WORD_AND_BLANK, chatSetFriction},
        {"setmap", CONSOLE_MATCH_WORD_AND_BLANK, chatSetMap},
        {"nextmap", CONSOLE_MATCH_EXACT, chatNextMap},
        {"prevmap", CONSOLE_MATCH_EXACT, chatPrevMap},
        {"restartmap", CONSOLE_MATCH_EXACT, chatRestartMap},
        {"kick", CONSOLE_MATCH_WORD_AND_BLANK, chatKick},
        {"ban", CONSOLE_MATCH_WORD_AND_BLANK, chatBan},
        {"clearbans", CONSOLE_MATCH_WHOLE_LINE, chatClearBans},
        {"pposinterval", CONSOLE_MATCH_WORD_AND_BLANK, chatPositionInterval},
        {"shutdown", CONSOLE_MATCH_WHOLE_LINE, chatShutdown},
        {"reloadmaplist", CONSOLE_MATCH_WHOLE_LINE, chatReloadMapList},
        {"reloadmap", CONSOLE_MATCH_WORD, chatReloadMap},
        {"reloadmaps", CONSOLE_MATCH_WHOLE_LINE, chatReloadMaps},
        {"reloadmapscript", CONSOLE_MATCH_WHOLE_LINE, chatReloadMapScript},
        {"respawn", CONSOLE_MATCH_WHOLE_LINE, chatRespawn},
        {"moveto", CONSOLE_MATCH_WORD_AND_BLANK, chatMoveTo},
        {"movetomouse", CONSOLE_MATCH_WHOLE_LINE, chatMoveToMouse},
        {"god", CONSOLE_MATCH_WHOLE_LINE, chatGod},
        {"getweapon", CONSOLE_MATCH_WORD_AND_BLANK, chatGetWeapon},
        {"getitem", CONSOLE_MATCH_WORD_AND_BLANK, chatGetItem},
        {"getpu", CONSOLE_MATCH_WORD_AND_BLANK, chatGetPowerup},
        {"setpubit", CONSOLE_MATCH_WORD_AND_BLANK, chatSetPowerupBit},
        {"getblocks", CONSOLE_MATCH_WORD, chatGetBlocks},
    };
    return commands;
}

// The commands for everybody.

void chatLogin(const std::string& text, ServerPlayer& player)
{
    if (!g_config.getValue<bool>("AdminPassword"))
    {
        reply(player, "Remote administration is disabled for this server.");
        return;
    }
    const std::string password = g_config.getValue<std::string>("AdminPasswordString");
    // Without a password nobody logs in.
    if (password.empty() || getCommandArgument(text) != password)
    {
        reply(player, "Invalid password specified.");
        return;
    }
    player.playerInfo.authority |= AUTHORITY_ADMIN;
    player.sendPlayerInfo(false);
    reply(player, "You are now logged in.\nType \"/help\" for a list of available commands.");
}

void chatSuicide(const std::string& /*text*/, ServerPlayer& player)
{
    if (!player.hasState(PSTATE_SPAWNED))
    {
        reply(player, "You're already dead!");
        return;
    }
    player.setTimedFace(PFACE_PAIN, CHAT_SUICIDE_FACE_DURATION);
    player.suicideTimer.restart();
    reply(player, "It will be done. Wait for it. :)");
}

void chatListMaps(const std::string& /*text*/, ServerPlayer& player)
{
    std::string list = "Listing maps:";
    for (const ServerMap* map : g_round->mapList)
        list += "\n" + map->getFileName();
    reply(player, list);
}

void chatMapVote(const std::string& text, ServerPlayer& player)
{
    const std::string name = getCommandArgument(text);
    if (!g_config.getValue<bool>("AllowMapVote"))
    {
        if (g_server.mayResend(player.guid, CHAT_LOG_MAP_VOTE_DISABLED))
            std::cout << sanitizeForLog(player.name) << " is trying to start a map vote but map voting is disabled."
                      << std::endl;
        reply(player, "Map voting is disabled on this server.");
        return;
    }
    if (!ServerVoteManager::m_instance.startVote(VOTE_MAP, player.guid, name))
    {
        reply(player, "Failed to start a map vote.\nMake sure that you enter a valid map filename.");
        return;
    }
    RakNet::BitStream started;
    writeMapVoteStartedMessage(started, name);
    g_playerManager.sendToAllButOne(started, player.guid, RELIABLE_ORDERED);
    std::cout << sanitizeForLog(player.name) << " wants to change map to " << sanitizeForLog(name) << "." << std::endl;
    g_playerManager.sendConsoleMsg(player.name + " has started a vote to change map to " + name +
            ".\nUse the \"/vote\" command or the message box to cast a vote.\nIf enough votes are cast within 60 "
            "seconds from now there will be a map change.",
        &player, true);
    reply(player, "You have started a map vote.");
}

void chatKickVote(const std::string& text, ServerPlayer& player)
{
    const std::string name = getCommandArgument(text);
    if (!g_config.getValue<bool>("AllowKickVote"))
    {
        if (g_server.mayResend(player.guid, CHAT_LOG_KICK_VOTE_DISABLED))
            std::cout << sanitizeForLog(player.name) << " is trying to start a kick vote but kick voting is disabled."
                      << std::endl;
        reply(player, "Kick voting is disabled on this server.");
        return;
    }
    const ServerPlayer* target = g_playerManager.getPlayer(name);
    if (target == nullptr || !ServerVoteManager::m_instance.startVote(VOTE_KICK, player.guid, target->name))
    {
        reply(player, "Failed to start a kick vote.\nMake sure that you enter a valid player name.");
        return;
    }
    const std::string subject = ServerVoteManager::m_instance.subject;
    RakNet::BitStream started;
    writeKickVoteStartedMessage(started, subject);
    g_playerManager.sendToAllButOne(started, player.guid, RELIABLE_ORDERED);
    std::cout << sanitizeForLog(player.name) << " wants to kick player " << sanitizeForLog(subject) << "."
              << std::endl;
    g_playerManager.sendConsoleMsg(player.name + " has started a vote to kick player " + subject +
            ".\nEnter \"/vote\" to cast a vote.\nIf enough votes are cast within 60 seconds from now " + subject +
            " will be kicked.",
        &player, true);
    reply(player, "You have started a kick vote.");
}

void chatVote(const std::string& /*text*/, ServerPlayer& player)
{
    // Without a vote the manager prints that there is nothing to vote on: once per interval for a
    // player, the repeats between fail without it.
    ServerVoteManager& votes = ServerVoteManager::m_instance;
    if ((votes.active || g_server.mayResend(player.guid, CHAT_LOG_NO_VOTE)) && votes.addVote(player.guid))
        reply(player, "Your vote has been cast.");
    else
        reply(player, "Failed to cast vote.");
}

void chatUrine(const std::string& /*text*/, ServerPlayer& player)
{
    sendEffectOn(EFFECT_URINE, player.guid);
    player.setTimedFace(PFACE_HAPPY, CHAT_URINE_FACE_DURATION);
}

void emote(ServerPlayer& player, uint8_t emote)
{
    RakNet::BitStream bs;
    writeEmoteMessage(bs, player.guid, emote);
    g_playerManager.sendToAll(bs, RELIABLE_ORDERED);
}

void chatGreet(const std::string& /*text*/, ServerPlayer& player)
{
    emote(player, CHAT_EMOTE_GREET);
}

void chatCheer(const std::string& /*text*/, ServerPlayer& player)
{
    emote(player, CHAT_EMOTE_CHEER);
}

void chatDance(const std::string& /*text*/, ServerPlayer& player)
{
    emote(player, CHAT_EMOTE_DANCE);
}

void chatTheFinger(const std::string& /*text*/, ServerPlayer& player)
{
    emote(player, CHAT_EMOTE_THE_FINGER);
}

void chatQuack(const std::string& /*text*/, ServerPlayer& player)
{
    player.quack();
}

const std::vector<ChatCommand>& getEverybodyCommands()
{
    static const std::vector<ChatCommand> commands = {
        {"login", CONSOLE_MATCH_PREFIX_AND_BLANK, chatLogin},
        {"suicide", CONSOLE_MATCH_WHOLE_LINE, chatSuicide},
        {"listmaps", CONSOLE_MATCH_WHOLE_LINE, chatListMaps},
        {"mapvote", CONSOLE_MATCH_PREFIX_AND_BLANK, chatMapVote},
        {"kickvote", CONSOLE_MATCH_PREFIX_AND_BLANK, chatKickVote},
        {"vote", CONSOLE_MATCH_WHOLE_LINE, chatVote},
        {"zuburine", CONSOLE_MATCH_WHOLE_LINE, chatUrine},
        {"greet", CONSOLE_MATCH_WHOLE_LINE, chatGreet},
        {"cheer", CONSOLE_MATCH_WHOLE_LINE, chatCheer},
        {"dance", CONSOLE_MATCH_WHOLE_LINE, chatDance},
        {"thefinger", CONSOLE_MATCH_WHOLE_LINE, chatTheFinger},
        {"quack", CONSOLE_MATCH_WHOLE_LINE, chatQuack},
    };
    return commands;
}

// Runs the first row that matches; false when none does.
bool runFirstMatch(const std::vector<ChatCommand>& table, const std::string& text, ServerPlayer& player)
{
    for (const ChatCommand& command : table)
    {
        if (commandLineMatches(command.keyword, command.match, text))
        {
            command.handler(text, player);
            return true;
        }
    }
    return false;
}

bool isAdministrator(const ServerPlayer& player)
{
    return (player.playerInfo.authority & (AUTHORITY_ADMIN | AUTHORITY_DEVELOPER)) != 0;
}
}

void writeEmoteMessage(RakNet::BitStream& bs, RakNet::RakNetGUID guid, uint8_t emote)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_EMOTE));
    bs.Write(guid.g);
    bs.Write(static_cast<uint8_t>(1));
    bs.Write(emote);
}

void NetworkServer::handleCommand(const std::string& command, ServerPlayer* player)
{
    if (player == nullptr)
        return;
    if (isAdministrator(*player) && runFirstMatch(getAdminCommands(), command, *player))
        return;
    if (runFirstMatch(getEverybodyCommands(), command, *player))
        return;
    reply(*player, "Invalid command or insufficient permissions.\nEnter \"help\" for a list of available commands.");
}
