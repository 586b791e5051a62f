// KOD_TestModeDevice: a device side without controllers, in test mode for
// good. Every new configuration reads with good quality (the pools' error
// bits cleared), every client write is accepted, messages are freed and the
// other operations do nothing. In-process tests install it in the
// configuration manager themselves; the test-support build of vantor hands
// it over in place of the channel pair manager.
#ifndef KOD_TESTMODEDEVICE_H
#define KOD_TESTMODEDEVICE_H

#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "KOD_PoolUpdate.h"
#include "Sys.h"

class KOD_TestModeDevice : public KOD_DeviceStrategy
{
public:
    bool WriteRequest(DTS_EnTag*) override { return true; }
    void PostMessage(OseBaseMessage** message_pp) override
    {
        if (message_pp != nullptr)
            Sys::FreeMsg(message_pp);
    }
    // Answers 0.
    int NewConfiguration(DTS_TagGroup*) override
    {
        if (KOC_ConfigManagerTask* configManager_p = ConfigManager()) {
            KOC_DataTreeGuard guard;
            KOD_PoolUpdate::EnterTestMode(*configManager_p->Root());
        }
        return 0;
    }
    int PreDeleteConfiguration(DTS_TagGroup*) override { return 0; }
    int StartOnlineConfiguration() override { return 0; }
};

#endif
