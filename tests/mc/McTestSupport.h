// What master control's machine tests share: recording tasks in every entry
// of both level lists (each confirms, refuses or holds its Init as the test
// says and confirms every Shutdown), one journal of what each of them got,
// master control on a thread of its own, the test thread as the requester,
// and the timer manager's clock driven by the test.
#ifndef MC_TEST_SUPPORT_H
#define MC_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DiagSysLog.h"
#include "HwLeds.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TaskTestSupport.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

namespace mctest {

constexpr uint32_t kRelease = 900201; // test -> probe: answer the held Init now
constexpr uint16_t kReference = 0x4711; // the requests' word at 32

// One message a recording task got.
struct Seen
{
    std::string task;
    uint32_t signal = 0;
    uint32_t sender = 0;
    std::vector<uint8_t> bytes;
    uint8_t mono = 0; // the base configuration's monoFlag when it came

    uint32_t Word(uint32_t offset) const
    {
        uint32_t value = 0;
        if (bytes.size() >= offset + 4)
            std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    }
};

class Journal
{
public:
    void Add(Seen seen)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSeen.push_back(std::move(seen));
        iChanged.notify_all();
    }
    std::vector<Seen> All()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iSeen;
    }
    // The messages `task` got with `signal` (0: any), oldest first.
    std::vector<Seen> Of(const std::string& task, uint32_t signal = 0)
    {
        std::lock_guard<std::mutex> lock(iLock);
        std::vector<Seen> found;
        for (const Seen& seen : iSeen)
            if (seen.task == task && (signal == 0 || seen.signal == signal))
                found.push_back(seen);
        return found;
    }
    // Waits (at most ten seconds) until `task` got `count` messages `signal`.
    bool WaitFor(const std::string& task, uint32_t signal, size_t count = 1)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::seconds(10), [&] {
            size_t n = 0;
            for (const Seen& seen : iSeen)
                n += seen.task == task && seen.signal == signal;
            return n >= count;
        });
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Seen> iSeen;
};

// A task of a level list: records everything, answers Init as told, and
// confirms every Shutdown (ending on the test's own). As the twin link it
// answers hunts with `huntAnswer` when that is not 0.
class McProbe : public TOS_Task
{
public:
    McProbe(std::string name, Journal& journal, uint32_t test)
        : iName(std::move(name)), iJournal(journal), iTest(test)
    {
    }
    std::atomic<bool> refuse{false};
    std::atomic<bool> hold{false};
    std::atomic<uint32_t> huntAnswer{0};
    // Runs on the probe's thread as each message arrives (set before the
    // threads start): a look at what the sender had done by then.
    std::function<void(const OseBaseMessage&)> onArrival;
    const std::string& Name() const { return iName; }

    void Run() override
    {
        OseBaseMessage* held = nullptr;
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (onArrival)
                onArrival(*msg);
            Seen seen{iName, msg->sig_no, msg->sender, {}};
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            seen.bytes.assign(bytes, bytes + msg->messageLength);
            seen.mono = MC_BaseConfig::Get().monoFlag;
            if (msg->sig_no != kRelease)
                iJournal.Add(seen);
            const bool release = msg->sig_no == kRelease;
            switch (msg->sig_no) {
            case SysSig::InitRequest:
                if (hold) {
                    held = msg;
                    break;
                }
                Answer(&msg);
                break;
            case kRelease:
                Sys::FreeMsg(&msg);
                if (held)
                    Answer(&held);
                break;
            case SysSig::ShutdownRequest: {
                const bool last = msg->sender == iTest;
                Shutdown(&msg);
                if (last) {
                    Sys::FreeMsg(&held);
                    return;
                }
                break;
            }
            case NLH_Sig::Hunt:
                if (huntAnswer != 0) {
                    // The same block comes back with the answer signal and the id.
                    msg->sig_no = NL_LinkMsg::Get32(msg, 16);
                    NL_LinkMsg::Put32(msg, 16, huntAnswer);
                    Sys::Send(&msg, GetThreadId(), msg->sender);
                    break;
                }
                Sys::FreeMsg(&msg);
                break;
            default:
                Sys::FreeMsg(&msg);
                break;
            }
            // The release is journalled once the held Init is answered.
            if (release)
                iJournal.Add(seen);
        }
    }

private:
    void Answer(OseBaseMessage** msg)
    {
        if (!refuse) {
            Init(msg);
            return;
        }
        OseBaseMessage* refused = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRefused);
        Sys::Send(&refused, GetThreadId(), (*msg)->sender);
        Sys::FreeMsg(msg);
    }

    std::string iName;
    Journal& iJournal;
    uint32_t iTest;
};

// A task whose thread ends after its Shutdown request, so that a test can
// stop it: each message goes to the task's own Handle.
template <class Task>
class EndingTask : public Task
{
public:
    using Task::Task;
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            const bool last = msg->sig_no == SysSig::ShutdownRequest;
            Task::Handle(&msg);
            if (last)
                return;
        }
    }
};
using EndingMasterTask = EndingTask<MC_MasterTask>;

inline const char* const kLevel1Names[MC_Master::LEVEL1_COUNT] = {
    "DiagnoseProcess",         "HSRLinkHandlerProcess", "PGFlashProcess",
    "DDDataDictionaryProcess", "PGProgrammingProcess",  "PGLinkHandlerProcess",
    "OPCProcess"};
inline const char* const kLevel2Names[MC_Master::LEVEL2_COUNT] = {
    "KKKovaControlProcess", "KKKovaProtoProcess", "KKPrimaryProcess", "KKSecondaryProcess"};

// The driven clock: the test thread moves it while master control's timers
// read it on the task's thread.
inline std::atomic<uint64_t> gNow{1000000};

template <class Condition>
bool WaitUntil(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// A programming request of `size` bytes with the test's reference at 32.
inline OseBaseMessage* Request(uint32_t signal, uint32_t size = 36)
{
    OseBaseMessage* msg = Sys::AllocMsg(size, signal);
    auto* bytes = reinterpret_cast<uint8_t*>(msg);
    const uint16_t length = static_cast<uint16_t>(size);
    if (size >= 28)
        std::memcpy(bytes + 26, &length, 2);
    if (size >= 34)
        std::memcpy(bytes + 32, &kReference, 2);
    return msg;
}

// A message with words 4 and 5 (a verdict, a forward request).
inline OseBaseMessage* Words(uint32_t signal, uint32_t word4, uint32_t word5 = 0, uint32_t size = 24)
{
    OseBaseMessage* msg = Sys::AllocMsg(size, signal);
    NL_LinkMsg::Put32(msg, 16, word4);
    NL_LinkMsg::Put32(msg, 20, word5);
    return msg;
}

inline uint32_t CodeOf(const OseBaseMessage* answer)
{
    uint32_t code = 0;
    if (answer->messageLength >= 40)
        std::memcpy(&code, reinterpret_cast<const uint8_t*>(answer) + 36, 4);
    return code;
}

inline uint16_t ReferenceOf(const OseBaseMessage* answer)
{
    uint16_t reference = 0;
    std::memcpy(&reference, reinterpret_cast<const uint8_t*>(answer) + 32, 2);
    return reference;
}

class McMachine : public testing::Test
{
protected:
    void SetUp() override
    {
        MC_BaseConfig::LoadDefaults();
        // A configured bus 1 of a pair: a partner is expected.
        MC_BaseConfig::Update([](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.singleFlag = 0;
            config.autostartFlag = 0;
        });
        DiagSysLog::Instance().Clear();
        HwLeds::Clear(0xFF);
        WB_WinTimerManager::SetClock([] { return gNow.load(); });
        iTest = Sys::CurrentThreadId();
    }
    void TearDown() override
    {
        TaskTestStopAll();
        for (uint32_t i = 0; i < MC_Master::LEVEL1_COUNT; ++i)
            *MC_Master::Level1List()[i] = 0;
        for (uint32_t i = 0; i < MC_Master::LEVEL2_COUNT; ++i)
            *MC_Master::Level2List()[i] = 0;
        gMCMasterControlProcessId = 0;
        iMaster.reset();
        WB_WinTimerManager::SetClock(nullptr);
        MC_BaseConfig::LoadDefaults();
    }

    // Registers the recording tasks and master control (last, so that it
    // stops first), starts them and sends the start event; `prepare` runs
    // on the probes before their threads start.
    void Boot(const std::function<void()>& prepare = {}, bool start = true)
    {
        for (uint32_t i = 0; i < MC_Master::LEVEL1_COUNT; ++i)
            Add(kLevel1Names[i], MC_Master::Level1List()[i]);
        for (uint32_t i = 0; i < MC_Master::LEVEL2_COUNT; ++i)
            Add(kLevel2Names[i], MC_Master::Level2List()[i]);
        if (prepare)
            prepare();
        iMaster = std::make_unique<EndingMasterTask>();
        WB_TaskManager::AddTask(TOM_String("MCMasterControlProcess"), iMaster.get(),
                                &gMCMasterControlProcessId, 15, 0x4000, true);
        WB_TaskManager::Start();
        if (start)
            Post(Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start));
    }
    // Boots and waits until level 1 is complete (20019 reached the
    // programming task).
    void BootToLevel1(const std::function<void()>& prepare = {})
    {
        Boot(prepare);
        ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019));
        ASSERT_TRUE(WaitState(12));
    }

    McProbe& Probe(const std::string& name)
    {
        for (auto& probe : iProbes)
            if (probe->Name() == name)
                return *probe;
        ADD_FAILURE() << name;
        return *iProbes.front();
    }
    void Release(const std::string& name)
    {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), kRelease);
        Sys::Send(&msg, iTest, Probe(name).GetThreadId());
    }

    void Post(OseBaseMessage* msg) { Sys::Send(&msg, iTest, gMCMasterControlProcessId); }
    // The next message of the test thread within ten seconds.
    OseBaseMessage* Next()
    {
        if (!WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000))
            return nullptr;
        return Sys::Receive();
    }
    // Waits until master control has handled everything posted before:
    // 11009 is answered in every state.
    void Sync()
    {
        Post(Request(MCSig::Request11009));
        OseBaseMessage* answer = Next();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, MCSig::IdleResult);
        Sys::FreeMsg(&answer);
    }
    bool WaitState(uint16_t state)
    {
        return WaitUntil([&] { return iMaster->GetStateNumber() == state; });
    }
    // Moves the driven clock and fires what is due.
    static void Advance(uint64_t ms)
    {
        gNow += ms;
        WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
        manager.Lock();
        manager.ProcessDueTimers();
        manager.Unlock();
    }
    static uint8_t Phase() { return MC_BaseConfig::Get().phase; }
    // Waits for level 2 to complete: 50004 reached the control task.
    bool WaitLevel2(size_t count = 1)
    {
        return iJournal.WaitFor("KKKovaControlProcess", MCSig::KovaControlLevel2, count);
    }

    Journal iJournal;
    std::vector<std::unique_ptr<McProbe>> iProbes;
    std::unique_ptr<EndingMasterTask> iMaster;
    uint32_t iTest = 0;

private:
    void Add(const char* name, uint32_t* id)
    {
        iProbes.push_back(std::make_unique<McProbe>(name, iJournal, iTest));
        WB_TaskManager::AddTask(TOM_String(name), iProbes.back().get(), id, 15, 0x4000, true);
    }
};

} // namespace mctest

#endif
