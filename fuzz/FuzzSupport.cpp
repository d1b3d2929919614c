#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <streambuf>
#include <vector>

#include <unistd.h>

namespace
{

std::vector<std::string> g_fuzzFolders;

void removeFuzzFolders()
{
    for (const std::string& folder : g_fuzzFolders)
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
}

// Takes every character and keeps none.
class NullBuffer : public std::streambuf
{
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Files are rewritten for every input: a folder in memory when there is one and TMPDIR is not set.
std::filesystem::path fuzzFolderBase()
{
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::string makeFuzzFolder(const std::string& subfolders)
{
    std::string pattern = (fuzzFolderBase() / "zub-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
    {
        std::perror("mkdtemp");
        std::abort();
    }
    if (g_fuzzFolders.empty())
        std::atexit(removeFuzzFolders);
    g_fuzzFolders.push_back(pattern);
    std::filesystem::create_directories(std::filesystem::path(pattern) / subfolders);
    return pattern + "/";
}

std::string readExampleMap(const std::string& name)
{
    std::ifstream file(std::string(ZUB_SOURCE_DIR) + "/server/UserData/Maps/" + name, std::ios::binary);
    fuzzCheck(static_cast<bool>(file), "the example map is there");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeFuzzFile(const std::string& path, const uint8_t* data, std::size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzzCheck(static_cast<bool>(file), "the input file is written");
}

void silenceStandardOutput()
{
    static NullBuffer nothing;
    std::cout.rdbuf(&nothing);
}

void fuzzCheck(bool holds, const char* expectation)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz: broken invariant: %s\n", expectation);
    std::abort();
}
