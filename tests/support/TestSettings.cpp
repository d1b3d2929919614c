#include "TestSettings.h"

#include <fstream>
#include <sstream>

#include "TestPaths.h"

namespace
{
std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The key of a 'key = value' line as the settings reader sees it; empty for comments and blank lines.
std::string settingsKey(const std::string& line)
{
    const std::string uncommented = line.substr(0, line.find('#'));
    return trimmed(uncommented.substr(0, uncommented.find('=')));
}
}

std::string applySettingsOverrides(const std::string& text, const SettingsOverrides& overrides)
{
    std::vector<std::string> lines = splitLines(text);
    for (const auto& [key, value] : overrides)
    {
        bool found = false;
        std::vector<std::string> kept;
        for (const std::string& line : lines)
        {
            if (settingsKey(line) != key)
            {
                kept.push_back(line);
                continue;
            }
            found = true;
            if (value)
                kept.push_back(key + " = " + *value);
        }
        if (!found && value)
            kept.push_back(key + " = " + *value);
        lines = std::move(kept);
    }
    std::string result;
    for (const std::string& line : lines)
        result += line + "\n";
    return result;
}

std::string shippedDefaultSettings()
{
    return readWholeFile(std::string(sourceDirPath()) + "/server/Settings/ServerSettingsDefault.cfg");
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
