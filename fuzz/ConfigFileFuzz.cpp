// The settings reader: every line form and every value conversion, then setValue with the numbers
// the server itself writes. Invariant: after each setValue a fresh read of the rewritten file
// gives the table held in memory, the new number included.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "ConfigFile.h"
#include "FuzzSupport.h"

namespace
{

// Keys read from the input that get a new value; the server's own corrections come on top.
const std::size_t FUZZ_MAX_KEYS_SET = 8;
const char* const FUZZ_SERVER_KEYS[] = {"MaxPlayers", "HostPort"};
const int FUZZ_NUMBERS[] = {0, 1, -1, 16, 9009, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};

std::string g_settingsPath;

void convertEveryWay(const std::string& text)
{
    ConfigFile::stringToT<std::string>(text);
    ConfigFile::stringToT<bool>(text);
    ConfigFile::stringToT<char>(text);
    ConfigFile::stringToT<int>(text);
    ConfigFile::stringToT<unsigned char>(text);
    ConfigFile::stringToT<unsigned short>(text);
    ConfigFile::stringToT<unsigned int>(text);
    ConfigFile::stringToT<unsigned long>(text);
    ConfigFile::stringToT<unsigned long long>(text);
    ConfigFile::stringToT<float>(text);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_settingsPath = makeFuzzFolder("Settings") + "Settings/ServerSettings.cfg";
    silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    writeFuzzFile(g_settingsPath, data, size);
    ConfigFile config;
    fuzzCheck(config.readFile(g_settingsPath), "an existing settings file is read");

    std::vector<std::string> keys;
    for (const auto& entry : config.values)
    {
        convertEveryWay(entry.second);
        if (keys.size() < FUZZ_MAX_KEYS_SET)
            keys.push_back(entry.first);
    }
    keys.insert(keys.end(), std::begin(FUZZ_SERVER_KEYS), std::end(FUZZ_SERVER_KEYS));

    std::size_t turn = size;
    for (const std::string& key : keys)
    {
        const int number = FUZZ_NUMBERS[turn++ % std::size(FUZZ_NUMBERS)];
        config.setValue(key, std::to_string(number));
        const ConfigFile reread(g_settingsPath);
        fuzzCheck(reread.getValue<int>(key) == number, "setValue's number reads back");
        fuzzCheck(reread.values == config.values, "the rewritten file reads as the table in memory");
    }
    return 0;
}
