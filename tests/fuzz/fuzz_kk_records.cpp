// Fuzz target of the controller network's records: any bytes become one
// of the records 51000-51009 (the first byte picks the record and whether
// the control task is Unconfigured, the rest is the block) and go through
// the control object's handlers, which keep their state from one input to
// the next. A handler must stay within the block (the address sanitizer
// sees any read past it) and must not stop the process; every record is
// answered once with 40 bytes, and the link table stays ascending.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "DD_DataDictionary.h"
#include "KK_Control.h"
#include "KK_Signals.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "KK_TestControl.h"
#include "TOM_VarMemory.h"
#include "WB_ThreadQueue.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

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

KK_Control& Control()
{
    static Fixture fixture;
    return *fixture.control;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0x10000)
        return 0;
    KK_Control& kk = Control();
    // A refused budget leaves the pools without memory; the next record
    // meets the table as a second download would.
    const uint32_t self = Sys::CurrentThreadId();
    const uint32_t signal = KK_Sig::SetMemSize + data[0] % 10;
    const bool unconfigured = (data[0] & 0x80) == 0;
    const auto length = static_cast<uint32_t>(std::max<size_t>(size - 1, sizeof(OseBaseMessage)));
    OseBaseMessage* block = Sys::AllocMsg(length, signal);
    std::memcpy(block, data + 1, size - 1);
    block->sig_no = signal;
    block->messageLength = length;
    block->receiver = self;
    block->sender = self;
    kk.HandleRecord(&block, unconfigured);
    Check(block == nullptr);

    WB_Msg posted;
    int answers = 0;
    while (WB_PeekMessage(posted, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
        auto* msg = reinterpret_cast<OseBaseMessage*>(posted.wParam);
        Check(msg->messageLength == 40);
        ++answers;
        Sys::FreeMsg(&msg);
    }
    Check(answers == 1);
    uint32_t previous = 0;
    kk.ForEachLink([&](const KK_KovaLink& link) {
        Check(link.GetNodeId() > previous);
        previous = link.GetNodeId();
        Check(kk.FindLink(link.GetNodeId()) == &link);
    });
    return 0;
}
