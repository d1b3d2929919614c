#include "ServerPlayerManager.h"
