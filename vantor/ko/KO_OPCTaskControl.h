// KO_OPCTaskControl: the task set of vantor. Start registers and starts the
// seven tasks in a fixed order and logs the server's start; Exit stops them
// one by one in the same order, the log task last, so that every step can
// still log. Both run on the main thread.
#ifndef KO_OPCTASKCONTROL_H
#define KO_OPCTASKCONTROL_H

#include <cstdint>

#include "TOM_String.h"

class TOS_Task;

class KO_OPCTaskControl
{
public:
    // The server's version.
    static constexpr uint32_t kVersionMajor = 3;
    static constexpr uint32_t kVersionMinor = 56;
    static constexpr uint32_t kVersionBuild = 4;
    // Every task's stack size.
    static constexpr uint32_t kStackSize = 65536;

    // One task of the set, in start order.
    struct Entry
    {
        const char* name;
        TOS_Task* task_p;
        uint32_t* threadId_p;
    };
    static constexpr int kTaskCount = 7;
    // "TickTask", "RilkDriverTask1", "RilkDriverTask2", "DeviceTask",
    // "ConfigManagerTask", "MainTask", "LogTask".
    static const Entry* Tasks();

    KO_OPCTaskControl() = default;
    virtual ~KO_OPCTaskControl();

    KO_OPCTaskControl(const KO_OPCTaskControl&) = delete;
    KO_OPCTaskControl& operator=(const KO_OPCTaskControl&) = delete;

    // Registers the tasks (priority 0, kStackSize, running) and starts them
    // one after the other; logs each thread (Debug "Init Thread %x: " with
    // the name), sends the main task its Init request, and logs the start
    // (the product name with "started.", the version line, and "Changeless
    // Update Activated !" when that setting is on). Before the start is
    // logged it waits for the main task's class object: false, after the
    // Error line "The server class is not served: the server ends.", when
    // it was refused; the tasks run and Exit stops them.
    virtual bool Start();
    // Logs "Enter", then for each task in start order: logs "Try Shutdown
    // Task: <name>, <id> ", takes it out of the task manager with its
    // Shutdown request, waits for its confirmation only, and logs "Ok". The
    // task manager's list is empty afterwards.
    virtual void Exit();

    // "Version: 3.56.4".
    static TOM_String VersionText();
};

#endif
