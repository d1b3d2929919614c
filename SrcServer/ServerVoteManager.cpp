#include "ServerVoteManager.h"

ServerVoteManager ServerVoteManager::m_instance;

void ServerVoteManager::update()
{
}
