// The assertion report: its exact text, where each program writes it, the
// exit status, the task name in it, and the function name it gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Debug.h"
#include "Sys_Program.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"

namespace fs = std::filesystem;

// Checks that fail on purpose; each is one line so that its line is known.
struct ReportProbe
{
    // The tests pass 2, 7 and 0, which all fail. The report quotes the condition as written, so
    // this text must match the "value == 3" the tests expect.
    static void FailCheck(int value) { KO_ASSERT(value == 3, 0x1234); }
    static void FailTaskCheck(int value) { KO_ASSERT(value > 10, 300); }
};
// Both constants count back three lines to their own check. A line added between the checks and
// the constants breaks the expected line numbers.
const int kFailCheckLine = __LINE__ - 3;
const int kFailTaskCheckLine = __LINE__ - 3;

namespace {

// One folder per test process; a death-test child finds its parent's folder
// through the environment, which it inherits.
const char kDirVariable[] = "KOVA_SYS_ASSERT_TEST_DIR";

// The first call makes the folder and publishes it in the environment. Later calls, and a child
// started after it, find the variable set and return the same path.
fs::path TestDir()
{
    if (const char* dir = std::getenv(kDirVariable))
        return dir;
    std::random_device random;
    fs::path dir = fs::temp_directory_path() /
                   ("kova-sys-assert-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir);
    setenv(kDirVariable, dir.c_str(), 1);
    return dir;
}

// gtest runs this TearDown once the tests are done. A death-test child exits inside its death
// statement before it gets here, so its files stay for the parent to read.
class DirCleanup : public testing::Environment
{
public:
    void TearDown() override
    {
        if (const char* dir = std::getenv(kDirVariable)) {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
};
[[maybe_unused]] testing::Environment* const gCleanup =
    testing::AddGlobalTestEnvironment(new DirCleanup);

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed
// comparison.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Keeps every log line in a file: "category|text|detail" and a line feed.
class FileSink : public KO_LogSink
{
public:
    explicit FileSink(fs::path path) : iPath(std::move(path)) {}
    void Write(KO_LogCategory category, const std::string& text, const std::string& detail) override
    {
        // Opened and closed for each line, so the text has left the stream's buffer before the
        // failed assertion ends the process.
        std::ofstream out(iPath, std::ios::binary | std::ios::app);
        out << KO_LogCategoryName(category) << '|' << text << '|' << detail << '\n';
    }

private:
    fs::path iPath;
};

// Lower case without prefix or leading zeros: 300 gives "12c".
std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The report as the system has always written it, built here by hand.
std::string ExpectedReport(const std::string& condition, int line, uint32_t threadId,
                           const std::string& taskName, int error, const std::string& function)
{
    // __FILE__ matches the one in the report because the failing checks stand in this same source
    // file; moving them elsewhere would break the comparison.
    return "Assertation failed ! \n Condition: (" + condition + ") \n File: " + __FILE__ +
           ", Line: " + std::to_string(line) + "  \n Task No: " + std::to_string(threadId) + " / " +
           Hex(threadId) + " hex, Name: " + taskName + " \n Error: " + std::to_string(error) +
           " / " + Hex(static_cast<uint32_t>(error)) + " hex \n _FUNCT_: " + function;
}

class SysAssertDeath : public testing::Test
{
protected:
    // Runs in the child too. TestDir finds the inherited variable there, so both processes work
    // out the same paths and the parent can read what the child wrote.
    void SetUp() override
    {
        // In this style the child is a fresh run of the test binary, which repeats the test from
        // its start up to the death statement.
        testing::GTEST_FLAG(death_test_style) = "threadsafe";
        iDir = TestDir() / testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(iDir);
        iLog = iDir / "log.txt";
        iIdFile = iDir / "thread.txt";
    }

    // In the child: log lines go to the file, and the current folder is the
    // test's folder (where rilk appends "error.log").
    void PrepareChild(KoProgram program)
    {
        // The sink is not deleted: it must still exist when the assertion reports, after this
        // function has returned.
        static FileSink* sink = nullptr;
        sink = new FileSink(iLog);
        KO_SetLogSink(sink);
        KoSetProgram(program);
        fs::current_path(iDir);
    }

    // Call it after the child has written its id, as std::stoul throws on an empty text. The
    // parent cannot know the number beforehand, so the child hands it over in a file.
    uint32_t ChildThreadId() { return static_cast<uint32_t>(std::stoul(ReadFile(iIdFile))); }

    fs::path iDir;
    fs::path iLog;
    fs::path iIdFile;
};

TEST_F(SysAssertDeath, VantorWritesTheExactReportAsOneErrorLogLine)
{
    // FileSink appends, so a leftover log would spoil the exact comparison.
    fs::remove(iLog);
    // The exit status is the low byte of 0x1234, which is 0x34; the empty pattern accepts whatever
    // standard error holds. The id is written first, as nothing after the failed check runs.
    EXPECT_EXIT(
        {
            PrepareChild(KoProgram::Vantor);
            WriteFile(iIdFile, std::to_string(Sys::CurrentThreadId()));
            ReportProbe::FailCheck(2);
        },
        testing::ExitedWithCode(0x34), "");
    std::string report = ExpectedReport("value == 3", kFailCheckLine, ChildThreadId(),
                                        "Not a TOS_Task", 0x1234, "ReportProbe::FailCheck(.)");
    EXPECT_EQ(ReadFile(iLog), "Error|" + report + "|\n");
    EXPECT_FALSE(fs::exists(iDir / "error.log"));
}

TEST_F(SysAssertDeath, RilkAppendsTheExactReportToErrorLog)
{
    fs::remove(iLog);
    // The child repeats this line before its own report. WriteFile truncates, so the file still
    // holds the earlier report just once.
    WriteFile(iDir / "error.log", "earlier report\n");
    EXPECT_EXIT(
        {
            PrepareChild(KoProgram::Rilk);
            WriteFile(iIdFile, std::to_string(Sys::CurrentThreadId()));
            ReportProbe::FailCheck(7);
        },
        testing::ExitedWithCode(0x34), "");
    std::string report = ExpectedReport("value == 3", kFailCheckLine, ChildThreadId(),
                                        "Not a TOS_Task", 0x1234, "ReportProbe::FailCheck(.)");
    // Two carriage returns set the report apart from the one before.
    EXPECT_EQ(ReadFile(iDir / "error.log"), "earlier report\n\r\r" + report);
    EXPECT_FALSE(fs::exists(iLog)) << "rilk writes no log line";
}

TEST_F(SysAssertDeath, RilkWithoutWritableErrorLogStillStops)
{
    // A folder in the place of the file: it cannot be opened for appending.
    fs::create_directories(iDir / "error.log");
    // Losing the report must not change the exit: the status is still 0x34.
    EXPECT_EXIT(
        {
            PrepareChild(KoProgram::Rilk);
            ReportProbe::FailCheck(0);
        },
        testing::ExitedWithCode(0x34), "");
}

// Fails its check on the task's own thread, so the id in the file and the name in the report both
// belong to that thread.
class ProbeTask : public TOS_Task
{
public:
    explicit ProbeTask(fs::path idFile) : iIdFile(std::move(idFile)) {}
    void Run() override
    {
        WriteFile(iIdFile, std::to_string(Sys::CurrentThreadId()));
        ReportProbe::FailTaskCheck(1);
    }

private:
    fs::path iIdFile;
};

TEST_F(SysAssertDeath, ReportOnATaskNamesTheTaskAndItsThread)
{
    fs::remove(iLog);
    // The task and its id variable are static so that they outlast the block while the task's
    // thread may use them. The exit comes from the task: 300 is 0x12C, whose low byte is 0x2C, or
    // 44.
    EXPECT_EXIT(
        {
            PrepareChild(KoProgram::Vantor);
            static ProbeTask task(iIdFile);
            static uint32_t taskId = 0;
            WB_TaskManager::AddTask(TOM_String("ProbeTask"), &task, &taskId, 0, 0x4000, true);
            WB_TaskManager::Start();
            Sys::Receive(); // the task stops the process
        },
        testing::ExitedWithCode(300 & 0xFF), "");
    std::string report = ExpectedReport("value > 10", kFailTaskCheckLine, ChildThreadId(),
                                        "ProbeTask", 300, "ReportProbe::FailTaskCheck(.)");
    EXPECT_EQ(ReadFile(iLog), "Error|" + report + "|\n");
}

// The caller's pointer and the block as they are when the report is written.
OseBaseMessage* gCallerPointer = nullptr;
// A second pointer to the block, since Send clears the caller's pointer and the sink still has to
// read receiver and sender.
OseBaseMessage* gSentBlock = nullptr;

class SendProbeSink : public KO_LogSink
{
public:
    explicit SendProbeSink(fs::path path) : iPath(std::move(path)) {}
    void Write(KO_LogCategory, const std::string& text, const std::string&) override
    {
        std::ofstream out(iPath, std::ios::binary);
        out << (gCallerPointer ? "kept" : "cleared") << ' ' << gSentBlock->receiver << ' '
            << gSentBlock->sender << '|' << text;
    }

private:
    fs::path iPath;
};

TEST_F(SysAssertDeath, SendToAThreadWithoutQueueClearsThePointerAndStopsAsAFailure)
{
    fs::remove(iLog);
    EXPECT_EXIT(
        {
            static SendProbeSink sink(iLog);
            KO_SetLogSink(&sink);
            gSentBlock = gCallerPointer = Sys::AllocMsg(sizeof(OseBaseMessage), 4711);
            Sys::Send(&gCallerPointer, 77, 0xFFFFFF00u);
        },
        testing::ExitedWithCode(255), ""); // error 0 must not read as success
    std::string written = ReadFile(iLog);
    // 4294967040 is 0xFFFFFF00, the receiver passed to Send, and 77 is the sender. "cleared" shows
    // that the caller's pointer was already null when the report was written.
    EXPECT_EQ(written.substr(0, written.find('|')), "cleared 4294967040 77");
    EXPECT_NE(written.find(" Condition: (0) \n"), std::string::npos) << written;
    EXPECT_NE(written.find(" Error: 0 / 0 hex \n _FUNCT_: Sys::Send(.)"), std::string::npos)
        << written;
}

// Checks that fail with a given error value.
struct ErrorProbe
{
    static void Fail(bool ok, int error) { KO_ASSERT(ok, error); }
};

TEST_F(SysAssertDeath, ExitStatusIsTheLowByteAndNeverZero)
{
    struct Case
    {
        int error;
        const char* reported; // the exact value, decimal and hexadecimal
        int status;
    };
    // For 0x22B00, 256 and 0 the low byte is 0, which would read as success, so the status is 255.
    // 0x1234 gives 0x34, while 255 and 1 stay as they are.
    const Case cases[] = {
        {0x22B00, "142080 / 22b00", 255}, // low byte 0: a failure all the same
        {256, "256 / 100", 255},
        {0, "0 / 0", 255},
        {0x1234, "4660 / 1234", 0x34},
        {255, "255 / ff", 255},
        {1, "1 / 1", 1},
    };
    for (const Case& c : cases) {
        // Removed in each round, so that the search below can find no report but this round's.
        fs::remove(iLog);
        EXPECT_EXIT(
            {
                PrepareChild(KoProgram::Vantor);
                ErrorProbe::Fail(false, c.error);
            },
            testing::ExitedWithCode(c.status), "")
            << c.error;
        EXPECT_NE(ReadFile(iLog).find(std::string(" Error: ") + c.reported + " hex \n"),
                  std::string::npos)
            << c.error;
    }
}

TEST_F(SysAssertDeath, SendWithoutPointerOrBlockStops)
{
    struct Case
    {
        const char* condition;
        bool nullAddress;
    };
    // The first round passes a null address and fails on msg itself; the second passes the address
    // of a null pointer and fails on *msg. The condition text tells them apart.
    for (const Case& c : {Case{"msg", true}, Case{"*msg", false}}) {
        fs::remove(iLog);
        EXPECT_EXIT(
            {
                PrepareChild(KoProgram::Vantor);
                OseBaseMessage* none = nullptr;
                Sys::Send(c.nullAddress ? nullptr : &none, 1, Sys::CurrentThreadId());
            },
            testing::ExitedWithCode(1), "");
        EXPECT_NE(ReadFile(iLog).find(std::string(" Condition: (") + c.condition + ") \n"),
                  std::string::npos)
            << c.condition;
    }
}

TEST(SysAssertReport, FormatFillsEveryFieldInOrder)
{
    // The error is printed signed in decimal and as its 32-bit pattern in hexadecimal, so -1
    // appears as "-1 / ffffffff".
    EXPECT_EQ(SysFormatAssertReport("ret != -1", "a/b.cpp", 42, 255, "TickTask", -1, "Sys::Sys(.)"),
              "Assertation failed ! \n Condition: (ret != -1) \n File: a/b.cpp, Line: 42  \n "
              "Task No: 255 / ff hex, Name: TickTask \n Error: -1 / ffffffff hex \n _FUNCT_: "
              "Sys::Sys(.)");
    // A long path is not cut.
    std::string path(3000, 'p');
    EXPECT_NE(SysFormatAssertReport("0", path.c_str(), 1, 1, "x", 0, "f(.)").find(path),
              std::string::npos);
}

TEST(SysAssertReport, FunctionNameIsTheQualifiedNameFollowedByDots)
{
    struct Case
    {
        const char* pretty;
        const char* name;
    };
    // A cut at the first space or parenthesis is not enough: template arguments hold spaces of
    // their own, "[with T = ...]" trails the parameter list, and the parentheses of operator()
    // belong to its name.
    const Case cases[] = {
        {"static int Sys::Send(OseBaseMessage**, uint32_t, uint32_t)", "Sys::Send(.)"},
        {"Sys::Sys()", "Sys::Sys(.)"},
        {"void TOF_State::Trigger(uint32_t, OseBaseMessage**, TOF_Owner&) const",
         "TOF_State::Trigger(.)"},
        {"virtual void TOS_Task::Init(OseBaseMessage**)", "TOS_Task::Init(.)"},
        {"int main()", "main(.)"},
        {"void Pool<T>::Free(void*) [with T = std::pair<int, int>]", "Pool<T>::Free(.)"},
        {"std::map<int, std::basic_string<char> > Table::Get(int)", "Table::Get(.)"},
        {"bool ns::Less::operator()(int, int) const", "ns::Less::operator()(.)"},
        {"TOS_Task::SetGlobalTaskIdVar(uint32_t*)", "TOS_Task::SetGlobalTaskIdVar(.)"},
        // clang writes a returned pointer or reference against the name.
        {"TOM_String &TOM_String::Trimm(int)", "TOM_String::Trimm(.)"},
        {"void *TOM_VarMemory::AssignNewMemory(void *, uint32_t, uint32_t)",
         "TOM_VarMemory::AssignNewMemory(.)"},
        {"const char **Table::Names() const", "Table::Names(.)"},
        {"bool Table::operator&&(int)", "Table::operator&&(.)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SysFunctionName(c.pretty), c.name) << c.pretty;
}

TEST(SysDebugTaskName, OffATaskItIsNotATask)
{
    // The test's main thread runs no task; reports from such a thread carry this same text as the
    // name.
    EXPECT_STREQ(DebugTaskName(), "Not a TOS_Task");
    EXPECT_EQ(TOS_Task::GetCurrentTask(), nullptr);
}

} // namespace
