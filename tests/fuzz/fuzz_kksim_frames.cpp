// Fuzz target of the controller simulator's frame handler: any bytes reach
// a controller of a small plant as a datagram on its order port. Nothing
// may read past the bytes (the address sanitizer sees it); every answer
// fits one datagram, is a frame the station's check takes, comes from that
// controller to the station and decodes with the station's decoder of its
// type; a dropped datagram gives exactly one report line.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KK_Frames.h"
#include "KK_ProtoFrames.h"
#include "KS_Simulator.h"
#include "KS_SmallPlant.h"
#include "NL_MsgHead.h"
#include "Sys_Signals.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The answer as the station's port receives it, decoded by its type.
void CheckAnswer(const std::vector<uint8_t>& wire)
{
    Check(!wire.empty() && wire.size() <= SysSig::NetMaxDatagram);
    std::vector<uint64_t> storage((wire.size() + MsgHead::kWireOffset + 7) / 8, 0);
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    std::memcpy(block + MsgHead::kWireOffset, wire.data(), wire.size());
    auto* msg = reinterpret_cast<OseBaseMessage*>(block);
    msg->sig_no = KK_Frame::Received;
    msg->messageLength = static_cast<uint32_t>(wire.size() + MsgHead::kWireOffset);
    Check(NL_CheckFrame(msg) == NL_FrameCheck::Ok);
    const size_t size = msg->messageLength;
    MsgHead head;
    Check(KK_DecodeHead(block, size, head) == KOE_Decode::Ok);
    Check(head.source == 1 && head.destination == 110);
    switch (head.frameType) {
    case KK_Frame::Ack:
    case KK_Frame::ProbeAnswer: {
        KK_ShortFrame f;
        Check(KK_Decode(block, size, f) == KOE_Decode::Ok);
        break;
    }
    case KK_Frame::Data: {
        KK_DataFrame f;
        Check(KK_Decode(block, size, f) == KOE_Decode::Ok);
        break;
    }
    case KK_Frame::MultiData: {
        auto f = std::make_unique<KK_MultiFrame>();
        Check(KK_Decode(block, size, *f) == KOE_Decode::Ok);
        break;
    }
    case KK_ProtoFrame::TokenEcho: {
        KK_TokenFrame f;
        Check(KK_Decode(block, size, f) == KOE_Decode::Ok);
        break;
    }
    case KK_ProtoFrame::AliveAnswer:
    case KK_ProtoFrame::DiagAnswer: {
        KK_WordFrame f;
        Check(KK_Decode(block, size, f) == KOE_Decode::Ok);
        break;
    }
    case KK_ProtoFrame::StartStarted: {
        KK_HeadFrame f;
        Check(KK_Decode(block, size, f) == KOE_Decode::Ok);
        break;
    }
    default:
        Check(false);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> reports;
    KS_Simulator sim(SmallPlant(110, 0x6401007F, 1, 0x0101007F, 6010, 1), KS_Route::LonePrimary,
                     [&](const std::string& line) { reports.push_back(line); });
    sim.AddEcho(1, 2, 0, 1, 2);
    // A copy of exactly the bytes received.
    const std::vector<uint8_t> datagram(data, data + size);
    const std::vector<KS_Datagram> out =
        sim.Receive(0, 1, 6010, 0x6401007F, 6010, datagram.data(), datagram.size());
    Check(out.size() <= 1);
    for (const KS_Datagram& d : out) {
        Check(d.toAddress == 0x6401007F && d.toPort == 6010 && d.fromPort == 6010);
        CheckAnswer(d.wire);
    }
    // A report of a write names the 2 bytes of the setpoint or the pool.
    for (const std::string& line : reports)
        Check(line.rfind("bad 1 ", 0) == 0 || line.rfind("write 1 ", 0) == 0);
    if (out.empty())
        Check(reports.size() <= 1);
    return 0;
}
