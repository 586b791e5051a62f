// The device side's tasks: "RilkDriverTask1" and "RilkDriverTask2", one per
// network channel, and "DeviceTask". Until the link to the communication
// processes is built they serve their queues with the framework's default
// handling; the device task's shutdown first stops the device strategy.
#ifndef KOD_TASKS_H
#define KOD_TASKS_H

#include <cstdint>

#include "TOS_Task.h"

class KOD_RilkTask : public TOS_Task
{
public:
    // The task of network channel `channel` (1 or 2).
    explicit KOD_RilkTask(uint32_t channel) : iChannel(channel) {}

    // Receives and dispatches for ever.
    void Run() override;

    uint32_t Channel() const { return iChannel; }

private:
    uint32_t iChannel;
};

class KOD_DeviceTask : public TOS_Task
{
public:
    KOD_DeviceTask() = default;

    // Receives and dispatches for ever.
    void Run() override;
    // Stops the device strategy, when one has been handed over, then
    // confirms.
    void Shutdown(OseBaseMessage** msg) override;
};

extern KOD_RilkTask gRilkDriverTask1;
extern KOD_RilkTask gRilkDriverTask2;
extern KOD_DeviceTask gDeviceTask;
extern uint32_t gRilkDriverTask1Id;
extern uint32_t gRilkDriverTask2Id;
extern uint32_t gDeviceTaskId;

#endif
