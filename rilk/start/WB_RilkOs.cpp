// rilk's contact with the operating system at start and stop.
#include "WB_RilkOs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Sys_Assert.h"
#include "Sys_Debug.h"
#include "WB_StopSignals.h"
#include "WB_Thread.h"
#include "WB_ThreadQueue.h"

namespace {

constexpr size_t kReserveSize = 10000;
constexpr int kRealTimeNice = -20;
const char kOutOfMemoryText[] = "Rilk: Out of Memory. Terminating\n";

std::atomic<void*> gReserve{std::malloc(kReserveSize)};
std::atomic<uint32_t> gStopThreadTarget{0};

void StopSignalThread(void*)
{
    WB_SetCurrentThreadName("StopSignals");
    sigset_t set = WB_StopSignalSet();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        WB_PostThreadMessage(gStopThreadTarget.load(), WB_WM_QUIT, static_cast<uintptr_t>(signal),
                             0);
    }
}

void ReportRefusal(const char* what, int error)
{
    std::fprintf(stderr, "rilk: %s not raised: %s\n", what, std::strerror(error));
}

} // namespace

void WB_RilkMessageBox(const char* text, const char* caption)
{
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

void WB_RilkRaisePriorities()
{
    // The real-time class: the highest share for this thread and the threads
    // it starts (they inherit it).
    errno = 0;
    if (setpriority(PRIO_PROCESS, 0, kRealTimeNice) != 0)
        ReportRefusal("process priority", errno);
    else if (!WB_SetCurrentThreadPriority(15))
        ReportRefusal("main thread priority", errno);
}

void WB_RilkBlockStopSignals()
{
    WB_BlockStopSignals();
}

void WB_RilkStopWithParent()
{
    // A rilk whose pipe to vantor never came up would wait for it for ever
    // once vantor has ended, keeping its ports and pipe names. The end of
    // the parent sends SIGTERM, which stops rilk in order. vantor asks for
    // it already when it starts rilk (WB_ChildProcess::Options), which also
    // covers an end before this point; this is for a rilk started by hand
    // or by a script.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        ReportRefusal("stop with the parent", errno);
}

void WB_RilkSayOtherSignals()
{
    WB_SaySignals("rilk", [](const std::string& line) { DebugOutput(line.c_str()); });
    char folder[PATH_MAX];
    if (getcwd(folder, sizeof folder) != nullptr)
        WB_SetFatalSignalLog(std::string(folder) + "/error.log", false, "\r\r",
                             "rilk: ended by signal ", "\n");
}

void WB_RilkStartStopSignalThread(uint32_t threadId)
{
    gStopThreadTarget.store(threadId);
    WB_ThreadHandle thread = WB_CreateThread(0, &StopSignalThread, nullptr);
    // Without it the process could not be stopped in order.
    KO_ASSERT(thread, 1);
}

bool WB_RilkHasMemoryReserve()
{
    return gReserve.load() != nullptr;
}

void WB_RilkOutOfMemory()
{
    std::free(gReserve.exchange(nullptr));
    std::fputs(kOutOfMemoryText, stderr);
    SysExitProcess(-1);
}

void WB_RilkInstallNewHandler()
{
    std::set_new_handler(&WB_RilkOutOfMemory);
}

void WB_RilkExitOk()
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
