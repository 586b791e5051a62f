// KOD_RilkTask: the task of one network channel, "RilkDriverTask1" or
// "RilkDriverTask2". It drives the channel's strategy (KOD_MonoRilkStrategy)
// once the channel pair manager has bound one:
//   - channel events (142100..142199) and the answers of rilk's programming
//     side (82000..82028, 82200..82207, 20000..20064) go to the strategy;
//   - messages for rilk (143000..143099) leave over the strategy's pipe as
//     kind-2 frames;
//   - events of the manager (142200..142299) go on to the device task;
// a timer expiry counts as the event it carries when it is of the current
// run of one of the strategy's timers, and is dropped otherwise (stale). Everything else, and every
// channel event before a strategy is bound, is served by the framework's
// default dispatch (Init, Shutdown) or freed. Once the task has confirmed
// its shutdown it frees whatever comes, up to an Init request.
#ifndef KOD_RILKTASK_H
#define KOD_RILKTASK_H

#include <atomic>
#include <cstdint>

#include "TOS_Task.h"

class KOD_MonoRilkStrategy;

class KOD_RilkTask : public TOS_Task
{
public:
    // The task of network channel `channel` (1 or 2).
    explicit KOD_RilkTask(uint32_t channel) : iChannel(channel) {}

    // Receives and routes for ever; an empty receive is a fatal error.
    void Run() override;
    // Routes one received message (the step of Run).
    void Route(OseBaseMessage** msg_pp);

    // Binds the channel strategy (not null) and gives it this task's thread
    // id as its own.
    void SetRilkDriver(KOD_MonoRilkStrategy* strategy_p);
    KOD_MonoRilkStrategy* RilkDriver() const { return iRilkDriver_p.load(); }

    uint32_t Channel() const { return iChannel; }

private:
    uint32_t iChannel;
    std::atomic<KOD_MonoRilkStrategy*> iRilkDriver_p{nullptr};
};

// A timer expiry (100005) takes the event id it carries at byte 16; any
// other message keeps its own. Answers the event id.
uint32_t KOD_TakeCarriedEvent(OseBaseMessage& msg);

extern KOD_RilkTask gRilkDriverTask1;
extern KOD_RilkTask gRilkDriverTask2;
extern uint32_t gRilkDriverTask1Id;
extern uint32_t gRilkDriverTask2Id;

#endif
