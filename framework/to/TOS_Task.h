// TOS_Task: the base of every task of both programs, a long-lived thread with
// its own message queue and a hidden window. Tasks are registered with and
// started by WB_TaskManager; they talk to each other only through Sys::Send
// and Sys::Receive. A task's Run is, as a rule, a loop of Sys::Receive and its
// own handling, ending with Dispatch for what it does not handle.
#ifndef TOS_TASK_H
#define TOS_TASK_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "OseBaseMessage.h"
#include "TOM_String.h"
#include "WB_Thread.h"
#include "WB_Window.h"

class WB_NetSocket;

class TOS_Task
{
public:
    // State values.
    static constexpr uint32_t STATE_CONSTRUCTED = 0;
    static constexpr uint32_t STATE_INITIALISED = 1;
    static constexpr uint32_t STATE_SHUT_DOWN = 2;
    static constexpr uint32_t DEFAULT_STACK_SIZE = 0x2000;

    TOS_Task();
    virtual ~TOS_Task();
    TOS_Task(const TOS_Task&) = delete;
    TOS_Task& operator=(const TOS_Task&) = delete;

    // Handles the Init request: state 1, a 16-byte Init confirmation to the
    // request's sender, the request freed and *msg cleared. A null msg or
    // *msg is a fatal assertion.
    virtual void Init(OseBaseMessage** msg);
    // The task's body.
    virtual void Run() = 0;
    // Handles the Shutdown request: state 2 and the Shutdown confirmation.
    virtual void Shutdown(OseBaseMessage** msg);

    // Default handling: Init request -> Init, Shutdown request -> Shutdown,
    // anything else is freed and *msg cleared.
    void Dispatch(OseBaseMessage** msg);

    void SetName(const TOM_String& name);
    void GetName(TOM_String& name) const;

    // Suspend / resume the task. False when the task is not running;
    // otherwise true when it was suspended before the call. A suspended task
    // takes no message: it waits in Sys::Receive (and before Run) until it is
    // resumed as often as it was suspended.
    bool Suspend();
    bool Resume();

    // A new handle of the task's thread for the caller.
    WB_ThreadHandle GetThreadHandle() const;
    void SetThreadHandle(const WB_ThreadHandle& handle);

    // Creates the hidden task window of class "TOS_Task_Window_Class_<name>"
    // ("TOS_Task_Window_Class" for an empty name) with the task name as
    // title, owned by the calling thread.
    void CreateTaskWindow();
    WB_HWND GetWindow() const { return iWnd; }
    // The window procedure; set before the start to handle window messages.
    void SetWindowProc(WB_WindowProc proc) { iWinProc = proc; }

    // Binds the port's socket to the task window: datagrams of ports 10000 to
    // 10999 (host order) arrive as whole message blocks, those of every other
    // port as signal 32250 with the datagram from byte 4 (see Sys::Receive).
    // The network layer's NL_NetPort calls it from its Open.
    void RegisterNetPort(WB_NetSocket* netPort_p);

    // The task of the calling thread; null off a task.
    static TOS_Task* GetCurrentTask();

    uint32_t GetState() const { return iState; }
    // The task thread's id; 0 until the thread runs.
    uint32_t GetThreadId() const { return iThreadId; }
    bool IsValid() const { return iThreadId != 0; }
    int32_t GetPriority() const { return iPriority; }
    uint32_t GetStackSize() const { return iStackSize; }
    bool GetStartRunning() const { return iStartRunning != 0; }

    // Used by WB_TaskManager while registering and starting the task.
    void SetStackSize(uint32_t stackSize) { iStackSize = stackSize; }
    void SetPriority(int32_t priority) { iPriority = priority; }
    void SetStartRunning(bool startRunning) { iStartRunning = startRunning ? 1 : 0; }
    void SetGlobalTaskIdVar(uint32_t* globalTaskId_p);
    // On the task thread: its id, published through the global variable too.
    void SetThreadId(uint32_t threadId);
    // On the task thread, before its started message: a task that does not
    // start running counts as suspended once from here on.
    void SuspendBeforeRun();
    // On the task thread: waits while the task is suspended (before Run, and
    // in Sys::Receive before a message is handed out).
    void WaitWhileSuspended();

private:
    void Confirm(OseBaseMessage** msg, uint32_t newState, uint32_t confirmation);

    uint32_t iState = STATE_CONSTRUCTED;
    WB_HWND iWnd = nullptr;
    TOM_String iName;
    uint32_t iStackSize = DEFAULT_STACK_SIZE;
    int32_t iPriority = 0;
    std::atomic<uint32_t> iThreadId{0};
    WB_ThreadHandle iThreadHandle;
    uint8_t iStartRunning = 1;
    uint32_t* globalTaskId_p = nullptr;
    WB_WindowProc iWinProc = WB_DefWindowProc;

    // Suspension count and its guard.
    mutable std::mutex iSuspendMutex;
    std::condition_variable iResumed;
    uint32_t iSuspendCount = 0;
};

#endif
