// vantor's log writer over real files in a temporary folder, with the clock
// set by the test and a receiver that records the view events: the line
// format, the debug flag, the move to the backup file, the view queue and
// its overload, and the Qt and out-of-memory handlers.
#include "KO_LogFile.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "EV_Events.h"
#include "KOG_CommandInterface.h"
#include "../support/FileTestSupport.h"
#include "../support/QtTestApplication.h"
#include "../support/SmallDisk.h"
#include "WB_DebugOutput.h"

namespace {

using FileTest::ReadBytes;
using FileTest::WriteBytes;

// Logs through an installed KO_LogFile and compares three results: the bytes on disk, the lines
// waiting in KO_LogTask's view queue and the events posted to the recorder. The clock stands
// still, so the stamp of a line is known in advance and whole files can be compared. The writer
// takes its settings from an object that tests change between two lines, which is how they move
// the log file or its limit while logging goes on. The queue and the debug flag belong to the one
// KO_LogTask, not to the fixture.
const std::string kStamp = "10/24/2008 14:03:07.415"; // FileTest::FixedClock

// Plain members behind the getters let a test change a path or the limit after the writer is
// installed; the next line logged goes by the new value.
struct Settings : KO_LogFileSettings
{
    TOM_String LogFile() const override { return logFile; }
    TOM_String BackupFile() const override { return backupFile; }
    uint32_t LogFileSize() const override { return sizeKiB; }

    TOM_String logFile;
    TOM_String backupFile;
    // 1 MiB, far more than the tests that leave it alone write, so a move to the backup happens
    // just where a test lowers it.
    uint32_t sizeKiB = 1024;
};

// Records the event numbers posted to the GUI thread.
class EventRecorder : public KOG_CommandInterface
{
public:
    // Hands over the events posted so far and returns the numbers collected since construction.
    // The list is not cleared, so a second call gives the earlier numbers again with the new ones
    // behind them.
    std::vector<int32_t> Delivered()
    {
        // No event loop runs in these tests; without this call the posted events would stay in
        // Qt's queue.
        QCoreApplication::sendPostedEvents(this, QEvent::User);
        return iNumbers;
    }

protected:
    void HandleEvent(QEvent* event) override
    {
        // The cast is unchecked and relies on the events that arrive here being EV_BaseEvent
        // objects.
        iNumbers.push_back(static_cast<EV_BaseEvent*>(event)->GetEventNumber());
    }

private:
    std::vector<int32_t> iNumbers;
};

class LogFile : public FileTest::TempFolder
{
protected:
    // Posted events need an application object, so it is made before the first test of the suite.
    static void SetUpTestSuite() { QtTestApplication<QCoreApplication>("test_opc_ko"); }

    void SetUp() override
    {
        // The folder has to exist first, as the paths below lie in it.
        FileTest::TempFolder::SetUp();
        // A value inherited from the calling environment would put lines on standard error and
        // upset the tests that capture it.
        qunsetenv("KOVA_LOG_STDERR");
        iSettings.logFile = TOM_String(Path("vantor.log"));
        iSettings.backupFile = TOM_String(Path("vantor.bak"));
        iWriter.Install();
    }
    void TearDown() override
    {
        // The writer lets go of the log before its folder is removed.
        iWriter.Uninstall();
        qunsetenv("KOVA_LOG_STDERR");
        FileTest::TempFolder::TearDown();
    }

    // A file that does not exist reads as "<missing>", so tests can tell it from an empty one,
    // which reads as "".
    std::string LogBytes() const { return ReadBytes(Path("vantor.log")); }
    std::string BackupBytes() const { return ReadBytes(Path("vantor.bak")); }

    // Every line the view holds, taken as the operator window takes them.
    std::vector<std::string> TakeView()
    {
        std::vector<std::string> lines;
        // Goes by the count and not by the text, because taking from an empty queue gives an empty
        // string.
        while (KO_LogTask::Instance().ViewMessageCount() > 0)
            lines.push_back(KO_LogTask::Instance().TakeViewMessage().toStdString());
        return lines;
    }

    Settings iSettings;
    // Declared after iSettings, so the settings are constructed before the writer and destroyed
    // after it.
    KO_LogFile iWriter{iSettings};
    EventRecorder iRecorder;
};

// Builds a line without its line end. The message has to include the space that stands between
// text and detail, so text "x" with an empty detail is expected as "x ".
std::string Line(const std::string& category, const std::string& message)
{
    return kStamp + ", " + category + ": " + message;
}

TEST_F(LogFile, AnInfoEntryIsOneDatedLatin1LineInTheFileAndTheView)
{
    KO_LogInfo("Printed.", "");
    // The literal is split before the "e" because a hex escape takes in all hex digits that
    // follow; joined, it would read \xDFe as one character.
    KO_LogTask::Instance().LogError("Gr\xF6\xDF" "e", "detail");
    EXPECT_EQ(LogBytes(), kStamp + ", Info: Printed. \r\n" + kStamp +
                              ", Error: Gr\xF6\xDF" "e detail\r\n");
    EXPECT_EQ(iRecorder.Delivered(), (std::vector<int32_t>{8, 8}));
    EXPECT_EQ(KO_LogTask::Instance().TakeViewMessage().toStdString(), kStamp + ", Info: Printed. ");
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 1u);
    EXPECT_EQ(KO_LogTask::Instance().TakeViewMessage().toLatin1().toStdString(),
              kStamp + ", Error: Gr\xF6\xDF" "e detail");
    // Taking from the empty queue gives an empty text, and the count below stays 0 instead of
    // wrapping.
    EXPECT_EQ(KO_LogTask::Instance().TakeViewMessage().toStdString(), "");
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 0u);
}

TEST_F(LogFile, ALineFeedInsideAnEntryIsACarriageReturnAndLineFeedInTheFileAndGoneInTheView)
{
    KO_LogError("Assertation failed ! \n Condition: (x)", "");
    EXPECT_EQ(LogBytes(), Line("Error", "Assertation failed ! \r\n Condition: (x) ") + "\r\n");
    // The line feed alone is dropped; the spaces on both sides of it stay, hence two spaces before
    // "Condition".
    EXPECT_EQ(TakeView(),
              std::vector<std::string>{Line("Error", "Assertation failed !  Condition: (x) ")});
}

TEST_F(LogFile, DebugEntriesGoNowhereWhileTheDebugFlagIsClear)
{
    // Standard error is switched on, so its silence below is owed to the debug flag and not to
    // this switch.
    qputenv("KOVA_LOG_STDERR", "1");
    testing::internal::CaptureStderr();
    KO_LogDebug("hidden", "");
    // Goes to the writer directly, past KO_LogDebug, so the writer has to look at the flag itself.
    iWriter.Log(KO_LogCategory::Debug, "hidden too", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // A hidden entry does not even create the file.
    EXPECT_EQ(LogBytes(), "<missing>");
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 0u);
    EXPECT_TRUE(iRecorder.Delivered().empty());

    KO_LogTask::Instance().SetDebugMode(true);
    testing::internal::CaptureStderr();
    KO_LogDebug("shown", "x");
    // The debugger output has the line with a plain line feed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), Line("Debug", "shown x") + "\n");
    EXPECT_EQ(LogBytes(), Line("Debug", "shown x") + "\r\n");
}

TEST_F(LogFile, TheDebuggerOutputIsSilentUnlessSwitchedOn)
{
    testing::internal::CaptureStderr();
    KO_LogInfo("quiet", "");
    // The value "0" counts as switched off, just like a variable that is not set.
    qputenv("KOVA_LOG_STDERR", "0");
    KO_LogInfo("quiet", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(LogFile, AtItsLimitTheLogMovesToTheBackupFile)
{
    iSettings.sizeKiB = 1;
    WriteBytes(Path("vantor.log"), std::string(1000, 'o'));
    WriteBytes(Path("vantor.bak"), "older backup");
    KO_LogInfo("x", ""); // 1000 bytes and a line of 33 characters pass 1024
    EXPECT_EQ(LogBytes(), Line("Info", "x ") + "\r\n");
    // The old log takes the place of the older backup, whose contents are gone, and is not
    // appended to it.
    EXPECT_EQ(BackupBytes(), std::string(1000, 'o'));
    EXPECT_EQ(TakeView(), std::vector<std::string>{Line("Info", "x ")});
}

TEST_F(LogFile, WithLimitZeroEveryLineStartsANewLogFile)
{
    iSettings.sizeKiB = 0;
    KO_LogInfo("first", "");
    // At this line the file already holds "first", which is over a limit of 0 and moves to the
    // backup; "second" then begins a new file.
    KO_LogInfo("second", "");
    EXPECT_EQ(LogBytes(), Line("Info", "second ") + "\r\n");
    EXPECT_EQ(BackupBytes(), Line("Info", "first ") + "\r\n");
    EXPECT_EQ(TakeView(), (std::vector<std::string>{Line("Info", "first "),
                                                    Line("Info", "second ")}));
}

TEST_F(LogFile, ALimitOfFourGiBIsComputedIn64Bits)
{
    iSettings.sizeKiB = 4u * 1024 * 1024; // times 1024 is 0 in 32 bits
    KO_LogInfo("first", "");
    KO_LogInfo("second", "");
    EXPECT_EQ(LogBytes(), Line("Info", "first ") + "\r\n" + Line("Info", "second ") + "\r\n");
    // A limit that wrapped to 0 would act as in the test above and move "first" to the backup, so
    // a missing backup shows the wide arithmetic.
    EXPECT_EQ(BackupBytes(), "<missing>");
}

TEST_F(LogFile, AnUnreachableBackupRecreatesTheLogWithOneNoticePerLine)
{
    iSettings.sizeKiB = 0; // every line would move the file
    iSettings.backupFile = TOM_String(Path("missing/vantor.bak"));
    WriteBytes(Path("vantor.log"), "old contents\r\n");
    const std::string notice = Line("Error", "Error moving log file: " + Path("vantor.log").toStdString() +
                                                 " to backup file: " +
                                                 Path("missing/vantor.bak").toStdString());
    KO_LogInfo("first", "");
    // The old contents are dropped, the line comes first and the notice after it. The notice does
    // not start a new file itself, although with a limit of 0 a further line would.
    EXPECT_EQ(LogBytes(), Line("Info", "first ") + "\r\n" + notice + "\r\n");
    KO_LogInfo("second", "");
    EXPECT_EQ(LogBytes(), Line("Info", "second ") + "\r\n" + notice + "\r\n");
    EXPECT_EQ(TakeView(), (std::vector<std::string>{Line("Info", "first "), notice,
                                                    Line("Info", "second "), notice}));
}

TEST_F(LogFile, ALogFileThatCannotBeOpenedLeavesTheLinesToTheView)
{
    WriteBytes(Path("plain"), "");
    ASSERT_TRUE(QDir(iDir.path()).mkdir("folder"));
    // Three ways for the open to fail: no name, a name that is a folder, and a path that leads
    // through a plain file.
    for (const QString& name : {QString(), Path("folder"), Path("plain/vantor.log")}) {
        SCOPED_TRACE(name.toStdString());
        iSettings.logFile = TOM_String(name);
        KO_LogInfo("kept", "");
        KO_LogInfo("again", "");
        const std::string notice = Line("Error", "Cound not open log file: " + name.toStdString());
        // The view gets the notice before each line, in contrast to standard error, where it is
        // said once until the file opens.
        EXPECT_EQ(TakeView(), (std::vector<std::string>{notice, Line("Info", "kept "), notice,
                                                        Line("Info", "again ")}));
    }
    // An empty result and not "<missing>": the plain file is still there and nothing was written
    // to it.
    EXPECT_EQ(ReadBytes(Path("plain")), "");
}

// Where nobody sees the view (no window, no display), standard error says
// it: once, with the path and the system's cause, until the file opens.
TEST_F(LogFile, ALogFileThatCannotBeOpenedIsSaidOnceOnStandardError)
{
    const std::string missing = Path("missing/vantor.log").toStdString();
    iSettings.logFile = TOM_String(missing.c_str());
    testing::internal::CaptureStderr();
    KO_LogInfo("kept", "");
    KO_LogInfo("again", "");
    iSettings.logFile = TOM_String(Path("vantor.log"));
    // This successful open ends the first failure, so the next one is announced afresh.
    KO_LogInfo("opens", "");
    iSettings.logFile = TOM_String(missing.c_str());
    KO_LogInfo("fails again", "");
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string notice = "Cound not open log file: " + missing + " No such file or directory\n";
    // Four lines give two notices: "kept" and "fails again" are announced, "again" is silent and
    // "opens" reaches its file.
    EXPECT_EQ(said, notice + notice);
    // The two lines the file never got are counted in it once it opens.
    EXPECT_EQ(LogBytes(), Line("Error", "Log lines not written to the log file: 2, the first at " + kStamp) +
                              "\r\n" + Line("Info", "opens ") + "\r\n");
}

// A read-only log folder is said the same way, with the system's cause,
// for the superuser too.
TEST_F(LogFile, ALogFileOnAReadOnlyDiskIsSaidOnStandardErrorWithItsCause)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    ASSERT_TRUE(QDir(iDir.path()).mkdir("disk"));
    SmallDisk disk(Path("disk").toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error();
    ASSERT_TRUE(disk.MakeReadOnly()) << disk.Error();
    const std::string file = Path("disk/vantor.log").toStdString();
    iSettings.logFile = TOM_String(file.c_str());
    testing::internal::CaptureStderr();
    KO_LogInfo("kept", "");
    const std::string said = testing::internal::GetCapturedStderr();
    // Standard error has the system's cause but no stamp or category; the view's notice below has
    // the stamp and leaves out the cause.
    EXPECT_EQ(said, "Cound not open log file: " + file + " " + strerror(EROFS) + "\n");
    EXPECT_EQ(TakeView(), (std::vector<std::string>{
                              Line("Error", "Cound not open log file: " + file), Line("Info", "kept ")}));
}

// A full log folder: the server goes on, the file holds whole lines only,
// standard error says at once that lines are lost, and the first line
// written again is preceded by the number of lines lost and when the first
// was.
TEST_F(LogFile, AFullLogFolderCutsNoLineAndCountsTheLinesLost)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    ASSERT_TRUE(QDir(iDir.path()).mkdir("disk"));
    SmallDisk disk(Path("disk").toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << disk.Error();
    iSettings.logFile = TOM_String(Path("disk/vantor.log"));
    iSettings.backupFile = TOM_String(Path("disk/vantor.bak"));
    // Creates the file while there is room, so that it exists with a partly used page when the
    // disk is filled.
    KO_LogInfo("before", "");
    // The log file's last page has room for some lines; one of them is cut
    // at the page's end.
    disk.Fill();
    // The lines take 40 to 42 bytes with their line ends, 8290 in all, more than the rest of a
    // 4096-byte page can hold, so some of them must be lost.
    constexpr int kLines = 200;
    testing::internal::CaptureStderr();
    for (int i = 0; i < kLines; ++i)
        KO_LogInfo(TOM_String("line ") + TOM_String(static_cast<uint32_t>(i)), "");
    // Many lines fail, yet standard error has a single message about them.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Log lines cannot be written to the log file, counted until it takes them again: " +
                  Path("disk/vantor.log").toStdString() + " " + strerror(ENOSPC) + "\n");
    disk.Free();
    KO_LogInfo("after", "");

    const std::string bytes = ReadBytes(Path("disk/vantor.log"));
    std::vector<std::string> lines;
    for (size_t begin = 0; begin < bytes.size();) {
        const size_t end = bytes.find("\r\n", begin);
        // A line without its line end would be one that was cut, so the bytes after the last line
        // end must be none.
        ASSERT_NE(end, std::string::npos) << "a cut last line: " << bytes.substr(begin);
        lines.push_back(bytes.substr(begin, end - begin));
        begin = end + 2;
    }
    int written = 0;
    // Stays -1 if no notice is found, and then the sum at the end cannot come out right.
    int lost = -1;
    const std::string noticeStart = Line("Error", "Log lines not written to the log file: ");
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Nothing of a second line glued to one (the notice names a time).
        if (lines[i].rfind(noticeStart, 0) != 0) {
            // The search starts at 1 to pass over the line's own stamp at 0; a second stamp would
            // mean that two lines ran together.
            EXPECT_EQ(lines[i].find(kStamp, 1), std::string::npos);
        }
        if (lines[i].rfind(Line("Info", "line "), 0) == 0) {
            // The number expected is the count so far, so the written lines must be 0, 1, 2 and so
            // on without a gap: the loss begins at one point and lasts until the disk is freed.
            EXPECT_EQ(lines[i], Line("Info", "line " + std::to_string(written) + " "));
            ++written;
        } else if (lines[i].rfind(noticeStart, 0) == 0) {
            // stoi stops at the comma behind the number, so "150, the first at" gives 150.
            lost = std::stoi(lines[i].substr(noticeStart.size()));
            EXPECT_EQ(lines[i], noticeStart + std::to_string(lost) + ", the first at " + kStamp);
            EXPECT_EQ(i + 2, lines.size()); // just before "after"
        }
    }
    EXPECT_LT(written, kLines);
    // Written and lost lines must add up to 200, so none vanishes without being counted.
    EXPECT_EQ(lost, kLines - written);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), Line("Info", "before "));
    EXPECT_EQ(lines.back(), Line("Info", "after "));
}

TEST_F(LogFile, AViewThatTakesNothingGetsFiftyOneLinesAndTheOverloadNotice)
{
    for (int i = 1; i <= 60; ++i)
        KO_LogInfo(TOM_String(i), "");
    // Of 60 lines, 1 to 51 go to the view, the next one puts the overload notice in as entry 52,
    // and the rest add neither an entry nor an event.
    EXPECT_EQ(iRecorder.Delivered(), std::vector<int32_t>(52, 8));
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 52u);
    // Every line is in the file.
    std::string file = LogBytes();
    EXPECT_NE(file.find(Line("Info", "1 ") + "\r\n"), std::string::npos);
    EXPECT_NE(file.find(Line("Info", "60 ") + "\r\n"), std::string::npos);

    // The view takes all but one line: lines 1 to 51, then the notice waits.
    for (int i = 1; i <= 51; ++i)
        EXPECT_EQ(KO_LogTask::Instance().TakeViewMessage().toStdString(),
                  Line("Info", std::to_string(i) + " "));
    EXPECT_EQ(KO_LogTask::Instance().ViewMessageCount(), 1u);
    KO_LogInfo("61", "");
    EXPECT_EQ(TakeView(),
              (std::vector<std::string>{
                  Line("Error", "Message view overload: skipping some messages! See log file "
                                "for full history."),
                  Line("Info", "61 ")}));
    EXPECT_EQ(iRecorder.Delivered().size(), 53u);
}

TEST_F(LogFile, QtMessagesAreDebugLinesWhileTheDebugFlagIsSet)
{
    const QMessageLogContext context;
    // The handler is called directly, so the result does not depend on Qt's own message filters.
    for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg})
        KO_LogFile::MessageHandler(type, context, "hidden");
    EXPECT_EQ(LogBytes(), "<missing>");

    KO_LogTask::Instance().SetDebugMode(true);
    KO_LogFile::MessageHandler(QtDebugMsg, context, "d");
    KO_LogFile::MessageHandler(QtInfoMsg, context, "i");
    KO_LogFile::MessageHandler(QtWarningMsg, context, "w");
    KO_LogFile::MessageHandler(QtCriticalMsg, context, "c");
    // Four Qt levels become two names: debug and info are "Qt:Debug", warning and critical are
    // "Qt:Warning". The category is Debug for the four of them, which is why the flag decides
    // about them.
    EXPECT_EQ(LogBytes(), Line("Debug", "Qt:Debug: d") + "\r\n" + Line("Debug", "Qt:Debug: i") +
                              "\r\n" + Line("Debug", "Qt:Warning: w") + "\r\n" +
                              Line("Debug", "Qt:Warning: c") + "\r\n");
}

TEST_F(LogFile, AFatalQtMessageIsLoggedAsAnErrorAndStopsTheProcessInOrder)
{
    // The statement runs in a child process. What the child writes to the file can be read here
    // afterwards, while its changes to memory, such as the view queue, are not seen.
    EXPECT_EXIT(KO_LogFile::MessageHandler(QtFatalMsg, QMessageLogContext(), "boom"),
                testing::ExitedWithCode(KO_LogFile::kErrQtFatal), "");
    const std::string file = LogBytes();
    EXPECT_EQ(file.rfind(Line("Error", "Qt:Fatal: boom") + "\r\n", 0), 0u);
    // The framework's assertion report follows, through the same log.
    EXPECT_NE(file.find("Condition: (0)"), std::string::npos);
}

TEST_F(LogFile, OutOfMemoryWritesItsLineAndEndsTheProcess)
{
    // The text is matched against the child's standard error, so the message has to appear there
    // although KOVA_LOG_STDERR is not set.
    EXPECT_EXIT(KO_LogFile::FatalAppError(), testing::ExitedWithCode(WB_kFatalAppExitCode),
                "Out of memory, terminating application.");
    // Read before the second exit below, so the file holds the first child's line alone.
    EXPECT_EQ(LogBytes(), Line("Error", "Out of memory, terminating application. ") + "\r\n");
    // A null text ends the process too, but with a code of its own.
    EXPECT_EXIT(KO_LogFile::FatalAppError(nullptr),
                testing::ExitedWithCode(KO_LogFile::kErrNullText), "");
}

TEST_F(LogFile, UninstallingGivesTheLinesBackToTheSinkBefore)
{
    EXPECT_EQ(KO_LogFile::Installed(), &iWriter);
    KO_LogMemorySink memory;
    // Puts the memory sink over the fixture's writer, so that the sink before the second writer is
    // one whose lines can be counted.
    KO_LogSink* previous = KO_SetLogSink(&memory);
    {
        KO_LogFile second(iSettings);
        // There is no call of Uninstall for this writer: leaving the block destroys it, and that
        // gives the log back to the memory sink.
        second.Install();
        EXPECT_EQ(KO_LogFile::Installed(), &second);
        KO_LogInfo("to the file", "");
    }
    KO_LogInfo("to memory", "");
    // Must happen before the memory sink goes out of scope, and lets the tear-down find the
    // fixture's writer in place.
    KO_SetLogSink(previous);
    ASSERT_EQ(memory.Lines().size(), 1u);
    EXPECT_EQ(memory.Lines()[0].text, "to memory");
    EXPECT_EQ(LogBytes(), Line("Info", "to the file ") + "\r\n");
}

} // namespace
