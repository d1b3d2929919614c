#include "ServerObjectManager.h"

ServerObjectManager ServerObjectManager::m_instance;

void ServerObjectManager::update()
{
}
