// Fuzz target of the base-system download: any sequence of 82100, 82101 and
// 82102 messages reaches the base-system object of a programming task over
// a fresh flash image, as vantor or a programming tool would send them over
// an open connection. Each record of the input is one message: a kind byte
// (its value mod 3 picks 82100, 82101 or 82102; bit 0x80 sets routing flag
// 0x0080, bit 0x40 lets hdlcLen disagree with the block), a little-endian
// u16 length and that many bytes from byte 36 on. The object must stay
// within each block and never stop the process; what the task sends comes
// back to this thread, master control's questions are granted and the
// flash interface's completions are routed back, as in rilk.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PG_Msg.h"
#include "PG_PadtMsg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"
#include "WB_ThreadQueue.h"

namespace {

constexpr uint16_t kPipe = PG_Route::FromPipe | PG_Route::Local;

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

void RouteAndFree(PG_Task& task, OseBaseMessage* msg)
{
    task.Route(&msg);
    Sys::FreeMsg(&msg);
}

OseBaseMessage* Head(uint32_t signal, uint32_t length, uint16_t flags)
{
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    msg->sender = Sys::CurrentThreadId();
    if (length >= sizeof(PG_PadtMsg)) {
        auto* padt = static_cast<PG_PadtMsg*>(msg);
        padt->hdlcLen = static_cast<uint16_t>(length);
        padt->routeFlags = flags;
        padt->requestTag = 1;
    }
    return msg;
}

// Handles what the task sent to this thread: answers are checked and freed,
// master control's question is granted, completions go back to the task.
void Drain(PG_Task& task)
{
    for (int round = 0; round < 64; ++round) {
        WB_Msg posted;
        if (!WB_PeekMessage(posted, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
            return;
        auto* msg = reinterpret_cast<OseBaseMessage*>(posted.wParam);
        const uint32_t signal = msg->sig_no;
        if (signal >= PG_Sig::NetFirst && signal <= PG_Sig::NetLast) {
            Check(msg->messageLength >= sizeof(PG_PadtMsg));
        }
        if (signal == PG_OutSig::McForwardStart) {
            Sys::FreeMsg(&msg);
            RouteAndFree(task, Head(PG_MgrSig::StartGranted, sizeof(OseBaseMessage), 0));
            continue;
        }
        if (signal >= PG_Sig::BaseSystemFirst && signal <= PG_Sig::BaseSystemLast) {
            RouteAndFree(task, msg);
            continue;
        }
        Sys::FreeMsg(&msg);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x40000)
        return 0;
    const uint32_t self = Sys::CurrentThreadId();
    for (uint32_t* id : {&gOPCProcessId, &gPGLinkHandlerProcessId, &gHSRLinkHandlerProcessId,
                         &gMCMasterControlProcessId, &gDDDataDictionaryProcessId,
                         &gKKKovaControlProcessId})
        *id = self;
    static std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE);
    std::memset(image.data(), 0xFF, image.size());
    PG_FlashIf flash(image.data());
    flash.LoadBaseConf();
    {
        PG_Task task(flash);
        RouteAndFree(task, Head(PG_MgrSig::Level1Complete, sizeof(OseBaseMessage), 0));
        RouteAndFree(task, Head(PG_Padt::Open, sizeof(PG_PadtMsg), kPipe));
        Drain(task);

        size_t at = 0;
        while (size - at >= 3) {
            const uint8_t kind = data[at];
            const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
            at += 3;
            const uint32_t signal = PG_Padt::BaseAnnounce + kind % 3;
            const uint16_t flags = kPipe | ((kind & 0x80) ? 0x0080 : 0);
            const auto blockSize = static_cast<uint32_t>(sizeof(PG_PadtMsg) + length);
            OseBaseMessage* msg = Head(signal, blockSize, flags);
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + sizeof(PG_PadtMsg), data + at, length);
            if ((kind & 0x40) && length >= 2) {
                static_cast<PG_PadtMsg*>(msg)->hdlcLen =
                    static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
            }
            at += length;
            RouteAndFree(task, msg);
            Drain(task);
        }
        // The connection ends: whatever transfer runs is given up.
        RouteAndFree(task, Head(PG_MgrSig::EndWork, sizeof(OseBaseMessage), 0));
        Drain(task);
    }
    return 0;
}
