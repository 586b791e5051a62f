// What the primary and the secondary task share: the loop and the routing
// of their queues (KK_PairTaskBase), the signal a received frame of the
// pair goes in with, and the check of a twin note's length.
#ifndef KK_PAIR_TASK_H
#define KK_PAIR_TASK_H

#include <cstdint>

#include "KK_Control.h"
#include "Sys_SourceLog.h"
#include "OseBaseMessage.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"

namespace KK_PairRoute {

// The frame type of a received frame (32250) for the own node of `control`
// with a type in 51000-51048 and its type's fixed part, from where the
// configuration puts its source node (KK_PeerSource, counted in `drops`
// otherwise); 0, with a log line for a bad head or a short frame, for any
// other (the block stays the caller's).
uint32_t FrameSignal(OseBaseMessage** frame, KK_Control& control, Sys_SourceLog& drops);

// Whether a signal block holds the words of its pair note (true for a
// signal that is no pair note or one without words); a short one gets a
// log line.
bool WholeNote(const OseBaseMessage& msg);

// The timer id of an expiry (its word at 16), 0 for a block below the
// expiry's size.
uint32_t TimerSignal(const OseBaseMessage& msg);

// Tests: sees every message a pair task took from its queue, once it has
// been routed (on the task's thread), by the signal its Route answers.
using Spy = void (*)(uint32_t signal);
void SetSpy(Spy spy);
void Routed(uint32_t signal);

} // namespace KK_PairRoute

// A pair task over its machine (KK_Primary or KK_Secondary): the signals
// first-last and 50000-50007 go to the machine, a timer expiry whose timer
// is still current goes in as its timer id, a received frame for the own
// node with a type in 51000-51048 as its type; the framework takes the
// rest. After its Shutdown the thread ends (tests), or stays (rilk): it
// takes the next Init, when master control starts level 2 again, and frees
// what other tasks still send until then or while the process stops.
template <class Machine>
class KK_PairTaskBase : public TOS_Task
{
public:
    enum class AtShutdown { EndThread, KeepThread };

    KK_PairTaskBase(Machine& machine, AtShutdown atShutdown, uint32_t first, uint32_t last)
        : iMachine(machine), iAtShutdown(atShutdown), iFirst(first), iLast(last)
    {
    }

    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (!iStopped) {
                KK_PairRoute::Routed(Route(&msg));
            } else if (msg->sig_no == SysSig::ShutdownRequest) {
                // A stopped task confirms again, so that no stopper waits.
                TOS_Task::Shutdown(&msg);
            } else if (msg->sig_no == SysSig::InitRequest) {
                // Master control starts level 2 again after leaving it.
                Dispatch(&msg);
            }
            Sys::FreeMsg(&msg);
            if (iStopped && iAtShutdown == AtShutdown::EndThread)
                return;
        }
    }

    // Routes one message; whatever is left in *msg is the caller's to free.
    // Returns the signal it went to the machine with (a frame's type, a
    // timer's id), the block's own signal otherwise, 0 for a dropped frame
    // or a stale expiry.
    uint32_t Route(OseBaseMessage** msg)
    {
        if (!msg || !*msg)
            return 0;
        const uint32_t signal = (*msg)->sig_no;
        if (In(signal, iFirst, iLast) || In(signal, 50000, 50007)) {
            if (KK_PairRoute::WholeNote(**msg))
                iMachine.Trigger(signal, msg);
            return signal;
        }
        if (In(signal, 100000, 100006)) {
            // Expiries of an earlier run are stale.
            if (!iMachine.IsOwnTimeout(*msg))
                return 0;
            const uint32_t timer = KK_PairRoute::TimerSignal(**msg);
            iMachine.Trigger(timer, msg);
            return timer;
        }
        if (signal == SysSig::NetDatagram) {
            const uint32_t type = KK_PairRoute::FrameSignal(msg, iMachine.Control(), iDrops);
            if (type != 0)
                iMachine.Trigger(type, msg);
            return type;
        }
        Dispatch(msg);
        return signal;
    }

    // The frames dropped for where they came from.
    const Sys_SourceLog& Drops() const { return iDrops; }

protected:
    static bool In(uint32_t value, uint32_t first, uint32_t last)
    {
        return value >= first && value <= last;
    }
    void Started() { iStopped = false; }
    void Stopped() { iStopped = true; }

    Machine& iMachine;

private:
    Sys_SourceLog iDrops;
    AtShutdown iAtShutdown;
    uint32_t iFirst;
    uint32_t iLast;
    bool iStopped = false;
};

#endif
