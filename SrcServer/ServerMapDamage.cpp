#include "ServerMap.h"
