// The signals of a program. Every signal whose default would end the
// program is taken:
// - The stop signals SIGTERM and SIGINT, taken from a program's first
//   instruction on: blocked before any initialiser runs (and before any
//   thread starts, so every thread inherits the block), then taken by the
//   program's orderly stop once it is ready. A signal sent in between
//   waits, blocked, and is not lost.
// - The stray signals (SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM and the
//   others that nobody here sends on purpose, the real-time ones included):
//   ignored, each told in one line naming it and its sender (note 1).
// - The fatal signals (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT,
//   SIGTRAP, SIGSYS, SIGXCPU): one line says the end, then the signal ends
//   the process as it did before (note 2).
//
// A program blocks the stop signals at load with WB_BLOCK_STOP_SIGNALS_AT_LOAD
// and ignores the stray ones with WB_IGNORE_STRAY_SIGNALS_AT_LOAD, in the
// file of its main. What comes before even that (the dynamic loader) is
// closed by the starter: WB_ChildProcess starts a companion with the stop
// signals already blocked (Options::stopSignalsBlocked).
#ifndef WB_STOP_SIGNALS_H
#define WB_STOP_SIGNALS_H

#include <signal.h>

#include <cstddef>
#include <functional>
#include <string>

// The set of the stop signals: SIGTERM and SIGINT.
sigset_t WB_StopSignalSet();
// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts
// from now on.
void WB_BlockStopSignals();
// Unblocks them in the calling thread, once their handler is in place: a
// signal that waited is delivered at once.
void WB_UnblockStopSignals();

// Whether `signal` is one of the stray signals, or one of the fatal ones.
bool WB_IsStraySignal(int signal);
bool WB_IsFatalSignal(int signal);
// The name of `signal` ("SIGHUP", "SIGRTMIN+2"; "signal 77" for one
// without) written into `out` (at most `room` bytes, ended by a zero); its
// length. Safe in a signal handler.
size_t WB_SignalName(int signal, char* out, size_t room);
std::string WB_SignalName(int signal);

// From now on each stray signal is noted and has no other effect. Safe to
// call before any initialiser has run; further calls do nothing.
void WB_IgnoreStraySignals();
// Tells every stray signal noted, those before the call included, on a
// thread of its own: `say` gets "SIGHUP (1) from process 4711" (", 3 times"
// when more came before it could tell them). Once per process; `say` lives
// as long as the process.
void WB_ReportStraySignals(std::function<void(const std::string& what)> say);

// From now on a fatal signal first writes "<program>: ended by signal
// SIGSEGV (11)" to standard error and the line of WB_SetFatalSignalLog to
// its file, then ends the process as it would have without (note 2).
void WB_SayFatalSignals(const char* program);
// Both of the above for a program without a log of its own: a stray
// signal is the line "<program>: signal <what> ignored" on standard error,
// handed to `also` as well when it is given.
void WB_SaySignals(const char* program, std::function<void(const std::string& line)> also = {});
// The file that also gets a fatal signal's line (empty: none): `lead`, the
// local time as "MM/DD/YYYY hh:mm:ss.mmm" when `dated`, `text`, the
// signal's name and number, `lineEnd`. Each part is cut to a bound.
void WB_SetFatalSignalLog(const std::string& path, bool dated, const std::string& lead,
                          const std::string& text, const std::string& lineEnd);

// Runs WB_BlockStopSignals before every other initialiser of the program,
// the static set-up of its libraries included (an entry of the executable's
// .preinit_array). Once, at namespace scope, in the file of main.
#define WB_BLOCK_STOP_SIGNALS_AT_LOAD                                                              \
    [[gnu::used, gnu::section(".preinit_array")]] static void (*const gWbBlockStopSignalsAtLoad)(  \
        int, char**, char**) = [](int, char**, char**) { WB_BlockStopSignals(); };

// The same for WB_IgnoreStraySignals.
#define WB_IGNORE_STRAY_SIGNALS_AT_LOAD                                                            \
    [[gnu::used, gnu::section(".preinit_array")]] static void (*const gWbIgnoreStraySignalsAtLoad)(\
        int, char**, char**) = [](int, char**, char**) { WB_IgnoreStraySignals(); };

// Notes
// 1. A stray signal's handler only counts it, keeps its sender and writes
//    one byte into a pipe; the thread of WB_ReportStraySignals reads the
//    pipe and tells what was counted. A handler, unlike SIG_IGN, is reset
//    to the default by an exec, so a started program begins as any other.
//    The SIGPIPE that the system sends a thread for a write to a stream
//    whose reader has gone is left untold: the write fails with EPIPE, and
//    the writer says what that means. Sockets are written with
//    MSG_NOSIGNAL and never raise it.
// 2. The handler writes with async-signal-safe calls only (write, open,
//    clock_gettime), puts the handler back that was there before (a
//    sanitizer's, or the default) and hands the signal on: to that handler
//    directly, or, for the default, by returning to the fault, which comes
//    again, or by sending the signal anew when it came from a process. A
//    sanitizer's report and a core dump come as before.

#endif
