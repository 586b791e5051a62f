// Debugger output to standard error, and the fatal stop.
#include "WB_DebugOutput.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Writes all of `text` to standard error, unbuffered.
void WriteStandardError(const char* text, size_t size)
{
    size_t done = 0;
    while (done < size) {
        ssize_t put = ::write(STDERR_FILENO, text + done, size - done);
        if (put < 0) {
            // Interrupted before any byte went out, so the same remainder is retried.
            if (errno == EINTR)
                continue;
            return;
        }
        // A short write is continued: 3 of 10 bytes taken leaves 7.
        done += static_cast<size_t>(put);
    }
}

} // namespace

bool WB_DebuggerOutputOn()
{
    const char* value = std::getenv("KOVA_LOG_STDERR");
    // Only exactly "1" counts; unset, empty or "true" stays off.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

void WB_OutputDebugString(const char* text, size_t size)
{
    if (WB_DebuggerOutputOn())
        WriteStandardError(text, size);
}

// Writes whatever KOVA_LOG_STDERR says; _exit then skips atexit handlers and stdio flushing, so
// output still buffered is lost.
void WB_FatalAppExit(const char* text)
{
    if (text != nullptr)
        WriteStandardError(text, std::strlen(text));
    WriteStandardError("\n", 1);
    ::_exit(WB_kFatalAppExitCode);
}
