// The stop signals SIGTERM and SIGINT, taken from a program's first
// instruction on: blocked before any initialiser runs (and before any
// thread starts, so every thread inherits the block), then taken by the
// program's orderly stop once it is ready. A signal sent in between waits,
// blocked, and is not lost.
//
// A program blocks them at load with WB_BLOCK_STOP_SIGNALS_AT_LOAD in the
// file of its main. What comes before even that (the dynamic loader) is
// closed by the starter: WB_ChildProcess starts a companion with the
// signals already blocked (Options::stopSignalsBlocked).
#ifndef WB_STOP_SIGNALS_H
#define WB_STOP_SIGNALS_H

#include <signal.h>

// The set of the stop signals: SIGTERM and SIGINT.
sigset_t WB_StopSignalSet();
// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts
// from now on.
void WB_BlockStopSignals();
// Unblocks them in the calling thread, once their handler is in place: a
// signal that waited is delivered at once.
void WB_UnblockStopSignals();

// Runs WB_BlockStopSignals before every other initialiser of the program,
// the static set-up of its libraries included (an entry of the executable's
// .preinit_array). Once, at namespace scope, in the file of main.
#define WB_BLOCK_STOP_SIGNALS_AT_LOAD                                                              \
    [[gnu::used, gnu::section(".preinit_array")]] static void (*const gWbBlockStopSignalsAtLoad)(  \
        int, char**, char**) = [](int, char**, char**) { WB_BlockStopSignals(); };

#endif
