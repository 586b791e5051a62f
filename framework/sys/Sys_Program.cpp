// The program variant. The linked-in variant is a constant-initialised
// variable: the object library sys_vantor or sys_rilk defines it, and this
// weak definition is the default of binaries that link neither (the tests).
// Being constant-initialised, it holds before any static constructor runs.
#include "Sys_Program.h"

#include <atomic>

__attribute__((weak)) KoProgram gKoLinkedProgram = KoProgram::Vantor;

namespace {
// -1: no run-time choice.
std::atomic<int> gChosenProgram{-1};
} // namespace

KoProgram KoCurrentProgram()
{
    int chosen = gChosenProgram.load(std::memory_order_relaxed);
    if (chosen >= 0)
        return static_cast<KoProgram>(chosen);
    return gKoLinkedProgram;
}

void KoSetProgram(KoProgram program)
{
    gChosenProgram.store(static_cast<int>(program), std::memory_order_relaxed);
}
