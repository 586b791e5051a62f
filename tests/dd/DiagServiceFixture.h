// The reader service on its own thread with its real port 6011 on an address
// of the test's own (127.52.<net>.1), over a log of the test's own whose
// record clock the test sets, with the 60 s clock moved by the test; readers
// are DiagReaderClient sockets on 127.52.<net>.<10 + n>.
#ifndef DIAG_SERVICE_FIXTURE_H
#define DIAG_SERVICE_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "DiagReaderClient.h"
#include "DiagSysLog.h"
#include "DiagTask.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TaskTestSupport.h"
#include "WB_TaskManager.h"

namespace diagtest {

// The log's wall clock and the service's monotonic clock, in milliseconds.
inline std::atomic<uint64_t> gWallMs{0};
inline std::atomic<uint64_t> gMonotonicMs{0};

inline DiagTime WallClock()
{
    const uint64_t now = gWallMs.load();
    return DiagTime{static_cast<uint32_t>(now / 1000), static_cast<uint32_t>(now % 1000)};
}

inline uint64_t MonotonicClock()
{
    return gMonotonicMs.load();
}

inline uint32_t HostAddress(uint8_t net, uint8_t host)
{
    return 0x7F340000u | uint32_t{net} << 8 | host; // 127.52.net.host
}

class DiagService : public testing::Test
{
protected:
    void TearDown() override
    {
        iClients.clear();
        if (iStarted)
            TaskTestStopAll();
    }

    // Starts the service on 127.52.<net>.1 and waits for its Init.
    void Start(uint8_t net)
    {
        iNet = net;
        gWallMs = 1700000000000ull;
        gMonotonicMs = 5000000;
        iLog->SetClock(&WallClock);
        iTask.SetClock(&MonotonicClock);
        DiagSysLog::SetNodeAddress(HostAddress(net, 1));
        WB_TaskManager::AddTask(TOM_String("DiagnoseProcess"), &iTask, &iTaskId, 0, 0x4000, true);
        WB_TaskManager::Start();
        iStarted = true;
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), iTaskId);
        OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
        ASSERT_NE(confirm, nullptr);
        Sys::FreeMsg(&confirm);
    }

    // Reader n on 127.52.<net>.<10 + n>, with a free port.
    DiagReaderClient& Client(uint8_t n)
    {
        while (iClients.size() <= n)
            iClients.push_back(nullptr);
        if (!iClients[n]) {
            iClients[n] = std::make_unique<DiagReaderClient>();
            EXPECT_EQ(iClients[n]->Open(HostAddress(iNet, static_cast<uint8_t>(10 + n))), 0);
            iClients[n]->SetService(HostAddress(iNet, 1));
        }
        return *iClients[n];
    }

    // Asks and expects an answer.
    static DiagAnswer Ask(DiagReaderClient& client, uint32_t frameType)
    {
        DiagAnswer answer;
        EXPECT_TRUE(client.Ask(frameType, answer)) << "no answer to " << frameType;
        return answer;
    }

    // Registers and expects an id.
    static uint32_t Register(DiagReaderClient& client)
    {
        DiagAnswer answer;
        EXPECT_TRUE(client.Register(answer));
        EXPECT_EQ(answer.status, DiagRegisterStatus::Registered);
        return answer.readerId;
    }

    // `count` records with event ids first, first + 1, ... (parameter 1 the
    // index), one millisecond apart.
    void Log(uint32_t first, uint32_t count = 1)
    {
        for (uint32_t i = 0; i < count; ++i) {
            iLog->Add(first + i, DIAG_WARN, i, 2, 3, 4);
            ++gWallMs;
        }
    }

    // Runs a log event through the seam of slot `readerId`, as Report does.
    void LogEvent(uint32_t readerId, uint32_t event)
    {
        std::lock_guard<std::mutex> guard(iLog->Lock());
        DiagReaderSlot& slot = iLog->Slot(readerId - 1);
        ASSERT_TRUE(slot.inUse && slot.trigger);
        slot.trigger(slot, event);
    }

    std::unique_ptr<DiagSysLog> iLog = std::make_unique<DiagSysLog>();
    DiagTask iTask{*iLog, DiagTask::AtShutdown::EndThread};
    uint32_t iTaskId = 0;
    uint8_t iNet = 0;
    bool iStarted = false;
    std::vector<std::unique_ptr<DiagReaderClient>> iClients;
};

} // namespace diagtest

#endif
