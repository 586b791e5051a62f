// The messages of vantor's device side that carry more than an event id, in
// host byte order behind the 16-byte head:
//
//   KOD_TryConnect   142100, 32 bytes, from the manager to a channel:
//                    16 u32 own link id, 20 u32 own address on channel 1,
//                    24 u32 own address on channel 2 (both in network order
//                    as the link holds them), 28 u8 bus number, 29 u8 single
//                    flag, 30 u8 leading flag, 31 not set
//   KOD_StartOver    142210, 28 bytes, from a channel to the manager:
//                    16 u32 the first pause before the pair runs again (ms),
//                    20 u32 the longest pause it grows to (ms), 24 u8 the
//                    bus number of the channel that asks, 25..27 not set
//   KOD_DynOrderDone 142221, 20 bytes, from rilk: the layout of the shared
//                    codec (KOE_OrderMsg.h), which rilk writes it with
//   KOD_SubscribeOk  142101 / KOD_SubscribeNok 142102, 22 bytes, from rilk:
//                    the layout of the shared codec (KOE_RuntimeMsg.h)
//   KOD_OrderFailed  142222, 28 bytes, from rilk: the layout of the shared
//                    codec (KOE_OrderMsg.h), which rilk writes it with
//   KOD_ReadResponse 142151 (25 + n), KOD_LedInfo 142160 (20),
//   KOD_TokenTimes   142161 (28), KOD_LinkState 142180-142183 (20),
//   KOD_DDTimeout    142150 (18), from
//                    rilk: the layouts of the shared codec as well
//
// The reports come from another process: their decoders refuse a block that
// is shorter than its layout.
#ifndef KOD_MESSAGES_H
#define KOD_MESSAGES_H

#include <cstdint>

#include "KOE_MsgCodec.h"
#include "KOE_OrderMsg.h"
#include "KOE_RuntimeMsg.h"
#include "KOD_Signals.h"
#include "TOM_String.h"

struct KOD_TryConnect
{
    static constexpr uint32_t kSize = 32;
    uint32_t ownLinkId = 0;
    uint32_t ip1 = 0;
    uint32_t ip2 = 0;
    uint8_t busNumber = 0;
    uint8_t single = 0;
    uint8_t leading = 0;
    bool operator==(const KOD_TryConnect&) const = default;
};

struct KOD_StartOver
{
    static constexpr uint32_t kSize = 28;
    uint32_t firstPauseMs = 0;
    uint32_t longestPauseMs = 0;
    uint8_t busNumber = 0;
    bool operator==(const KOD_StartOver&) const = default;
};

WB_MsgPtr KOD_Encode(const KOD_TryConnect& msg);
WB_MsgPtr KOD_Encode(const KOD_StartOver& msg);
// `signal` is 142101 or 142102.
WB_MsgPtr KOD_Encode(const KOD_SubscribeAnswer& msg, uint32_t signal);

// Each reads the block's messageLength bytes.
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_TryConnect& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_StartOver& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_SubscribeAnswer& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_DynOrderDone& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_OrderFailed& msg);
// The runtime reports, in the layouts of the shared codec (KOE_OrderMsg.h).
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_ReadResponse& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_LedInfo& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_TokenTimes& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_LinkState& msg);
KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_DDTimeout& msg);

// Milliseconds as seconds for a log line, with a tenth where there is one:
// "30", "0.5".
TOM_String KOD_SecondsText(uint32_t ms);

// A 16-byte event from the calling thread to `receiver`.
void KOD_PostEvent(uint32_t event, uint32_t receiver);

// Decodes a report of rilk; one that does not fit its layout gets the Error
// line "Report from RILK too short, dropped. Event: @@1, length: @@2" and
// false.
void KOD_LogShortReport(const OseBaseMessage& block);
template <class Report>
bool KOD_Decoded(const OseBaseMessage& block, Report& report)
{
    if (KOD_DecodeMsg(block, report) == KOE_Decode::Ok)
        return true;
    KOD_LogShortReport(block);
    return false;
}

#endif
