#include "Utility.h"
#include "SharedVariables.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace
{
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zub-utility-XXXXXX").string();
        path = mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string write(const std::string& name, const std::string& content) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }
    std::string path;
};
}

TEST(SaturatingFloatToInt, TruncatesTowardZeroAndClamps)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double value; long long int32; long long int16; long long uint16; long long uint8; };
    const Case cases[] = {
        {nan, 0, 0, 0, 0},
        {inf, INT32_MAX, INT16_MAX, UINT16_MAX, UINT8_MAX},
        {-inf, INT32_MIN, INT16_MIN, 0, 0},
        {1e20, INT32_MAX, INT16_MAX, UINT16_MAX, UINT8_MAX},
        {-1e20, INT32_MIN, INT16_MIN, 0, 0},
        {-1.9, -1, -1, 0, 0},
        {-0.5, 0, 0, 0, 0},
        {1.9, 1, 1, 1, 1},
        {255.9, 255, 255, 255, 255},
        {256.0, 256, 256, 256, UINT8_MAX},
        {-32768.9, -32768, INT16_MIN, 0, 0},
        {32767.9, 32767, INT16_MAX, 32767, UINT8_MAX},
        {65535.5, 65535, INT16_MAX, UINT16_MAX, UINT8_MAX},
        {2147483647.5, INT32_MAX, INT16_MAX, UINT16_MAX, UINT8_MAX},
        {-2147483648.9, INT32_MIN, INT16_MIN, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(saturatingFloatToInt<int32_t>(c.value), c.int32);
        EXPECT_EQ(saturatingFloatToInt<int16_t>(c.value), c.int16);
        EXPECT_EQ(saturatingFloatToInt<uint16_t>(c.value), c.uint16);
        EXPECT_EQ(saturatingFloatToInt<uint8_t>(c.value), c.uint8);
    }
}

TEST(RandomSpread, FirstDrawMinusSecondOverTwoToThe31)
{
    std::srand(12345);
    const double a = std::rand();
    const double b = std::rand();
    std::srand(12345);
    EXPECT_EQ(randomSpread(), (a - b) / 2147483648.0);
}

TEST(SanitizeForLog, ReplacesControlBytesAndDelete)
{
    EXPECT_EQ(sanitizeForLog(std::string("a\x01" "b\n\r\t\x1f\x7f" "c", 9)), "a?b?????c");
    EXPECT_EQ(sanitizeForLog(std::string("x\0y", 3)), "x?y");
    // Printable ASCII and bytes from 0x80 up are kept.
    EXPECT_EQ(sanitizeForLog(" ~Caf\xc3\xa9\x80\xff"), " ~Caf\xc3\xa9\x80\xff");
    EXPECT_EQ(sanitizeForLog(""), "");
}

TEST(CalcCheckSum, CheckValues)
{
    struct Case { std::string bytes; uint32_t sum; };
    const Case cases[] = {
        {"123456789", 0x74527081u},
        {"abcd", 0x61626364u},
        {"abc", 0}, {"ab", 0}, {"a", 0}, {"", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(calcCheckSum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sum);
    }
    // Bytes from 0x80 up are the same through both buffer forms.
    const unsigned char high[] = {0xff, 0x80, 0x00, 0x7f, 0xfe, 0x01};
    EXPECT_EQ(calcCheckSum(high, 6), calcCheckSum(reinterpret_cast<const char*>(high), 6));
    EXPECT_EQ(calcCheckSum(high, 4), 0xff80007fu);
    EXPECT_EQ(calcCheckSum(static_cast<const char*>(nullptr), 10), 0u);
}

// The register fed one message bit at a time, as clients compute it.
uint32_t bitwiseCheckSum(const std::vector<unsigned char>& data)
{
    if (data.size() < 4)
        return 0;
    uint32_t reg = ~((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3]);
    for (size_t i = 4; i < data.size(); ++i)
        for (int bit = 7; bit >= 0; --bit)
        {
            const bool top = (reg & 0x80000000u) != 0;
            reg = (reg << 1) | ((data[i] >> bit) & 1u);
            if (top)
                reg ^= 0x04C11DB7u;
        }
    return ~reg;
}

TEST(CalcCheckSum, MatchesTheBitwiseRegisterOnLongInputs)
{
    std::mt19937 random(7);
    for (size_t size : {5u, 17u, 256u, 4099u})
    {
        std::vector<unsigned char> data(size);
        for (unsigned char& byte : data)
            byte = static_cast<unsigned char>(random());
        SCOPED_TRACE(size);
        EXPECT_EQ(calcCheckSum(data.data(), static_cast<int>(size)), bitwiseCheckSum(data));
    }
}

TEST(CalcCheckSum, FileFormMatchesBufferForm)
{
    TempFolder folder;
    EXPECT_EQ(calcCheckSum(folder.write("nine", "123456789")), 0x74527081u);
    EXPECT_EQ(calcCheckSum(folder.write("three", "abc")), 0u);
    EXPECT_EQ(calcCheckSum(folder.write("empty", "")), 0u);
    EXPECT_EQ(calcCheckSum(folder.path + "/missing"), 0u);
    EXPECT_EQ(calcCheckSum(folder.path), 0u);
}

TEST(CaseStrComp, ComparesUpperCasedCopies)
{
    struct Case { const char* a; const char* b; bool equal; };
    const Case cases[] = {
        {"listmaps", "LISTMAPS", true},
        {"ListMaps", "lISTmAPS", true},
        {"", "", true},
        {"list", "listmaps", false},
        {"listmap", "listmaps", false},
        {"kick", "kicl", false},
        {"caf\xc3\xa9", "CAF\xc3\xa9", true},
        {"caf\xc3\xa9", "CAF\xc3\x89", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(caseStrComp(c.a, c.b), c.equal);
    }
}

TEST(FileToString, ReadsEveryByte)
{
    TempFolder folder;
    const std::string content("line\r\nzero\0byte\n", 16);
    std::string text = "old";
    ASSERT_TRUE(fileToString(text, folder.write("data", content)));
    EXPECT_EQ(text, content);
    EXPECT_EQ(getFileSize(folder.path + "/data"), 16);

    ASSERT_TRUE(fileToString(text, folder.write("empty", "")));
    EXPECT_EQ(text, "");
    EXPECT_EQ(getFileSize(folder.path + "/empty"), 0);
}

TEST(FileToString, FolderOrMissingFileFailsAndKeepsText)
{
    TempFolder folder;
    for (const std::string& path : {folder.path, folder.path + "/missing", std::string()})
    {
        SCOPED_TRACE(path);
        std::string text = "unchanged";
        EXPECT_FALSE(fileToString(text, path));
        EXPECT_EQ(text, "unchanged");
        EXPECT_EQ(getFileSize(path), 0);
    }
}

TEST(ClampString, DropsCharactersFromTheEnd)
{
    struct Case { const char* text; int max; const char* result; };
    const Case cases[] = {{"abcdef", 3, "abc"}, {"abc", 3, "abc"}, {"ab", 5, "ab"}, {"abc", 0, ""}, {"abc", -1, ""}};
    for (const Case& c : cases)
    {
        std::string text = c.text;
        clampString(text, c.max);
        EXPECT_EQ(text, c.result) << c.text << " " << c.max;
    }
}

TEST(SplitString, SkipsEmptyPiecesAndAppends)
{
    std::vector<std::string> pieces = {"kept"};
    splitString(pieces, "a,,b,", ',');
    EXPECT_EQ(pieces, (std::vector<std::string>{"kept", "a", "b"}));

    pieces.clear();
    splitString(pieces, ",x,y z", ',');
    EXPECT_EQ(pieces, (std::vector<std::string>{"x", "y z"}));

    pieces.clear();
    splitString(pieces, "", ',');
    splitString(pieces, ",,,", ',');
    EXPECT_TRUE(pieces.empty());
}

TEST(TToString, DefaultStreamFormatting)
{
    EXPECT_EQ(tToString<int>(INT_MIN), "-2147483648");
    EXPECT_EQ(tToString<int>(-12), "-12");
    EXPECT_EQ(tToString<int>(0), "0");
    EXPECT_EQ(tToString<float>(30.0f), "30");
    EXPECT_EQ(tToString<float>(1.2f), "1.2");
    EXPECT_EQ(tToString<float>(1234567.0f), "1.23457e+06");
}

TEST(TimeFormats, Table)
{
    struct Case { uint64_t ms; const char* minutesSecs; const char* hmsColon; const char* hmsWords; const char* dhmsColon; };
    const Case cases[] = {
        {0, "00:00", "00:00:00", "0 Hours, 0 Minutes and 0 Seconds", "00:00:00:00"},
        {999, "00:00", "00:00:00", "0 Hours, 0 Minutes and 0 Seconds", "00:00:00:00"},
        {59999, "00:59", "00:00:59", "0 Hours, 0 Minutes and 59 Seconds", "00:00:00:59"},
        {3723000, "62:03", "01:02:03", "1 Hours, 2 Minutes and 3 Seconds", "00:01:02:03"},
        {360000000, "6000:00", "100:00:00", "100 Hours, 0 Minutes and 0 Seconds", "04:04:00:00"},
        {86405000, "1440:05", "24:00:05", "24 Hours, 0 Minutes and 5 Seconds", "01:00:00:05"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(msToMinutesSecs(c.ms), c.minutesSecs);
        EXPECT_EQ(msToHMS(c.ms, true), c.hmsColon);
        EXPECT_EQ(msToHMS(c.ms, false), c.hmsWords);
        EXPECT_EQ(msToDHMS(c.ms, true), c.dhmsColon);
    }
    EXPECT_EQ(msToDHMS(86405000, false), "1 days, 0 hours, 0 minutes and 5 seconds");
}

namespace
{
// Layout letters: 'A' upper-case letter, 'a' lower-case letter, '9' digit, 'p' digit or the given pad;
// anything else stands for itself.
bool matchesLayout(const std::string& text, const std::string& layout, char pad)
{
    if (text.size() != layout.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        bool ok = false;
        switch (layout[i])
        {
        case 'A': ok = c >= 'A' && c <= 'Z'; break;
        case 'a': ok = c >= 'a' && c <= 'z'; break;
        case '9': ok = digit; break;
        case 'p': ok = digit || c == pad; break;
        default: ok = c == layout[i];
        }
        if (!ok)
            return false;
    }
    return true;
}
}

TEST(GetTime, Layouts)
{
    EXPECT_TRUE(matchesLayout(getTime(false), "Aaa Aaa p9 99:99:99 9999\n", ' ')) << getTime(false);
    EXPECT_TRUE(matchesLayout(getTime(true), "Aaa_p9_99_99_99_9999", '_')) << getTime(true);
    EXPECT_FALSE(matchesLayout("Jun 30 21:49:08 1993", "Aaa_p9_99_99_99_9999", '_'));
}

TEST(ZubOs, ServerIsUnknownPlatform)
{
    EXPECT_EQ(getZubOs(), ZUB_OS_UNKNOWN);
    EXPECT_EQ(getZubOsString(), "Unknown Platform");
    struct Case { uint8_t id; const char* name; };
    const Case cases[] = {
        {ZUB_OS_UNKNOWN, "Unknown Platform"}, {ZUB_OS_WINDOWS, "Windows"}, {ZUB_OS_MAC, "Mac OS X"},
        {ZUB_OS_LINUX, "Linux"}, {ZUB_OS_WINDOWS_STEAM, "Windows (Steam)"}, {ZUB_OS_MAC_STEAM, "Mac (Steam)"},
        {ZUB_OS_LINUX_STEAM, "Linux (Steam)"}, {7, "Unknown Platform"}, {255, "Unknown Platform"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getZubOsString(c.id), c.name) << int(c.id);
}
