// KOD_DeviceTask: the task "DeviceTask" that runs the device strategy of the
// configuration manager (the channel pair manager in vantor). Events of the
// manager (142200..142299, or a timer expiry carrying one) go to the
// strategy's PostMessage; everything else to the framework's default
// dispatch. Its shutdown first stops the device strategy; after it the task
// frees whatever comes, up to an Init request.
#ifndef KOD_DEVICETASK_H
#define KOD_DEVICETASK_H

#include <cstdint>

#include "TOS_Task.h"

class KOD_DeviceTask : public TOS_Task
{
public:
    KOD_DeviceTask() = default;

    // Confirms the Init request, which must be there.
    void Init(OseBaseMessage** msg) override;
    // Receives and routes for ever; an empty receive is ignored.
    void Run() override;
    // Routes one received message (the step of Run).
    void Route(OseBaseMessage** msg_pp);
    // Stops the device strategy, when one has been handed over, then
    // confirms.
    void Shutdown(OseBaseMessage** msg) override;
};

extern KOD_DeviceTask gDeviceTask;
extern uint32_t gDeviceTaskId;

#endif
