// KO_LogFile: vantor's log writer. Installed as the sink of the log front
// (KO_LogTask, framework/sys/KO_Log.h), it turns every entry into one dated line
//     "MM/DD/YYYY hh:mm:ss.mmm, <Category>: <text> <detail>"
// and writes it, on the caller's thread under the log's lock, to the
// debugger output, to the log file (Latin-1, carriage return and line feed;
// moved to the backup file when it reaches its size limit) and to the queue
// of the operator's message view, which learns of each queued line by a view
// event (EV_BaseEvent number 8).
//
// The same class holds the process's last resorts that write to the log:
// the Qt message handler and the out-of-memory handler, which the program's
// start-up installs (qInstallMessageHandler, std::set_new_handler).
#ifndef KO_LOGFILE_H
#define KO_LOGFILE_H

#include <QtGlobal>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "KO_Log.h"
#include "Ole_Time.h"
#include "TOM_String.h"

class QMessageLogContext;
class QString;

// Where the log goes: the settings "Logfile", "Backupfile" and "Logfilesize"
// (in KiB), asked for each line so that a change applies to the next one.
// A settings object that gives nothing names no file.
class KO_LogFileSettings
{
public:
    virtual ~KO_LogFileSettings();
    virtual TOM_String LogFile() const;
    virtual TOM_String BackupFile() const;
    virtual uint32_t LogFileSize() const;
};

class KO_LogFile : public KO_LogSink
{
public:
    // The memory set aside for the out-of-memory report.
    static constexpr size_t kReserveSize = 4096;
    // Lines queued for the view before it counts as overloaded.
    static constexpr uint32_t kViewLimit = 50;
    // The event number of a view event.
    static constexpr int32_t kViewEventNumber = 8;

    // Exit codes of the stops: a fatal Qt message, a null fatal text.
    static constexpr int kErrQtFatal = 0x75;
    static constexpr int kErrNullText = 0x76;

    // A writer to the files that `settings` names; `settings` must outlive it.
    explicit KO_LogFile(const KO_LogFileSettings& settings);
    // Uninstalls the writer when it is installed.
    ~KO_LogFile() override;

    KO_LogFile(const KO_LogFile&) = delete;
    KO_LogFile& operator=(const KO_LogFile&) = delete;

    // Makes this writer the log front's sink and the process's writer, which
    // the handlers below use; Uninstall gives the lines back to the sink
    // installed before.
    void Install();
    void Uninstall();
    // The process's writer; null when none is installed.
    static KO_LogFile* Installed();

    // One entry: a line whose message is the text, a blank and the detail.
    // Debug entries only while the log front's debug flag is set.
    void Log(KO_LogCategory category, const TOM_String& text, const TOM_String& detail);

    // Writes a finished line to the debugger output, the log file and the
    // view queue.
    void WriteLine(const TOM_String& line);

    // A log line from its parts, ending with a line feed.
    static TOM_String FormatLine(const SYSTEMTIME& time, const TOM_String& category,
                                 const TOM_String& message);

    // Queues a line for the message view and posts a view event; while the
    // view is overloaded, lines are dropped from the view (note 2 of the .cpp).
    void AddViewMessage(const TOM_String& line);

    // KO_LogSink: entries from the log front, and the view queue.
    void Write(KO_LogCategory category, const std::string& text,
               const std::string& detail) override;
    // The oldest queued line without its line feeds; empty when none waits.
    TOM_String TakeViewMessage() override;
    uint32_t ViewMessageCount() const override;
    // The folder of the log file the settings name now; empty when they
    // name none.
    std::string Folder() const override;

    // The Qt message handler: debug and info as "Qt:Debug:", warning and
    // critical as "Qt:Warning:", both Debug lines while the debug flag is
    // set; fatal as an Error line "Qt:Fatal:" followed by the framework's stop.
    static void MessageHandler(QtMsgType type, const QMessageLogContext& context,
                               const QString& text);

    // The out-of-memory handler: gives back the reserve block, writes
    // "Out of memory, terminating application. " as an Error line and ends
    // the process.
    static void FatalAppError();
    // Ends the process with `text` (not null).
    [[noreturn]] static void FatalAppError(const char* text);

private:
    // Counts a line the file did not take; `cause` the file's error, 0 when
    // there is none to tell (the file could not be opened, told already).
    void NoteLost(uint32_t cause);
    // The line, and with `checkSize` the move to the backup file before it.
    void WriteLine(const TOM_String& line, bool checkSize);
    // Appends `line` to the log file; false when it cannot be opened.
    bool WriteToFile(const TOM_String& line, bool checkSize, bool& moveFailed);
    void PostViewEvent();

    const KO_LogFileSettings& iSettings;
    std::unique_ptr<char[]> iReserve;
    std::deque<TOM_String> iViewQueue;
    uint32_t iViewCount = 0;
    bool iOverload = false;
    KO_LogSink* iPreviousSink = nullptr;
    bool iInstalled = false;
    // Under the log's lock: lines the log file did not take since it last
    // took one, and whether its last open failed (said once on standard error).
    uint32_t iLostLines = 0;
    TOM_String iLostSince; // the time of the first line lost of a streak
    bool iOpenFailed = false;
    // The file a fatal signal's line goes to.
    TOM_String iFatalSignalFile;
};

#endif
