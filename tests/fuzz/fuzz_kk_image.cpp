// Fuzz target of the stored controller network configuration: any bytes
// become partition 2 of the flash image and are rebuilt by the control
// object. The rebuild must stay within the partition (reads are bounded by
// it) and must not stop the process; what it loads keeps its link table
// ascending, and stored again it writes exactly its flash size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DD_DataDictionary.h"
#include "KK_Control.h"
#include "PG_FlashIf.h"
#include "KK_TestControl.h"
#include "TOM_VarMemory.h"
#include "WB_ThreadQueue.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

constexpr uint32_t kOffset = 0x40000;
constexpr uint32_t kStoreOffset = 0x80000;

// A control object of its own with pool 1 of eight 4-byte ranges, kept
// for the whole run.
struct Fixture : KK_TestControl
{
    Fixture() : KK_TestControl(16u << 20)
    {
        WB_GetCurrentThreadId();
        Check(AddSmallPool() && control->AssignFirstMemory());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x10000)
        return 0;
    static Fixture fixture;
    KK_Control& kk = *fixture.control;
    PG_FlashIf& flash = PG_FlashIf::Instance();
    flash.Close(0);
    // Budgets beyond a test's memory are refused like any other; keep the
    // run quick by capping what may be asked.
    std::vector<uint8_t> image(data, data + size);
    // Each count (links, orders, ranges) stays below 1024: the pools are
    // laid out anew for every input, and larger ones take no other path.
    for (size_t at = 0; at + 4 <= std::min<size_t>(image.size(), 12); at += 4) {
        image[at + 1] &= 0x03;
        image[at + 2] = image[at + 3] = 0;
    }
    if (!image.empty())
        std::memcpy(flash.GetImage() + kOffset, image.data(), image.size());
    Check(flash.SetBlock(2, kOffset, 0x20000));
    const uint32_t lengths[3] = {0, 0, static_cast<uint32_t>(image.size())};
    flash.BuildPartitionTable(lengths, 3);
    kk.InitFlash();

    uint32_t previous = 0;
    kk.ForEachLink([&](const KK_KovaLink& link) {
        Check(link.GetNodeId() > previous);
        previous = link.GetNodeId();
    });
    if (kk.configLoaded.load()) {
        const uint32_t expected = kk.GetFlashSize();
        Check(flash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE) == PG_FlashIf::FL_OK);
        Check(kk.Serialize());
        Check(flash.GetRWCounter() == expected);
        flash.Close(0);
    }
    return 0;
}
