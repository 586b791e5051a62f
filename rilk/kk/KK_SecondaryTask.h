// KK_SecondaryTask: the task "KKSecondaryProcess" of a bus instance. It
// owns the secondary side's UDP port 6012 on the own address, where the
// primary's requests, acknowledgements and refusals arrive, and runs every
// signal, current timer expiry and frame for the own node through the
// secondary side's machine (KK_Secondary).
#ifndef KK_SECONDARY_TASK_H
#define KK_SECONDARY_TASK_H

#include <cstdint>

#include "KK_PairTask.h"
#include "KK_Secondary.h"

class KK_SecondaryTask : public KK_PairTaskBase<KK_Secondary>
{
public:
    static constexpr const char* NAME = "KKSecondaryProcess";
    static constexpr uint16_t PORT = 6012;

    explicit KK_SecondaryTask(KK_Secondary& secondary = KK_Secondary::Instance(),
                              AtShutdown atShutdown = AtShutdown::KeepThread);

    // Opens port 6012 on the own address, registers
    // "ENBG<bus>/KKSecondaryProcess" with the twin link (81000), binds the
    // timer, confirms.
    void Init(OseBaseMessage** msg) override;
    // Triggers 53013, closes the port, deregisters (81001), confirms.
    void Shutdown(OseBaseMessage** msg) override;

    KK_Secondary& Secondary() { return iMachine; }
};

#endif
