// What reaches a state machine that is not built yet: the manager, the
// configuration objects and the base-system object record the signals they
// are handed, so that the routing around them can be seen. They take no
// message; the programming task frees what is left.
#ifndef PG_STAND_IN_H
#define PG_STAND_IN_H

#include <cstdint>
#include <mutex>
#include <vector>

#include "OseBaseMessage.h"

class PG_StandInLog
{
public:
    void Record(const OseBaseMessage* msg)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSignals.push_back(msg->sig_no);
    }
    // The signals handed so far, oldest first (any thread).
    std::vector<uint32_t> Signals() const
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iSignals;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSignals.clear();
    }

private:
    mutable std::mutex iLock;
    std::vector<uint32_t> iSignals;
};

class PG_Task;

// The entry of a state machine of the programming task, as a stand-in: it
// records each message and leaves it to the task.
class PG_StandInMachine
{
public:
    explicit PG_StandInMachine(PG_Task& task) : iTask(task) {}
    // Runs one message; takes it (clears *msg) or leaves it to the task.
    void Trigger(OseBaseMessage** msg) { iLog.Record(*msg); }
    const PG_StandInLog& Log() const { return iLog; }
    PG_Task& Task() { return iTask; }

private:
    PG_Task& iTask;
    PG_StandInLog iLog;
};

#endif
