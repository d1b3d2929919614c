#include "Utility.h"

#include "SharedVariables.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <locale>

std::string sanitizeForLog(const std::string& text)
{
    std::string result = text;
    for (char& c : result)
    {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = '?';
    }
    return result;
}

namespace
{
constexpr uint32_t CHECKSUM_POLYNOMIAL = 0x04C11DB7u;

// What eight shifts of a register whose top byte is the index add to it: the top byte alone
// decides the polynomial XORs, since the message bits shifted in meanwhile stay below it.
struct CheckSumTable
{
    uint32_t entries[256];

    constexpr CheckSumTable() : entries()
    {
        for (uint32_t top = 0; top < 256; ++top)
        {
            uint32_t reg = top << 24;
            for (int bit = 0; bit < 8; ++bit)
                reg = (reg & 0x80000000u) != 0 ? (reg << 1) ^ CHECKSUM_POLYNOMIAL : reg << 1;
            entries[top] = reg;
        }
    }
};

constexpr CheckSumTable CHECKSUM_TABLE;
}

uint32_t calcCheckSum(const unsigned char* data, int length)
{
    if (data == nullptr || length < 4)
        return 0;
    uint32_t reg = ~((static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                     (static_cast<uint32_t>(data[2]) << 8) | static_cast<uint32_t>(data[3]));
    // A byte at a time: the same as shifting its bits in one by one, XORing the polynomial when a 1 falls out.
    for (int i = 4; i < length; ++i)
        reg = ((reg << 8) | data[i]) ^ CHECKSUM_TABLE.entries[reg >> 24];
    return ~reg;
}

uint32_t calcCheckSum(const char* data, int length)
{
    return calcCheckSum(reinterpret_cast<const unsigned char*>(data), length);
}

uint32_t calcCheckSum(const std::string& filePath)
{
    std::string data;
    if (!fileToString(data, filePath) || data.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return 0;
    return calcCheckSum(data.data(), static_cast<int>(data.size()));
}

bool caseStrComp(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    const std::locale locale;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (std::toupper(a[i], locale) != std::toupper(b[i], locale))
            return false;
    }
    return true;
}

namespace
{
// Opens a regular file for binary reading and finds its size; false for folders, missing or unreadable files.
bool openRegularFile(std::ifstream& file, const std::string& filePath, std::streamoff& size)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(filePath, error))
        return false;
    file.open(filePath, std::ios::binary | std::ios::ate);
    if (!file.is_open())
        return false;
    size = file.tellg();
    return size >= 0;
}
}

bool fileToString(std::string& text, const std::string& filePath)
{
    std::ifstream file;
    std::streamoff size = 0;
    if (!openRegularFile(file, filePath, size))
        return false;
    std::string data(static_cast<size_t>(size), '\0');
    file.seekg(0, std::ios::beg);
    if (size > 0 && !file.read(&data[0], size))
        return false;
    text.swap(data);
    return true;
}

int getFileSize(const std::string& filePath)
{
    std::ifstream file;
    std::streamoff size = 0;
    if (!openRegularFile(file, filePath, size))
        return 0;
    return static_cast<int>(std::min<std::streamoff>(size, std::numeric_limits<int>::max()));
}

void clampString(std::string& text, int maxLength)
{
    const size_t limit = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
    if (text.size() > limit)
        text.resize(limit);
}

void splitString(std::vector<std::string>& pieces, const std::string& text, char delimiter)
{
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

namespace
{
// At least two digits.
std::string twoDigits(uint64_t value)
{
    std::ostringstream stream;
    stream << std::setw(2) << std::setfill('0') << value;
    return stream.str();
}
}

std::string msToMinutesSecs(uint64_t ms)
{
    return twoDigits(ms / 60000) + ":" + twoDigits((ms % 60000) / 1000);
}

std::string msToHMS(uint64_t ms, bool colonForm)
{
    const uint64_t h = ms / 3600000;
    const uint64_t m = (ms % 3600000) / 60000;
    const uint64_t s = (ms % 60000) / 1000;
    if (colonForm)
        return twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    return std::to_string(h) + " Hours, " + std::to_string(m) + " Minutes and " + std::to_string(s) + " Seconds";
}

std::string msToDHMS(uint64_t ms, bool colonForm)
{
    const uint64_t d = ms / 86400000;
    const uint64_t h = (ms % 86400000) / 3600000;
    const uint64_t m = (ms % 3600000) / 60000;
    const uint64_t s = (ms % 60000) / 1000;
    if (colonForm)
        return twoDigits(d) + ":" + twoDigits(h) + ":" + twoDigits(m) + ":" + twoDigits(s);
    return std::to_string(d) + " days, " + std::to_string(h) + " hours, " + std::to_string(m) + " minutes and " +
           std::to_string(s) + " seconds";
}

std::string getTime(bool fileNameForm)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64] = {};
    // The asctime layout "Www Mmm dd hh:mm:ss yyyy\n" with English names whatever the locale.
    if (asctime_r(&local, buffer) == nullptr)
        return std::string();
    std::string text = buffer;
    if (!fileNameForm)
        return text;

    std::replace(text.begin(), text.end(), ':', '_');
    std::replace(text.begin(), text.end(), ' ', '_');
    text.erase(0, std::min<size_t>(4, text.size()));
    while (!text.empty() && !std::isdigit(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

uint8_t getZubOs()
{
    return ZUB_OS_UNKNOWN;
}

std::string getZubOsString(uint8_t os)
{
    switch (os)
    {
    case ZUB_OS_WINDOWS: return "Windows";
    case ZUB_OS_MAC: return "Mac OS X";
    case ZUB_OS_LINUX: return "Linux";
    case ZUB_OS_WINDOWS_STEAM: return "Windows (Steam)";
    case ZUB_OS_MAC_STEAM: return "Mac (Steam)";
    case ZUB_OS_LINUX_STEAM: return "Linux (Steam)";
    default: return "Unknown Platform";
    }
}

std::string getZubOsString()
{
    return getZubOsString(getZubOs());
}

double randomSpread()
{
    const double a = std::rand();
    const double b = std::rand();
    return (a - b) / 2147483648.0;
}
