// Helpers of the device side's tests: the real device task and channel
// tasks started once per process, recorders that stand in for a task's
// queue, recording strategies, and a wait until a task has served what was
// posted to it before.
#ifndef KOD_DEVICESIDESUPPORT_H
#define KOD_DEVICESIDESUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "KOD_DeviceTask.h"
#include "KOD_MonoRilkStrategy.h"
#include "KOD_RilkTask.h"
#include "KO_Log.h"
#include "PipePeerProcess.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_DuplexPipe.h"
#include "WB_Registry.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

namespace kodtest {

using Bytes = std::vector<uint8_t>;

inline Bytes BlockBytes(const OseBaseMessage* msg_p)
{
    const auto* begin = reinterpret_cast<const uint8_t*>(msg_p);
    return Bytes(begin, begin + msg_p->messageLength);
}

// A pipe folder of the test's own ($KOVA_PIPE_DIR), removed afterwards.
struct PipeFolder
{
    PipeFolder()
    {
        std::string pattern = testing::TempDir() + "kova-kod-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        path = pattern;
        setenv("KOVA_PIPE_DIR", path.c_str(), 1);
    }
    ~PipeFolder() { std::filesystem::remove_all(path); }
    PipeFolder(const PipeFolder&) = delete;
    PipeFolder& operator=(const PipeFolder&) = delete;
    std::string path;
};

// A pipe_peer process serving the pipe pair of channel `channel` in the
// folder, and `pipe` connected to it as client (bound to `owner`, which
// hears of nothing).
inline std::unique_ptr<PipePeerProcess> ConnectToPeer(const PipeFolder& folder, WB_DuplexPipe& pipe,
                                                      uint32_t owner, int channel)
{
    const std::string toPeer = "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK" + std::to_string(channel);
    const std::string fromPeer = "\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC" + std::to_string(channel);
    auto peer = std::make_unique<PipePeerProcess>(folder.path + "/peer.err");
    EXPECT_TRUE(peer->Started());
    peer->Command("server " + toPeer + " " + fromPeer);
    EXPECT_TRUE(peer->Take("server 0"));
    pipe.Attach(owner, 0, 0);
    EXPECT_EQ(pipe.ClientOpen(fromPeer.c_str(), toPeer.c_str()), 0);
    EXPECT_TRUE(peer->Take("connected"));
    return peer;
}

// A channel task that has no strategy bound, ever.
inline KOD_RilkTask gUnboundRilkTask(1);
inline uint32_t gUnboundRilkTaskId = 0;

inline void WaitForTask(uint32_t taskId);

// Starts "TickTask", "RilkDriverTask1", "RilkDriverTask2", "DeviceTask" and an unbound
// channel task, once for the process, and waits until each serves its
// queue (so that the task objects, destroyed at exit, are done with their
// start).
inline void StartDeviceTasks()
{
    static std::once_flag started;
    std::call_once(started, [] {
        struct Entry
        {
            const char* name;
            TOS_Task* task_p;
            uint32_t* id_p;
        };
        // The tick task first: it drives the channels' timers.
        const Entry tasks[] = {{"TickTask", &gTickTask, &gTickTaskId},
                               {"RilkDriverTask1", &gRilkDriverTask1, &gRilkDriverTask1Id},
                               {"RilkDriverTask2", &gRilkDriverTask2, &gRilkDriverTask2Id},
                               {"DeviceTask", &gDeviceTask, &gDeviceTaskId},
                               {"UnboundRilkTask", &gUnboundRilkTask, &gUnboundRilkTaskId}};
        for (const Entry& entry : tasks)
            WB_TaskManager::AddTask(entry.name, entry.task_p, entry.id_p, 0, 65536, true);
        WB_TaskManager::Start();
        for (const Entry& entry : tasks)
            WaitForTask(*entry.id_p);
    });
}

// Returns once the task has served everything posted to it before: it
// confirms an Init request after them.
inline void WaitForTask(uint32_t taskId)
{
    OseBaseMessage* request_p = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    Sys::Send(&request_p, Sys::CurrentThreadId(), taskId);
    static const uint32_t kConfirm[] = {1, SysSig::InitConfirm};
    OseBaseMessage* confirm_p = Sys::Receive(kConfirm);
    Sys::FreeMsg(&confirm_p);
}

// Settings of the rilk program in a registry store of the test's own.
class RilkSettings
{
public:
    RilkSettings(const std::string& location, const std::string& name)
    {
        std::string pattern = testing::TempDir() + "kova-kod-reg-XXXXXX";
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        iDir = pattern;
        setenv("KOVA_REGISTRY_DIR", iDir.c_str(), 1);
        const TOM_String key = KOA_RegistryInterface::SettingsKey("Rilk");
        EXPECT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper registry;
        registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Location", location.c_str());
        registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Executeablename", name.c_str());
        KO_LogMemorySink quiet;
        KO_LogSink* before = KO_SetLogSink(&quiet);
        KOA_RegistryInterface::Instance().Load();
        KO_SetLogSink(before);
    }
    ~RilkSettings()
    {
        unsetenv("KOVA_REGISTRY_DIR");
        std::filesystem::remove_all(iDir);
    }

private:
    std::string iDir;
};

// A thread with a queue of its own that keeps every block posted to it.
class Recorder
{
public:
    Recorder() : Recorder(0, nullptr) {}
    // A recorder that keeps nothing: it shows each block to `note` and
    // passes it on to `passOnTo`, with its sender (it stands in front of a
    // task).
    Recorder(uint32_t passOnTo, std::function<void(const OseBaseMessage&)> note)
        : iPassOnTo(passOnTo), iNote(std::move(note))
    {
        std::promise<uint32_t> id;
        std::future<uint32_t> known = id.get_future();
        iThread = std::thread([this, &id] {
            id.set_value(Sys::CurrentThreadId());
            Loop();
        });
        iId = known.get();
    }
    ~Recorder()
    {
        OseBaseMessage* stop_p = Sys::AllocMsg(sizeof(OseBaseMessage), kStop);
        Sys::Send(&stop_p, Sys::CurrentThreadId(), iId);
        iThread.join();
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    uint32_t Id() const { return iId; }

    // Everything posted to the recorder before the call (by any thread
    // whose posts happened before), in arrival order; forgotten afterwards.
    std::vector<Bytes> Take()
    {
        OseBaseMessage* mark_p = Sys::AllocMsg(sizeof(OseBaseMessage), kMark);
        Sys::Send(&mark_p, Sys::CurrentThreadId(), iId);
        std::unique_lock<std::mutex> lock(iLock);
        const bool marked =
            iChanged.wait_for(lock, std::chrono::seconds(20), [this] { return iMarks > 0; });
        EXPECT_TRUE(marked) << "the recorder did not answer";
        --iMarks;
        std::vector<Bytes> taken;
        taken.swap(iBlocks);
        return taken;
    }
    // The signals of Take.
    std::vector<uint32_t> TakeSignals()
    {
        std::vector<uint32_t> sigNos;
        for (const Bytes& block : Take()) {
            uint32_t sigNo = 0;
            std::memcpy(&sigNo, block.data(), sizeof sigNo);
            sigNos.push_back(sigNo);
        }
        return sigNos;
    }

private:
    static constexpr uint32_t kStop = 9101;
    static constexpr uint32_t kMark = 9102;

    void Loop()
    {
        for (;;) {
            OseBaseMessage* msg_p = Sys::Receive();
            const uint32_t sigNo = msg_p->sig_no;
            if (sigNo == kStop) {
                Sys::FreeMsg(&msg_p);
                return;
            }
            if (iPassOnTo != 0 && sigNo != kMark) {
                if (iNote)
                    iNote(*msg_p);
                Sys::Send(&msg_p, msg_p->sender, iPassOnTo);
                continue;
            }
            {
                std::lock_guard<std::mutex> guard(iLock);
                if (sigNo == kMark)
                    ++iMarks;
                else
                    iBlocks.push_back(BlockBytes(msg_p));
            }
            iChanged.notify_all();
            Sys::FreeMsg(&msg_p);
        }
    }

    uint32_t iPassOnTo = 0;
    std::function<void(const OseBaseMessage&)> iNote;
    std::thread iThread;
    uint32_t iId = 0;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Bytes> iBlocks;
    int iMarks = 0;
};

// A device strategy that passes what the device task gives it to a
// recorder; installed in the configuration manager for its life.
class DeviceRecorder : public KOD_DeviceStrategy
{
public:
    explicit DeviceRecorder(Recorder& recorder) : iRecorder(recorder)
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(this);
    }
    ~DeviceRecorder() override
    {
        KOC_DataTreeGuard guard;
        gConfigManagerTask.SetDeviceStrategy(nullptr);
    }
    bool WriteRequest(DTS_EnTag*) override { return true; }
    void PostMessage(OseBaseMessage** message_pp) override
    {
        Sys::Send(message_pp, Sys::CurrentThreadId(), iRecorder.Id());
    }
    int NewConfiguration(DTS_TagGroup*) override { return 0; }
    int PreDeleteConfiguration(DTS_TagGroup*) override { return 0; }
    int StartOnlineConfiguration() override { return 0; }
    void Stop() override { ++stops; }

    std::atomic<int> stops{0};

private:
    Recorder& iRecorder;
};

// A channel strategy that passes what its channel task gives it to a
// recorder.
class ChannelRecorder : public KOD_MonoRilkStrategy
{
public:
    explicit ChannelRecorder(Recorder& recorder) : iRecorder(recorder) {}
    void PostMessage(OseBaseMessage** message_pp) override
    {
        Sys::Send(message_pp, Sys::CurrentThreadId(), iRecorder.Id());
    }

private:
    Recorder& iRecorder;
};

// Binds both channel tasks to strategies that live as long as the process
// and waits until neither task is inside the strategy it had before.
inline void ParkChannelTasks()
{
    static KOD_MonoRilkStrategy parked1;
    static KOD_MonoRilkStrategy parked2;
    gRilkDriverTask1.SetRilkDriver(&parked1);
    gRilkDriverTask2.SetRilkDriver(&parked2);
    WaitForTask(gRilkDriverTask1Id);
    WaitForTask(gRilkDriverTask2Id);
}

} // namespace kodtest

#endif
