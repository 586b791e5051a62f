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
#include "PG_Task.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "TaskTestSupport.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace pgtest {

constexpr uint32_t kMarker = 990001;

using SinkTask = TaskTestForwarder;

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
// the component tasks "MCMasterControlProcess", "DDDataDictionaryProcess" and
// "KKKovaControlProcess" (unless the test adds components of its own that
// copy what they get to the test thread, tests/support/PG_FakeComponent.h),
// and any further task a test adds; started by Start, stopped at the end.
class Sinks
{
public:
    ~Sinks() { StopAll(); }

    void Add(const char* name, TOS_Task* task, uint32_t* id)
    {
        WB_TaskManager::AddTask(TOM_String(name), task, id, 0, 0x4000, true);
    }

    // `linkSink`: a sink for "PGLinkHandlerProcess" (false when the test
    // adds the real link task).
    void Start(bool componentSinks = true, bool linkSink = true)
    {
        const uint32_t test = Sys::CurrentThreadId();
        struct Entry
        {
            const char* name;
            uint32_t* id;
            bool component;
        };
        for (Entry entry : {Entry{"OPCProcess", &gOPCProcessId, false},
                            Entry{"PGLinkHandlerProcess", &gPGLinkHandlerProcessId, false},
                            Entry{"HSRLinkHandlerProcess", &gHSRLinkHandlerProcessId, false},
                            Entry{"MCMasterControlProcess", &gMCMasterControlProcessId, true},
                            Entry{"DDDataDictionaryProcess", &gDDDataDictionaryProcessId, true},
                            Entry{"KKKovaControlProcess", &gKKKovaControlProcessId, true}}) {
            if ((entry.component && !componentSinks) ||
                (entry.id == &gPGLinkHandlerProcessId && !linkSink))
                continue;
            iSinks.push_back(std::make_unique<SinkTask>(test));
            Add(entry.name, iSinks.back().get(), entry.id);
        }
        WB_TaskManager::Start();
    }

    // Everything the sinks (and the test thread's queue) hold, in arrival
    // order, once each sink has passed on all it received before.
    std::vector<Received> Drain()
    {
        int sent = 0;
        for (uint32_t id : {gOPCProcessId, gPGLinkHandlerProcessId, gHSRLinkHandlerProcessId,
                            gMCMasterControlProcessId, gDDDataDictionaryProcessId,
                            gKKKovaControlProcessId}) {
            if (id == 0)
                continue;
            OseBaseMessage* marker = Sys::AllocMsg(sizeof(OseBaseMessage), kMarker);
            Sys::Send(&marker, Sys::CurrentThreadId(), id);
            ++sent;
        }
        std::vector<Received> got;
        for (int markers = 0; markers < sent;) {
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
                             &gMCMasterControlProcessId, &gDDDataDictionaryProcessId,
                             &gKKKovaControlProcessId})
            *id = 0;
    }

private:
    std::vector<std::unique_ptr<SinkTask>> iSinks;
};

// The programming task on a thread of its own, whose thread ends once it has
// confirmed its shutdown (rilk's never ends), so that Sinks::StopAll can wait
// for it.
class EndingPgTask : public PG_Task
{
public:
    using PG_Task::PG_Task;
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            Route(&msg);
            Sys::FreeMsg(&msg);
            if (GetState() == STATE_SHUT_DOWN)
                return;
        }
    }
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

// What reached each machine of a task, through its route trace (messages
// and events without one): the signal and the routing flags at that moment.
struct Reached
{
    PG_Task::Target target;
    uint32_t signal;
    uint16_t routeFlags;
};

class RouteLog
{
public:
    explicit RouteLog(PG_Task& task)
    {
        task.SetRouteTrace([this](PG_Task::Target target, const OseBaseMessage& msg) {
            const uint16_t flags = msg.messageLength >= sizeof(PG_PadtMsg)
                                       ? static_cast<const PG_PadtMsg&>(msg).routeFlags
                                       : 0;
            iReached.push_back(Reached{target, msg.sig_no, flags});
            if (iKeep && msg.messageLength >= sizeof(OseBaseMessage)) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(&msg);
                iKept.emplace_back(bytes, bytes + msg.messageLength);
            }
        });
    }
    size_t Count(PG_Task::Target target) const
    {
        size_t count = 0;
        for (const Reached& r : iReached)
            count += r.target == target ? 1 : 0;
        return count;
    }
    std::vector<uint32_t> Signals(PG_Task::Target target) const
    {
        std::vector<uint32_t> found;
        for (const Reached& r : iReached) {
            if (r.target == target)
                found.push_back(r.signal);
        }
        return found;
    }
    // Keeps a copy of every message that reaches a machine.
    void KeepCopies() { iKeep = true; }
    const std::vector<std::vector<uint8_t>>& Kept() const { return iKept; }
    const std::vector<Reached>& All() const { return iReached; }

private:
    std::vector<Reached> iReached;
    bool iKeep = false;
    std::vector<std::vector<uint8_t>> iKept;
};

} // namespace pgtest

#endif
