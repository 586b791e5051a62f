// The assertion report, the task name in it, and where each program sends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Debug.h"
#include "Sys_Program.h"
#include "TOS_Task.h"
#include "WB_File.h"

namespace {

const char kReportFormat[] =
    "Assertation failed ! \n Condition: (%s) \n File: %s, Line: %d  \n Task No: %d / %x hex, "
    "Name: %s \n Error: %d / %x hex \n _FUNCT_: %s";

const char kDebugFile[] = "kova_debug_messages.log";

// Each thread keeps its own copy of the name it reports (note 1).
thread_local std::string tTaskName;

// Index of the '(' that opens the parameter list closed at `close`.
size_t MatchingOpen(const std::string& text, size_t close)
{
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
        if (text[i] == ')')
            ++depth;
        else if (text[i] == '(' && --depth == 0)
            return i;
    }
    return std::string::npos;
}

} // namespace

std::string SysFunctionName(const char* prettyFunction)
{
    std::string text = prettyFunction ? prettyFunction : "";
    // Template arguments that the compiler appends: " [with T = int]".
    size_t with = text.rfind(" [with ");
    if (with != std::string::npos)
        text.erase(with);
    // The name ends where the parameter list begins; qualifiers such as
    // " const" after the list are dropped with it.
    size_t end = text.size();
    size_t close = text.rfind(')');
    if (close != std::string::npos && text.find_first_of("<>", close) == std::string::npos) {
        size_t open = MatchingOpen(text, close);
        if (open != std::string::npos)
            end = open;
    }
    // The name begins after the last blank outside template brackets.
    int depth = 0;
    size_t begin = 0;
    for (size_t i = end; i-- > 0;) {
        char c = text[i];
        if (c == '>' || c == ')')
            ++depth;
        else if (c == '<' || c == '(')
            --depth;
        else if (c == ' ' && depth == 0) {
            begin = i + 1;
            break;
        }
    }
    // A returned pointer or reference that the compiler writes against the
    // name ("T &C::F") is the type's, not the name's.
    while (begin < end && (text[begin] == '*' || text[begin] == '&'))
        ++begin;
    return text.substr(begin, end - begin) + "(.)";
}

std::string SysFormatAssertReport(const char* condition, const char* file, int line,
                                  uint32_t threadId, const char* taskName, int error,
                                  const char* function)
{
    std::string report(1000, '\0');
    for (;;) {
        int length = std::snprintf(report.data(), report.size(), kReportFormat, condition, file,
                                   line, static_cast<int>(threadId), threadId, taskName, error,
                                   static_cast<unsigned>(error), function);
        if (length < 0)
            return std::string();
        if (static_cast<size_t>(length) < report.size()) {
            report.resize(static_cast<size_t>(length));
            return report;
        }
        report.assign(static_cast<size_t>(length) + 1, '\0');
    }
}

const char* DebugTaskName()
{
    TOS_Task* task = TOS_Task::GetCurrentTask();
    if (!task)
        return "Not a TOS_Task";
    if (!task->IsValid())
        return "TOS_Task not valid";
    TOM_String name;
    task->GetName(name);
    tTaskName = name.toStdString();
    return tTaskName.c_str();
}

void DebugOutput(const char* text)
{
    if (KoIsRilk()) {
        // Two carriage returns set each report apart from the one before.
        Sys::WriteErrorLog((std::string("\r\r") + (text ? text : "")).c_str());
        return;
    }
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text, std::string());
}

void DebugWrite(const char* text)
{
    static std::mutex* debugLock = new std::mutex;
    // Asked before the debug lock: the log's lock is never taken under it.
    const std::string folder = KO_LogTask::Instance().Folder();
    bool written = false;
    {
        std::lock_guard<std::mutex> guard(*debugLock);
        std::fputs(text, stderr);
        int file = WB_kNoFile;
        if (!folder.empty() &&
            WB_FileOpen((folder + "/" + kDebugFile).c_str(), WB_FileMode::OpenAlways, file) == 0) {
            size_t done = 0;
            written = WB_FileWrite(file, text, std::strlen(text), done) == 0;
            WB_FileClose(file);
        }
    }
    if (!written)
        DebugOutput("Could not write DebugMessages\n");
}

int SysExitStatus(int code)
{
    // The parent sees only the low byte; 0 would read as success (note 4).
    int status = code & 0xFF;
    return status != 0 ? status : 0xFF;
}

void SysExitProcess(int code)
{
    // Only the two standard streams: flushing every stream would wait for
    // the lock of one that another thread is blocked reading (note 3).
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(SysExitStatus(code));
}

void SysAssertFailed(const char* condition, const char* file, int line, int error,
                     const char* prettyFunction)
{
    const char* taskName = DebugTaskName();
    uint32_t threadId = Sys::CurrentThreadId();
    std::string report = SysFormatAssertReport(condition, file, line, threadId, taskName, error,
                                               SysFunctionName(prettyFunction).c_str());
    DebugOutput(report.c_str());
#ifdef KOVA_FUZZING
    std::abort(); // note 5
#endif
    SysExitProcess(error);
}

// Notes
// 1. The task name used to be copied into one shared string, so two threads
//    failing at once could report each other's name. Each thread now has its
//    own copy; the text stays valid until the same thread asks again.
// 2. The process stops without running static destructors or exit handlers:
//    other tasks still run and may use those objects. Buffered output is
//    flushed first, and the log line is written before the stop (the log
//    writes on the calling thread).
// 3. fflush(nullptr) takes the lock of every open stream, and a thread
//    blocked in a read of standard input holds that stream's lock for as
//    long as it waits, so the stop would hang. Log lines and reports are
//    written unbuffered or closed at once; the standard streams are all that
//    can hold buffered output here.
// 4. A stop is never a success: an error value whose low byte is 0 (0
//    itself, 256, 0x22B00 ...) would end the process with status 0, and its
//    parent would take the failure for a clean end. Such values exit with
//    255; the report still names the exact value.
// 5. A fuzzing build (KOVA_FUZZING) aborts instead: the fuzzer keeps the
//    input of a stop that it sees as a signal, and an exit hides it.
