#include "ExplosionManager.h"

ExplosionManager ExplosionManager::m_instance;
