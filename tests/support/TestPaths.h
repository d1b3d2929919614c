#ifndef TEST_PATHS_H
#define TEST_PATHS_H

#include <chrono>

// The zubarok-server binary of this build.
const char* serverBinaryPath();
// The top of the source tree (for the example data in server/).
const char* sourceDirPath();

// True when this build runs under AddressSanitizer (everything is several times slower).
bool sanitizedBuild();
// A time limit for waits in tests: the given one, stretched under sanitizers.
std::chrono::milliseconds scaledWait(std::chrono::milliseconds normal);

#endif
