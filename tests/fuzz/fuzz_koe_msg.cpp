// Fuzz target of the codec of everything vantor sends to a communication
// process: any bytes go through every decoder. A decoder must stay within
// the bytes (the address sanitizer sees any read past them), and whatever
// it accepts must encode again into a block that decodes to the same value.
#include <cstddef>
#include <cstdint>

#include "KOE_OrderMsg.h"
#include "KOE_PadtMsg.h"
#include "KOE_RuntimeMsg.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

const uint8_t* BytesOf(const WB_MsgPtr& block)
{
    return reinterpret_cast<const uint8_t*>(block.get());
}

// Decodes; on success the value survives an encode and a second decode.
template <class T>
void RoundTrip(const uint8_t* data, size_t size)
{
    T value{};
    if (KOE_DecodeMsg(data, size, value) != KOE_Decode::Ok)
        return;
    WB_MsgPtr block;
    if constexpr (requires { KOE_Encode(value, KOE_ROUTE_VANTOR); }) {
        KOE_PadtHead head;
        Check(KOE_DecodePadtHead(data, size, head) == KOE_Decode::Ok);
        block = KOE_Encode(value, head.routeFlags);
    } else {
        block = KOE_Encode(value);
    }
    // Only a block beyond one pipe frame is refused by an encoder.
    if (!block) {
        Check(size > KOE_MAX_MSG_SIZE);
        return;
    }
    T again{};
    Check(KOE_DecodeMsg(BytesOf(block), block->messageLength, again) == KOE_Decode::Ok);
    Check(again == value);
}

// The order messages are written into blocks by the data tree; only their
// reading is checked here.
template <class T>
void DecodeOnly(const uint8_t* data, size_t size)
{
    T value{};
    KOE_DecodeMsg(data, size, value);
}

// Master control's reading of the base configuration, whatever the message
// id: what it accepts survives an encode under the same id.
void BaseConfUnderAnyId(const uint8_t* data, size_t size)
{
    MCM_BaseConf value;
    if (KOE_DecodeRecord(data, size, value) != KOE_Decode::Ok)
        return;
    KOE_PadtHead head;
    Check(KOE_DecodePadtHead(data, size, head) == KOE_Decode::Ok);
    WB_MsgPtr block = KOE_EncodeRecord(head.signal, value, head.routeFlags);
    Check(block != nullptr);
    MCM_BaseConf again;
    Check(KOE_DecodeRecord(BytesOf(block), block->messageLength, again) == KOE_Decode::Ok);
    Check(again == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RoundTrip<KOE_Subscribe>(data, size);
    RoundTrip<KOE_ReadRequest>(data, size);
    RoundTrip<KOE_WriteData>(data, size);
    RoundTrip<KOE_PrimSecTimes>(data, size);
    uint32_t value = 0;
    KOE_DecodeBareValue(data, size, value);
    KOE_PadtHead head;
    KOE_DecodePadtHead(data, size, head);
#define KOE_FUZZ_RECORD(R) RoundTrip<R>(data, size);
    KOE_PADT_RECORDS(KOE_FUZZ_RECORD)
#undef KOE_FUZZ_RECORD
    BaseConfUnderAnyId(data, size);
    DecodeOnly<KOE_AddOrder>(data, size);
    DecodeOnly<KOE_DeleteOrder>(data, size);
    return 0;
}
