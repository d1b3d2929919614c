#include "ServerVoteManager.h"

#include <algorithm>
#include <iostream>

#include "BitStream.h"
#include "NetworkServer.h"
#include "Packets.h"
#include "ServerPlayer.h"
#include "ServerPlayerManager.h"
#include "ServerRound.h"
#include "Utility.h"

ServerVoteManager ServerVoteManager::m_instance;

void writeMapVoteStartedMessage(RakNet::BitStream& bs, const std::string& mapFileName)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_MAP_VOTE_STARTED));
    writeString(bs, mapFileName, 256);
}

void writeKickVoteStartedMessage(RakNet::BitStream& bs, const std::string& playerName)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_KICK_VOTE_STARTED));
    writeString(bs, playerName, 256);
}

void writeMapVoteResultMessage(RakNet::BitStream& bs, bool passed)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_MAP_VOTE_RESULT));
    bs.Write(passed);
}

void writeMapVoteEndMessage(RakNet::BitStream& bs)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_MAP_VOTE_RESULT));
}

void writeKickVoteResultMessage(RakNet::BitStream& bs, bool passed)
{
    bs.Write(static_cast<RakNet::MessageID>(ID_KICK_VOTE_RESULT));
    bs.Write(passed);
}

ServerVoteManager::ServerVoteManager() : active(false), voteType(VOTE_NONE)
{
}

bool ServerVoteManager::startVote(VoteType type, RakNet::RakNetGUID starter, const std::string& subject)
{
    if (active)
        return false;
    switch (type)
    {
    case VOTE_MAP:
        if (g_round == nullptr || !g_round->isMapInList(subject))
            return false;
        this->subject = subject;
        break;
    case VOTE_KICK:
    {
        const ServerPlayer* player = g_playerManager.getPlayer(subject);
        if (player == nullptr)
            return false;
        this->subject = player->name;
        break;
    }
    default:
        std::cout << "Unknown vote type." << std::endl;
        return false;
    }
    voteType = type;
    voteTimer.restart();
    active = true;
    voters.push_back(starter);
    return true;
}

bool ServerVoteManager::addVote(RakNet::RakNetGUID guid)
{
    if (!active)
    {
        std::cout << "Failed to add vote. Nothing to vote on." << std::endl;
        return false;
    }
    const ServerPlayer* player = g_playerManager.getPlayer(guid);
    if (player == nullptr)
    {
        std::cout << "Failed to add vote. Player not found." << std::endl;
        return false;
    }
    if (std::find(voters.begin(), voters.end(), guid) != voters.end())
        return false;
    std::cout << sanitizeForLog(player->name) << " voted." << std::endl;
    voters.push_back(guid);
    return true;
}

void ServerVoteManager::update()
{
    // Players who left do not count.
    voters.erase(std::remove_if(voters.begin(), voters.end(),
                     [](RakNet::RakNetGUID guid) { return g_playerManager.getPlayer(guid) == nullptr; }),
        voters.end());
    voteTimer.update();
    if (active && voteTimer.elapsedTime > VOTE_DURATION)
        endVote();
}

void ServerVoteManager::endVote()
{
    const bool passed = voters.size() > g_playerManager.getNumPlayers() / 2;
    const VoteType type = voteType;
    const std::string votedOn = subject;
    active = false;
    voteTimer.stop();
    subject.clear();
    voters.clear();
    voteType = VOTE_NONE;

    if (type == VOTE_MAP)
        endMapVote(passed, votedOn);
    else if (type == VOTE_KICK)
        endKickVote(passed, votedOn);
}

void ServerVoteManager::endMapVote(bool passed, const std::string& map)
{
    RakNet::BitStream result;
    writeMapVoteResultMessage(result, passed);
    g_playerManager.sendToAll(result, RELIABLE_ORDERED);
    if (passed)
    {
        g_playerManager.sendConsoleMsg("Map vote successful.\nChanging map to " + map + ".", nullptr, false);
        if (g_round != nullptr)
            g_round->endRound(map);
    }
    else
    {
        g_playerManager.sendConsoleMsg("Map vote failed.", nullptr, false);
    }
    RakNet::BitStream end;
    writeMapVoteEndMessage(end);
    g_playerManager.sendToAll(end, RELIABLE_ORDERED);
}

void ServerVoteManager::endKickVote(bool passed, const std::string& name)
{
    if (!passed)
    {
        RakNet::BitStream result;
        writeKickVoteResultMessage(result, false);
        g_playerManager.sendToAll(result, RELIABLE_ORDERED);
        g_playerManager.sendConsoleMsg("Kick vote failed. " + name + " stays.", nullptr, false);
        return;
    }
    const ServerPlayer* player = g_playerManager.getPlayer(name);
    if (player == nullptr)
    {
        g_playerManager.sendConsoleMsg("Kick vote failed. Player " + name + " not found.", nullptr, false);
        return;
    }
    RakNet::BitStream result;
    writeKickVoteResultMessage(result, true);
    g_playerManager.sendToAll(result, RELIABLE_ORDERED);
    g_playerManager.sendConsoleMsg("Kick vote successful.\nKicking player " + name + ".", nullptr, false);
    g_server.disconnectClient(player->guid, "Democracy.");
}
