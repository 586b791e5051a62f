// KK_PrimaryTask: the task "KKPrimaryProcess" of a bus instance. It owns
// the primary side's UDP port 6005 on the own address, where the token
// passes and ring probes of the protocol and the secondary's offers and
// alive frames arrive, and runs every signal, current timer expiry and
// frame for the own node through the primary side's machine (KK_Primary).
#ifndef KK_PRIMARY_TASK_H
#define KK_PRIMARY_TASK_H

#include <cstdint>

#include "KK_PairTask.h"
#include "KK_Primary.h"

class KK_PrimaryTask : public KK_PairTaskBase<KK_Primary>
{
public:
    static constexpr const char* NAME = "KKPrimaryProcess";
    static constexpr uint16_t PORT = 6005;

    explicit KK_PrimaryTask(KK_Primary& primary = KK_Primary::Instance(),
                            AtShutdown atShutdown = AtShutdown::KeepThread);

    // Registers "ENBG<bus>/KKPrimaryProcess" with the twin link (81000),
    // opens port 6005 on the own address, binds the timers, confirms.
    void Init(OseBaseMessage** msg) override;
    // Triggers 52027, closes the port, deregisters (81001), confirms.
    void Shutdown(OseBaseMessage** msg) override;

    KK_Primary& Primary() { return iMachine; }
};

#endif
