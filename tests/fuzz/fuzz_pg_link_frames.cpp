// Fuzz target of the datagrams that reach the programming link's port 6031:
// any bytes, as the receive path delivers a datagram (a block of its length,
// signal 32250), go through the frame check and the frame decoder. Nothing
// may read past the block (the address sanitizer sees it) or allocate more
// than the datagram declares and holds; what the decoder accepts holds the
// form of its command, and encodes again into a frame that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "NL_LinkMsg.h"
#include "NL_MsgHead.h"
#include "PG_Link.h"
#include "Sys.h"
#include "Sys_Signals.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(OseBaseMessage) || size > SysSig::NetWrappedBlock)
        return 0;
    // The datagram as the task's queue holds it.
    OseBaseMessage* frame = Sys::AllocMsg(static_cast<uint32_t>(size), SysSig::NetDatagram);
    std::memcpy(reinterpret_cast<uint8_t*>(frame) + 16, data + 16, size - 16);
    NL_CheckFrame(frame);
    PG_LinkFrame::Check check = PG_LinkFrame::Check::Ok;
    OseBaseMessage* msg = PG_LinkFrame::Decode(frame, check);
    Check((msg != nullptr) == (check == PG_LinkFrame::Check::Ok));
    if (msg) {
        const uint16_t command = NL_LinkMsg::Command(msg);
        Check(msg->messageLength >= PG_LinkFrame::MinimumLength(command));
        Check(msg->messageLength - 28 <= size - PG_LinkFrame::MIN_BLOCK);
        Check(NL_LinkMsg::Length(msg) == msg->messageLength);
        // Back on the wire: the sender turns the route fields as it found them.
        const bool programming = command == 0 || command == NL_LinkMsg::CMD_DATA ||
                                 command == PG_LinkCmd::OpenNokSent;
        if (programming)
            PG_LinkFrame::SwapRouteFields(msg);
        OseBaseMessage* again = PG_LinkFrame::Encode(msg, 6032);
        Check(again != nullptr);
        Check(NL_CheckFrame(again) == NL_FrameCheck::Ok);
        PG_LinkFrame::Check second = PG_LinkFrame::Check::Ok;
        OseBaseMessage* back = PG_LinkFrame::Decode(again, second);
        Check(back != nullptr && back->messageLength == msg->messageLength);
        if (programming)
            PG_LinkFrame::SwapRouteFields(msg);
        Check(std::memcmp(reinterpret_cast<uint8_t*>(back) + 16, reinterpret_cast<uint8_t*>(msg) + 16,
                          msg->messageLength - 16) == 0);
        Sys::FreeMsg(&back);
        Sys::FreeMsg(&again);
    }
    Sys::FreeMsg(&msg);
    Sys::FreeMsg(&frame);
    return 0;
}
