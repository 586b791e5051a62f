// KOS_MainTask: the task "MainTask" of the OPC server. It holds the server
// state that every OPC server object reports, the time the server started
// and whether COM started the program, and it decides from the command line
// whether the program runs at all.
//
// Its Init consumes the request without an answer; its Run enters the
// multithreaded apartment, registers the class object of the OPC server
// (KOS_Server) and then receives and dispatches; its Shutdown sends every
// connected client the shutdown notice before it confirms.
#ifndef KOS_MAINTASK_H
#define KOS_MAINTASK_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>

#include "Ole.h"
#include "TOM_String.h"
#include "TOS_Task.h"

class QCoreApplication;

class KOS_MainTask : public TOS_Task
{
public:
    // OPC server states.
    static constexpr uint32_t STATE_RUNNING = 1;
    static constexpr uint32_t STATE_FAILED = 2;
    static constexpr uint32_t STATE_NO_CONFIG = 3;
    static constexpr uint32_t STATE_SUSPENDED = 4;
    static constexpr uint32_t STATE_TEST = 5;
    // EV_Feedback event numbers of a new state: the test state, the others.
    static constexpr int32_t kFeedbackState = 6;
    static constexpr int32_t kFeedbackTestState = 7;
    // The longest command line served.
    static constexpr int kMaxCommandLine = 255;
    // Exit code of the stop raised by a state outside 1 to 5.
    static constexpr int kErrBadState = 0x6667;
    // Exit code of the stop raised when the task's thread cannot enter the
    // apartment.
    static constexpr int kErrApartment = 0x6668;

    // State 3 (no configuration), the start time now, not started by COM.
    KOS_MainTask();
    ~KOS_MainTask() override;

    // Frees the Init request without answering it.
    void Init(OseBaseMessage** msg) override;
    // Registers the class object, then receives and dispatches for ever.
    void Run() override;
    // Sends "User requests shutdown: server terminates all connections !"
    // to the shutdown sinks of every live server (returns once each
    // notifier thread has started), then confirms.
    void Shutdown(OseBaseMessage** msg) override;
    // Enters the calling thread into the multithreaded apartment and
    // registers the server's class object in the class table (for other
    // processes, many uses). A refusal is logged as an Error line and
    // returned.
    HRESULT RegisterClassObject();
    // Waits until Run has registered the class object (or was refused) and
    // returns the result. Any thread but the task's own.
    HRESULT WaitClassObject();
    // Withdraws the class object: clients that come later reach another
    // instance. Once; later calls do nothing.
    void RevokeClassObject();
    // For a server whose last server object has gone: when no server object
    // lives and no client is at work or on its way to the class object,
    // withdraws the class object and answers true (the server may end).
    // False: a client came or is coming; the server serves on.
    bool WithdrawWhenIdle();
    // Around the making of a server object: Enter answers false once the
    // class has been withdrawn by WithdrawWhenIdle (no object is made then,
    // the server is ending); after true, Leave follows.
    bool EnterCreation();
    void LeaveCreation();

    // Stores `state` (1 to 5; another value is a fatal internal error after
    // it has been stored), logs "New OPC status:" with its text and posts
    // EV_Feedback(6, or 7 for the test state, 0, the text) to the GUI
    // thread. Any thread.
    void SetStatus(uint32_t state);
    uint32_t GetStatus() const { return iState.load(); }
    // The text of a state ("Running" ... "Testmode"); empty outside 1 to 5.
    static TOM_String StateText(uint32_t state);

    // Reads the command line (the arguments, each after one blank): logs it
    // (Debug "Command Line Parameter= "), sets state 3, and takes its words
    // (split at blank, '-' and '/', letter case ignored). True: the server
    // runs. False: the program ends, after "To much arguments" (Error) for a
    // line over 255 characters, or after the stop box "Wrong commandline
    // parameter.: <word>" for a word it does not know. "embedding" marks the
    // start by COM. "regserver" registers the server (its registry keys,
    // both OPC DA categories and its marks in them), "unregserver" removes
    // its keys and marks; either ends the program, after the box
    // "Registration failed." or "Unregistration failed." when a step fails.
    // `application` is the module the server runs in.
    bool HandleCommandLine(QCoreApplication* application, const TOM_String& commandLine);
    // Whether HandleCommandLine ended the program after a registration or
    // unregistration that failed: the program's exit status tells it.
    bool CommandFailed() const { return iCommandFailed; }

    // UTC time of the object's construction, the program's start.
    const FILETIME& GetStartTime() const { return iStartTime; }
    bool IsStartedByCom() const { return iStartedByCom.load(); }

private:
    // Every step in order; false at the first failure.
    bool RegisterServer();
    // False when the keys could not be removed; the marks go in any case.
    bool UnregisterServer();

    FILETIME iStartTime;
    std::atomic<uint32_t> iState;
    std::atomic<bool> iStartedByCom;
    bool iCommandFailed = false; // set and read on the main thread only
    std::mutex iClassLock;
    std::condition_variable iClassRegistered;
    bool iClassDone = false;
    HRESULT iClassResult = S_OK;
    DWORD iClassCookie = 0;
    std::atomic<bool> iWithdrawn{false};
    std::atomic<int> iCreating{0};
};

// The component categories over the category manager; each returns the
// result of its step. Descriptions are kept for locale 0x409, cut to 127
// characters.
HRESULT CreateComponentCategory(REFGUID catid, const TOM_String& description);
HRESULT RegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid);
HRESULT UnRegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid);

// The clipboard formats of the groups' data streams: without and with time
// stamps, and of write completions.
extern const UINT gOpcStmFormatData;
extern const UINT gOpcStmFormatDataTime;
extern const UINT gOpcStmFormatWriteComplete;

extern KOS_MainTask gMainTask;
extern uint32_t gMainTaskId;

#endif
