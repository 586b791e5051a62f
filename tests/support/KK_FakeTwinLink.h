// A stand-in for the twin-link task in the controller network's tests: a
// task registered as "HSRLinkHandlerProcess" (so gHSRLinkHandlerProcessId
// names it) that records every message the instance's tasks give the twin
// link (what SendToRemote carries, and the requests 81000-81004), answers
// hunts for the names the test gives it, and sends messages to a task as
// if they came from the twin instance. Start it before the task manager's
// Start; TaskTestStopAll stops it. Registered under another name it records
// what reaches that task (a recording "OPCProcess").
#ifndef KK_FAKE_TWIN_LINK_H
#define KK_FAKE_TWIN_LINK_H

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NLH_HSRLinkHandler.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOM_String.h"
#include "TOS_Task.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"

class KK_FakeTwinLink : public TOS_Task
{
public:
    // Where the link's requests carry their words.
    static constexpr uint32_t kIdAt = 16;   // process id, or a hunt's answer signal
    static constexpr uint32_t kNameAt = 28; // a hunt's name

    struct Record
    {
        uint32_t signal = 0;
        uint16_t command = 0;   // at 24: 1 for what SendToRemote carries
        uint32_t processId = 0; // at 16
        std::vector<uint8_t> bytes;
    };

    // Registers the task under the twin link's name (or another).
    void Add(const char* name = "HSRLinkHandlerProcess", uint32_t* threadId = &gHSRLinkHandlerProcessId)
    {
        WB_TaskManager::AddTask(TOM_String(name), this, threadId, 0, 0x4000, true);
    }

    // A hunt for `name` is answered with `processId`; others stay unanswered.
    void AnswerHunt(const std::string& name, uint32_t processId)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iHunts[name] = processId;
    }
    std::vector<Record> Records()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iRecords;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(iLock);
        iRecords.clear();
    }
    // A marker from the calling thread: once the task has recorded it
    // (TakeUpTo answers true), `out` holds what was sent to it before (the
    // marker left out) and the records start empty again.
    void SendMarker(uint32_t marker)
    {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), marker);
        Sys::Send(&msg, Sys::CurrentThreadId(), GetThreadId());
    }
    bool TakeUpTo(uint32_t marker, std::vector<Record>& out)
    {
        std::lock_guard<std::mutex> lock(iLock);
        if (iRecords.empty() || iRecords.back().signal != marker)
            return false;
        out.assign(iRecords.begin(), iRecords.end() - 1);
        iRecords.clear();
        return true;
    }
    // Sends `msg` to task `to` as a message of the twin instance.
    void Inject(OseBaseMessage** msg, uint32_t to) { Sys::Send(msg, GetThreadId(), to); }

    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                return;
            }
            Record record;
            record.signal = msg->sig_no;
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            record.bytes.assign(bytes, bytes + msg->messageLength);
            if (msg->messageLength >= NL_LinkMsg::OFS_COMMAND + 2)
                std::memcpy(&record.command, bytes + NL_LinkMsg::OFS_COMMAND, 2);
            if (msg->messageLength >= kIdAt + 4)
                std::memcpy(&record.processId, bytes + kIdAt, 4);
            uint32_t found = 0;
            {
                std::lock_guard<std::mutex> lock(iLock);
                iRecords.push_back(record);
                if (msg->sig_no == NLH_Sig::Hunt && msg->messageLength > kNameAt) {
                    const std::string name(reinterpret_cast<const char*>(bytes + kNameAt),
                                           strnlen(reinterpret_cast<const char*>(bytes + kNameAt),
                                                   msg->messageLength - kNameAt));
                    auto it = iHunts.find(name);
                    found = it == iHunts.end() ? 0 : it->second;
                }
            }
            if (found != 0) {
                // The same block comes back with the answer signal and the id.
                msg->sig_no = record.processId;
                std::memcpy(reinterpret_cast<uint8_t*>(msg) + kIdAt, &found, 4);
                Sys::Send(&msg, GetThreadId(), msg->sender);
                continue;
            }
            Sys::FreeMsg(&msg);
        }
    }

private:
    std::mutex iLock;
    std::map<std::string, uint32_t> iHunts;
    std::vector<Record> iRecords;
};

#endif
