// The OPC task on a thread of its own over a dictionary of the test's own,
// with forwarding tasks in the places of the KK control task and the
// programming task, master control's `phase` set by the test, and the timer
// manager's clock driven. The test thread plays vantor through a client
// pipe in a pipe folder of the test's own, and is the main thread that the
// stub asks for the orderly stop.
#ifndef OPC_STUB_FIXTURE_H
#define OPC_STUB_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DD_DataDictionary.h"
#include "DiagEvents.h"
#include "DiagSysLog.h"
#include "KOE_OPCTask.h"
#include "KOE_RuntimeMsg.h"
#include "MC_BaseConfig.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOM_VarMemory.h"
#include "TaskTestSupport.h"
#include "WB_DuplexPipe.h"
#include "WB_RilkProcess.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace koetest {

namespace fs = std::filesystem;

constexpr uint32_t kClientLost = 990401; // the client pipe's disconnect signal
constexpr uint16_t kPool = 1;            // ranges of 4, 2 and 8 bytes
constexpr uint16_t kUnknownPool = 77;

// A received block's bytes (up to its messageLength) and where it came from.
struct Got
{
    uint32_t from = 0;
    std::vector<uint8_t> bytes;

    uint32_t Signal() const { return U32(0); }
    uint32_t Length() const { return U32(12); }
    uint32_t U32(size_t at) const { return Get<uint32_t>(at); }
    uint16_t U16(size_t at) const { return Get<uint16_t>(at); }
    uint8_t U8(size_t at) const { return at < bytes.size() ? bytes[at] : 0; }
    std::vector<uint8_t> From(size_t at) const
    {
        return at <= bytes.size() ? std::vector<uint8_t>(bytes.begin() + at, bytes.end())
                                  : std::vector<uint8_t>();
    }

    template <class T>
    T Get(size_t at) const
    {
        T value{};
        if (at + sizeof(T) <= bytes.size())
            std::memcpy(&value, bytes.data() + at, sizeof(T));
        return value;
    }
};

// A read response as it reached the test thread.
inline KOD_ReadResponse Decoded(const Got& got)
{
    KOD_ReadResponse answer;
    EXPECT_EQ(KOE_DecodeMsg(got.bytes.data(), got.bytes.size(), answer), KOE_Decode::Ok);
    return answer;
}

// Waits up to ten seconds for `done`.
inline bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What reaches the test thread, taken by signal; the rest is kept aside.
class ClientInbox
{
public:
    // Keeps the next message of the test thread aside; false when none
    // came within `waitMs` (ten seconds).
    bool ReceiveOne(uint32_t waitMs = 10000)
    {
        if (!WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, waitMs))
            return false;
        OseBaseMessage* msg = Sys::Receive();
        Got got;
        got.from = msg->sender;
        // A bare value arrives as a 16-byte block whose messageLength is 4.
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(msg);
        got.bytes.assign(bytes, bytes + std::max<uint32_t>(msg->messageLength, 16));
        Sys::FreeMsg(&msg);
        iKept.push_back(std::move(got));
        return true;
    }

    // The first message of the test thread with `signal` (the others stay
    // aside); signal 0 when none came within `waitMs` (ten seconds) of the
    // last message.
    Got Take(uint32_t signal, uint32_t waitMs = 10000)
    {
        size_t looked = 0;
        for (;;) {
            for (; looked < iKept.size(); ++looked) {
                if (iKept[looked].Signal() == signal) {
                    Got got = iKept[looked];
                    iKept.erase(iKept.begin() + static_cast<long>(looked));
                    return got;
                }
            }
            if (!ReceiveOne(waitMs))
                return Got{};
        }
    }

    std::deque<Got> iKept;
};

class OpcStubTest : public testing::Test, protected ClientInbox
{
protected:
    OpcStubTest()
        : iArea((1u << 20) / 8), iSource(iArea.data(), 1u << 20, 10000), iDd(iSource)
    {
    }

    void SetUp() override
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-opc-koe-" + std::to_string(random()));
        fs::create_directories(iDir);
        setenv("KOVA_PIPE_DIR", iDir.c_str(), 1);
        DiagSysLog::Instance().Clear();
        TaskTestClock::Install();
        MC_BaseConfig::Update([](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.phase = MC_BaseConfig::PHASE_TASKS_STARTED;
        });
        WB_SetMainThreadId(Sys::CurrentThreadId());
        ASSERT_TRUE(iDd.Allocate(4, 64, 1024));
        ASSERT_TRUE(iDd.AddPool(kPool, "P1", 32, 8, 0));
        const uint8_t r0[4] = {0x10, 0x11, 0x12, 0x13};
        const uint8_t r1[2] = {0x20, 0x21};
        const uint8_t r2[8] = {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
        ASSERT_TRUE(iDd.AddDescriptor(kPool, 0, 19, 4, r0));
        ASSERT_TRUE(iDd.AddDescriptor(kPool, 1, 18, 2, r1));
        ASSERT_TRUE(iDd.AddDescriptor(kPool, 2, 20, 8, r2));
    }

    void TearDown() override
    {
        // The stub hears of the closed client before its task stops: the
        // pipe posts the loss to a task that is still there.
        if (iClient && iClient->GetState() == WB_DuplexPipe::STATE_CONNECTED) {
            iClient->Close(false);
            EXPECT_TRUE(WaitForState(KOE_OPCStub::STATE_CLOSED));
        }
        iClient.reset();
        TaskTestStopAll();
        for (uint32_t* id : {&gOPCProcessId, &gKKKovaControlProcessId, &gPGProgrammingProcessId})
            *id = 0;
        iKept.clear();
        WB_Msg quit;
        while (WB_PeekMessage(quit, WB_WM_QUIT, WB_WM_QUIT, true)) {
        }
        WB_SetMainThreadId(0);
        TaskTestClock::Remove();
        unsetenv("KOVA_PIPE_DIR");
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

    // Starts the forwarders and the OPC task, which gets its Init request;
    // `phase` is master control's phase from now on.
    void Start(uint8_t phase)
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.phase = phase; });
        const uint32_t self = Sys::CurrentThreadId();
        iProgramming = std::make_unique<TaskTestForwarder>(self);
        iControl = std::make_unique<TaskTestForwarder>(self);
        iTask = std::make_unique<KOE_OPCTask>(iDd, KOE_OPCTask::AtShutdown::EndThread);
        auto add = [](const char* name, TOS_Task* task, uint32_t* id) {
            WB_TaskManager::AddTask(TOM_String(name), task, id, 0, 0x4000, true);
        };
        add("PGProgrammingProcess", iProgramming.get(), &gPGProgrammingProcessId);
        add("KKKovaControlProcess", iControl.get(), &gKKKovaControlProcessId);
        add("OPCProcess", iTask.get(), &gOPCProcessId);
        WB_TaskManager::Start();
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, self, gOPCProcessId);
        ASSERT_EQ(Take(SysSig::InitConfirm).Signal(), SysSig::InitConfirm);
        iClient = std::make_unique<WB_DuplexPipe>();
        iClient->Attach(self, 0, kClientLost);
        ASSERT_EQ(iClient->ClientOpen("\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC1",
                                      "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1"),
                  0);
    }

    // Started with level 1 complete, ready, and subscribed.
    void Connect()
    {
        Start(MC_BaseConfig::PHASE_LEVEL1);
        ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_READY));
        Send(KOE_Encode(KOE_Subscribe{}));
        ASSERT_EQ(Take(KOE_Sig::SubscribeOk).Signal(), KOE_Sig::SubscribeOk);
    }

    bool WaitForState(uint16_t state)
    {
        return WaitUntil([&] { return iTask->GetStubState() == state; });
    }

    // A block to rilk through the client pipe.
    void Send(WB_MsgPtr block)
    {
        OseBaseMessage* msg = block.release();
        ASSERT_EQ(iClient->Send(&msg), 0);
    }
    // A block from another task of rilk, posted to the OPC task.
    void Post(OseBaseMessage* msg)
    {
        Sys::Send(&msg, Sys::CurrentThreadId(), gOPCProcessId);
    }
    void Post(uint32_t signal) { Post(Sys::AllocMsg(sizeof(OseBaseMessage), signal)); }

    // The seen of every message that reached the test thread before a
    // read answer of the unknown pool, which the stub gives once it has
    // handled what came before it over the pipe; all of them are taken.
    // Two such rounds: what the stub posted to its own task while it
    // handled the earlier messages has come out by the second answer.
    // The keep-alives, which the clock the test moves brings, are only
    // counted (iAlives).
    std::vector<uint32_t> SignalsUpToMarker()
    {
        std::vector<uint32_t> seen = SignalsUpToOneMarker();
        std::vector<uint32_t> later = SignalsUpToOneMarker();
        seen.insert(seen.end(), later.begin(), later.end());
        return seen;
    }
    std::vector<uint32_t> SignalsUpToOneMarker()
    {
        Send(KOE_Encode(KOE_ReadRequest{kUnknownPool, 0}));
        size_t looked = 0;
        for (;;) {
            for (; looked < iKept.size(); ++looked) {
                const Got& got = iKept[looked];
                if (got.Signal() == KOE_Sig::ReadResponse && got.U16(16) == kUnknownPool) {
                    std::vector<uint32_t> seen;
                    for (size_t i = 0; i < looked; ++i) {
                        if (iKept[i].Signal() == KOE_Sig::RilkAlive)
                            ++iAlives;
                        else
                            seen.push_back(iKept[i].Signal());
                    }
                    iKept.erase(iKept.begin(), iKept.begin() + static_cast<long>(looked) + 1);
                    return seen;
                }
            }
            if (!ReceiveOne())
                return {0};
        }
    }

    // True once the stub has asked the main thread for the orderly stop.
    static bool StopRequested()
    {
        if (!WB_WaitMessage(WB_WM_QUIT, WB_WM_QUIT, 10000))
            return false;
        WB_Msg quit;
        return WB_PeekMessage(quit, WB_WM_QUIT, WB_WM_QUIT, true);
    }

    std::vector<uint8_t> PoolBytes(uint16_t pool)
    {
        std::vector<uint8_t> bytes;
        if (DD_Pool* p = iDd.LockPool(pool)) {
            bytes.assign(p->GetData(), p->GetData() + p->GetUsedLength());
            iDd.UnlockPool(pool);
        }
        return bytes;
    }

    fs::path iDir;
    size_t iAlives = 0;
    std::vector<uint64_t> iArea;
    TOM_VarMemory iSource;
    DD_DataDictionary iDd;
    std::unique_ptr<TaskTestForwarder> iProgramming;
    std::unique_ptr<TaskTestForwarder> iControl;
    std::unique_ptr<KOE_OPCTask> iTask;
    std::unique_ptr<WB_DuplexPipe> iClient;
};

} // namespace koetest

#endif
