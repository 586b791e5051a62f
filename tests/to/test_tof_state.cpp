// State tables: row selection, the order of state change and action, and the
// rule that every action consumes its message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sys.h"
#include "TOF_State.h"

namespace {

constexpr uint32_t SIG_START = 141001;
constexpr uint32_t SIG_STOP = 141002;
constexpr uint32_t SIG_DIVERT = 141003;
constexpr uint32_t SIG_FORWARD = 141004;
constexpr uint32_t SIG_KEEP = 141007;
constexpr uint32_t SIG_SHARED = 141008;
constexpr uint32_t SIG_STAY = 141009;
constexpr uint32_t SIG_UNKNOWN = 141099;

// A task-like owner that records each action with the state it sees.
class Machine
{
public:
    Machine();

    void OnStart(OseBaseMessage** msg) { Record("start", msg); }
    void OnStartAgain(OseBaseMessage** msg) { Record("start-again", msg); }
    void OnStop(OseBaseMessage** msg) { Record("stop", msg); }
    void OnDivert(OseBaseMessage** msg);
    void OnForward(OseBaseMessage** msg);
    void OnKeep(OseBaseMessage** msg) { iLog.push_back("keep"); }

    void Feed(uint32_t signal)
    {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
        iMachine.current->Trigger(msg->sig_no, &msg, iMachine);
        // Trigger hands the block on or frees it in every case.
        EXPECT_EQ(msg, nullptr);
    }
    uint16_t StateNumber() const { return iMachine.current->GetNumber(); }

    std::vector<std::string> iLog;
    TOF_Machine<Machine> iMachine;

private:
    void Record(const char* what, OseBaseMessage** msg)
    {
        iLog.push_back(std::string(what) + "@" + std::to_string(StateNumber()));
        Sys::FreeMsg(msg);
    }
};

extern const TOF_State<Machine> kIdle;
extern const TOF_State<Machine> kRunning;
extern const TOF_State<Machine> kDead;
extern const TOF_State<Machine> kWorking;
extern const TOF_State<Machine> kWaiting;

constexpr TOF_Transition<Machine> kIdleRows[] = {
    {SIG_START, &kRunning, &Machine::OnStart},
    {SIG_START, &kIdle, &Machine::OnStartAgain}, // never reached: the first row wins
    {SIG_DIVERT, &kRunning, &Machine::OnDivert},
    {SIG_FORWARD, &kIdle, &Machine::OnForward},
    {SIG_KEEP, &kIdle, &Machine::OnKeep},
};
constexpr TOF_Transition<Machine> kRunningRows[] = {
    {SIG_STOP, &kIdle, &Machine::OnStop},
};
constexpr TOF_State<Machine> kIdle(kIdleRows, 0);
constexpr TOF_State<Machine> kRunning(kRunningRows, 1);
constexpr TOF_State<Machine> kDead(2);
// Two states of a group: what the group answers, each state answers alike,
// unless its own row answers first.
constexpr TOF_Transition<Machine> kBusyRows[] = {
    {SIG_STOP, &kIdle, &Machine::OnStop},
    {SIG_SHARED, &kWaiting, &Machine::OnStart},
    {SIG_STAY, nullptr, &Machine::OnStartAgain},
};
constexpr TOF_State<Machine> kBusy(kBusyRows, 9);
constexpr TOF_Transition<Machine> kWorkingRows[] = {
    {SIG_START, &kWaiting, &Machine::OnStart},
};
constexpr TOF_Transition<Machine> kWaitingRows[] = {
    {SIG_SHARED, &kWorking, &Machine::OnStop},
};
constexpr TOF_State<Machine> kWorking(kWorkingRows, 3, kBusy);
constexpr TOF_State<Machine> kWaiting(kWaitingRows, 4, kBusy);

Machine::Machine() : iMachine{this, &kIdle} {}

void Machine::OnDivert(OseBaseMessage** msg)
{
    // The row's next state is already stored; the action overrides it.
    Record("divert", msg);
    iMachine.current = &kDead;
}

void Machine::OnForward(OseBaseMessage** msg)
{
    iLog.push_back("forward");
    Sys::Send(msg, Sys::CurrentThreadId(), Sys::CurrentThreadId());
}

TEST(TofState, TablesAreBuiltAtCompileTime)
{
    static_assert(kIdle.GetCount() == 5 && kRunning.GetCount() == 1 && kDead.GetCount() == 0);
    EXPECT_EQ(kRunning.GetNumber(), 1);
}

TEST(TofState, FirstMatchingRowRunsAfterTheNextStateIsStored)
{
    Machine m;
    m.Feed(SIG_START); // idle -> running: the action already sees state 1
    m.Feed(SIG_START); // not answered while running: dropped
    m.Feed(SIG_STOP);  // running -> idle
    m.Feed(SIG_STOP);  // not answered while idle
    m.Feed(SIG_START);
    EXPECT_EQ(m.iLog, (std::vector<std::string>{"start@1", "stop@0", "start@1"}));
    EXPECT_EQ(m.StateNumber(), 1);
}

TEST(TofState, UnknownSignalIsFreedAndKeepsTheState)
{
    // Leaks would be reported by the sanitizer; the pointer is checked by Feed.
    Machine m;
    m.Feed(SIG_UNKNOWN);
    EXPECT_EQ(m.StateNumber(), 0);
    m.iMachine.current = &kDead;
    for (uint32_t signal : {SIG_START, SIG_STOP, SIG_UNKNOWN})
        m.Feed(signal);
    EXPECT_EQ(m.iMachine.current, &kDead);
    EXPECT_TRUE(m.iLog.empty());
}

TEST(TofState, NullMessageIsAccepted)
{
    Machine m;
    OseBaseMessage* none = nullptr;
    kIdle.Trigger(SIG_UNKNOWN, &none, m.iMachine);
    kIdle.Trigger(SIG_UNKNOWN, nullptr, m.iMachine);
    EXPECT_EQ(m.StateNumber(), 0);
}

TEST(TofState, ActionMayChooseTheNextState)
{
    Machine m;
    m.Feed(SIG_DIVERT);
    EXPECT_EQ(m.iLog, (std::vector<std::string>{"divert@1"}));
    EXPECT_EQ(m.iMachine.current, &kDead);
}

TEST(TofState, AStateOfAGroupTriesItsOwnRowsThenTheGroupsAndANullNextStateKeepsIt)
{
    Machine m;
    m.iMachine.current = &kWorking;
    m.Feed(SIG_STAY);    // the group's row: stays in 3
    m.Feed(SIG_SHARED);  // the group's row: 3 -> 4
    m.Feed(SIG_STAY);    // the group's row: stays in 4
    m.Feed(SIG_SHARED);  // the own row of 4 wins: 4 -> 3
    m.Feed(SIG_UNKNOWN); // neither answers: dropped
    m.Feed(SIG_STOP);    // the group's row: 3 -> 0
    EXPECT_EQ(m.iLog, (std::vector<std::string>{"start-again@3", "start@4", "start-again@4", "stop@3", "stop@0"}));
    EXPECT_EQ(m.StateNumber(), 0);
    EXPECT_EQ(kWorking.GetGroup(), &kBusy);
}

TEST(TofState, ForwardedMessageCountsAsConsumed)
{
    Machine m;
    m.Feed(SIG_FORWARD);
    OseBaseMessage* arrived = Sys::Receive();
    EXPECT_EQ(arrived->sig_no, SIG_FORWARD);
    Sys::FreeMsg(&arrived);
    EXPECT_EQ(m.iLog, (std::vector<std::string>{"forward"}));
}

TEST(TofStateDeathTest, ActionThatKeepsItsMessageStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Machine m;
            m.Feed(SIG_KEEP);
        },
        testing::ExitedWithCode(SIG_KEEP & 0xFF), "Condition: \\(!\\(msg && \\*msg\\)\\)");
}

} // namespace
