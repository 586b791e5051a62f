// Fuzz target of the read-response decoding: any bytes, decoded into a pool
// of process-image tags of every size and byte order as the device side does
// it. A response that covers the pool must decode completely and stream out
// again to the same bytes (a boolean as 0 or 1); a shorter one must say so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_PoolUpdate.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

struct Pool {
    DTS_Root root;
    DTS_EnPool* pool = nullptr;
    size_t size = 0;

    Pool()
    {
        KOC_DataTreeGuard guard;
        auto* res = new DTS_Resource(&root, "Station", true);
        root.Add(3, res);
        auto* link = new DTS_KKLink(res, "Link", false);
        res->Add(3, link);
        pool = new DTS_EnPool(link, "Pool", true);
        link->Add(67, pool);
        struct Kind {
            uint8_t type;
            bool modbusReal;
            VARTYPE valueType;
        };
        const Kind kinds[] = {
            {DTS_EnTag::DD_BOOL, false, VT_BOOL},  {DTS_EnTag::DD_WORD, true, VT_R4},
            {DTS_EnTag::DD_TIME, false, VT_ARRAY | VT_I4}, {DTS_EnTag::DD_SINT, false, VT_I1},
            {DTS_EnTag::DD_LREAL, false, VT_R8},   {DTS_EnTag::DD_WORD, false, VT_I4},
            {DTS_EnTag::DD_DWORD, false, VT_UI4},  {DTS_EnTag::DD_INT, false, VT_I2},
        };
        uint32_t index = 1;
        for (bool bigEndian : {false, true}) {
            for (const Kind& kind : kinds) {
                auto* tag = new DTS_EnTag(pool, ("T" + std::to_string(index)).c_str(), true);
                VARIANT value;
                VariantInit(&value);
                value.vt = kind.valueType;
                if (kind.valueType == (VT_ARRAY | VT_I4)) {
                    value.parray = SafeArrayCreateVector(VT_I4, 0, 2);
                }
                tag->PutValue(&value);
                VariantClear(&value);
                tag->SetDDType(kind.type, kind.modbusReal);
                tag->SetBigEndian(bigEndian);
                pool->Add(index, tag);
                index += tag->ModbusRealFactor();
                size += tag->DDMemSize();
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Pool fixture;
    KOC_DataTreeGuard guard;
    const FILETIME now{1, 1};
    const auto result = KOD_PoolUpdate::ReadResponse(*fixture.pool, data, size, now);
    Check(result.complete == (size >= fixture.size));
    if (!result.complete) {
        return 0;
    }
    std::vector<uint8_t> out(fixture.size);
    Sys_WriteCursor cursor(out.data(), out.size());
    size_t offset = 0;
    for (DTS_EnTag* tag : fixture.pool->EnTags()) {
        tag->StreamOut(cursor);
        for (size_t i = 0; i < tag->DDMemSize(); ++i) {
            const uint8_t expected = tag->Value().vt == VT_BOOL ? (data[offset] != 0)
                                                                : data[offset + i];
            Check(out[offset + i] == expected);
        }
        offset += tag->DDMemSize();
    }
    Check(!cursor.IsShort() && cursor.Remaining() == 0);
    return 0;
}
