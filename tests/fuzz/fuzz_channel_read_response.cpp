// Fuzz target of a channel's read-response handler: any bytes arrive as the
// pipe delivers a block (messageLength no more than the bytes received) and
// run, as a read response (142151), through the state machine of a channel
// in the connected state over a small tree of the process.
//
// The first byte sets the outstanding read counter (0 to 3). Whatever the
// bytes, the handler consumes the block, counts the counter down by one
// (never below 0), and changes a pool's tags only when the block is a well
// formed response of that pool whose count is exactly the pool's bytes; the
// pool with no tags and the tag-less pool ids never change anything.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_MonoRilkStrategy.h"
#include "KOD_Signals.h"
#include "KOE_OrderMsg.h"
#include "KOE_RuntimeMsg.h"
#include "Sys.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// Root ─ 5 Station ─ 5 Link ─ pool 1 (word, dword, bool), pool 2 (no tags).
struct Fixture
{
    KOD_MonoRilkStrategy channel;
    DTS_EnPool* pool = nullptr;

    Fixture()
    {
        {
            KOC_DataTreeGuard guard;
            DTS_Root* root = gConfigManagerTask.Root();
            auto* station = new DTS_Resource(root, "Station", true);
            root->Add(5, station);
            auto* link = new DTS_KKLink(station, "Link", false);
            station->Add(5, link);
            pool = new DTS_EnPool(link, "Pool", true);
            link->Add(1, pool);
            link->Add(2, new DTS_EnPool(link, "Empty", true));
            const struct
            {
                uint8_t type;
                VARTYPE valueType;
            } kinds[] = {{DTS_EnTag::DD_WORD, VT_UI2}, {DTS_EnTag::DD_DWORD, VT_UI4}, {DTS_EnTag::DD_BOOL, VT_BOOL}};
            uint32_t index = 1;
            for (const auto& kind : kinds) {
                auto* tag = new DTS_EnTag(pool, "T", true);
                VARIANT zero;
                VariantInit(&zero);
                zero.vt = kind.valueType;
                tag->PutValue(&zero);
                Check(tag->SetDDType(kind.type, false));
                pool->Add(index++, tag);
            }
            root->UpdateMaps();
        }
        // Its posts go to the fuzzing thread's queue, which nobody reads.
        channel.SetBusNumber(1);
        channel.SetOwnTaskId(Sys::CurrentThreadId());
        Check(channel.Initialize(&gConfigManagerTask));
        channel.SetStateNumber(KOD_MonoRilkStrategy::STATE_CONNECTED);
    }

    std::vector<uint8_t> PoolBytes()
    {
        KOC_DataTreeGuard guard;
        std::vector<uint8_t> bytes(7);
        Sys_WriteCursor out(bytes.data(), bytes.size());
        for (DTS_EnTag* tag_p : pool->EnTags())
            tag_p->StreamOut(out);
        return bytes;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    if (size < 1 + sizeof(OseBaseMessage) || size > 65536)
        return 0;
    const uint16_t readCount = data[0] % 4;
    ++data;
    --size;
    OseBaseMessage* block_p = Sys::AllocMsgForFill(static_cast<uint32_t>(size));
    std::memcpy(block_p, data, size);
    block_p->sig_no = KOD_Sig::ReadResponse;
    block_p->messageLength = std::min<uint32_t>(block_p->messageLength, static_cast<uint32_t>(size));

    KOD_ReadResponse response;
    const bool wellFormed = KOE_DecodeMsg(reinterpret_cast<const uint8_t*>(block_p), block_p->messageLength,
                                          response) == KOE_Decode::Ok;
    const bool fits = wellFormed && response.dataIncluded != 0 && response.poolId == 1 && response.data.size() == 7;
    const std::vector<uint8_t> before = fixture.PoolBytes();

    fixture.channel.SetReadCount(readCount);
    fixture.channel.PostMessage(&block_p);
    Check(block_p == nullptr);
    Check(fixture.channel.ReadCount() == (readCount == 0 ? 0 : readCount - 1));
    Check(fixture.channel.StateNumber() == KOD_MonoRilkStrategy::STATE_CONNECTED);
    if (!fits)
        Check(fixture.PoolBytes() == before);
    return 0;
}
