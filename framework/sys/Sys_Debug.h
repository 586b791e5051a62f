// Debug output of the framework. The assertion itself is in
// Sys_Assert.h; its report is built and handed on here.
#ifndef SYS_DEBUG_H
#define SYS_DEBUG_H

#include <cstddef>
#include <cstdint>
#include <string>

// The calling task's name for a report: "Not a TOS_Task" off a task,
// "TOS_Task not valid" for a task that is not running, else the task's name.
// The text lives in storage of the calling thread until its next call, so
// reports from two threads at once each see their own name.
const char* DebugTaskName();

// Hands one report on: in vantor as one "Error" log line with an empty detail
// (KO_LogTask::LogError), in rilk preceded by two carriage returns and
// appended to "error.log" (Sys::WriteErrorLog).
void DebugOutput(const char* text);

// The direct debug writer (vantor): under the debug lock, writes `text` to
// standard error (the debugger output) and appends it to the debug file
// "kova_debug_messages.log" in the log folder (KO_LogTask::Folder, the folder
// of the log file); when there is none, or the file cannot be written, it
// reports "Could not write DebugMessages\n" through DebugOutput.
void DebugWrite(const char* text);

// The assertion report text for the given check, as DebugOutput receives it.
std::string SysFormatAssertReport(const char* condition, const char* file, int line,
                                  uint32_t threadId, const char* taskName, int error,
                                  const char* function);

// "Qualified::Name(.)" from a compiler function signature
// ("static int Sys::Send(OseBaseMessage**, uint32_t, uint32_t)" gives "Sys::Send(.)").
std::string SysFunctionName(const char* prettyFunction);

#endif
