// KK_ControlTask: the task "KKKovaControlProcess" of a bus instance. It owns
// the controller network's configuration (a KK_Control, gKKControl in
// rilk) and runs its machine of 13 states (KK_ControlTables.cpp): the
// start-up from the stored image, the hunt for the four KK tasks of the
// twin instance, the running and stopped modes by role, what the other KK
// tasks are told of each change, and the records, the store and the upload
// of the programming side in every state.
#ifndef KK_CONTROL_TASK_H
#define KK_CONTROL_TASK_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "KK_Signals.h"
#include "NLH_HSRLinkHandler.h"
#include "TOF_State.h"
#include "TOS_Task.h"
#include "WB_WinAppTimer.h"

class KK_Control;

class KK_ControlTask : public TOS_Task
{
public:
    static constexpr const char* NAME = "KKKovaControlProcess";
    enum State : uint16_t
    {
        UNCONFIGURED,
        STARTING,
        HUNTING,
        IDLE,
        RUNNING4,
        RUNNING8,
        RUNNING40,
        RUNNING80,
        STOPPED6,
        STOPPED10,
        STOPPED42,
        STOPPED82,
        STOPPED2,
        STATES
    };
    static constexpr uint32_t HUNT_MS = 50;
    // A twin mode signal (50023, 50024): the mode as u16 at 28.
    static constexpr uint32_t TWIN_MODE_SIZE = 30;
    static constexpr uint32_t TWIN_MODE_AT = 28;
    // A hunt answer: the found thread id at 16.
    static constexpr uint32_t FOUND_ID_AT = 16;
    static constexpr uint8_t ALL_FOUND = 0x0F;
    // After the Shutdown the thread ends (tests), or stays and frees what
    // other tasks still send while the process stops (rilk).
    enum class AtShutdown { EndThread, KeepThread };

    // The task over `control`; gives its pools and index their first
    // memory (a failure stops the process).
    explicit KK_ControlTask(KK_Control& control, AtShutdown atShutdown = AtShutdown::KeepThread);
    // The task of rilk, over gKKControl.
    KK_ControlTask();
    ~KK_ControlTask() override;

    // 101000: the own names take the bus digit, the start-up runs; 101002
    // when a stored configuration was loaded, else the 16-byte 101003.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // 101001: reset, the confirmation, then the budget back to 8/16/4.
    void Shutdown(OseBaseMessage** msg) override;

    // One received message as Run takes it (the caller frees what is left).
    void Route(OseBaseMessage** msg);
    // Runs `signal` through the machine.
    void Trigger(uint32_t signal, OseBaseMessage** msg);

    uint16_t GetState() const;
    static const char* StateName(uint16_t state);
    // The mode that holds in a state (1 for Unconfigured, Starting, Hunting
    // and Idle).
    static uint32_t ModeOf(uint16_t state);
    KK_Control& Control() { return iControl; }
    // What the next Shutdown does to the thread (a test keeps it across a
    // restart, then lets it end).
    void SetAtShutdown(AtShutdown atShutdown) { iAtShutdown = atShutdown; }
    // The own and the twin names ("ENBG<digit>/...") in the order control,
    // primary, secondary, protocol.
    const char* OwnName(uint32_t i) const { return iOwnNames[i]; }
    const char* TwinName(uint32_t i) const { return iTwinNames[i]; }
    size_t PendingStores() const { return iPendingStores.size(); }
    bool IsHuntTimerRunning() const { return iHuntTimer.IsRunning(); }
    bool IsStoreTimerRunning() const { return iStoreTimer.IsRunning(); }

    // The machine's actions (rows of KK_ControlTables.cpp).
    void StartUp(OseBaseMessage** msg);
    void StartHunt(OseBaseMessage** msg);
    void Hunt(OseBaseMessage** msg);
    void TwinFound(OseBaseMessage** msg);
    void TwinReports(OseBaseMessage** msg);
    void TwinAnswered(OseBaseMessage** msg);
    void RunByMode(OseBaseMessage** msg);
    void RunByRole(OseBaseMessage** msg);
    void StopByRole(OseBaseMessage** msg);
    void EnterMode(OseBaseMessage** msg);
    void RunAgain(OseBaseMessage** msg);
    void StopAndHunt(OseBaseMessage** msg);
    void HuntAgain(OseBaseMessage** msg);
    void ShutDownNet(OseBaseMessage** msg);
    void Reset(OseBaseMessage** msg);
    void StoreRequest(OseBaseMessage** msg);
    void StoreRetry(OseBaseMessage** msg);
    void StoreBoundPassed(OseBaseMessage** msg);
    void UploadStart(OseBaseMessage** msg);
    void UploadNext(OseBaseMessage** msg);
    void BudgetReset(OseBaseMessage** msg);
    void Record(OseBaseMessage** msg);
    void Free(OseBaseMessage** msg);

private:
    static const TOF_State<KK_ControlTask>* StateTable(uint16_t state);
    // Gives the pools and the index their first memory.
    void InitMiniConf();
    // Triggers `signal` at once, without a message.
    void TriggerNow(uint32_t signal);
    // The entry signal of the role's running (50026-50029) or stopped
    // (50013-50016) state; `otherwise` for a role without one.
    uint32_t ByRole(uint32_t running4, uint32_t otherwise) const;
    // Sends a 16-byte `signal` to each known local task.
    void TellLocalTasks(uint32_t signal);
    // A hunt for each twin task not yet found.
    void SendHunts();
    void ClearTwins();
    void SendModeToTwin(uint32_t signal);
    // The twin's 50023 or 50024 (consumed): true when all four twin tasks
    // are known; the hunt timer is then stopped and mode 1 becomes the role.
    bool TwinModeTaken(OseBaseMessage** msg);
    void StopHuntTimer();
    // A step of the waiting store; false while it waits for a buffer (its
    // bound armed anew).
    bool StoreStep();
    // Answers every waiting request with `signal`.
    void AnswerPendingStores(uint32_t signal);

    KK_Control& iControl;
    std::atomic<AtShutdown> iAtShutdown;
    TOF_Machine<KK_ControlTask> iMachine;
    bool iStopped = false;
    char iOwnNames[4][NLH_ProcessName::MAX_LENGTH + 1];
    char iTwinNames[4][NLH_ProcessName::MAX_LENGTH + 1];
    WB_WinAppTimer iHuntTimer;
    WB_WinAppTimer iStoreTimer;
    // The store requests waiting for the store to complete, oldest first.
    std::vector<OseBaseMessage*> iPendingStores;
};

#endif
