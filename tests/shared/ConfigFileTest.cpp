#include "ConfigFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
class ConfigFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zub-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
        path = folder + "/Settings.cfg";
    }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }

    void writeFile(const std::string& content) const { std::ofstream(path, std::ios::binary) << content; }
    std::string readFileText() const
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A config read from the given file content.
    ConfigFile load(const std::string& content) const
    {
        writeFile(content);
        ConfigFile config;
        EXPECT_TRUE(config.readFile(path));
        return config;
    }
    // setValue on the given content; returns the file afterwards and the stdout lines.
    std::string setAndRead(const std::string& content, const std::string& key, const std::string& value,
        std::string* output = nullptr) const
    {
        ConfigFile config = load(content);
        testing::internal::CaptureStdout();
        config.setValue(key, value);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (output)
            *output = printed;
        return readFileText();
    }

    std::string folder;
    std::string path;
};
}

TEST_F(ConfigFileTest, ReadingRules)
{
    struct Case { const char* content; const char* key; bool present; const char* value; };
    const Case cases[] = {
        {"A = 1\nA = 2\n", "A", true, "1"},
        {"ServerName = Foo # Bar\n", "ServerName", true, "Foo"},
        {"ServerName = Foo#1\n", "ServerName", true, "Foo"},
        {"# ServerName = Foo\n", "ServerName", false, ""},
        {"  # ServerName = Foo\n", "ServerName", false, ""},
        {"ServerName =\n", "ServerName", true, ""},
        {"Offline\n", "Offline", true, "Offline"},
        {"Max Players = 3\n", "Max Players", true, "3"},
        {"  MaxPlayers = 20\n", "MaxPlayers", true, "20"},
        {"Name\t=\t a = b \r\n", "Name", true, "a = b"},
        {"= 5\n", "", false, ""},
        {"\n\n   \nLast = no line end", "Last", true, "no line end"},
        {"CaseKey = 1\n", "casekey", false, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.content);
        const ConfigFile config = load(c.content);
        EXPECT_EQ(config.hasKey(c.key), c.present);
        EXPECT_EQ(config.getValue<std::string>(c.key), c.value);
    }
}

TEST_F(ConfigFileTest, CrLfFileReadsLikeLf)
{
    const ConfigFile config = load("A = 1\r\nB = two\r\n\r\n# c\r\n");
    EXPECT_EQ(config.values.size(), 2u);
    EXPECT_EQ(config.getValue<int>("A"), 1);
    EXPECT_EQ(config.getValue<std::string>("B"), "two");
}

TEST_F(ConfigFileTest, MissingFileOrFolderGivesEmptyTable)
{
    for (const std::string& name : {folder + "/missing.cfg", folder})
    {
        ConfigFile config;
        config.values["stale"] = "1";
        testing::internal::CaptureStdout();
        EXPECT_FALSE(config.readFile(name));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not locate config file \"" + name + "\".\n");
        EXPECT_TRUE(config.values.empty());
        EXPECT_EQ(config.fileName, name);
    }
}

TEST_F(ConfigFileTest, MissingKeyGivesZeroValues)
{
    const ConfigFile config = load("A = 1\n");
    EXPECT_EQ(config.getValue<int>("X"), 0);
    EXPECT_FALSE(config.getValue<bool>("X"));
    EXPECT_EQ(config.getValue<float>("X"), 0.0f);
    EXPECT_EQ(config.getValue<std::string>("X"), "");
    EXPECT_EQ(config.getValue<unsigned short>("X"), 0);
}

TEST(ConfigFileConversion, Bool)
{
    struct Case { const char* text; bool value; };
    const Case cases[] = {{"true", true}, {"True", true}, {"TRUE", true}, {"tRuE", true}, {"1", true},
        {"yes", false}, {"on", false}, {"false", false}, {"0", false}, {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ConfigFile::stringToT<bool>(c.text), c.value) << c.text;
}

TEST(ConfigFileConversion, Integers)
{
    struct Case { const char* text; int i; unsigned int u; unsigned short us; unsigned char uc; };
    const Case cases[] = {
        {"42", 42, 42u, 42, 42},
        {"  -12abc", -12, 4294967284u, 65524, 244},
        {"+7", 7, 7u, 7, 7},
        {"abc", 0, 0u, 0, 0},
        {"", 0, 0u, 0, 0},
        {"-1", -1, 4294967295u, 65535, 255},
        {"65536", 65536, 65536u, 0, 0},
        {"70000", 70000, 70000u, 4464, 112},
        {"3000000000", 2147483647, 2147483647u, 65535, 255},
        {"-99999999999999999999", -2147483647 - 1, 2147483648u, 0, 0},
        {"0x10", 0, 0u, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ConfigFile::stringToT<int>(c.text), c.i);
        EXPECT_EQ(ConfigFile::stringToT<unsigned int>(c.text), c.u);
        EXPECT_EQ(ConfigFile::stringToT<unsigned short>(c.text), c.us);
        EXPECT_EQ(ConfigFile::stringToT<unsigned char>(c.text), c.uc);
    }
    EXPECT_EQ(ConfigFile::stringToT<unsigned long long>("18446744073709551615"), 18446744073709551615ull);
    EXPECT_EQ(ConfigFile::stringToT<unsigned long>("5000000000"), 5000000000ul);
}

TEST(ConfigFileConversion, FloatAndChar)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case { const char* text; float value; };
    const Case cases[] = {
        {"2.5abc", 2.5f}, {"abc", 0.0f}, {"", 0.0f}, {"-1.25", -1.25f}, {".5", 0.5f}, {"3.", 3.0f},
        {"1e3", 1000.0f}, {"1e", 1.0f}, {"2E-1x", 0.2f}, {"  30.0", 30.0f}, {"-", 0.0f}, {".", 0.0f},
        {"nan", 0.0f}, {"inf", 0.0f}, {"0x1p3", 0.0f}, {"1e999", inf}, {"-1e999", -inf},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfigFile::stringToT<float>(c.text), c.value) << c.text;
    EXPECT_EQ(ConfigFile::stringToT<char>("xyz"), 'x');
    EXPECT_EQ(ConfigFile::stringToT<char>(""), '\0');
}

TEST_F(ConfigFileTest, SetValueRewritesMatchingLines)
{
    struct Case { const char* before; const char* after; };
    const Case cases[] = {
        {"MaxPlayers = 20\n", "MaxPlayers = 16\n"},
        {"MaxPlayers=20 # comment\n", "MaxPlayers= 16\n"},
        {"A = 1\nMaxPlayers = 20\nB = 2", "A = 1\nMaxPlayers = 16\nB = 2\n"},
        // Indented lines are read, so they are rewritten rather than shadowing an appended line.
        {"   MaxPlayers = 20\n", "   MaxPlayers = 16\n"},
        // Every line the reader would take the key from.
        {"MaxPlayers = 1\nMaxPlayers = 2\n", "MaxPlayers = 16\nMaxPlayers = 16\n"},
        // A key line without '=' is replaced whole.
        {"MaxPlayers\n", "MaxPlayers = 16\n"},
        {"MaxPlayers # x=1\nA = 1\n", "MaxPlayers = 16\nA = 1\n"},
        // Lines the reader takes other keys from are left alone.
        {"# MaxPlayers = 20\n", "# MaxPlayers = 20\nMaxPlayers = 16\n"},
        {"MaxPlayers 20\n", "MaxPlayers 20\nMaxPlayers = 16\n"},
        {"MaxPlayersX = 20\nmaxplayers = 3\n", "MaxPlayersX = 20\nmaxplayers = 3\nMaxPlayers = 16\n"},
        {"", "MaxPlayers = 16\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.before);
        std::string output;
        EXPECT_EQ(setAndRead(c.before, "MaxPlayers", "16", &output), c.after);
        EXPECT_EQ(output, "");
        ConfigFile reread;
        ASSERT_TRUE(reread.readFile(path));
        EXPECT_EQ(reread.getValue<int>("MaxPlayers"), 16);
    }
}

TEST_F(ConfigFileTest, SetValueCutsAtTheFirstEquals)
{
    EXPECT_EQ(setAndRead("ServerName = a=b\n", "ServerName", "c"), "ServerName = c\n");

    ConfigFile config = load("ServerName = old\n");
    config.setValue("ServerName", "x=y");
    config.setValue("ServerName", "z");
    ConfigFile reread;
    ASSERT_TRUE(reread.readFile(path));
    EXPECT_EQ(reread.getValue<std::string>("ServerName"), "z");
    EXPECT_EQ(readFileText(), "ServerName = z\n");
}

TEST_F(ConfigFileTest, SetValueAppendsOnceThenRewrites)
{
    ConfigFile config = load("A = 1\n");
    config.setValue("Gravity", "30");
    config.setValue("Gravity", "12.5");
    EXPECT_EQ(readFileText(), "A = 1\nGravity = 12.5\n");
    EXPECT_EQ(config.getValue<float>("Gravity"), 12.5f);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST_F(ConfigFileTest, SetValueWithoutReadableFileChangesMemoryOnly)
{
    ConfigFile unnamed;
    testing::internal::CaptureStdout();
    unnamed.setValue("A", "5");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ConfigFile::setValue(): Error: Failed to read file: \n");
    EXPECT_EQ(unnamed.getValue<int>("A"), 5);

    ConfigFile missing;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(missing.readFile(path));
    missing.setValue("A", "6");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Could not locate config file \"" + path +
        "\".\nConfigFile::setValue(): Error: Failed to read file: " + path + "\n");
    EXPECT_EQ(missing.getValue<int>("A"), 6);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ConfigFileTest, FailedWriteIsReportedAndKeepsTheFile)
{
    ConfigFile config = load("A = 1\n");
    // The temporary file's name is taken by a folder.
    std::filesystem::create_directory(path + ".tmp");
    testing::internal::CaptureStdout();
    config.setValue("A", "2");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ConfigFile::setValue(): Error: Failed to write file: " + path + "\n");
    EXPECT_EQ(config.getValue<int>("A"), 2);
    EXPECT_EQ(readFileText(), "A = 1\n");
}

TEST_F(ConfigFileTest, ReloadAndConstructorRead)
{
    writeFile("A = 1\n");
    ConfigFile config(path);
    EXPECT_EQ(config.getValue<int>("A"), 1);
    writeFile("A = 2\nB = 3\n");
    config.values["C"] = "stale";
    EXPECT_TRUE(config.reloadFile());
    EXPECT_EQ(config.getValue<int>("A"), 2);
    EXPECT_EQ(config.getValue<int>("B"), 3);
    EXPECT_FALSE(config.hasKey("C"));
}
