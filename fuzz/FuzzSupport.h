#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

// A fresh folder below the system's temporary folder, with the given subfolders ("a/b" makes
// both), removed when the process exits. The path ends with '/', ready for g_currentDirectory.
std::string makeFuzzFolder(const std::string& subfolders);

// The bytes of an example map in the source tree's server/UserData/Maps.
std::string readExampleMap(const std::string& name);

// Replaces the file with the bytes.
void writeFuzzFile(const std::string& path, const uint8_t* data, std::size_t size);

// Standard output goes nowhere from now on (the readers log every refusal); lines are still
// formatted, so the code that builds them runs.
void silenceStandardOutput();

// A broken invariant: prints what was expected to standard error and aborts, which libFuzzer
// reports as a finding with the input that caused it.
void fuzzCheck(bool holds, const char* expectation);

#endif
