// The log entry points of both programs. Each writes one line of category
// "Info", "Error" or "Debug" (the last only while the debug flag is set) on
// the calling thread under the log's lock; they never fail and may be called
// from any thread from static initialisation on.
//
// Until the application installs its log task, lines go to the default sink,
// which writes them to standard error. The log task (or a test) takes the
// lines over with KO_SetLogSink; KO_LogMemorySink keeps them for reading.
#ifndef KO_LOG_H
#define KO_LOG_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TOM_String;

enum class KO_LogCategory { Info, Error, Debug };

// "Info", "Error" or "Debug".
const char* KO_LogCategoryName(KO_LogCategory category);

// Receives every log line. Write is called under the log's lock, one line at
// a time; text and detail are UTF-8.
class KO_LogSink
{
public:
    virtual ~KO_LogSink();
    virtual void Write(KO_LogCategory category, const std::string& text,
                       const std::string& detail) = 0;
    // The operator's message view: the oldest line not yet shown, and the
    // number of lines waiting. Called under the log's lock. A sink without a
    // view has no lines.
    virtual TOM_String TakeViewMessage();
    virtual uint32_t ViewMessageCount() const;
    // The log folder: the folder of the sink's log file, where the direct
    // debug writer puts its file (path bytes); empty for a sink that writes
    // no file. Called under the log's lock.
    virtual std::string Folder() const;
};

// The log's lock: recursive, taken around every line and every change of the
// sink; a writer that holds it may log again on the same thread.
std::recursive_mutex& KO_LogLock();

// Installs `sink` (not owned; null restores the default sink) and returns the
// one installed before. Waits until a line being written has been written.
KO_LogSink* KO_SetLogSink(KO_LogSink* sink);

// A sink that keeps every line in memory, for tests and for the time before
// a log file exists.
class KO_LogMemorySink : public KO_LogSink
{
public:
    struct Line
    {
        KO_LogCategory category;
        std::string text;
        std::string detail;
    };
    void Write(KO_LogCategory category, const std::string& text, const std::string& detail) override;
    std::vector<Line> Lines() const;
    void Clear();

private:
    mutable std::mutex iMutex;
    std::vector<Line> iLines;
};

// The log front of the log task. The application's log task takes this
// object's place as the writer by installing its sink; these member forms
// keep their meaning.
class KO_LogTask
{
public:
    void LogInfo(const TOM_String& text, const TOM_String& detail);
    void LogError(const TOM_String& text, const TOM_String& detail);
    void LogDebug(const TOM_String& text, const TOM_String& detail);
    // Writes one line of `category`; Debug lines only while debugging is on.
    void Log(KO_LogCategory category, const std::string& text, const std::string& detail);

    // The debug flag (the operator switches it).
    void SetDebugMode(bool on);
    bool GetDebugMode() const;

    // The message view's lines, from the installed sink under the log's
    // lock: the oldest line not yet shown (empty when none waits), and the
    // number waiting. The operator window takes one line per view event.
    TOM_String TakeViewMessage();
    uint32_t ViewMessageCount() const;
    // The installed sink's log folder, under the log's lock.
    std::string Folder() const;

    // The one log front of the process; usable during static initialisation.
    static KO_LogTask& Instance();
};

void KO_LogInfo(const TOM_String& text, const TOM_String& detail);
void KO_LogError(const TOM_String& text, const TOM_String& detail);
void KO_LogDebug(const TOM_String& text, const TOM_String& detail);

#endif
