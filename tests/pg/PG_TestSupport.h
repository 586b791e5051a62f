// Support of the programming tests: sink tasks under the names of the tasks
// the programming side sends to. Each hands everything it receives on to the
// test thread, so that the test tells the receiver by the sender field;
// Drain waits until every sink has passed on all it had.
#ifndef PG_TEST_SUPPORT_H
#define PG_TEST_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "OseBaseMessage.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace pgtest {

constexpr uint32_t kMarker = 990001;

class SinkTask : public TOS_Task
{
public:
    explicit SinkTask(uint32_t test) : iTest(test) {}
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                return;
            }
            Sys::Send(&msg, Sys::CurrentThreadId(), iTest);
        }
    }

private:
    uint32_t iTest;
};

// The next message of the test thread, null after ten seconds.
inline OseBaseMessage* Next()
{
    if (!Sys::HasDeferred() && !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000))
        return nullptr;
    return Sys::Receive();
}

struct Received
{
    uint32_t from = 0; // sender thread id
    std::vector<uint8_t> bytes;
    uint32_t Signal() const { return bytes.size() >= 4 ? *reinterpret_cast<const uint32_t*>(bytes.data()) : 0; }
    const PG_PadtMsg& Padt() const { return *reinterpret_cast<const PG_PadtMsg*>(bytes.data()); }
};

// The sinks "OPCProcess", "PGLinkHandlerProcess", "HSRLinkHandlerProcess" and
// "MCMasterControlProcess", and any further task a test adds; started by
// Start, stopped at the end.
class Sinks
{
public:
    ~Sinks() { StopAll(); }

    void Add(const char* name, TOS_Task* task, uint32_t* id)
    {
        WB_TaskManager::AddTask(TOM_String(name), task, id, 0, 0x4000, true);
    }

    void Start()
    {
        const uint32_t test = Sys::CurrentThreadId();
        struct Entry
        {
            const char* name;
            uint32_t* id;
        };
        for (Entry entry : {Entry{"OPCProcess", &gOPCProcessId},
                            Entry{"PGLinkHandlerProcess", &gPGLinkHandlerProcessId},
                            Entry{"HSRLinkHandlerProcess", &gHSRLinkHandlerProcessId},
                            Entry{"MCMasterControlProcess", &gMCMasterControlProcessId}}) {
            iSinks.push_back(std::make_unique<SinkTask>(test));
            Add(entry.name, iSinks.back().get(), entry.id);
        }
        WB_TaskManager::Start();
    }

    // Everything the sinks (and the test thread's queue) hold, in arrival
    // order, once each sink has passed on all it received before.
    std::vector<Received> Drain()
    {
        for (uint32_t id : {gOPCProcessId, gPGLinkHandlerProcessId, gHSRLinkHandlerProcessId,
                            gMCMasterControlProcessId}) {
            OseBaseMessage* marker = Sys::AllocMsg(sizeof(OseBaseMessage), kMarker);
            Sys::Send(&marker, Sys::CurrentThreadId(), id);
        }
        std::vector<Received> got;
        for (int markers = 0; markers < 4;) {
            OseBaseMessage* msg = Next();
            if (!msg)
                break;
            if (msg->sig_no == kMarker) {
                ++markers;
            } else {
                Received r;
                r.from = msg->sender;
                const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
                r.bytes.assign(bytes, bytes + msg->messageLength);
                got.push_back(std::move(r));
            }
            Sys::FreeMsg(&msg);
        }
        return got;
    }

    void StopAll()
    {
        while (TOS_Task* task = WB_TaskManager::TakeNextTask()) {
            WB_ThreadHandle thread = task->GetThreadHandle();
            OseBaseMessage* request = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
            Sys::Send(&request, Sys::CurrentThreadId(), task->GetThreadId());
            for (;;) {
                OseBaseMessage* msg = Next();
                if (!msg)
                    break;
                bool confirm = msg->sig_no == SysSig::ShutdownConfirm;
                Sys::FreeMsg(&msg);
                if (confirm)
                    break;
            }
            thread.Wait();
        }
        iSinks.clear();
        for (uint32_t* id : {&gOPCProcessId, &gPGLinkHandlerProcessId, &gHSRLinkHandlerProcessId,
                             &gMCMasterControlProcessId})
            *id = 0;
    }

private:
    std::vector<std::unique_ptr<SinkTask>> iSinks;
};

// A programming message of `length` bytes (at least the 16-byte head).
inline OseBaseMessage* Padt(uint32_t signal, uint32_t length = sizeof(PG_PadtMsg),
                            uint16_t routeFlags = 0, uint16_t requestTag = 0,
                            uint32_t remotePid = 0)
{
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    if (length >= sizeof(PG_PadtMsg)) {
        auto* padt = static_cast<PG_PadtMsg*>(msg);
        padt->remotePid = remotePid;
        padt->hdlcLen = static_cast<uint16_t>(length);
        padt->routeFlags = routeFlags;
        padt->requestTag = requestTag;
    }
    return msg;
}

} // namespace pgtest

#endif
