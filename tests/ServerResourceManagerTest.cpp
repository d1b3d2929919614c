// Resource files in memory: loading with keys and checksums, look-ups, reloading, ID_FILE_DATA.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include <boost/filesystem.hpp>

#include "BitStream.h"
#include "Directory.h"
#include "Packets.h"
#include "ServerResourceManager.h"
#include "StringCompressor.h"
#include "Utility.h"

namespace fs = boost::filesystem;
using Bytes = std::vector<uint8_t>;

namespace
{

const std::string TILES = "UserData/Tilesets/";

class ServerResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        savedDirectory = g_currentDirectory;
        // The working directory's own path contains the folder names.
        top = fs::temp_directory_path() / fs::unique_path("zub-res-%%%%-%%%%");
        root = top / "UserData" / "Tilesets" / "UserData" / "Maps" / "work";
        fs::create_directories(root / "UserData" / "Tilesets" / "sub");
        fs::create_directories(root / "UserData" / "MapGroundScenery");
        g_currentDirectory = root.string() + "/";
    }

    void TearDown() override
    {
        g_currentDirectory = savedDirectory;
        boost::system::error_code ec;
        fs::remove_all(top, ec);
    }

    void writeFile(const std::string& relative, const std::string& bytes)
    {
        std::ofstream((root / relative).string(), std::ios::binary) << bytes;
    }

    template <typename F>
    std::string quietly(F f)
    {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }

    std::string loadTilesets()
    {
        return quietly([this] { manager.loadFiles("png", "UserData/Tilesets"); });
    }

    ServerResourceManager manager;
    fs::path top;
    fs::path root;
    std::string savedDirectory;
};

uint32_t checksumOf(const std::string& bytes)
{
    return calcCheckSum(bytes.data(), static_cast<int>(bytes.size()));
}

}  // namespace

TEST_F(ServerResourceManagerTest, LoadsMatchingFilesWithKeysBelowTheFolder)
{
    writeFile("UserData/Tilesets/b.png", "second file");
    writeFile("UserData/Tilesets/a.png", "abc");
    writeFile("UserData/Tilesets/sub/x.png", "in a subfolder");
    writeFile("UserData/Tilesets/x.PNG", "upper case extension");
    writeFile("UserData/Tilesets/c.jpg", "other type");
    const std::string output = loadTilesets();
    EXPECT_EQ(output,
        "Loading resource: UserData/Tilesets/a.png\n"
        "Loading resource: UserData/Tilesets/b.png\n"
        "Loading resource: UserData/Tilesets/sub/x.png\n");
    ASSERT_EQ(manager.resources.size(), 3u);

    const ServerResource& b = manager.resources.at(TILES + "b.png");
    EXPECT_EQ(b.path, TILES + "b.png");
    EXPECT_EQ(b.size, 11u);
    EXPECT_EQ(b.checksum, checksumOf("second file"));
    EXPECT_NE(b.checksum, 0u);
    EXPECT_EQ(std::string(b.data.begin(), b.data.end()), "second file");
    EXPECT_FALSE(b.required);
    // Fewer than 4 bytes: checksum 0.
    EXPECT_EQ(manager.resources.at(TILES + "a.png").checksum, 0u);
    EXPECT_EQ(manager.resources.at(TILES + "a.png").size, 3u);

    quietly([this] { manager.loadFiles("png;jpg", "UserData/MapGroundScenery"); });
    EXPECT_EQ(manager.resources.size(), 3u);
}

TEST_F(ServerResourceManagerTest, LookUpsOfUnlistedPathsSayWhat)
{
    writeFile("UserData/Tilesets/t.png", "12345");
    loadTilesets();
    EXPECT_EQ(manager.getFileSize(TILES + "t.png"), 5u);
    EXPECT_EQ(manager.getFileCheckSum(TILES + "t.png"), checksumOf("12345"));
    ASSERT_NE(manager.getFileData(TILES + "t.png"), nullptr);
    EXPECT_EQ(manager.getFileData(TILES + "t.png")[4], '5');

    // Paths come from clients: line breaks and escape codes are printed as '?'.
    struct Case { std::string path; std::string printed; };
    const Case cases[] = {
        {"nope.png", "nope.png"},
        {"x.png\nZubServer: Forged line", "x.png?ZubServer: Forged line"},
        {std::string("\x1b[2J\r\x7f\0.png", 11), "?[2J???.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.printed);
        const unsigned char* data = reinterpret_cast<const unsigned char*>(1);
        uint32_t size = 1, checksum = 1;
        const std::string output = quietly([&] {
            data = manager.getFileData(c.path);
            checksum = manager.getFileCheckSum(c.path);
            size = manager.getFileSize(c.path);
        });
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(checksum, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(output,
            "Could not locate data for resource: " + c.printed + ".\n"
            "Could not locate checksum for resource: " + c.printed + ".\n"
            "Could not locate size for resource: " + c.printed + ".\n");
    }
}

TEST_F(ServerResourceManagerTest, AnEmptyListedFileHasDataOfSizeZero)
{
    writeFile("UserData/Tilesets/empty.png", "");
    loadTilesets();
    // Null would tell a requesting client that the file does not exist.
    const unsigned char* data = nullptr;
    EXPECT_EQ(quietly([&] { data = manager.getFileData(TILES + "empty.png"); }), "");
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(manager.getFileSize(TILES + "empty.png"), 0u);
    EXPECT_EQ(manager.getFileCheckSum(TILES + "empty.png"), 0u);
}

TEST_F(ServerResourceManagerTest, FilesThatCannotBeKeptAreSkipped)
{
    writeFile("UserData/Tilesets/ok.png", "fine");
    // A pipe would block a plain open; a huge (sparse) file is refused before it is read.
    ASSERT_EQ(mkfifo((root / "UserData" / "Tilesets" / "pipe.png").c_str(), 0600), 0);
    writeFile("UserData/Tilesets/huge.png", "");
    fs::resize_file(root / "UserData" / "Tilesets" / "huge.png", SERVER_RESOURCE_MAX_SIZE + 1ull);
    const std::string output = loadTilesets();
    EXPECT_NE(output.find("Error: Resource file too large: UserData/Tilesets/huge.png"), std::string::npos) << output;
    EXPECT_NE(output.find("Error: Failed to open file: UserData/Tilesets/pipe.png.\n"), std::string::npos) << output;
    ASSERT_EQ(manager.resources.size(), 1u);
    EXPECT_EQ(manager.resources.count(TILES + "ok.png"), 1u);
}

TEST_F(ServerResourceManagerTest, ReloadSendsOnlyAChangedFile)
{
    writeFile("UserData/Tilesets/t.png", "original");
    loadTilesets();
    EXPECT_EQ(quietly([this] { manager.reloadFile(TILES + "t.png"); }), "Reoading resource: UserData/Tilesets/t.png\n");
    EXPECT_TRUE(manager.resources.at(TILES + "t.png").required);

    writeFile("UserData/Tilesets/t.png", "originaL");
    EXPECT_EQ(quietly([this] { manager.reloadFile(TILES + "t.png"); }),
        "Reoading resource: UserData/Tilesets/t.png\nSending resource: UserData/Tilesets/t.png\n");
    EXPECT_EQ(manager.getFileCheckSum(TILES + "t.png"), checksumOf("originaL"));
}

TEST_F(ServerResourceManagerTest, ReloadOfAnUnreadableFileKeepsTheOldBytes)
{
    writeFile("UserData/Tilesets/t.png", "original");
    loadTilesets();
    const unsigned char* before = manager.getFileData(TILES + "t.png");
    fs::remove(root / "UserData" / "Tilesets" / "t.png");
    EXPECT_EQ(quietly([this] { manager.reloadFile(TILES + "t.png"); }),
        "Reoading resource: UserData/Tilesets/t.png\nError: Failed to open file: UserData/Tilesets/t.png.\n");
    const ServerResource& kept = manager.resources.at(TILES + "t.png");
    EXPECT_EQ(kept.data.data(), before);
    EXPECT_EQ(std::string(kept.data.begin(), kept.data.end()), "original");
    EXPECT_EQ(kept.size, 8u);
    EXPECT_EQ(kept.checksum, checksumOf("original"));
}

TEST_F(ServerResourceManagerTest, ReloadOfANewPathAddsItWhenItExists)
{
    loadTilesets();
    writeFile("UserData/Tilesets/new.png", "brand new");
    EXPECT_EQ(quietly([this] { manager.reloadFile(TILES + "new.png"); }),
        "Resource not found: UserData/Tilesets/new.png.\n"
        "Loading resource: UserData/Tilesets/new.png\n"
        "Sending resource: UserData/Tilesets/new.png\n");
    ASSERT_EQ(manager.resources.count(TILES + "new.png"), 1u);
    EXPECT_TRUE(manager.resources.at(TILES + "new.png").required);

    // Fewer than 4 bytes: checksum 0, but a size, so it is sent.
    writeFile("UserData/Tilesets/tiny.png", "ab");
    const std::string tiny = quietly([this] { manager.reloadFile(TILES + "tiny.png"); });
    EXPECT_NE(tiny.find("Sending resource: "), std::string::npos);
    // An empty file is added but not sent.
    writeFile("UserData/Tilesets/empty.png", "");
    const std::string empty = quietly([this] { manager.reloadFile(TILES + "empty.png"); });
    EXPECT_EQ(empty.find("Sending resource: "), std::string::npos);
    EXPECT_EQ(manager.resources.count(TILES + "empty.png"), 1u);

    EXPECT_EQ(quietly([this] { manager.reloadFile(TILES + "missing.png"); }),
        "Resource not found: UserData/Tilesets/missing.png.\n"
        "Loading resource: UserData/Tilesets/missing.png\n"
        "Error: Failed to open file: UserData/Tilesets/missing.png.\n");
    EXPECT_EQ(manager.resources.count(TILES + "missing.png"), 0u);
}

TEST_F(ServerResourceManagerTest, ReloadNeverReadsOutsideTheResourceFolders)
{
    loadTilesets();
    writeFile("secret.png", "not a resource");
    writeFile("UserData/Tilesets/notes.txt", "wrong type");
    const std::string paths[] = {TILES + "../../secret.png", TILES + "./notes.png", TILES + "/x.png",
        TILES + "notes.txt", "secret.png", "UserData/Other/x.png"};
    for (const std::string& path : paths)
    {
        const std::string output = quietly([&] { manager.reloadFile(path); });
        EXPECT_EQ(output, "Resource not found: " + path + ".\nError: Refusing resource path: " + path + ".\n");
        EXPECT_EQ(manager.resources.count(path), 0u) << path;
    }
}

TEST_F(ServerResourceManagerTest, FileDataMessageCarriesPathSizeAndBytes)
{
    writeFile("UserData/Tilesets/t.png", std::string("\x01\x02\x00\xff", 4));
    loadTilesets();
    RakNet::BitStream bs;
    EXPECT_FALSE(manager.writeFileData(bs, "nope.png"));
    EXPECT_EQ(bs.GetNumberOfBitsUsed(), 0u);
    ASSERT_TRUE(manager.writeFileData(bs, TILES + "t.png"));

    RakNet::BitStream in(bs.GetData(), bs.GetNumberOfBytesUsed(), false);
    uint8_t id = 0;
    char path[256] = {};
    uint32_t size = 0;
    Bytes bytes(4);
    ASSERT_TRUE(in.Read(id));
    EXPECT_EQ(id, 154);
    ASSERT_TRUE(g_strComp.DecodeString(path, 256, &in));
    EXPECT_EQ(std::string(path), TILES + "t.png");
    ASSERT_TRUE(in.Read(size));
    EXPECT_EQ(size, 4u);
    ASSERT_TRUE(in.Read(reinterpret_cast<char*>(bytes.data()), 4));
    EXPECT_EQ(bytes, (Bytes{1, 2, 0, 0xff}));
    EXPECT_LT(in.GetNumberOfUnreadBits(), 8u);
}

// A client's check or request is answered with the file, or for a path the server does not hold with
// the path and size 0 after the look-ups' lines, so the client learns that the file does not exist.
TEST_F(ServerResourceManagerTest, FileAnswerForAnUnlistedPathHasSizeZero)
{
    writeFile("UserData/Tilesets/t.png", std::string("\x01\x02\x00\xff", 4));
    loadTilesets();
    RakNet::BitStream listed;
    EXPECT_EQ(quietly([&] { manager.writeFileAnswer(listed, TILES + "t.png"); }), "");
    RakNet::BitStream data;
    ASSERT_TRUE(manager.writeFileData(data, TILES + "t.png"));
    EXPECT_EQ(Bytes(listed.GetData(), listed.GetData() + listed.GetNumberOfBytesUsed()),
        Bytes(data.GetData(), data.GetData() + data.GetNumberOfBytesUsed()));

    const std::string path = "x.png\nforged";
    RakNet::BitStream unlisted;
    EXPECT_EQ(quietly([&] { manager.writeFileAnswer(unlisted, path); }),
        "Could not locate size for resource: x.png?forged.\nCould not locate data for resource: x.png?forged.\n");
    RakNet::BitStream in(unlisted.GetData(), unlisted.GetNumberOfBytesUsed(), false);
    uint8_t id = 0;
    char read[256] = {};
    uint32_t size = 1;
    ASSERT_TRUE(in.Read(id));
    EXPECT_EQ(id, 154);
    ASSERT_TRUE(g_strComp.DecodeString(read, 256, &in));
    EXPECT_EQ(std::string(read), path);
    ASSERT_TRUE(in.Read(size));
    EXPECT_EQ(size, 0u);
    EXPECT_LT(in.GetNumberOfUnreadBits(), 8u);
}
