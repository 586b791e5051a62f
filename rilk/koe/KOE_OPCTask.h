// KOE_OPCTask: rilk's task "OPCProcess". It owns the OPC stub, runs the
// stub's events through its state table, and forwards to vantor what the
// other components address to it: the reports 142xxx as message blocks and
// the programming answers as programming messages. It meters the
// data-update reports (142171): one is forwarded, and the next ones are
// withheld until vantor has processed the read cycle (143101); a cycle
// that kept them waiting half a second or more is said in the log.
#ifndef KOE_OPC_TASK_H
#define KOE_OPC_TASK_H

#include <atomic>
#include <cstdint>

#include "DD_DataDictionary.h"
#include "KOE_OPCStub.h"
#include "OseBaseMessage.h"
#include "TOS_Task.h"

class KOE_OPCTask : public TOS_Task
{
public:
    enum class AtShutdown { KeepThread, EndThread };

    // The withheld report that gives WARN 143209 first, and the interval of
    // the next ones (15, 25, 35 ...).
    static constexpr uint32_t WITHHELD_FIRST_WARN = 15;
    static constexpr uint32_t WITHHELD_BASE = 5;
    static constexpr uint32_t WITHHELD_INTERVAL = 10;
    // A read cycle of vantor's that ends this long or longer after the
    // update that began it, with updates withheld meanwhile, is logged: the
    // bus's values stood still in vantor that long.
    static constexpr uint64_t SLOW_CYCLE_LOG_MS = 500;

    explicit KOE_OPCTask(DD_DataDictionary& dictionary = DD_DataDictionary::Instance(),
                         AtShutdown atShutdown = AtShutdown::KeepThread);

    // Initializes the stub on this instance's bus number, then confirms.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Closes the stub's pipes, then confirms.
    void Shutdown(OseBaseMessage** msg) override;

    // One received block; whatever it does not forward is freed.
    void Route(OseBaseMessage** msg);

    uint16_t GetStubState() const { return iStub.GetState(); }
    bool IsUpdatePermitted() const { return iUpdatePermitted.load(); }
    // Data-update reports withheld since the last forwarded one (process-wide).
    static uint32_t GetWithheldUpdates();

private:
    void DataUpdate(OseBaseMessage** msg);
    // vantor's 143101: the next update may pass.
    void ReadCycleDone();

    KOE_OPCStub iStub;
    std::atomic<bool> iUpdatePermitted{true};
    // When the last update went to vantor (WB_WinTimerManager's clock).
    uint64_t iUpdateSentAt = 0;
    AtShutdown iAtShutdown;
};

#endif
