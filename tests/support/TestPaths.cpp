// Paths the tests need, fixed at build time.
#include "TestPaths.h"

const char* serverBinaryPath()
{
    return ZUB_SERVER_BINARY;
}

const char* sourceDirPath()
{
    return ZUB_SOURCE_DIR;
}
