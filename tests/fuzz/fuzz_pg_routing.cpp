// Fuzz target of the programming task's routing: any bytes, as the pipe posts
// a programming frame (a block of the frame's length whose head words are
// the peer's), go through PG_Task::Route and the state machines behind it,
// over an image of the target's own. The routing must stay within the block (the address
// sanitizer sees any read past it) and must not stop the process; whatever it
// sends (answers, forwards to the partner, twin-link requests) goes to this
// thread's own queue, is checked and is routed once more, as a partner's
// answer would be.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PG_PadtMsg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"
#include "WB_ThreadQueue.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

PG_Task& Task()
{
    // An image of its own, erased and loaded as at rilk's start-up.
    static std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE, 0xFF);
    static PG_FlashIf flash(image.data());
    static const bool loaded = (flash.LoadBaseConf(), true);
    static PG_Task task(flash);
    (void)loaded;
    const uint32_t self = Sys::CurrentThreadId();
    for (uint32_t* id : {&gOPCProcessId, &gPGLinkHandlerProcessId, &gHSRLinkHandlerProcessId,
                         &gMCMasterControlProcessId})
        *id = self;
    return task;
}

void RouteAndFree(PG_Task& task, OseBaseMessage* msg)
{
    task.Route(&msg);
    Sys::FreeMsg(&msg);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(OseBaseMessage) || size > 0x10000)
        return 0;
    PG_Task& task = Task();
    const uint32_t self = Sys::CurrentThreadId();
    // Half of the inputs meet a known partner.
    task.SetPartnerId((data[size - 1] & 1) ? self : 0);

    OseBaseMessage* block = Sys::AllocMsgForFill(static_cast<uint32_t>(size));
    std::memcpy(block, data, size);
    block->messageLength = static_cast<uint32_t>(size);
    block->receiver = self;
    block->sender = self;
    RouteAndFree(task, block);

    WB_Msg posted;
    for (int pass = 0; pass < 2; ++pass) {
        OseBaseMessage* sent[64];
        int count = 0;
        while (WB_PeekMessage(posted, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
            auto* msg = reinterpret_cast<OseBaseMessage*>(posted.wParam);
            Check(msg->messageLength >= sizeof(OseBaseMessage));
            if (msg->sig_no >= 82000 && msg->sig_no <= 92000) {
                Check(msg->messageLength >= sizeof(PG_PadtMsg));
                // Every answer is data, but the refused open.
                const uint16_t command = static_cast<PG_PadtMsg*>(msg)->command;
                Check(command == 1 || (msg->sig_no == 82002 && command == 0x8080));
            }
            if (pass == 0 && count < 64)
                sent[count++] = msg;
            else
                Sys::FreeMsg(&msg);
        }
        for (int i = 0; i < count; ++i)
            RouteAndFree(task, sent[i]);
    }
    return 0;
}
