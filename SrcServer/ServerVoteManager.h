#ifndef SERVER_VOTE_MANAGER_H
#define SERVER_VOTE_MANAGER_H

#include <cstdint>
#include <string>
#include <vector>

#include "RakNetTypes.h"
#include "TimerC.h"

namespace RakNet
{
class BitStream;
}

enum VoteType : uint8_t
{
    VOTE_NONE = 0,
    VOTE_MAP = 1,
    VOTE_KICK = 2
};

// Milliseconds a vote runs, however many have voted.
constexpr uint64_t VOTE_DURATION = 60000;

// ID_MAP_VOTE_STARTED: the map file name voted on.
void writeMapVoteStartedMessage(RakNet::BitStream& bs, const std::string& mapFileName);
// ID_KICK_VOTE_STARTED: the registered name of the player voted on.
void writeKickVoteStartedMessage(RakNet::BitStream& bs, const std::string& playerName);
// ID_MAP_VOTE_RESULT: one bit, whether the vote passed.
void writeMapVoteResultMessage(RakNet::BitStream& bs, bool passed);
// ID_MAP_VOTE_RESULT with the id alone: follows every map vote result.
void writeMapVoteEndMessage(RakNet::BitStream& bs);
// ID_KICK_VOTE_RESULT: one bit, whether the vote passed.
void writeKickVoteResultMessage(RakNet::BitStream& bs, bool passed);

// The one running map or kick vote. A vote runs VOTE_DURATION ms and passes when more than half
// of the players registered at its end have voted for it.
class ServerVoteManager
{
public:
    static ServerVoteManager m_instance;

    ServerVoteManager();

    // False while a vote runs, and for a map outside the rotation or a player not registered;
    // the starter's vote counts.
    bool startVote(VoteType type, RakNet::RakNetGUID starter, const std::string& subject);
    // False without a vote, for a GUID no player has, and for a second vote of the same player.
    bool addVote(RakNet::RakNetGUID guid);
    // Once per main-loop pass: forgets voters who left and ends the vote when its time is up.
    void update();

    bool active;
    VoteType voteType;
    std::vector<RakNet::RakNetGUID> voters;  // in order of voting, the starter first
    std::string subject;                     // the map file name, or the player's registered name
    TimerC voteTimer;                        // since the vote started; stopped when none runs

private:
    // Counts, announces and applies the result, then forgets the vote.
    void endVote();
    void endMapVote(bool passed, const std::string& map);
    void endKickVote(bool passed, const std::string& name);
};

#endif
