// vantor's log writer: the log file with its backup, the message view's
// queue, and the last-resort handlers.
#include "KO_LogFile.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "EV_Events.h"
#include "KOF_FileHandler.h"
#include "KOG_CommandInterface.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_DebugOutput.h"
#include "WB_File.h"
#include "WB_LocalTime.h"
#include "WB_StopSignals.h"

namespace {

std::atomic<KO_LogFile*> gInstalled{nullptr};

const TOM_String& CategoryText(KO_LogCategory category)
{
    switch (category) {
    case KO_LogCategory::Info:
        return Txt::LogCategoryInfo;
    case KO_LogCategory::Debug:
        return Txt::LogCategoryDebug;
    case KO_LogCategory::Error:
        break;
    }
    return Txt::LogCategoryError;
}

// A line of category Error, made now.
TOM_String ErrorLineNow(const TOM_String& message)
{
    SYSTEMTIME now{};
    WB_GetLocalTime(now);
    return KO_LogFile::FormatLine(now, Txt::LogCategoryError, message);
}

TOM_String FromUtf8(const std::string& text)
{
    return TOM_String(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace

KO_LogFileSettings::~KO_LogFileSettings() = default;

TOM_String KO_LogFileSettings::LogFile() const
{
    return TOM_String();
}

TOM_String KO_LogFileSettings::BackupFile() const
{
    return TOM_String();
}

uint32_t KO_LogFileSettings::LogFileSize() const
{
    return 0;
}

KO_LogFile::KO_LogFile(const KO_LogFileSettings& settings)
    : iSettings(settings), iReserve(new char[kReserveSize])
{
}

KO_LogFile::~KO_LogFile()
{
    Uninstall();
}

void KO_LogFile::Install()
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    if (iInstalled)
        return;
    iPreviousSink = KO_SetLogSink(this);
    gInstalled.store(this);
    iInstalled = true;
}

void KO_LogFile::Uninstall()
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    if (!iInstalled)
        return;
    KO_SetLogSink(iPreviousSink);
    KO_LogFile* self = this;
    gInstalled.compare_exchange_strong(self, nullptr);
    iInstalled = false;
}

KO_LogFile* KO_LogFile::Installed()
{
    return gInstalled.load();
}

TOM_String KO_LogFile::FormatLine(const SYSTEMTIME& time, const TOM_String& category,
                                  const TOM_String& message)
{
    TOM_String date;
    date.FormatDateTime(time.wDay, time.wMonth, time.wYear, time.wHour, time.wMinute,
                        time.wSecond, time.wMilliseconds);
    // Joined in one buffer: every part is Latin-1 already.
    QString line;
    line.reserve(date.size() + category.size() + message.size() + 5);
    line.append(date).append(QLatin1String(", ")).append(category).append(QLatin1String(": "));
    line.append(message).append(QLatin1Char('\n'));
    return TOM_String(line);
}

void KO_LogFile::Log(KO_LogCategory category, const TOM_String& text, const TOM_String& detail)
{
    if (category == KO_LogCategory::Debug && !KO_LogTask::Instance().GetDebugMode())
        return;
    SYSTEMTIME now{};
    WB_GetLocalTime(now);
    WriteLine(FormatLine(now, CategoryText(category), text + " " + detail));
}

void KO_LogFile::Write(KO_LogCategory category, const std::string& text,
                       const std::string& detail)
{
    Log(category, FromUtf8(text), FromUtf8(detail));
}

void KO_LogFile::WriteLine(const TOM_String& line)
{
    WriteLine(line, true);
}

bool KO_LogFile::WriteToFile(const TOM_String& line, bool checkSize, bool& moveFailed)
{
    const TOM_String logFile = iSettings.LogFile();
    KOF_FileHandler file;
    const uint32_t opened = file.Open(logFile, KOF_FileHandler::kModeOpenAlways);
    if (opened != 0) {
        if (!iOpenFailed) {
            // Also where nobody sees the message view (note 4).
            iOpenFailed = true;
            const std::string cause = WB_FileErrorText(opened);
            std::fprintf(stderr, "%s%s %s\n", Txt::LogCannotOpenFile.toLatin1().constData(),
                         logFile.toLocal8Bit().constData(), cause.c_str());
        }
        // Not in the file: counted like a line the file could not take.
        NoteLost(0);
        return false;
    }
    iOpenFailed = false;
    if (logFile != iFatalSignalFile) {
        // A fatal signal's line goes where the lines go (note 5).
        iFatalSignalFile = logFile;
        WB_SetFatalSignalLog(QFile::encodeName(logFile).toStdString(), true, "",
                             (", " + Txt::LogCategoryError + ": " + Txt::LogSignalEnded + " ").toStdString(),
                             "\r\n");
    }
    if (checkSize) {
        uint32_t size = 0;
        // A file past 4 GiB has no 32-bit size and is full all the more.
        bool tooLarge = file.GetSize(size) == WB_FileError::kFileTooLarge;
        const uint64_t limit = uint64_t(iSettings.LogFileSize()) * 1024;
        if (tooLarge || uint64_t(size) + uint64_t(line.size()) >= limit) {
            const TOM_String backupFile = iSettings.BackupFile();
            file.Close();
            KOF_FileHandler::Delete(backupFile);
            if (KOF_FileHandler::Move(logFile, backupFile) == 0) {
                file.Open(logFile, KOF_FileHandler::kModeOpenAlways);
            } else {
                file.Open(logFile, KOF_FileHandler::kModeCreateAlways);
                moveFailed = true;
            }
        }
    }
    // Each line goes whole or not at all; the lines that did not go are
    // counted and told of by the first line that goes again (note 4).
    if (iLostLines > 0) {
        const TOM_String notice =
            ErrorLineNow(Txt::LogLinesLost + TOM_String(iLostLines) + Txt::LogLinesLostSince + iLostSince);
        if (file.WriteText(notice) == 0) {
            iLostLines = 0;
            AddViewMessage(notice);
        }
    }
    if (iLostLines > 0) {
        NoteLost(0);
    } else if (const uint32_t written = file.WriteText(line); written != 0) {
        NoteLost(written);
    }
    file.Close();
    return true;
}

void KO_LogFile::NoteLost(uint32_t cause)
{
    if (iLostLines++ > 0)
        return;
    // The first of a streak: when it began, for the count written later,
    // and at once on standard error, which may still take it (note 4).
    SYSTEMTIME now{};
    WB_GetLocalTime(now);
    iLostSince.FormatDateTime(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond,
                              now.wMilliseconds);
    if (cause != 0) {
        std::fprintf(stderr, "%s%s %s\n", Txt::LogLinesNotWritten.toLatin1().constData(),
                     iSettings.LogFile().toLocal8Bit().constData(), WB_FileErrorText(cause).c_str());
    }
}

void KO_LogFile::WriteLine(const TOM_String& line, bool checkSize)
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    if (WB_DebuggerOutputOn()) {
        const QByteArray latin1 = line.toLatin1();
        WB_OutputDebugString(latin1.constData(), static_cast<size_t>(latin1.size()));
    }
    bool moveFailed = false;
    if (!WriteToFile(line, checkSize, moveFailed))
        AddViewMessage(ErrorLineNow(Txt::LogCannotOpenFile + iSettings.LogFile()));
    AddViewMessage(line);
    if (moveFailed) {
        // Written without the size check, so that a backup that can never
        // be written gives one notice per line, not a notice per notice.
        WriteLine(ErrorLineNow(Txt::LogErrorMovingFile + iSettings.LogFile() + " " +
                               Txt::LogToBackupFile + iSettings.BackupFile()),
                  false);
    }
}

void KO_LogFile::PostViewEvent()
{
    KOG_CommandInterface::PostEvent(new EV_BaseEvent(kViewEventNumber));
}

void KO_LogFile::AddViewMessage(const TOM_String& line)
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    if (iViewCount > kViewLimit && !iOverload) {
        iViewQueue.push_back(ErrorLineNow(Txt::LogViewOverload));
        ++iViewCount;
        iOverload = true;
        PostViewEvent();
    }
    if (iViewCount <= 1 && iOverload)
        iOverload = false;
    if (iOverload)
        return; // the line is in the log file, not in the view
    iViewQueue.push_back(line);
    ++iViewCount;
    PostViewEvent();
}

TOM_String KO_LogFile::TakeViewMessage()
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    if (iViewQueue.empty())
        return TOM_String();
    TOM_String line = std::move(iViewQueue.front());
    iViewQueue.pop_front();
    --iViewCount;
    line.RemoveChar('\n');
    return line;
}

uint32_t KO_LogFile::ViewMessageCount() const
{
    std::lock_guard<std::recursive_mutex> guard(KO_LogLock());
    return iViewCount;
}

std::string KO_LogFile::Folder() const
{
    const TOM_String logFile = iSettings.LogFile();
    if (logFile.isEmpty())
        return std::string();
    return KOF_FileHandler::FolderOf(logFile);
}

void KO_LogFile::MessageHandler(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Qt knows five types where the log knows three (note 4).
    switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
        KO_LogDebug(Txt::LogQtDebug, TOM_String(text));
        return;
    case QtWarningMsg:
    case QtCriticalMsg:
        KO_LogDebug(Txt::LogQtWarning, TOM_String(text));
        return;
    case QtFatalMsg:
        KO_LogError(Txt::LogQtFatal, TOM_String(text));
        break;
    }
    KO_ASSERT_AS(false, "0", kErrQtFatal);
}

void KO_LogFile::FatalAppError()
{
    // The reserve block goes first, so that the last line can be built.
    std::unique_lock<std::recursive_mutex> guard(KO_LogLock());
    KO_LogFile* writer = Installed();
    if (writer) {
        writer->iReserve.reset();
        writer->WriteLine(ErrorLineNow(Txt::LogOutOfMemory + " "));
    } else {
        KO_LogError(Txt::LogOutOfMemory, Txt::Empty);
    }
    FatalAppError(Txt::LogOutOfMemory.toLatin1().constData());
}

void KO_LogFile::FatalAppError(const char* text)
{
    // Callers pass a fixed text.
    KO_ASSERT_AS(text != nullptr, "text_p", kErrNullText);
    WB_FatalAppExit(text);
}

// Notes
// 1. Locking. Every line, the view queue and its count are guarded by the
//    log's own lock (KO_LogLock), the innermost lock of the process: a line
//    never waits for the data tree and cannot deadlock with it. The lock is
//    recursive, so the move-failure notice is written nested on the same
//    thread, and whole lines reach the file and the view in order.
// 2. The view queue. At most kViewLimit + 2 lines wait for the view: when a
//    line arrives with more than kViewLimit queued, the notice "Message view
//    overload: ..." is queued and later lines are dropped from the view (not
//    from the file) until the view has taken all but at most one line.
// 3. Qt messages. Qt 6 has info and critical besides debug, warning and
//    fatal: info is handled as debug and critical as warning, so neither
//    stops the process. A fatal message is logged and then stops the process
//    through the framework's assertion, before Qt would abort it.
// 4. A log file that cannot take a line. A full log folder must not stop
//    the server, nor leave a cut line that the next one is glued to: each
//    line is appended whole or cut off again (KOF_FileHandler::WriteText),
//    the lines that did not go are counted (also those of a file that could
//    not be opened), standard error is told at the first with the file and
//    the system's text, and the first line that goes again is preceded by
//    one Error line with their number and the time of the first. A log file that
//    cannot be opened is told in the message view with each line, and once
//    on standard error with the system's text, until it opens again: a
//    server without a window or a display has only that.
// 5. A fatal signal cannot take the log's lock nor build a line as above:
//    its handler appends a line of the same form to the file the last line
//    went to (WB_StopSignals.h), without the move to the backup file.
