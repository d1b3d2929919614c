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

bool sanitizedBuild()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::chrono::milliseconds scaledWait(std::chrono::milliseconds normal)
{
    return sanitizedBuild() ? normal * 3 : normal;
}
