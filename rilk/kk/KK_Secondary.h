// KK_Secondary: the standby side of the redundant pair of token monitors
// on one bus instance. Asked by a primary (51036) it offers itself (51023),
// then sends alive frames (51035) to the primary's port 6005 at the alive
// interval and waits the primary link's own limit for each acknowledgement
// (51033). Three alive frames in a row without one, and the primary is
// lost: the local primary side is told to take over (52001) where the mode
// allows. One state machine of nine states (TOF_State tables in
// KK_SecondaryTables.cpp) runs every signal, timer expiry and frame its
// task (KK_SecondaryTask) routes here; everything runs on that task's
// thread except KK_SetSecondaryTime.
#ifndef KK_SECONDARY_H
#define KK_SECONDARY_H

#include <atomic>
#include <cstdint>

#include "KK_Times.h"
#include "NL_NetPort.h"
#include "OseBaseMessage.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class KK_Control;

// The secondary side's signals (53000-53013; the control task's 50000-50007
// and the received frames' types are its events as well).
namespace KK_SecondarySig {
constexpr uint32_t StopServing = 53000;
constexpr uint32_t Serve = 53001;        // 32 bytes: the primary at 28
constexpr uint32_t AliveTimer = 53002;
constexpr uint32_t AnswerTimer = 53003;
constexpr uint32_t Lost = 53005;
constexpr uint32_t Watch = 53006;        // from the twin: the primary at 28
constexpr uint32_t WatchChain = 53007;   // from the twin
constexpr uint32_t TwinPrimary = 53008;  // from the twin: the primary at 28
constexpr uint32_t LostOrNoAddress = 53009;
constexpr uint32_t Acknowledged = 53010;
constexpr uint32_t SendFromWatch = 53011;
constexpr uint32_t Shutdown = 53013;
} // namespace KK_SecondarySig

// Diagnosis events of the secondary side (module 53).
namespace KK_SecondaryEvent {
constexpr uint32_t PrimaryLost = 53003; // WARN: the primary is lost, the local primary told
constexpr uint32_t Stopped = 53005;     // WARN: the serving stops
} // namespace KK_SecondaryEvent

class KK_Secondary
{
public:
    static constexpr uint16_t STATES = 9;
    enum State : uint16_t
    {
        Off,
        Idle,
        Serving,
        Alive1,
        Alive2,
        Alive3,
        Watching,
        WatchAlive1,
        WatchAlive2,
    };
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
    static constexpr uint32_t DEFAULT_INTERVAL = 120;
    // LED bit 4: toggled with each offer and alive frame; bit 5: serving.
    static constexpr uint32_t LED_ALIVE = 1u << 4;
    static constexpr uint32_t LED_SECONDARY = 1u << 5;

    // The secondary side of the process, over gKKControl.
    static KK_Secondary& Instance();
    explicit KK_Secondary(KK_Control& control);
    KK_Secondary(const KK_Secondary&) = delete;
    KK_Secondary& operator=(const KK_Secondary&) = delete;

    void Trigger(uint32_t signal, OseBaseMessage** msg);
    uint16_t GetState() const;
    static const TOF_State<KK_Secondary>* StateTable(uint16_t number);

    // The timer bound to the calling thread (the task's), and released.
    void BindTimer();
    void ReleaseTimer();
    bool IsOwnTimeout(const OseBaseMessage* msg) const;

    // The alive interval set by the OPC task (0: 120 ms), in effect from
    // the next Serve or AdoptPrimary; any thread.
    void SetSecondaryTime(uint32_t ms) { iSecondaryTime.store(ms); }
    uint32_t GetSecondaryTime() const { return iSecondaryTime.load(); }

    KK_Control& Control() const { return iControl; }
    NL_NetPort& Port() { return iPort; }
    uint32_t GetPrimary() const { return iPrimary.load(); }
    uint32_t GetAliveInterval() const { return iAliveInterval.load(); }
    uint32_t GetAnswerTimeout() const { return iAnswerTimeout.load(); }

    // The actions of the tables.
    void Discard(OseBaseMessage** msg);
    void PrimaryAsks(OseBaseMessage** msg);
    void Serve(OseBaseMessage** msg);
    void SendAlive(OseBaseMessage** msg);
    void Acknowledged(OseBaseMessage** msg);
    void ThirdTimeout(OseBaseMessage** msg);
    void PrimaryLost(OseBaseMessage** msg);
    void AdoptPrimary(OseBaseMessage** msg);
    void Refused(OseBaseMessage** msg);
    void StopServing(OseBaseMessage** msg);
    void ReOffer(OseBaseMessage** msg);
    void ReOfferWatching(OseBaseMessage** msg);
    void WatchHunt(OseBaseMessage** msg);
    void PassControl(OseBaseMessage** msg);

private:
    void Raise(uint32_t signal, uint32_t node = 0);
    uint32_t Mode() const;
    // The primary named at byte 28 of a 53001, 53006 or 53008 (NO_NODE for
    // a block without it).
    static uint32_t NodeOf(const OseBaseMessage* msg);
    // Takes `primary` with its answer time-out and alive interval.
    void TakePrimary(uint32_t primary);
    void StartTimer(uint32_t ms, uint32_t signal);
    void StopTimer();
    void SendToPrimary(uint32_t type);
    bool FromPrimary(const OseBaseMessage* frame) const;
    void TellTwin();

    // Fields in the order of the data model.
    // Words a status display or a test may read from another thread.
    std::atomic<uint32_t> iPrimary{NO_NODE};
    std::atomic<uint32_t> iAliveInterval{DEFAULT_INTERVAL};
    std::atomic<uint32_t> iAnswerTimeout{0};
    NL_NetPort iPort;
    WB_WinAppTimer iTimer;
    std::atomic<uint32_t> iSecondaryTime{0};
    TOF_Machine<KK_Secondary> iMachine;

    KK_Control& iControl;
};

// Sets the secondary time of the process's secondary side (the OPC task's
// 143040, its second time value); 0 returns to 120 ms.
// (declared in KK_Times.h, with KK_GetSecondaryTime)

#endif
