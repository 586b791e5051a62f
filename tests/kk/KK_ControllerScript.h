// A controller on a station's network as the ring tests play it (the
// script of a kkpeer::KK_PeerTask): it answers the start request "started"
// (51024), echoes each start-up frame (51001 with 51002), answers probes
// and read requests (the 4 bytes "WXYZ"), and is silent otherwise; and
// what it received, read back.
#ifndef KK_CONTROLLER_SCRIPT_H
#define KK_CONTROLLER_SCRIPT_H

#include <cstdint>
#include <vector>

#include "KK_Frames.h"
#include "KK_ProtoFrames.h"
#include "WB_PipeFrame.h"

namespace kkpeer {

// The controller `controller`'s answer to `f` for the station `station`.
inline WB_MsgPtr ControllerAnswer(const std::vector<uint8_t>& f, uint32_t controller, uint32_t station)
{
    MsgHead head;
    if (KK_DecodeHead(f.data(), f.size(), head) != KOE_Decode::Ok)
        return nullptr;
    const KK_Route back{controller, station};
    switch (head.frameType) {
    case KK_ProtoFrame::StartRequest:
        return KK_Encode(back, KK_HeadFrame{KK_ProtoFrame::StartStarted});
    case KK_ProtoFrame::Startup: {
        KK_TokenFrame token;
        if (KK_Decode(f.data(), f.size(), token) != KOE_Decode::Ok)
            return nullptr;
        return KK_Encode(back, KK_TokenFrame{KK_ProtoFrame::TokenEcho, token.record});
    }
    case KK_Frame::Probe: {
        KK_ShortFrame probe;
        probe.type = KK_Frame::Probe;
        if (KK_Decode(f.data(), f.size(), probe) != KOE_Decode::Ok)
            return nullptr;
        return KK_Encode(back, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, probe.id});
    }
    case KK_Frame::ReadRequest: {
        KK_ReadRequestFrame request;
        if (KK_Decode(f.data(), f.size(), request) != KOE_Decode::Ok)
            return nullptr;
        static const uint8_t data[4] = {'W', 'X', 'Y', 'Z'};
        return KK_Encode(back, KK_DataFrame{0, request.orderId, 1, KK_Bytes{data, 4}});
    }
    default:
        return nullptr;
    }
}

// The generations of the start-up frames among `frames`, in order.
inline std::vector<uint32_t> StartupGenerations(const std::vector<std::vector<uint8_t>>& frames)
{
    std::vector<uint32_t> out;
    for (const auto& f : frames) {
        KK_TokenFrame token;
        if (KK_Decode(f.data(), f.size(), token) == KOE_Decode::Ok && token.type == KK_ProtoFrame::Startup)
            out.push_back(token.record.generation);
    }
    return out;
}

// How many of `frames` are of frame type `type`.
inline size_t CountFrames(const std::vector<std::vector<uint8_t>>& frames, uint32_t type)
{
    size_t n = 0;
    for (const auto& f : frames) {
        MsgHead head;
        n += KK_DecodeHead(f.data(), f.size(), head) == KOE_Decode::Ok && head.frameType == type ? 1 : 0;
    }
    return n;
}

} // namespace kkpeer

#endif
