#ifndef UTILITY_H
#define UTILITY_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

// Float to integer, truncating toward zero; NaN gives 0 and values beyond T's range are clamped.
// Every conversion of positions, tiles and message fields goes through here.
template <typename T>
T saturatingFloatToInt(double value)
{
    static_assert(std::is_integral<T>::value, "integer target only");
    if (std::isnan(value))
        return 0;
    const double truncated = std::trunc(value);
    if (truncated <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (truncated >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(truncated);
}

// Pixel coordinates as int: truncated and saturated like saturatingFloatToInt, and held within
// +-PIXEL_INT_LIMIT, so that adding a body's or a box's few tiles to them never overflows.
constexpr int PIXEL_INT_LIMIT = 1 << 30;
inline int pixelToInt(double value)
{
    const int pixels = saturatingFloatToInt<int>(value);
    return pixels < -PIXEL_INT_LIMIT ? -PIXEL_INT_LIMIT : (pixels > PIXEL_INT_LIMIT ? PIXEL_INT_LIMIT : pixels);
}

// (rand() - rand()) / 2^31, the first draw first: a spread in -1 .. 1.
double randomSpread();

// Text from clients as it may be printed: bytes below 0x20 and 0x7F become '?'.
std::string sanitizeForLog(const std::string& text);

// Resource checksum shared with the clients (CRC-32 polynomial, MSB first, no augmentation);
// 0 for fewer than 4 bytes.
uint32_t calcCheckSum(const unsigned char* data, int length);
uint32_t calcCheckSum(const char* data, int length);
// Checksum of a whole file; 0 when it cannot be read or holds fewer than 4 bytes.
uint32_t calcCheckSum(const std::string& filePath);

// Equal when both upper-cased copies are equal.
bool caseStrComp(const std::string& a, const std::string& b);

// Reads the whole file; false (text unchanged) when it is not a readable regular file.
bool fileToString(std::string& text, const std::string& filePath);
// Size in bytes; 0 when it is not a readable regular file.
int getFileSize(const std::string& filePath);

// Drops characters from the end until at most maxLength remain.
void clampString(std::string& text, int maxLength);
// Appends the non-empty pieces between delimiters; the list is not cleared.
void splitString(std::vector<std::string>& pieces, const std::string& text, char delimiter);

// Default stream formatting (six significant digits for floats).
template <typename T>
std::string tToString(const T& value)
{
    std::ostringstream stream;
    stream << value;
    return stream.str();
}

// "MM:SS", minutes unwrapped.
std::string msToMinutesSecs(uint64_t ms);
// "HH:MM:SS", or "h Hours, m Minutes and s Seconds".
std::string msToHMS(uint64_t ms, bool colonForm);
// "DD:HH:MM:SS", or "d days, h hours, m minutes and s seconds".
std::string msToDHMS(uint64_t ms, bool colonForm);

// Local time as "Www Mmm dd hh:mm:ss yyyy\n"; file-name form "Mmm_dd_hh_mm_ss_yyyy".
std::string getTime(bool fileNameForm);

// Platform id of this build: always ZUB_OS_UNKNOWN on the server.
uint8_t getZubOs();
std::string getZubOsString(uint8_t os);
std::string getZubOsString();

#endif
