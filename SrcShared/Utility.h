#ifndef UTILITY_H
#define UTILITY_H

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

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

// Text from clients as it may be printed: bytes below 0x20 and 0x7F become '?'.
std::string sanitizeForLog(const std::string& text);

#endif
