#ifndef TEST_PATHS_H
#define TEST_PATHS_H

// The zubarok-server binary of this build.
const char* serverBinaryPath();
// The top of the source tree (for the example data in server/).
const char* sourceDirPath();

#endif
