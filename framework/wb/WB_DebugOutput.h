// The debugger output and the fatal application stop of the platform.
// Debugger output is standard error, switched on by the environment variable
// KOVA_LOG_STDERR=1.
#ifndef WB_DEBUGOUTPUT_H
#define WB_DEBUGOUTPUT_H

#include <cstddef>

// The exit code of a fatal application stop.
constexpr int WB_kFatalAppExitCode = 0x15;

// True when debugger output is switched on.
bool WB_DebuggerOutputOn();

// Writes `size` bytes to the debugger output when it is on.
void WB_OutputDebugString(const char* text, size_t size);

// Writes `text` and a line feed to standard error and ends the process at
// once with WB_kFatalAppExitCode.
[[noreturn]] void WB_FatalAppExit(const char* text);

#endif
