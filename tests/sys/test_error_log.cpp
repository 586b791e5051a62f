// rilk's error log: text appended exactly as given; a log that cannot be
// written loses the text and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <unistd.h>

#include "Sys.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs each test in a folder of its own and goes back afterwards.
class SysErrorLog : public testing::Test
{
protected:
    void SetUp() override
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-error-log-" + std::to_string(random()));
        fs::create_directories(iDir);
        iPrevious = fs::current_path();
        fs::current_path(iDir);
    }
    void TearDown() override
    {
        fs::current_path(iPrevious);
        fs::permissions(iDir, fs::perms::owner_all);
        fs::remove_all(iDir);
    }

    fs::path iDir;
    fs::path iPrevious;
};

TEST_F(SysErrorLog, AppendsTheTextAsGiven)
{
    Sys::WriteErrorLog("first");
    Sys::WriteErrorLog("\r\rsecond\n");
    Sys::WriteErrorLog("");
    Sys::WriteErrorLog(nullptr);
    EXPECT_EQ(ReadFile(iDir / "error.log"), "first\r\rsecond\n");
}

TEST_F(SysErrorLog, ALogThatCannotBeOpenedLosesTheText)
{
    // A folder in the place of the file; a link into a folder that does not exist.
    fs::create_directory(iDir / "sub");
    fs::create_directory(iDir / "sub" / "error.log");
    fs::create_directory(iDir / "link");
    fs::create_symlink(iDir / "missing" / "error.log", iDir / "link" / "error.log");
    for (const char* folder : {"sub", "link"}) {
        SCOPED_TRACE(folder);
        fs::current_path(iDir / folder);
        Sys::WriteErrorLog("lost");
    }
    EXPECT_TRUE(fs::is_empty(iDir / "sub" / "error.log"));
    EXPECT_FALSE(fs::exists(iDir / "missing"));
}

TEST_F(SysErrorLog, AReadOnlyFolderLosesTheText)
{
    fs::permissions(iDir, fs::perms::owner_read | fs::perms::owner_exec);
    // A privileged user writes into read-only folders anyway.
    if (access(iDir.c_str(), W_OK) == 0)
        GTEST_SKIP() << "read-only folders are writable for this user";
    Sys::WriteErrorLog("lost");
    EXPECT_FALSE(fs::exists(iDir / "error.log"));
}

} // namespace
