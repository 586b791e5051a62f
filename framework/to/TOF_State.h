// State tables: the behaviour of a task written as state machines whose
// states are constant tables of transitions. A task keeps one TOF_Machine per
// state machine (the object on which actions run and the current state) and
// runs every received message through the current state with Trigger.
//
// A task class declares its tables beside itself, for instance:
//
//   extern const TOF_State<MyTask> kIdle, kBusy;
//   constexpr TOF_Transition<MyTask> kIdleRows[] = {
//       {SIG_START, &kBusy, &MyTask::OnStart},
//   };
//   constexpr TOF_State<MyTask> kIdle(kIdleRows, 0);
//
// States and rows are built at compile time and never change. States that
// answer some signals alike share those rows through a group: a state built
// with a group tries the group's rows after its own, and a row whose next
// state is null keeps the state the machine is in.
//
//   constexpr TOF_Transition<MyTask> kBusyGroupRows[] = {
//       {SIG_CANCEL, &kIdle, &MyTask::OnCancel},
//       {SIG_STATUS, nullptr, &MyTask::OnStatus}, // stays where it is
//   };
//   constexpr TOF_State<MyTask> kBusyGroup(kBusyGroupRows, 99);
//   constexpr TOF_State<MyTask> kBusy(kBusyRows, 1, kBusyGroup);
#ifndef TOF_STATE_H
#define TOF_STATE_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "OseBaseMessage.h"

template <class Owner>
class TOF_State;

// One row of a state table: the signal it answers, the state the machine is
// in afterwards (null: the one it is in), and the action run on the owning
// object. The action takes
// the message block by reference and must consume it (free or forward it,
// both clear the pointer).
template <class Owner>
struct TOF_Transition
{
    using Action = void (Owner::*)(OseBaseMessage** msg);

    uint32_t signal;
    const TOF_State<Owner>* next;
    Action action;
};

// The state-machine owner record: the object on which actions are called and
// the machine's current state. An action may write `current` to choose
// another next state than its row names. Only the owner's task moves the
// machine, but other threads may read where it stands (a status display, a
// test waiting for a state), so the current state is an atomic word.
template <class Owner>
class TOF_CurrentState
{
public:
    TOF_CurrentState(const TOF_State<Owner>* state = nullptr) : iState(state) {}
    TOF_CurrentState& operator=(const TOF_State<Owner>* state)
    {
        iState.store(state);
        return *this;
    }
    operator const TOF_State<Owner>*() const { return iState.load(); }
    const TOF_State<Owner>* operator->() const { return iState.load(); }

private:
    std::atomic<const TOF_State<Owner>*> iState;
};

template <class Owner>
struct TOF_Machine
{
    Owner* object;
    TOF_CurrentState<Owner> current;
};

// The part of Trigger that does not depend on the owner type.
namespace TOF_Engine {
// A signal the state does not answer: the block, if any, is freed.
void Drop(OseBaseMessage** msg);
// After an action: the message must have been consumed (see note 1 in
// TOF_State.cpp).
void CheckConsumed(OseBaseMessage** msg);
} // namespace TOF_Engine

template <class Owner>
class TOF_State
{
public:
    using Row = TOF_Transition<Owner>;

    // A state with the rows of a static table; `number` counts the states of
    // one machine from 0 and is not used by Trigger.
    template <size_t N>
    constexpr TOF_State(const Row (&rows)[N], uint16_t number)
        : iCount(static_cast<uint16_t>(N)), iNumber(number), iRows(rows)
    {
        static_assert(N <= 0xFFFF, "a state holds at most 65535 rows");
    }
    // A state of the group `group`, whose rows answer what its own do not.
    template <size_t N>
    constexpr TOF_State(const Row (&rows)[N], uint16_t number, const TOF_State& group)
        : iCount(static_cast<uint16_t>(N)), iNumber(number), iRows(rows), iGroup(&group)
    {
        static_assert(N <= 0xFFFF, "a state holds at most 65535 rows");
    }
    // A state without rows: every message is dropped.
    constexpr explicit TOF_State(uint16_t number) : iCount(0), iNumber(number), iRows(nullptr) {}

    constexpr uint16_t GetCount() const { return iCount; }
    constexpr uint16_t GetNumber() const { return iNumber; }
    // Row i of the table (i below GetCount).
    constexpr const Row& GetRow(uint16_t i) const { return iRows[i]; }
    // The group whose rows follow the own ones; null for none.
    constexpr const TOF_State* GetGroup() const { return iGroup; }

    // Runs a received message through this state, which is the machine's
    // current state. The first row whose signal matches wins, the own rows
    // before the group's: the machine moves to the row's next state (a null
    // one keeps it), then the action runs on the owner's object. Without a
    // matching row the message is freed and the state stays. `msg` may be
    // null or hold null.
    void Trigger(uint32_t signal, OseBaseMessage** msg, TOF_Machine<Owner>& machine) const
    {
        for (const TOF_State* state = this; state != nullptr; state = state->iGroup) {
            for (uint16_t i = 0; i < state->iCount; ++i) {
                const Row& row = state->iRows[i];
                if (row.signal != signal)
                    continue;
                if (row.next != nullptr)
                    machine.current = row.next;
                (machine.object->*row.action)(msg);
                TOF_Engine::CheckConsumed(msg);
                return;
            }
        }
        TOF_Engine::Drop(msg);
    }

private:
    uint16_t iCount;
    uint16_t iNumber;
    const Row* iRows;
    const TOF_State* iGroup = nullptr;
};

#endif
