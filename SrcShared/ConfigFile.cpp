#include "ConfigFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <vector>

ConfigFile g_config;

namespace
{
const char* const WHITE_SPACE = " \t\n\v\f\r";

bool isReadableFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The key the reader takes from a line; empty for comments and lines it skips.
// keyEnd receives the position of the line's first '=' before any comment, or npos.
std::string keyOfLine(const std::string& line, size_t& keyEnd)
{
    keyEnd = std::string::npos;
    if (line.empty() || line[0] == '#')
        return std::string();
    const std::string content = line.substr(0, line.find('#'));
    keyEnd = content.find('=');
    std::string key = content.substr(0, keyEnd);
    ConfigFile::trim(key);
    return key;
}

// Signed decimal prefix, saturating at the 32-bit range.
int parseInt(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}
}

ConfigFile::ConfigFile()
{
}

ConfigFile::ConfigFile(const std::string& fileName) : fileName(fileName)
{
    readFile(fileName);
}

bool ConfigFile::readFile(const std::string& fileName)
{
    values.clear();
    this->fileName = fileName;

    std::ifstream file;
    if (isReadableFile(fileName))
        file.open(fileName);
    if (!file.is_open())
    {
        std::cout << "Could not locate config file \"" << fileName << "\"." << std::endl;
        return false;
    }

    std::string line;
    while (std::getline(file, line))
    {
        size_t equals = std::string::npos;
        const std::string key = keyOfLine(line, equals);
        if (key.empty())
            continue;
        // Without '=', the whole trimmed line is also the value.
        std::string value = line.substr(0, line.find('#'));
        if (equals != std::string::npos)
            value = value.substr(equals + 1);
        trim(value);
        values.emplace(key, value);
    }
    return true;
}

bool ConfigFile::reloadFile()
{
    return readFile(fileName);
}

bool ConfigFile::hasKey(const std::string& key) const
{
    return values.find(key) != values.end();
}

void ConfigFile::trim(std::string& text)
{
    const size_t first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string::npos)
    {
        text.clear();
        return;
    }
    const size_t last = text.find_last_not_of(WHITE_SPACE);
    text = text.substr(first, last - first + 1);
}

void ConfigFile::setValue(const std::string& key, const std::string& value)
{
    values[key] = value;

    std::ifstream in;
    if (isReadableFile(fileName))
        in.open(fileName);
    if (!in.is_open())
    {
        std::cout << "ConfigFile::setValue(): Error: Failed to read file: " << fileName << std::endl;
        return;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    in.close();

    // Rewrite every line the reader would take this key from, so the new value cannot be shadowed.
    bool matched = false;
    for (std::string& current : lines)
    {
        size_t equals = std::string::npos;
        if (keyOfLine(current, equals) != key)
            continue;
        matched = true;
        if (equals == std::string::npos)
            current = key + " = " + value;
        else
            current = current.substr(0, equals + 1) + " " + value;
    }

    // Written beside the file and renamed over it, so a failed write leaves the old file whole.
    const std::string tempName = fileName + ".tmp";
    bool written = false;
    {
        std::ofstream out(tempName, std::ios::trunc);
        if (out.is_open())
        {
            for (const std::string& current : lines)
                out << current << '\n';
            if (!matched)
                out << key << " = " << value << '\n';
            out.close();
            written = !out.fail();
        }
    }
    if (written)
        written = std::rename(tempName.c_str(), fileName.c_str()) == 0;
    if (!written)
    {
        std::remove(tempName.c_str());
        std::cout << "ConfigFile::setValue(): Error: Failed to write file: " << fileName << std::endl;
    }
}

template <>
std::string ConfigFile::stringToT<std::string>(const std::string& text)
{
    return text;
}

template <>
bool ConfigFile::stringToT<bool>(const std::string& text)
{
    return !text.empty() && (text[0] == 'T' || text[0] == 't' || text[0] == '1');
}

template <>
char ConfigFile::stringToT<char>(const std::string& text)
{
    return text.empty() ? '\0' : text[0];
}

template <>
int ConfigFile::stringToT<int>(const std::string& text)
{
    return parseInt(text);
}

template <>
unsigned char ConfigFile::stringToT<unsigned char>(const std::string& text)
{
    return static_cast<unsigned char>(parseInt(text));
}

template <>
unsigned short ConfigFile::stringToT<unsigned short>(const std::string& text)
{
    return static_cast<unsigned short>(parseInt(text));
}

template <>
unsigned int ConfigFile::stringToT<unsigned int>(const std::string& text)
{
    return static_cast<unsigned int>(parseInt(text));
}

template <>
unsigned long ConfigFile::stringToT<unsigned long>(const std::string& text)
{
    return std::strtoul(text.c_str(), nullptr, 10);
}

template <>
unsigned long long ConfigFile::stringToT<unsigned long long>(const std::string& text)
{
    return std::strtoull(text.c_str(), nullptr, 10);
}

template <>
float ConfigFile::stringToT<float>(const std::string& text)
{
    // Only a decimal number: no "inf", "nan" or hexadecimal forms.
    size_t pos = text.find_first_not_of(WHITE_SPACE);
    if (pos == std::string::npos)
        return 0.0f;
    const size_t start = pos;
    auto isDigit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
        ++pos;
    size_t digits = 0;
    for (; isDigit(pos); ++pos)
        ++digits;
    if (pos < text.size() && text[pos] == '.')
    {
        ++pos;
        for (; isDigit(pos); ++pos)
            ++digits;
    }
    if (digits == 0)
        return 0.0f;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E'))
    {
        size_t exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        if (isDigit(exponent))
        {
            pos = exponent;
            while (isDigit(pos))
                ++pos;
        }
    }
    const double value = std::strtod(text.substr(start, pos - start).c_str(), nullptr);
    // Beyond float's range: infinity of the same sign, as rounding to single precision gives.
    if (std::fabs(value) > std::numeric_limits<float>::max())
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}
