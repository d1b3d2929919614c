#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "Directory.h"
#include "TestPaths.h"

namespace fs = boost::filesystem;

namespace
{

class DirectoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / fs::unique_path("zub-dir-%%%%-%%%%");
        fs::create_directories(root);
        base = root.string();
    }

    void TearDown() override
    {
        boost::system::error_code ec;
        fs::permissions(root / "locked", fs::owner_all, ec);
        fs::remove_all(root, ec);
    }

    void touch(const std::string& relative)
    {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path.string()) << "x";
    }

    // readDir with the output it printed.
    bool list(Directory& dir, const std::string& path, const std::string& types, bool fullPaths, bool recursive,
        std::string& output)
    {
        testing::internal::CaptureStdout();
        const bool result = dir.readDir(path, types, fullPaths, recursive);
        output = testing::internal::GetCapturedStdout();
        return result;
    }

    fs::path root;
    std::string base;
};

typedef std::vector<std::string> Names;

}  // namespace

TEST(DirectoryTypesTest, SetFileTypesAppendsEveryPiece)
{
    Directory dir;
    dir.setFileTypes("png;jpg");
    EXPECT_EQ(dir.fileTypes, (Names{"png", "jpg"}));
    dir.setFileTypes("png;");
    EXPECT_EQ(dir.fileTypes, (Names{"png", "jpg", "png", ""}));
    dir.setFileTypes("");
    EXPECT_EQ(dir.fileTypes.size(), 5u);
}

TEST_F(DirectoryTest, RecursiveListingWithFullPathsIsSorted)
{
    touch("b.zbm");
    touch("a.zbm");
    touch("c.txt");
    touch("sub/d.zbm");
    Directory dir;
    std::string output;
    ASSERT_TRUE(list(dir, base, "zbm", true, true, output));
    EXPECT_EQ(output, "");
    EXPECT_EQ(dir.files, (Names{base + "/a.zbm", base + "/b.zbm", base + "/sub/d.zbm"}));
    EXPECT_TRUE(dir.directories.empty());
}

TEST_F(DirectoryTest, ExtensionsCompareExactly)
{
    touch("x.ZBM");
    touch("zbm");
    touch("a.tar.png");
    touch("p.png");
    touch("q.jpg");
    struct Case
    {
        std::string types;
        Names expected;
    };
    const Case cases[] = {
        {"zbm", {"zbm"}},
        {"png", {"a.tar.png", "p.png"}},
        {"png;jpg", {"a.tar.png", "p.png", "q.jpg"}},
        {"png;png", {"a.tar.png", "a.tar.png", "p.png", "p.png"}},
        {"", {"a.tar.png", "p.png", "q.jpg", "x.ZBM", "zbm"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("types '" + c.types + "'");
        Directory dir;
        std::string output;
        ASSERT_TRUE(list(dir, base, c.types, false, false, output));
        EXPECT_EQ(dir.files, c.expected);
    }
}

TEST_F(DirectoryTest, TrailingSlashGivesNoDoubledSeparator)
{
    touch("a.png");
    touch("sub/b.png");
    Directory dir;
    std::string output;
    ASSERT_TRUE(list(dir, base + "/", "png", true, true, output));
    EXPECT_EQ(dir.files, (Names{base + "/a.png", base + "/sub/b.png"}));
}

TEST_F(DirectoryTest, WithoutRecursionSubfoldersAreNamed)
{
    touch("a.png");
    touch("zeta/b.png");
    touch("alpha/c.png");
    Directory dir;
    std::string output;
    ASSERT_TRUE(list(dir, base, "png", false, false, output));
    EXPECT_EQ(dir.files, (Names{"a.png"}));
    EXPECT_EQ(dir.directories, (Names{"alpha", "zeta"}));
}

TEST_F(DirectoryTest, MissingFolderOrFileGivesFalse)
{
    touch("plain.txt");
    for (const std::string& path : {base + "/missing", base + "/plain.txt"})
    {
        Directory dir;
        std::string output;
        EXPECT_FALSE(list(dir, path, "png", true, true, output));
        EXPECT_TRUE(dir.files.empty());
        EXPECT_TRUE(dir.directories.empty());
        EXPECT_TRUE(dir.fileTypes.empty());
    }
}

TEST_F(DirectoryTest, LinkLoopIsWalkedOnce)
{
    touch("a.zbm");
    touch("sub/b.zbm");
    fs::create_directory_symlink(root, root / "sub" / "up");
    fs::create_directory_symlink(root / "sub", root / "again");
    Directory dir;
    std::string output;
    ASSERT_TRUE(list(dir, base, "zbm", true, true, output));
    // "again" reaches sub a second time and "sub/up" the top: neither is walked again.
    EXPECT_EQ(dir.files.size(), 2u);
    EXPECT_EQ(output, "");
}

TEST_F(DirectoryTest, UnreadableFolderIsSkippedWithAWarning)
{
    touch("a.zbm");
    touch("locked/b.zbm");
    fs::permissions(root / "locked", fs::no_perms);
    if (DIR* probe = opendir((root / "locked").string().c_str()))
    {
        closedir(probe);
        GTEST_SKIP() << "this user (root) reads folders whatever their permissions";
    }
    Directory dir;
    std::string output;
    ASSERT_TRUE(list(dir, base, "zbm", true, true, output));
    EXPECT_EQ(dir.files, (Names{base + "/a.zbm"}));
    EXPECT_EQ(output.rfind("Warning: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

TEST_F(DirectoryTest, FolderThatCannotBeOpenedIsSkippedWithAWarning)
{
    // Works as root too: with no free descriptor left the folder cannot be opened.
    if (sanitizedBuild())
        GTEST_SKIP() << "the sanitizers need descriptors of their own while checking calls";
    touch("a.zbm");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    Directory dir;
    testing::internal::CaptureStdout();  // opens descriptors of its own: before the count
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    struct rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    const bool limited = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    const bool result = dir.readDir(base, "zbm", true, true);
    setrlimit(RLIMIT_NOFILE, &saved);
    const std::string output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(limited);

    EXPECT_TRUE(result);
    EXPECT_TRUE(dir.files.empty());
    EXPECT_EQ(output.rfind("Warning: ", 0), 0u) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1);
}

TEST_F(DirectoryTest, GetFileFindsExactOrPartialNames)
{
    Directory dir;
    dir.files = {"maps/arena.zbm", "maps/castle.zbm"};
    ASSERT_NE(dir.getFile("castle", false), nullptr);
    EXPECT_EQ(*dir.getFile("castle", false), "maps/castle.zbm");
    EXPECT_EQ(dir.getFile("castle", true), nullptr);
    ASSERT_NE(dir.getFile("maps/arena.zbm", true), nullptr);
    EXPECT_EQ(dir.getFile("desert", false), nullptr);
}
