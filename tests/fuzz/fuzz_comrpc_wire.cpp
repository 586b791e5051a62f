// Fuzz target of the transport's frame reader and argument decoders: any
// bytes, read as a stream of frames until a head is refused or a body is
// cut. The method index of each frame picks the order in which argument
// decoders read its body (a stand-in for the methods' argument lists). What
// decodes must encode back to the same bytes, and a body read exactly must
// come back whole.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ComRpc_Wire.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

enum Arg { U8, U16, U32, U64, Bstr, Guid, Variant, Text, Counted, kArgs };

// Reads one argument of kind `arg`, writing what it read into `again`.
bool ReadArg(int arg, ComRpc_Decoder& decoder, ComRpc_Encoder& again, uint32_t count, bool& comparable)
{
    switch (arg) {
    case U8: {
        uint8_t v = 0;
        if (!decoder.GetU8(v))
            return false;
        again.PutU8(v);
        return true;
    }
    case U16: {
        uint16_t v = 0;
        if (!decoder.GetU16(v))
            return false;
        again.PutU16(v);
        return true;
    }
    case U32: {
        uint32_t v = 0;
        if (!decoder.GetU32(v))
            return false;
        again.PutU32(v);
        return true;
    }
    case U64: {
        uint64_t v = 0;
        if (!decoder.GetU64(v))
            return false;
        again.PutU64(v);
        return true;
    }
    case Bstr: {
        BSTR v = nullptr;
        if (!decoder.GetBstr(v)) {
            Check(v == nullptr);
            return false;
        }
        again.PutBstr(v);
        SysFreeString(v);
        return true;
    }
    case Guid: {
        GUID v{};
        if (!decoder.GetGuid(v))
            return false;
        again.PutGuid(v);
        return true;
    }
    case Variant: {
        VARIANT v;
        if (!decoder.GetVariant(v)) {
            Check(v.vt == VT_EMPTY);
            return false;
        }
        Check(again.PutVariant(v));
        Check(VariantClear(&v) == S_OK);
        return true;
    }
    case Text: {
        // Task-memory text stops at its first zero, so it cannot give its
        // bytes back exactly: the frame is then only read, not compared.
        // The text must be terminated within what was allocated.
        LPOLESTR v = nullptr;
        if (!decoder.GetString(v))
            return false;
        if (v) {
            size_t units = 0;
            while (v[units] != 0)
                ++units;
            Check(units <= kComRpcMaxBody / 2);
            CoTaskMemFree(v);
        }
        comparable = false;
        return true;
    }
    case Counted: {
        if (!decoder.GetCount(count))
            return false;
        again.PutCount(count);
        for (uint32_t i = 0; i < count; ++i)
            if (!ReadArg(Variant, decoder, again, 0, comparable))
                return false;
        return true;
    }
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sys_ReadCursor stream(data, size);
    for (;;) {
        ComRpc_Head head;
        if (ComRpc_ReadHead(stream, head) != ComRpc_HeadStatus::Ok)
            break;
        Check(head.bodyLength <= kComRpcMaxBody);
        const uint8_t* body = stream.Take(head.bodyLength);
        if (!body)
            break; // the peer closed inside a frame
        ComRpc_Decoder decoder(body, head.bodyLength);
        ComRpc_Encoder again;
        bool whole = true;
        bool comparable = true;
        for (int i = 0; !decoder.Finished(); ++i) {
            const int arg = (head.method + i) % kArgs;
            if (!ReadArg(arg, decoder, again, head.target % 8, comparable)) {
                whole = false;
                break;
            }
        }
        if (whole)
            Check(decoder.Finished());
        if (whole && comparable) {
            Check(again.Bytes() == ComRpc_Bytes(body, body + head.bodyLength));
        }
    }
    return 0;
}
