// Fuzz target of the reports of a communication process that the channel
// pair manager reads (done and failed dynamic orders) and of the connect
// request: any bytes arrive as the pipe delivers a block (messageLength no
// more than the bytes received) and go through every decoder, which must
// stay within them; a connect request that decodes encodes again to the
// same value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "KOD_Messages.h"
#include "Sys.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(OseBaseMessage) || size > 65536)
        return 0;
    OseBaseMessage* block_p = Sys::AllocMsgForFill(static_cast<uint32_t>(size));
    std::memcpy(block_p, data, size);
    const auto received = static_cast<uint32_t>(size);
    block_p->messageLength = std::min<uint32_t>(block_p->messageLength, received);

    KOD_DynOrderDone done;
    KOD_DecodeMsg(*block_p, done);
    KOD_OrderFailed failed;
    KOD_DecodeMsg(*block_p, failed);
    KOD_DDTimeout timeout;
    if (KOD_DecodeMsg(*block_p, timeout) == KOE_Decode::Ok) {
        WB_MsgPtr again = KOE_Encode(timeout);
        KOD_DDTimeout decoded;
        Check(KOD_DecodeMsg(*again, decoded) == KOE_Decode::Ok && decoded == timeout);
    }
    KOD_TryConnect request;
    if (KOD_DecodeMsg(*block_p, request) == KOE_Decode::Ok) {
        WB_MsgPtr again = KOD_Encode(request);
        KOD_TryConnect decoded;
        Check(KOD_DecodeMsg(*again, decoded) == KOE_Decode::Ok && decoded == request);
    }
    Sys::FreeMsg(&block_p);
    return 0;
}
