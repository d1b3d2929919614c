#include "Utility.h"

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
