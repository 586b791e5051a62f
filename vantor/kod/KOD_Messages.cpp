// The device side's messages.
#include "KOD_Messages.h"

#include "KO_Log.h"
#include "Sys.h"
#include "TXT_Catalogue.h"

namespace {

const uint8_t* Bytes(const OseBaseMessage& block)
{
    // The view starts at the head, not behind it, because the decoders are given the whole
    // messageLength.
    return reinterpret_cast<const uint8_t*>(&block);
}

} // namespace

WB_MsgPtr KOD_Encode(const KOD_TryConnect& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_TryConnect::kSize, KOD_Sig::TryConnect);
    // Writing starts behind the 16-byte head. The fields carry no tags, so their order and widths
    // here must match the decoder below: three u32 and three u8 end at offset 31.
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.ownLinkId);
    out.WriteU32LE(msg.ip1);
    out.WriteU32LE(msg.ip2);
    out.WriteU8(msg.busNumber);
    out.WriteU8(msg.single);
    out.WriteU8(msg.leading);
    return block;
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_TryConnect& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode opened = KOE_OpenMsg(Bytes(block), block.messageLength, KOD_Sig::TryConnect,
                                    KOD_TryConnect::kSize, in);
    // On a refusal msg keeps what the caller had in it, since no field has been read yet.
    if (opened != KOE_Decode::Ok)
        return opened;
    in.ReadU32LE(msg.ownLinkId);
    in.ReadU32LE(msg.ip1);
    in.ReadU32LE(msg.ip2);
    in.ReadU8(msg.busNumber);
    in.ReadU8(msg.single);
    in.ReadU8(msg.leading);
    // The single reads are not checked; the cursor's state after the last one decides the answer.
    return KOE_Result(in);
}

TOM_String KOD_SecondsText(uint32_t ms)
{
    TOM_String text;
    // The tenth is cut, not rounded: 30000 gives "30", 1990 gives "1.9", and 1050 gives "1.0".
    if (ms % 1000 == 0)
        text.Sprintf("%u", ms / 1000);
    else
        text.Sprintf("%u.%u", ms / 1000, ms % 1000 / 100);
    return text;
}

WB_MsgPtr KOD_Encode(const KOD_StartOver& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_StartOver::kSize, KOD_Sig::StartPairOver);
    // Two u32 and one u8 behind the head end at offset 25 of the 28 bytes.
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.firstPauseMs);
    out.WriteU32LE(msg.longestPauseMs);
    out.WriteU8(msg.busNumber);
    return block;
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_StartOver& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode opened = KOE_OpenMsg(Bytes(block), block.messageLength, KOD_Sig::StartPairOver,
                                    KOD_StartOver::kSize, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    in.ReadU32LE(msg.firstPauseMs);
    in.ReadU32LE(msg.longestPauseMs);
    in.ReadU8(msg.busNumber);
    return KOE_Result(in);
}

WB_MsgPtr KOD_Encode(const KOD_SubscribeAnswer& msg, uint32_t signal)
{
    // Both answers share one layout, so the signal alone tells acceptance from denial.
    return KOE_Encode(msg, signal);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_SubscribeAnswer& msg)
{
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_DynOrderDone& msg)
{
    // The type of msg selects the layout. These thin overloads give KOD_Decoded one name to call
    // for each report.
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_OrderFailed& msg)
{
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_ReadResponse& msg)
{
    // The read-response handler calls this directly rather than through KOD_Decoded, because it
    // drops a short block but still counts an inconsistent one against its pool.
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_LedInfo& msg)
{
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_TokenTimes& msg)
{
    // The token-times handler uses this as a length check only and passes on the block itself, not
    // the decoded fields.
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_LinkState& msg)
{
    // Active and dead reports decode alike; which one it was comes from the state table row that
    // ran the handler.
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

KOE_Decode KOD_DecodeMsg(const OseBaseMessage& block, KOD_DDTimeout& msg)
{
    return KOE_DecodeMsg(Bytes(block), block.messageLength, msg);
}

void KOD_PostEvent(uint32_t event, uint32_t receiver)
{
    // The block is a bare head, so the event number is all that the receiver gets. Send takes the
    // block over, and nothing is freed here.
    OseBaseMessage* msg_p = Sys::AllocMsg(sizeof(OseBaseMessage), event);
    Sys::Send(&msg_p, Sys::CurrentThreadId(), receiver);
}

void KOD_LogShortReport(const OseBaseMessage& block)
{
    // The signal and the length fill the two places of the text in this order. The block stays the
    // caller's, who still has to free it.
    KO_LogError(TOM_String::Arg(Txt::ComShortReport, TOM_String(block.sig_no), TOM_String(block.messageLength)),
                Txt::Empty);
}
