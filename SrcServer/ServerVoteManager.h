#ifndef SERVER_VOTE_MANAGER_H
#define SERVER_VOTE_MANAGER_H

// The one running map or kick vote.
class ServerVoteManager
{
public:
    static ServerVoteManager m_instance;

    // Once per main-loop pass: ends the vote when its time is up.
    void update();
};

#endif
