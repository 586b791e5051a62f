// TOS_Task: the base of every task.
#include "TOS_Task.h"

#include <arpa/inet.h>

#include "WB_NetSocket.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "WB_SocketNotify.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

// Answers a task's Init and Shutdown requests, counts its suspensions and ties it to a window that
// receives socket notifications. Dispatch routes a request to Init or Shutdown, and both end in
// Confirm, which records the new state, replies to the sender and frees the request. Suspend and
// Resume change a count under iSuspendMutex, and WaitWhileSuspended blocks its caller until that
// count is 0. The window procedure must be set before CreateTaskWindow, and the window must exist
// before RegisterNetPort.
KO_INIT_GLOBAL_DATA

namespace {

const char kWindowClassPrefix[] = "TOS_Task_Window_Class";

} // namespace

TOS_Task::TOS_Task() = default;

TOS_Task::~TOS_Task()
{
    WB_DestroyWindow(iWnd);
}

void TOS_Task::Init(OseBaseMessage** msg)
{
    Confirm(msg, STATE_INITIALISED, SysSig::InitConfirm);
}

void TOS_Task::Shutdown(OseBaseMessage** msg)
{
    Confirm(msg, STATE_SHUT_DOWN, SysSig::ShutdownConfirm);
}

void TOS_Task::Confirm(OseBaseMessage** msg, uint32_t newState, uint32_t confirmation)
{
    // Init and Shutdown answer a request; they are never called without one.
    KO_ASSERT(msg, 1);
    KO_ASSERT(*msg, 1);
    iState = newState;
    OseBaseMessage* reply = Sys::AllocMsg(sizeof(OseBaseMessage), confirmation);
    Sys::Send(&reply, Sys::CurrentThreadId(), (*msg)->sender);
    // Freed last, because the reply's destination is read from the request.
    Sys::FreeMsg(msg);
}

void TOS_Task::Dispatch(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return;
    switch ((*msg)->sig_no) {
    case SysSig::InitRequest:
        Init(msg);
        break;
    case SysSig::ShutdownRequest:
        Shutdown(msg);
        break;
    default:
        Sys::FreeMsg(msg);
        break;
    }
}

void TOS_Task::SetName(const TOM_String& name)
{
    iName = name;
}

void TOS_Task::GetName(TOM_String& name) const
{
    name = iName;
}

bool TOS_Task::Suspend()
{
    if (!IsValid())
        return false;
    // A running task has its thread handle.
    KO_ASSERT(iThreadHandle, 1);
    std::lock_guard<std::mutex> guard(iSuspendMutex);
    // The old count decides the result: the first Suspend takes it from 0 to 1 and returns false,
    // a second one returns true.
    return iSuspendCount++ != 0;
}

bool TOS_Task::Resume()
{
    if (!IsValid())
        return false;
    KO_ASSERT(iThreadHandle, 1);
    uint32_t previous;
    {
        std::lock_guard<std::mutex> guard(iSuspendMutex);
        previous = iSuspendCount;
        if (iSuspendCount > 0)
            --iSuspendCount;
    }
    // Only the step from 1 to 0 wakes the waiter; from 2 to 1 the task stays suspended. At 0 the
    // count is left alone, so a surplus Resume cannot wrap it or cancel a later Suspend.
    if (previous == 1)
        iResumed.notify_all();
    return previous != 0;
}

void TOS_Task::SuspendBeforeRun()
{
    if (iStartRunning != 0)
        return;
    std::lock_guard<std::mutex> guard(iSuspendMutex);
    ++iSuspendCount;
}

void TOS_Task::WaitWhileSuspended()
{
    std::unique_lock<std::mutex> lock(iSuspendMutex);
    iResumed.wait(lock, [this] { return iSuspendCount == 0; });
}

WB_ThreadHandle TOS_Task::GetThreadHandle() const
{
    return iThreadHandle;
}

void TOS_Task::SetThreadHandle(const WB_ThreadHandle& handle)
{
    iThreadHandle = handle;
}

void TOS_Task::SetGlobalTaskIdVar(uint32_t* globalTaskId_p)
{
    // Other code addresses the task through this variable.
    KO_ASSERT(globalTaskId_p, 1);
    // The parameter hides the member of the same name, hence this->.
    this->globalTaskId_p = globalTaskId_p;
}

void TOS_Task::SetThreadId(uint32_t threadId)
{
    // From this store on IsValid is true, so Suspend and Resume assert the thread handle, which
    // has to be set by then.
    iThreadId.store(threadId);
    if (globalTaskId_p)
        *globalTaskId_p = threadId;
}

void TOS_Task::CreateTaskWindow()
{
    // Each task has one window, made once at its start.
    KO_ASSERT(iWnd == 0, 1);
    KO_ASSERT(iWinProc, 1);
    std::string name = iName.toStdString();
    std::string className = kWindowClassPrefix;
    if (!name.empty())
        className += "_" + name;
    WB_RegisterClass(className, iWinProc); // the class may exist already
    iWnd = WB_CreateWindow(className, name);
    KO_ASSERT(iWnd, 1);
}

void TOS_Task::RegisterNetPort(WB_NetSocket* netPort_p)
{
    // Notifications go to the task window, made at the task's start.
    KO_ASSERT(iWnd, 1);
    KO_ASSERT(netPort_p, 1);
    KO_ASSERT(netPort_p->GetSocket(), 1);
    // The range test needs host order: on a little-endian host, port 10000 (0x2710) left
    // unconverted would read as 4135 and get the wrapped message.
    uint16_t port = ntohs(netPort_p->GetPort());
    uint32_t message = (port >= SysSig::NetDirectPortFirst && port <= SysSig::NetDirectPortLast)
                           ? WB_WM_SOCKET_DIRECT
                           : WB_WM_SOCKET_WRAPPED;
    int error = WB_AsyncSelectRead(netPort_p->GetSocket().Fd(), iWnd, message);
    if (error != 0)
        SysExitProcess(error);
}

TOS_Task* TOS_Task::GetCurrentTask()
{
    return WB_TaskManager::GetCurrentTask();
}
