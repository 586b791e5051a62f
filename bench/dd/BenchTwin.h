// BenchTwin: what the two sides of BM_TwinCopy share: the names under which
// each registers with the twin link, the dictionary's own memory, the start
// of the rilk tasks a side runs, and a receive with a bound.
#ifndef BENCH_TWIN_H
#define BENCH_TWIN_H

#include <cstdint>
#include <string>
#include <vector>

#include "DD_DataDictionary.h"
#include "DD_DataDictionaryTask.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOM_VarMemory.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"
#include "WB_TickTask.h"

namespace bench_twin {

// The stand-ins of the programming task on either side, found by name.
constexpr const char* kSourceName = "ENBG*/BenchTwinSource";
constexpr const char* kPeerName = "ENBG*/BenchTwinPeer";
constexpr uint32_t kFound = 990401; // a hunt's answer
// Each wait for the other side ends after this.
constexpr uint32_t kWaitMs = 10000;

// The next message of this thread, or null when none came within `ms`.
inline OseBaseMessage* ReceiveWithin(uint32_t ms)
{
    if (!Sys::HasDeferred() && !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, ms))
        return nullptr;
    return Sys::Receive();
}

// One rilk instance as far as the copy goes: the tick task, the twin link
// of bus instance `bus` and the data dictionary task over a dictionary in
// a memory of its own. Made once and kept for the program's life.
class Instance
{
public:
    explicit Instance(uint32_t bus)
    {
        gBus = bus;
        MC_BaseConfig::Update([bus](MC_BaseConfig& config) {
            config.busNumber = bus;
            config.singleFlag = 1; // the DD task does not look for its partner
        });
        WB_TaskManager::AddTask(TOM_String("TickTask"), &gTickTask, &gTickTaskId, 15, 16384, true);
        WB_TaskManager::AddTask(TOM_String("HSRLinkHandlerProcess"), &iLink, &gHSRLinkHandlerProcessId,
                                15, 16384, true);
        WB_TaskManager::AddTask(TOM_String("DDDataDictionaryProcess"), &iDdTask,
                                &gDDDataDictionaryProcessId, 15, 16384, true);
    }
    // Starts the tasks and gives each its Init; false when one refuses, or
    // does not answer within kWaitMs.
    bool Start()
    {
        WB_TaskManager::Start();
        return Init(gHSRLinkHandlerProcessId) && Init(gDDDataDictionaryProcessId);
    }
    DD_DataDictionary& Dictionary() { return iDictionary; }

private:
    static uint32_t Bus() { return gBus; }
    static bool Init(uint32_t task)
    {
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), task);
        OseBaseMessage* answer = ReceiveWithin(kWaitMs);
        const bool confirmed = answer && answer->sig_no == SysSig::InitConfirm;
        Sys::FreeMsg(&answer);
        return confirmed;
    }

    static inline uint32_t gBus = 0;
    static constexpr uint32_t kMemory = 32u << 20;
    std::vector<uint64_t> iArea = std::vector<uint64_t>(kMemory / 8);
    TOM_VarMemory iSource{iArea.data(), kMemory, 10000};
    DD_DataDictionary iDictionary{iSource};
    std::vector<uint8_t> iImage = std::vector<uint8_t>(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf iFlash{iImage.data()};
    NLH_HSRLinkHandlerTask iLink{&Bus};
    DD_DataDictionaryTask iDdTask{iDictionary, iFlash};
};

} // namespace bench_twin

#endif
