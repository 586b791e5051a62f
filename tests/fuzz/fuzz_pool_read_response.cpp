// Fuzz target of the read-response decoding: the first byte picks a pool, the
// rest is a read response, decoded into that pool as the device side does it.
//
// Pool 0 holds process-image tags of every size and byte order: a response
// that covers it must decode completely and stream out again to the same
// bytes (a boolean as 0 or 1); a shorter one must say so. Each further pool
// holds tags of every size with one in the middle that the codec cannot
// carry: a configuration the tag refused when it was given its type, or a
// value that changed its type afterwards. Decoding must stop at that tag,
// leave it alone and report the response as not applied, whatever the bytes.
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

constexpr VARTYPE kTime = VT_ARRAY | VT_I4;

struct Kind {
    uint8_t type;
    bool modbusReal;
    VARTYPE valueType;
};

// Every size and value the codec carries.
const Kind kKinds[] = {
    {DTS_EnTag::DD_BOOL, false, VT_BOOL},  {DTS_EnTag::DD_WORD, true, VT_R4},
    {DTS_EnTag::DD_TIME, false, kTime},    {DTS_EnTag::DD_SINT, false, VT_I1},
    {DTS_EnTag::DD_LREAL, false, VT_R8},   {DTS_EnTag::DD_WORD, false, VT_I4},
    {DTS_EnTag::DD_DWORD, false, VT_UI4},  {DTS_EnTag::DD_INT, false, VT_I2},
};

// What the codec cannot carry; `later` is a value type given after a valid
// configuration of `valueType`.
struct BadKind {
    Kind kind;
    VARTYPE later;
};
const BadKind kBadKinds[] = {
    {{DTS_EnTag::DD_WORD, false, VT_EMPTY}, VT_EMPTY},
    {{DTS_EnTag::DD_LREAL, true, VT_R8}, VT_EMPTY},
    {{DTS_EnTag::DD_TIME, true, kTime}, VT_EMPTY},
    {{DTS_EnTag::DD_LREAL, false, VT_I4}, VT_EMPTY},
    {{DTS_EnTag::DD_WORD, false, VT_R4}, VT_EMPTY},
    {{DTS_EnTag::DD_WORD, false, VT_BSTR}, VT_EMPTY},
    {{13, false, VT_I2}, VT_EMPTY},
    {{DTS_EnTag::DD_WORD, false, VT_I4}, VT_BSTR},
    {{DTS_EnTag::DD_LREAL, false, VT_R8}, VT_I4},
};

void SetZero(VARIANT& value, VARTYPE type)
{
    VariantClear(&value);
    value.vt = type;
    if (type == kTime) {
        value.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    }
}

struct Layout {
    DTS_EnPool* pool = nullptr;
    size_t size = 0;            // bytes the pool's tags take
    DTS_EnTag* bad = nullptr;   // the tag the codec cannot carry, if any
    size_t before = 0;          // tags in front of it
};

struct Fixture {
    DTS_Root root;
    DTS_KKLink* link = nullptr;
    std::vector<Layout> layouts;
    uint32_t nextName = 1;

    Fixture()
    {
        KOC_DataTreeGuard guard;
        auto* res = new DTS_Resource(&root, "Station", true);
        root.Add(3, res);
        link = new DTS_KKLink(res, "Link", false);
        res->Add(3, link);

        Layout full = NewPool();
        uint32_t index = 1;
        for (bool bigEndian : {false, true}) {
            for (const Kind& kind : kKinds) {
                AddGood(full, kind, bigEndian, index);
            }
        }
        layouts.push_back(full);

        for (const BadKind& bad : kBadKinds) {
            Layout layout = NewPool();
            uint32_t at = 1;
            for (size_t i = 0; i < 4; ++i) {
                AddGood(layout, kKinds[i], false, at);
            }
            layout.before = 4;
            layout.bad = AddTag(layout, bad.kind.valueType, at);
            const bool typed = layout.bad->SetDDType(bad.kind.type, bad.kind.modbusReal);
            // A configuration the codec cannot carry is refused; a valid one
            // is spoilt afterwards by a value of another type.
            Check(typed == DTS_EnTag::IsStreamable(bad.kind.type, bad.kind.modbusReal,
                                                   bad.kind.valueType));
            if (typed) {
                VARIANT value;
                VariantInit(&value);
                SetZero(value, bad.later);
                layout.bad->PutValue(&value);
                VariantClear(&value);
            }
            at += 2;
            for (size_t i = 4; i < std::size(kKinds); ++i) {
                AddGood(layout, kKinds[i], false, at);
            }
            layouts.push_back(layout);
        }
    }

    Layout NewPool()
    {
        Layout layout;
        layout.pool = new DTS_EnPool(link, ("Pool" + std::to_string(layouts.size())).c_str(), true);
        link->Add(static_cast<uint32_t>(67 + layouts.size()), layout.pool);
        return layout;
    }

    DTS_EnTag* AddTag(Layout& layout, VARTYPE valueType, uint32_t index)
    {
        auto* tag = new DTS_EnTag(layout.pool, ("T" + std::to_string(nextName++)).c_str(), true);
        VARIANT value;
        VariantInit(&value);
        SetZero(value, valueType);
        tag->PutValue(&value);
        VariantClear(&value);
        layout.pool->Add(index, tag);
        return tag;
    }

    void AddGood(Layout& layout, const Kind& kind, bool bigEndian, uint32_t& index)
    {
        DTS_EnTag* tag = AddTag(layout, kind.valueType, index);
        Check(tag->SetDDType(kind.type, kind.modbusReal));
        tag->SetBigEndian(bigEndian);
        index += tag->ModbusRealFactor();
        layout.size += tag->DDMemSize();
    }
};

// A response that covers the pool decodes completely and streams out to the
// same bytes.
void CheckFullPool(const Layout& layout, const uint8_t* data, size_t size,
                   const KOD_PoolUpdate::ReadResult& result)
{
    Check(result.complete == (size >= layout.size));
    if (!result.complete) {
        return;
    }
    std::vector<uint8_t> out(layout.size);
    Sys_WriteCursor cursor(out.data(), out.size());
    size_t offset = 0;
    for (DTS_EnTag* tag : layout.pool->EnTags()) {
        tag->StreamOut(cursor);
        for (size_t i = 0; i < tag->DDMemSize(); ++i) {
            const uint8_t expected = tag->Value().vt == VT_BOOL ? (data[offset] != 0)
                                                                : data[offset + i];
            Check(out[offset + i] == expected);
        }
        offset += tag->DDMemSize();
    }
    Check(!cursor.IsShort() && cursor.Remaining() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Fixture fixture;
    KOC_DataTreeGuard guard;
    const size_t pick = size == 0 ? 0 : data[0] % fixture.layouts.size();
    const uint8_t* response = size == 0 ? data : data + 1;
    const size_t responseSize = size == 0 ? 0 : size - 1;
    const Layout& layout = fixture.layouts[pick];
    const VARTYPE badType = layout.bad != nullptr ? layout.bad->Value().vt : VARTYPE{VT_EMPTY};
    const FILETIME now{1, 1};
    const auto result = KOD_PoolUpdate::ReadResponse(*layout.pool, response, responseSize, now);
    if (layout.bad == nullptr) {
        CheckFullPool(layout, response, responseSize, result);
        return 0;
    }
    Check(!result.complete);
    Check(result.changedTags <= layout.before);
    Check(layout.bad->Value().vt == badType);
    return 0;
}
