// The log entry points and their sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

#include "KO_Log.h"
#include "Sys_Debug.h"
#include "Sys_Global.h"
#include "Sys_Program.h"
#include "TOM_String.h"

namespace {

// Static objects of this unit may log and see the program variant.
const KoProgram gProgramAtStaticInit = KoCurrentProgram();
// Statics of one unit are initialised in order of declaration, so this runs after the variant is
// read and before the line is logged. The result is false for Vantor and true for Rilk.
const bool gGlobalDataAtStaticInit = InitGlobalData();
// The comma expression makes the call and then yields true; reaching the tests at all shows that
// logging before main works.
const bool gLoggedAtStaticInit = (KO_LogInfo("static initialisation", ""), true);

class KoLog : public testing::Test
{
protected:
    void SetUp() override { iPrevious = KO_SetLogSink(&iSink); }
    void TearDown() override
    {
        // iSink dies with the fixture, so the log must stop pointing at it first.
        KO_SetLogSink(iPrevious);
        // The flag lives in the shared instance and would otherwise carry over into later tests.
        KO_LogTask::Instance().SetDebugMode(false);
    }

    KO_LogMemorySink iSink;
    KO_LogSink* iPrevious = nullptr;
};

TEST_F(KoLog, EachEntryPointWritesItsCategoryTextAndDetail)
{
    KO_LogInfo("started.", "vantor");
    KO_LogError("Cound not open log file: ", TOM_String("/x/y"));
    KO_LogTask::Instance().LogError("member", "form");
    auto lines = iSink.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Info);
    EXPECT_EQ(lines[0].text, "started.");
    EXPECT_EQ(lines[0].detail, "vantor");
    EXPECT_EQ(lines[1].category, KO_LogCategory::Error);
    EXPECT_EQ(lines[1].detail, "/x/y");
    EXPECT_EQ(lines[2].text, "member");
    EXPECT_STREQ(KO_LogCategoryName(KO_LogCategory::Debug), "Debug");
}

TEST_F(KoLog, DebugLinesOnlyWhileTheDebugFlagIsSet)
{
    // Relies on the flag being off at the start, which TearDown sees to after the other tests of
    // this fixture.
    KO_LogDebug("hidden", "");
    KO_LogTask::Instance().LogDebug("hidden too", "");
    KO_LogTask::Instance().SetDebugMode(true);
    KO_LogDebug("shown", "");
    KO_LogTask::Instance().LogDebug("shown too", "");
    auto lines = iSink.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "shown");
    EXPECT_EQ(lines[0].category, KO_LogCategory::Debug);
    EXPECT_EQ(lines[1].text, "shown too");
}

TEST_F(KoLog, LinesFromManyThreadsAreAllKept)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                KO_LogError(TOM_String(static_cast<int32_t>(t)), TOM_String(static_cast<int32_t>(i)));
        });
    }
    // Joined before the count is read: 4 threads with 50 lines each give 200, and a line lost
    // between threads would give fewer.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(iSink.Lines().size(), 200u);
}

TEST_F(KoLog, SetLogSinkReturnsTheSinkBefore)
{
    KO_LogMemorySink other;
    EXPECT_EQ(KO_SetLogSink(&other), &iSink);
    KO_LogInfo("to other", "");
    // Puts iSink back before other goes out of scope, and shows that the replaced sink is handed
    // back.
    EXPECT_EQ(KO_SetLogSink(&iSink), &other);
    EXPECT_EQ(other.Lines().size(), 1u);
    EXPECT_TRUE(iSink.Lines().empty());
}

TEST_F(KoLog, ASinkWithoutMessageViewHasNoViewLines)
{
    KO_LogInfo("a line", "");
    // Without a view the answers are a count of 0 and an empty message, while the line itself
    // still arrives in the sink.
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 0u);
    EXPECT_TRUE(KO_LogTask::Instance().TakeViewMessage().isEmpty());
    ASSERT_EQ(iSink.Lines().size(), 1u);
}

// A memory sink whose log file lies in `folder`.
class SinkWithFolder : public KO_LogMemorySink
{
public:
    std::string folder;
    // DebugWrite takes its target folder from the sink in use, so changing the string moves the
    // target, and an empty one leaves it without any.
    std::string Folder() const override { return folder; }
};

// The direct debug writer appends to its file in the log folder, never to a
// fixed name in the temporary folder; without a log folder, or where the
// file cannot be written, it says so in the log.
TEST_F(KoLog, DirectDebugWriterAppendsToItsFileInTheLogFolderOrReportsThatItCannot)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("kova-debug-writer-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(folder / "log");
    std::filesystem::create_directories(folder / "tmp");
    const char* before = std::getenv("TMPDIR");
    // Copied, because setenv below may invalidate the pointer that getenv returned; after that,
    // before just tells whether the variable was set.
    std::string saved = before ? before : "";
    // Points the temporary folder at an empty one, so that a file written there by DebugWrite
    // would show up in the is_empty checks.
    setenv("TMPDIR", (folder / "tmp").c_str(), 1);
    SinkWithFolder sink;
    sink.folder = (folder / "log").string();
    KO_SetLogSink(&sink);
    DebugWrite("first\n");
    DebugWrite("second\n");
    std::ifstream in(folder / "log" / "kova_debug_messages.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "first\nsecond\n");
    EXPECT_TRUE(sink.Lines().empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));

    struct Case
    {
        const char* what;
        std::string folder;
    } cases[] = {
        {"no log file named", ""},
        // A folder in the place of the file cannot be appended to.
        {"a folder in the file's place", (folder / "blocked").string()},
    };
    std::filesystem::create_directories(folder / "blocked" / "kova_debug_messages.log");
    for (const Case& c : cases) {
        sink.Clear();
        sink.folder = c.folder;
        DebugWrite("lost\n");
        auto lines = sink.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0].category, KO_LogCategory::Error) << c.what;
        EXPECT_EQ(lines[0].text, "Could not write DebugMessages\n") << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp"));

    // The local sink ends with this test, so iSink goes back in first; TearDown then restores the
    // one before it.
    KO_SetLogSink(&iSink);
    if (before)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::filesystem::remove_all(folder);
}

TEST(KoProgramVariant, TestBinariesRunAsVantorFromStaticInitialisationOn)
{
    EXPECT_TRUE(gLoggedAtStaticInit);
    EXPECT_EQ(gProgramAtStaticInit, KoProgram::Vantor);
    EXPECT_FALSE(gGlobalDataAtStaticInit) << "vantor's global-data hook does nothing";
    EXPECT_FALSE(InitGlobalData());
    KoSetProgram(KoProgram::Rilk);
    EXPECT_TRUE(KoIsRilk());
    EXPECT_TRUE(InitGlobalData());
    // The variant holds for the whole process, so Vantor must be put back for tests that run
    // later.
    KoSetProgram(KoProgram::Vantor);
    EXPECT_FALSE(KoIsRilk());
}

} // namespace
