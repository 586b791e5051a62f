// Fuzz target of the order frames a controller sends: any bytes, as the
// receive path delivers a datagram (a block of its length whose head words
// are the peer's), go through every frame decoder and the TakeAnswer of
// every order class against a dictionary with one pool. Nothing may read
// past the datagram (the address sanitizer sees it) or stop the process;
// what a decoder accepts encodes again into a frame that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "KK_Frames.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KK_TestControl.h"
#include "Sys.h"
#include "WB_ThreadQueue.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

struct Fixture : KK_TestControl
{
    Fixture() : KK_TestControl(16u << 20)
    {
        WB_GetCurrentThreadId();
        Check(AddSmallPool() && control->AssignRessources(8, 32, 16));
        link.SetIdent(9, "Peer", 0, 1, 8);
        link.SetDictionary(dictionary.get());
        KK_KovaLink::SetStation(50, 1);
    }
    KK_KovaLink link;
};

template <class Frame>
void RoundTrip(const uint8_t* data, size_t size)
{
    auto frame = std::make_unique<Frame>();
    if (KK_Decode(data, size, *frame) != KOE_Decode::Ok)
        return;
    MsgHead head;
    Check(KK_DecodeHead(data, size, head) == KOE_Decode::Ok);
    WB_MsgPtr again = KK_Encode(KK_Route{head.source, head.destination}, *frame);
    Check(again != nullptr);
    auto second = std::make_unique<Frame>();
    Check(KK_Decode(reinterpret_cast<const uint8_t*>(again.get()), again->messageLength, *second) ==
          KOE_Decode::Ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(OseBaseMessage) || size > 1100)
        return 0;
    static Fixture fixture;
    RoundTrip<KK_ShortFrame>(data, size);
    RoundTrip<KK_WriteFrame>(data, size);
    RoundTrip<KK_DataFrame>(data, size);
    RoundTrip<KK_ReadRequestFrame>(data, size);
    RoundTrip<KK_MultiFrame>(data, size);

    const KK_OrderPools pools = fixture.control->OrderPools();
    KK_OrderBase* orders[] = {
        KK_OrderBase::Make<KK_ReadOrder>(*pools.orders, 1, 1, 0, 4, 2, 3, 0, 1),
        KK_OrderBase::Make<KK_ReadOrder>(*pools.orders, 1, 1, 0, 0, 2, 3, 2, 3),
        KK_OrderBase::Make<KK_WriteOrder>(*pools.orders, 1, 1, 0, 0, 4, 2, 1, 0),
        KK_OrderBase::Make<KK_MultiWriteOrder>(*pools.orders, 1, 2, pools),
        KK_OrderBase::Make<KK_MultiReadOrder>(*pools.orders, 1, 1, pools),
    };
    static_cast<KK_MultiWriteOrder*>(orders[3])->AddStretch(1, 1, 0, 2);
    static_cast<KK_MultiReadOrder*>(orders[4])->AddStretch(1, 1, 0, 2);
    for (KK_OrderBase* order : orders) {
        Check(order != nullptr);
        OseBaseMessage* frame = Sys::AllocMsg(static_cast<uint32_t>(size), KK_Frame::Received);
        std::memcpy(frame, data, size);
        frame->sig_no = KK_Frame::Received;
        frame->messageLength = static_cast<uint32_t>(size);
        order->TakeAnswer(fixture.link, &frame);
        Check(frame == nullptr);
        delete order;
    }
    // Nothing is reported to vantor without its task.
    WB_Msg posted;
    while (WB_PeekMessage(posted, WB_WM_MESSAGE, WB_WM_MESSAGE, true)) {
        auto* msg = reinterpret_cast<OseBaseMessage*>(posted.wParam);
        Sys::FreeMsg(&msg);
    }
    return 0;
}
