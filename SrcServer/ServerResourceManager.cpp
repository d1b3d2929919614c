#include "ServerResourceManager.h"

void ServerResourceManager::loadFiles(const std::string& /*types*/, const std::string& /*folder*/)
{
}
