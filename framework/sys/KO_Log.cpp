// The log entry points and the sink that receives their lines.
#include "KO_Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "TOM_String.h"

namespace {

// Writes each line to standard error: "YYYY-MM-DD hh:mm:ss.mmm Category: text detail".
class StandardErrorSink : public KO_LogSink
{
public:
    void Write(KO_LogCategory category, const std::string& text, const std::string& detail) override
    {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        // Seconds and milliseconds come from the same time point, so they belong together: a count
        // of 1700000000045 ms leaves 45, printed as .045.
        auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          now.time_since_epoch()).count() % 1000;
        std::tm local{};
        // localtime_r fills the caller's own struct, so a localtime call elsewhere in the process
        // cannot overwrite it.
        localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        // The text goes in as an argument, not as the format, so a percent sign in a message
        // prints unchanged.
        std::fprintf(stderr, "%s.%03d %s: %s %s\n", stamp, static_cast<int>(millis),
                     KO_LogCategoryName(category), text.c_str(), detail.c_str());
        std::fflush(stderr);
    }
};

// Created on first use and never destroyed, so the log works during static
// initialisation and while the process exits.
struct LogState
{
    std::recursive_mutex lock; // a sink may log again on the same thread
    // Null means the default sink; each use resolves it anew under the lock.
    KO_LogSink* sink = nullptr;
    StandardErrorSink defaultSink;
    // Atomic because the flag is read and set without taking the lock.
    std::atomic<bool> debugMode{false};
};

LogState& State()
{
    static LogState* state = new LogState;
    return *state;
}

} // namespace

KO_LogSink::~KO_LogSink() = default;

TOM_String KO_LogSink::TakeViewMessage()
{
    return TOM_String();
}

std::string KO_LogSink::Folder() const
{
    return std::string();
}

uint32_t KO_LogSink::ViewMessageCount() const
{
    return 0;
}

std::recursive_mutex& KO_LogLock()
{
    return State().lock;
}

const char* KO_LogCategoryName(KO_LogCategory category)
{
    switch (category) {
    case KO_LogCategory::Info:
        return "Info";
    case KO_LogCategory::Error:
        return "Error";
    case KO_LogCategory::Debug:
        return "Debug";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return "Error";
}

KO_LogSink* KO_SetLogSink(KO_LogSink* sink)
{
    // Waits for a Write running on another thread, so the old sink is idle on return. Called from
    // inside a Write on the same thread, the recursive lock does not wait and the old sink is
    // still in use.
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    KO_LogSink* previous = State().sink;
    State().sink = sink;
    return previous;
}

void KO_LogMemorySink::Write(KO_LogCategory category, const std::string& text,
                             const std::string& detail)
{
    // Lines and Clear do not take the log's lock, so the vector needs its own. Through Log the
    // order is the log's lock first, then this one.
    std::lock_guard<std::mutex> guard(iMutex);
    iLines.push_back(Line{category, text, detail});
}

std::vector<KO_LogMemorySink::Line> KO_LogMemorySink::Lines() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iLines;
}

void KO_LogMemorySink::Clear()
{
    std::lock_guard<std::mutex> guard(iMutex);
    iLines.clear();
}

KO_LogTask& KO_LogTask::Instance()
{
    static KO_LogTask* instance = new KO_LogTask;
    return *instance;
}

void KO_LogTask::Log(KO_LogCategory category, const std::string& text, const std::string& detail)
{
    // Tested before locking, so a suppressed Debug line never waits for a slow sink.
    if (category == KO_LogCategory::Debug && !GetDebugMode())
        return;
    LogState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // Chosen under the same lock that covers the Write, so KO_SetLogSink on another thread cannot
    // replace the sink in between.
    KO_LogSink* sink = state.sink ? state.sink : &state.defaultSink;
    sink->Write(category, text, detail);
}

void KO_LogTask::LogInfo(const TOM_String& text, const TOM_String& detail)
{
    Log(KO_LogCategory::Info, text.toStdString(), detail.toStdString());
}

void KO_LogTask::LogError(const TOM_String& text, const TOM_String& detail)
{
    Log(KO_LogCategory::Error, text.toStdString(), detail.toStdString());
}

void KO_LogTask::LogDebug(const TOM_String& text, const TOM_String& detail)
{
    // Log tests the flag again; testing it here saves both string conversions while debugging is
    // off.
    if (GetDebugMode())
        Log(KO_LogCategory::Debug, text.toStdString(), detail.toStdString());
}

TOM_String KO_LogTask::TakeViewMessage()
{
    LogState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    KO_LogSink* sink = state.sink ? state.sink : &state.defaultSink;
    return sink->TakeViewMessage();
}

uint32_t KO_LogTask::ViewMessageCount() const
{
    LogState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    const KO_LogSink* sink = state.sink ? state.sink : &state.defaultSink;
    // The number may be out of date once the lock is released, so a following TakeViewMessage can
    // still come back empty.
    return sink->ViewMessageCount();
}

std::string KO_LogTask::Folder() const
{
    LogState& state = State();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    const KO_LogSink* sink = state.sink ? state.sink : &state.defaultSink;
    return sink->Folder();
}

void KO_LogTask::SetDebugMode(bool on)
{
    // A Debug line that has already passed the test in Log is still written after switching off.
    State().debugMode.store(on);
}

bool KO_LogTask::GetDebugMode() const
{
    return State().debugMode.load();
}

void KO_LogInfo(const TOM_String& text, const TOM_String& detail)
{
    KO_LogTask::Instance().LogInfo(text, detail);
}

void KO_LogError(const TOM_String& text, const TOM_String& detail)
{
    KO_LogTask::Instance().LogError(text, detail);
}

void KO_LogDebug(const TOM_String& text, const TOM_String& detail)
{
    KO_LogTask::Instance().LogDebug(text, detail);
}
