// The file handler over real files in a temporary folder: line reading,
// text appending, the open modes, the size limit, and the file-system
// operations with their result codes and log lines.
#include "KOF_FileHandler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KO_Log.h"
#include "../support/FileTestSupport.h"
#include "WB_File.h"

namespace {

using FileTest::ReadBytes;
using FileTest::WriteBytes;

// Adds nothing to its base; it only gives the suite its name. The tests hand Name() paths to the
// handler and check the outcome through Path() with Qt or plain byte reads, so the handler is not
// used to vouch for itself.
class FileHandler : public FileTest::TempFolderWithLog
{
};

// One file content and the ReadLine calls made on it in order. Result 0 means a line was
// delivered, 1 that nothing was left to read.
struct ReadLineCase
{
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, uint32_t>> lines; // each call's line and result
};

// "a\r\nb" gives "a", then "b" with 0 although no line feed ends it, and only the next call gives
// 1. Asking again at the end gives 1 again, as the empty file shows.
TEST_F(FileHandler, ReadLineCutsLinesAtLineFeedsAndSaysEndOfFileOnce)
{
    const std::string longLine(3000, 'x');
    // The case with a NUL needs explicit lengths, because a plain literal would stop at the NUL.
    // Its 9 bytes become a first line of 4 (both carriage returns dropped, NUL and 0xE4 kept) and
    // then "c", whose leading carriage return is dropped too.
    const ReadLineCase cases[] = {
        {"crlf then last line without line feed", "a\r\nb", {{"a", 0}, {"b", 0}, {"", 1}}},
        {"empty file", "", {{"", 1}, {"", 1}}},
        {"one line feed", "\n", {{"", 0}, {"", 1}}},
        {"3000 characters", longLine + "\n", {{longLine, 0}, {"", 1}}},
        {"carriage returns anywhere, NUL and Latin-1 bytes kept",
         std::string("a\r\0b\xE4\r\n\rc", 9),
         {{std::string("a\0b\xE4", 4), 0}, {"c", 0}, {"", 1}}},
    };
    for (const ReadLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rewrites the same file; the handler of the case before has been destroyed at
        // the end of its loop pass.
        WriteBytes(Path("lines.txt"), c.bytes);
        KOF_FileHandler file(Name("lines.txt"), KOF_FileHandler::kModeRead);
        ASSERT_TRUE(file.IsOpen());
        for (const auto& [expected, result] : c.lines) {
            // The old content must be gone after every call, also after one that reports the end
            // of the file.
            TOM_String line("stale");
            EXPECT_EQ(file.ReadLine(line), result);
            // Latin-1 turns each character back into one byte, so 0xE4 and the NUL can be compared
            // with the bytes in the file.
            EXPECT_EQ(line.toLatin1().toStdString(), expected);
        }
    }
}

// ReadLine and Read share one position: whatever ReadLine takes from the file beyond its line must
// still reach Read. Here the line uses 6 bytes, "first" and its line feed, and Read delivers the 6
// of "second".
TEST_F(FileHandler, ReadAfterReadLineGoesOnWhereTheLineEnded)
{
    WriteBytes(Path("mixed.txt"), "first\nsecond");
    KOF_FileHandler file(Name("mixed.txt"), KOF_FileHandler::kModeRead);
    TOM_String line;
    ASSERT_EQ(file.ReadLine(line), 0u);
    char buffer[16] = {};
    uint32_t got = 0;
    EXPECT_EQ(file.Read(sizeof buffer, buffer, &got), 0u);
    EXPECT_EQ(std::string(buffer, got), "second");
    // Read reports the end by success with a count of 0, unlike ReadLine, which answers 1. A loop
    // over Read has to test the count.
    EXPECT_EQ(file.Read(sizeof buffer, buffer, &got), 0u);
    EXPECT_EQ(got, 0u);
}

// Close is the exception: with nothing open it answers 0, so it may be called at any time.
TEST_F(FileHandler, EveryOperationWithoutAnOpenFileAnswersSix)
{
    KOF_FileHandler file;
    TOM_String line("stale");
    uint32_t count = 7;
    // Starts at a value other than 0 to show that GetSize sets it to 0 even when it fails.
    uint32_t size = 7;
    char byte = 0;
    EXPECT_EQ(file.ReadLine(line), 6u);
    EXPECT_TRUE(line.isEmpty());
    EXPECT_EQ(file.Read(1, &byte, &count), 6u);
    EXPECT_EQ(file.Write(1, &byte, &count), 6u);
    EXPECT_EQ(file.WriteText("x"), 6u);
    EXPECT_EQ(file.GetSize(size), 6u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(file.Close(), 0u);
}

TEST_F(FileHandler, WriteTextAppendsWithACarriageReturnBeforeEveryLineFeed)
{
    WriteBytes(Path("out.txt"), "old");
    {
        // The inner block destroys the handler before the file is read back, so the text must have
        // reached the file by then without a call to Close.
        KOF_FileHandler file(Name("out.txt"), KOF_FileHandler::kModeOpenAlways);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.WriteText("x\ny"), 0u);
        EXPECT_EQ(file.WriteText("x\ny"), 0u);
        // One already in front is not looked at.
        EXPECT_EQ(file.WriteText("\r\n"), 0u);
    }
    // "old" stays in front, each "x\ny" becomes "x\r\ny", and "\r\n" becomes "\r\r\n". Text that
    // already has carriage returns therefore ends up with two.
    EXPECT_EQ(ReadBytes(Path("out.txt")), "oldx\r\nyx\r\ny\r\r\n");
}

// One handler goes through all the modes, so the steps build on each other: the refused open must
// leave "12345" for the append, and the append leaves 6 bytes for the truncation to remove.
TEST_F(FileHandler, OpenModesCreateTruncateRefuseAndAppend)
{
    WriteBytes(Path("f.txt"), "12345");
    KOF_FileHandler file;
    // 2: an existing file stays as it is.
    EXPECT_EQ(file.Open(Name("f.txt"), KOF_FileHandler::kModeCreateNew), 80u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadBytes(Path("f.txt")), "12345");
    // 3: appends.
    ASSERT_EQ(file.Open(Name("f.txt"), KOF_FileHandler::kModeOpenAlways), 0u);
    uint32_t size = 0;
    EXPECT_EQ(file.GetSize(size), 0u);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(file.WriteText("6"), 0u);
    // 1: starts empty; opening closes the file open before.
    ASSERT_EQ(file.Open(Name("f.txt"), KOF_FileHandler::kModeCreateAlways), 0u);
    EXPECT_EQ(file.GetSize(size), 0u);
    EXPECT_EQ(size, 0u);
    uint32_t written = 0;
    EXPECT_EQ(file.Write(2, "ab", &written), 0u);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(file.Close(), 0u);
    EXPECT_EQ(ReadBytes(Path("f.txt")), "ab");
    // 2 on a new name creates it.
    EXPECT_EQ(file.Open(Name("new.txt"), KOF_FileHandler::kModeCreateNew), 0u);
    EXPECT_TRUE(QFile::exists(Path("new.txt")));
}

// A missing file and a missing folder both give 2. Code 3 appears only where a part of the path
// exists but is a file, as "plain" is here.
TEST_F(FileHandler, OpenFailuresGiveTheirCodes)
{
    WriteBytes(Path("plain"), "");
    ASSERT_TRUE(QDir(iDir.path()).mkdir("folder"));
    KOF_FileHandler file;
    EXPECT_EQ(file.Open(Name("missing.txt"), KOF_FileHandler::kModeRead), 2u);
    EXPECT_EQ(file.Open(Name("no/such/folder.txt"), KOF_FileHandler::kModeCreateAlways), 2u);
    EXPECT_EQ(file.Open(Name("plain/below.txt"), KOF_FileHandler::kModeOpenAlways), 3u);
    EXPECT_EQ(file.Open("", KOF_FileHandler::kModeRead), 2u);
    // A folder is no file, for reading or writing.
    EXPECT_NE(file.Open(Name("folder"), KOF_FileHandler::kModeRead), 0u);
    // Only the refusal is fixed for folders, not the code.
    EXPECT_NE(file.Open(Name("folder"), KOF_FileHandler::kModeOpenAlways), 0u);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(KOF_FileHandler::Exists(Name("folder")));
    EXPECT_FALSE(KOF_FileHandler::Exists(Name("missing.txt")));
    EXPECT_TRUE(KOF_FileHandler::Exists(Name("plain")));
}

TEST_F(FileHandler, NamesUpTo260CharactersAreOpenedLongerOnesRefusedWith206)
{
    // Folders of 100 characters keep each name part short.
    TOM_String base = Name("");
    TOM_String folder = base + TOM_String(QString(100, 'd'));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Fills the name up to exactly 260: with a folder path of 130 characters, one separator and
    // 129 times 'f'.
    TOM_String name260 = folder + "/" + TOM_String(QString(260 - folder.size() - 1, 'f'));
    ASSERT_EQ(name260.size(), 260);
    KOF_FileHandler file;
    EXPECT_EQ(file.Open(name260, KOF_FileHandler::kModeCreateAlways), 0u);
    // At 261 characters the last part is still at most 160 long, so the refusal comes from the
    // limit on the whole name. The check below shows that no file was created first.
    EXPECT_EQ(file.Open(name260 + "g", KOF_FileHandler::kModeCreateAlways), 206u);
    EXPECT_FALSE(QFile::exists(name260 + "g"));
}

TEST_F(FileHandler, AFileOf4GiBHasNoSizeButCode223)
{
    QFile big(Path("big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 4294967296 bytes, one more than a uint32_t can hold. Its low 32 bits are all 0, so without
    // code 223 the file would look empty. The cast matters, as shifting a plain int by 32 is
    // undefined.
    ASSERT_TRUE(big.resize(qint64(1) << 32)); // sparse: takes no disk space
    big.close();
    KOF_FileHandler file(Name("big.bin"), KOF_FileHandler::kModeRead);
    uint32_t size = 7;
    EXPECT_EQ(file.GetSize(size), 223u);
    EXPECT_EQ(size, 0u);
}

// An existing target gives 80 from Copy but 183 from Move; callers that test for it need the code
// of the operation they used.
TEST_F(FileHandler, CopyAndMoveNeverReplaceAnExistingTarget)
{
    WriteBytes(Path("source"), "new");
    WriteBytes(Path("target"), "old");
    EXPECT_EQ(KOF_FileHandler::Copy(Name("source"), Name("target")), 80u);
    EXPECT_EQ(ReadBytes(Path("target")), "old");
    EXPECT_EQ(KOF_FileHandler::Move(Name("source"), Name("target")), 183u);
    EXPECT_EQ(ReadBytes(Path("target")), "old");
    // A refused Move must leave its source in place, or the content would be lost.
    EXPECT_EQ(ReadBytes(Path("source")), "new");

    EXPECT_EQ(KOF_FileHandler::Copy(Name("source"), Name("copy")), 0u);
    EXPECT_EQ(ReadBytes(Path("copy")), "new");
    EXPECT_EQ(KOF_FileHandler::Move(Name("copy"), Name("moved")), 0u);
    EXPECT_FALSE(QFile::exists(Path("copy")));
    EXPECT_EQ(ReadBytes(Path("moved")), "new");

    EXPECT_EQ(KOF_FileHandler::Copy(Name("missing"), Name("x")), 2u);
    EXPECT_EQ(KOF_FileHandler::Move(Name("missing"), Name("x")), 2u);
    EXPECT_EQ(KOF_FileHandler::Delete(Name("moved")), 0u);
    EXPECT_EQ(KOF_FileHandler::Delete(Name("moved")), 2u);
    EXPECT_FALSE(QFile::exists(Path("x")));
}

// Lists and dialogs may name files with '\' as well as '/'.
TEST_F(FileHandler, BackslashesInNamesAreFolderSeparators)
{
    const TOM_String folder = TOM_String(iDir.path()) + "\\";
    EXPECT_EQ(KOF_FileHandler::CreateDirectory(folder + "sub"), 0u);
    EXPECT_TRUE(QDir(Path("sub")).exists());
    // The trailing separator is accepted. "sub" has to exist by now, since CreateDirectory makes
    // one level only.
    EXPECT_EQ(KOF_FileHandler::CreateDirectory(folder + "sub\\deeper\\"), 0u);
    EXPECT_TRUE(QDir(Path("sub/deeper")).exists());

    KOF_FileHandler file;
    ASSERT_EQ(file.Open(folder + "sub\\bus.txt", KOF_FileHandler::kModeCreateAlways), 0u);
    EXPECT_EQ(file.WriteText("a\n"), 0u);
    EXPECT_EQ(file.Close(), 0u);
    EXPECT_EQ(ReadBytes(Path("sub/bus.txt")), "a\r\n");
    EXPECT_TRUE(KOF_FileHandler::Exists(folder + "sub\\bus.txt"));

    EXPECT_EQ(KOF_FileHandler::Copy(folder + "sub\\bus.txt", folder + "sub\\copy.txt"), 0u);
    EXPECT_EQ(KOF_FileHandler::Move(folder + "sub\\copy.txt", folder + "sub\\deeper\\moved.txt"), 0u);
    EXPECT_EQ(ReadBytes(Path("sub/deeper/moved.txt")), "a\r\n");
    // Both files exist here, a case in which Move would answer 183; Replace succeeds.
    EXPECT_EQ(KOF_FileHandler::Replace(folder + "sub\\deeper\\moved.txt", folder + "sub\\bus.txt"), 0u);
    EXPECT_EQ(KOF_FileHandler::Delete(folder + "sub\\bus.txt"), 0u);
    EXPECT_FALSE(QFile::exists(Path("sub/bus.txt")));

    // The current directory belongs to the whole process, so it is put back before the test ends,
    // for the sake of the tests that follow.
    const QString before = QDir::currentPath();
    EXPECT_EQ(KOF_FileHandler::SetCurrentDirectory(folder + "sub\\deeper"), 0u);
    // Compared in canonical form because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir::currentPath(), QDir(Path("sub/deeper")).canonicalPath());
    EXPECT_EQ(KOF_FileHandler::SetCurrentDirectory(TOM_String(before)), 0u);
    // Nothing was made beside the folders with a backslash in its name.
    EXPECT_EQ(QDir(iDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"sub"});
    EXPECT_TRUE(iLog.Lines().empty());
}

// Three calls fail but only two lines appear: the last failure comes after debug mode is switched
// off and shows in its result alone. The mode sits in a shared instance, so it must not stay on
// for other tests.
TEST_F(FileHandler, CreateDirectoryLogsItsFailuresAsDebugLines)
{
    KO_LogTask::Instance().SetDebugMode(true);
    EXPECT_EQ(KOF_FileHandler::CreateDirectory(Name("made")), 0u);
    EXPECT_TRUE(QDir(Path("made")).exists());
    EXPECT_TRUE(iLog.Lines().empty());

    EXPECT_EQ(KOF_FileHandler::CreateDirectory(Name("made")), 183u);
    EXPECT_EQ(KOF_FileHandler::CreateDirectory(Name("no/parent")), 2u);
    KO_LogTask::Instance().SetDebugMode(false);
    EXPECT_EQ(KOF_FileHandler::CreateDirectory(Name("made")), 183u);

    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Debug);
    EXPECT_EQ(lines[0].text, "CreateDirectory: ");
    EXPECT_EQ(lines[0].detail, Path("made").toStdString() + " 183");
    EXPECT_EQ(lines[1].detail, Path("no/parent").toStdString() + " 2");
}

// The failure is logged without debug mode, unlike one of CreateDirectory, and leaves the current
// directory as it was. The two successful calls add no line.
TEST_F(FileHandler, SetCurrentDirectoryLogsAFailureAsAnErrorLine)
{
    const QString before = QDir::currentPath();
    EXPECT_EQ(KOF_FileHandler::SetCurrentDirectory(Name("missing")), 2u);
    EXPECT_EQ(QDir::currentPath(), before);
    EXPECT_EQ(KOF_FileHandler::SetCurrentDirectory(Name("")), 0u);
    EXPECT_EQ(QDir::currentPath(), QDir(iDir.path()).canonicalPath());
    EXPECT_EQ(KOF_FileHandler::SetCurrentDirectory(TOM_String(before)), 0u);

    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
    EXPECT_EQ(lines[0].text, "SetCurrentDirectory: ");
    EXPECT_EQ(lines[0].detail, Path("missing").toStdString() + " 2");
}

TEST(FileErrorCodes, KeepTheWindowsNumbersAndNeverMakeAnotherErrnoLookLikeSuccess)
{
    using namespace WB_FileError;
    // The second column is the code the caller wants for EEXIST, which is how one errno becomes 80
    // or 183; the other rows ignore it. An errno without a code of its own is returned with the
    // flag 0x20000000: on Linux EIO is 5 and becomes 0x20000005, which keeps it apart from 5,
    // access denied.
    const struct
    {
        int error;
        uint32_t exists;
        uint32_t code;
    } cases[] = {
        {0, kFileExists, 0},
        {ENOENT, kFileExists, 2},
        {ENOTDIR, kFileExists, 3},
        {EACCES, kFileExists, 5},
        {EPERM, kFileExists, 5},
        {EEXIST, kFileExists, 80},
        {EEXIST, kAlreadyExists, 183},
        {ENOSPC, kFileExists, 112},
        {ENAMETOOLONG, kFileExists, 206},
        {EIO, kFileExists, 0x20000000u | EIO},
        {EISDIR, kAlreadyExists, 0x20000000u | EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(WB_FileErrorFromErrno(c.error, c.exists), c.code);
    }
}

// The system's text of a code is that of the errno behind it; codes that
// stand for no errno have none.
TEST(FileErrorCodes, TellTheSystemsTextOfTheErrnoBehindThem)
{
    using namespace WB_FileError;
    // Two codes can share a text, as 80 and 183 both stand for EEXIST. A flagged code gives the
    // text of the errno in its lower bits.
    const struct
    {
        uint32_t code;
        int error; // 0: no text
    } cases[] = {
        {kSuccess, 0},         {kEndOfFile, 0},         {kInvalidHandle, 0},
        {kFileNotFound, ENOENT}, {kPathNotFound, ENOTDIR}, {kAccessDenied, EACCES},
        {kFileExists, EEXIST},   {kAlreadyExists, EEXIST}, {kDiskFull, ENOSPC},
        {kNameTooLong, ENAMETOOLONG}, {kErrnoFlag | EISDIR, EISDIR}, {kErrnoFlag | EIO, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string text = WB_FileErrorText(c.code);
        EXPECT_EQ(text, c.error == 0 ? std::string() : std::string(std::strerror(c.error)));
        EXPECT_LE(text.size(), 200u);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    // Pins the wording itself; the comparison in the loop would hold for whatever strerror
    // returns.
    EXPECT_EQ(WB_FileErrorText(kFileNotFound), "No such file or directory");
}

} // namespace
