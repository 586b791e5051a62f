// KK_PrimaryTask: the task "KKPrimaryProcess" of a bus instance. It owns
// the primary side's UDP port 6005 on the own address, where the token
// passes and ring probes of the protocol and the secondary's offers and
// alive frames arrive, and runs every signal, current timer expiry and
// frame for the own node through the primary side's machine (KK_Primary).
#ifndef KK_PRIMARY_TASK_H
#define KK_PRIMARY_TASK_H

#include <cstdint>

#include "KK_Primary.h"
#include "TOS_Task.h"

class KK_PrimaryTask : public TOS_Task
{
public:
    static constexpr const char* NAME = "KKPrimaryProcess";
    static constexpr uint16_t PORT = 6005;
    // After the Shutdown the thread ends (tests), or stays and frees what
    // other tasks still send while the process stops (rilk).
    enum class AtShutdown { EndThread, KeepThread };

    explicit KK_PrimaryTask(KK_Primary& primary = KK_Primary::Instance(),
                            AtShutdown atShutdown = AtShutdown::KeepThread);

    // Registers "ENBG<bus>/KKPrimaryProcess" with the twin link (81000),
    // opens port 6005 on the own address, binds the timers, confirms.
    void Init(OseBaseMessage** msg) override;
    void Run() override;
    // Triggers 52027, closes the port, deregisters (81001), confirms.
    void Shutdown(OseBaseMessage** msg) override;

    // Routes one message; whatever is left in *msg is the caller's to free.
    // Returns the signal it went to the machine with (a frame's type, a
    // timer's id), the block's own signal otherwise, 0 for a dropped frame
    // or a stale expiry.
    uint32_t Route(OseBaseMessage** msg);

    KK_Primary& Primary() { return iPrimary; }

private:
    KK_Primary& iPrimary;
    AtShutdown iAtShutdown;
    bool iStopped = false;
};

#endif
