// The process-wide values of rilk. Atomic words, constant-initialised: they
// hold from the first instruction on, whatever the order of static set-up.
#include "WB_RilkProcess.h"

#include <atomic>

#include "TOM_VarMemory.h"
#include "WB_ThreadQueue.h"

namespace {
constexpr uint32_t kVarMemorySize = 0x1E00000;
constexpr uint32_t kVarMemoryTag = 10000;
alignas(8) uint8_t gVarMemoryArea[kVarMemorySize];

std::atomic<uint32_t> gInstance{0};
std::atomic<uint32_t> gMainThreadId{0};
std::atomic<WB_HWND> gMainWindow{nullptr};
std::atomic<uint32_t> gOwnIpAddress{0};
} // namespace

uint32_t WB_GetInstance() { return gInstance.load(std::memory_order_relaxed); }
uint32_t WB_GetMainThreadId() { return gMainThreadId.load(std::memory_order_relaxed); }
WB_HWND WB_GetMainWindow() { return gMainWindow.load(std::memory_order_relaxed); }
uint32_t WB_GetOwnIpAddress() { return gOwnIpAddress.load(std::memory_order_relaxed); }

void WB_SetInstance(uint32_t instance) { gInstance.store(instance, std::memory_order_relaxed); }
void WB_SetMainThreadId(uint32_t threadId)
{
    gMainThreadId.store(threadId, std::memory_order_relaxed);
}
void WB_SetMainWindow(WB_HWND window) { gMainWindow.store(window, std::memory_order_relaxed); }
void WB_SetOwnIpAddress(uint32_t address)
{
    gOwnIpAddress.store(address, std::memory_order_relaxed);
}

std::string WB_RilkLifeName(uint8_t bus)
{
    return "KO_RILK_LIFE" + std::to_string(bus);
}

bool WB_RilkRequestStop()
{
    const uint32_t mainThread = WB_GetMainThreadId();
    return mainThread != 0 && WB_PostThreadMessage(mainThread, WB_WM_QUIT, 0, 0);
}

TOM_VarMemory& WB_GetVarMemory()
{
    // The data dictionary task and the KK control task take their tables
    // from it, each on its own thread.
    static TOM_VarMemory& memory = []() -> TOM_VarMemory& {
        static TOM_VarMemory shared(gVarMemoryArea, kVarMemorySize, kVarMemoryTag);
        shared.ShareBetweenTasks();
        return shared;
    }();
    return memory;
}

