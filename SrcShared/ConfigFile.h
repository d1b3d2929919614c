#ifndef CONFIG_FILE_H
#define CONFIG_FILE_H

#include <cstdint>
#include <map>
#include <string>

// A settings file of "key = value" lines held in memory; values are converted on every lookup.
class ConfigFile
{
public:
    ConfigFile();
    explicit ConfigFile(const std::string& fileName);

    // Replaces the whole table with the file's contents; false (and an empty table) when it cannot be read.
    bool readFile(const std::string& fileName);
    bool reloadFile();

    bool hasKey(const std::string& key) const;

    // A missing key gives T's zero value (false, 0, 0.0, empty text).
    template <typename T>
    T getValue(const std::string& key) const
    {
        const auto it = values.find(key);
        if (it == values.end())
            return T();
        return stringToT<T>(it->second);
    }

    // Supported: std::string, bool, char, int, unsigned char, unsigned short, unsigned int,
    // unsigned long, unsigned long long, float.
    template <typename T>
    static T stringToT(const std::string& text);

    // Sets the value in memory, then rewrites the file (appending the key when the file lacks it).
    void setValue(const std::string& key, const std::string& value);

    // Removes white space at both ends.
    static void trim(std::string& text);

    // The file given to the last readFile.
    std::string fileName;
    // Keys compared byte by byte; the first occurrence in the file wins.
    std::map<std::string, std::string> values;
};

template <> std::string ConfigFile::stringToT<std::string>(const std::string& text);
template <> bool ConfigFile::stringToT<bool>(const std::string& text);
template <> char ConfigFile::stringToT<char>(const std::string& text);
template <> int ConfigFile::stringToT<int>(const std::string& text);
template <> unsigned char ConfigFile::stringToT<unsigned char>(const std::string& text);
template <> unsigned short ConfigFile::stringToT<unsigned short>(const std::string& text);
template <> unsigned int ConfigFile::stringToT<unsigned int>(const std::string& text);
template <> unsigned long ConfigFile::stringToT<unsigned long>(const std::string& text);
template <> unsigned long long ConfigFile::stringToT<unsigned long long>(const std::string& text);
template <> float ConfigFile::stringToT<float>(const std::string& text);

// The settings file; most keys are read when they are used, so a change takes effect at once.
extern ConfigFile g_config;

#endif
