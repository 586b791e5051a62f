// The routing steps both pair tasks share.
#include "KK_PairTask.h"

#include <atomic>
#include <cstring>
#include <string>

#include "KK_PeerSource.h"
#include "KK_ProtoFrames.h"
#include "KO_Log.h"
#include "NL_MsgHead.h"
#include "WB_WinAppTimer.h"

namespace KK_PairRoute {

namespace {

// Atomic, so that SetSpy can change it while a task is in Routed; null means no spy.
std::atomic<Spy> gSpy{nullptr};

void LogDropped(const char* text, uint32_t type, uint32_t length)
{
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text,
                               "type " + std::to_string(type) + ", length " +
                                   std::to_string(length));
}

} // namespace

uint32_t FrameSignal(OseBaseMessage** frame, KK_Control& control, Sys_SourceLog& drops)
{
    if (NL_CheckFrame(*frame) != NL_FrameCheck::Ok) {
        // The frame is gone after this call, so the caller must not use it when 0 comes back from
        // here.
        NL_AcceptFrame(frame, drops); // counts the fault and frees the frame
        return 0;
    }
    MsgHead head;
    if (!MsgHead::Read(reinterpret_cast<const uint8_t*>(*frame), (*frame)->messageLength, head))
        return 0;
    const uint32_t type = head.frameType;
    // Types 51000 and 51048 are both still let through, 51049 is not. The range is settled before
    // the type is used to look up a fixed size.
    if (type < 51000 || type > 51048 || head.destination != control.OwnNode().GetNodeId())
        return 0;
    if ((*frame)->messageLength < KK_FrameFixedSize(type)) {
        drops.DropFrame(**frame, "Frame shorter than its type dropped,",
                   "type " + std::to_string(type) + ", length " + std::to_string((*frame)->messageLength));
        return 0;
    }
    if (!KK_PeerSource::Admit(control, **frame, head.source, type, KK_PeerSource::Rule::Ring, drops))
        return 0;
    return type;
}

bool WholeNote(const OseBaseMessage& msg)
{
    // Only the notes with words are read past their head.
    const uint32_t least = KK_PairNoteSize::Of(msg.sig_no);
    // With a least size of 36, a message of 32 bytes is logged and refused. The message is not
    // freed here.
    if (least <= 28 || msg.messageLength >= least)
        return true;
    LogDropped("Signal shorter than its layout dropped,", msg.sig_no, msg.messageLength);
    return false;
}

uint32_t TimerSignal(const OseBaseMessage& msg)
{
    // The length is checked against the whole struct, so the four bytes copied below lie inside
    // the message. A result of 0 means no timer.
    if (msg.messageLength < sizeof(WB_TimerExpiryMsg))
        return 0;
    uint32_t id = 0;
    std::memcpy(&id, reinterpret_cast<const uint8_t*>(&msg) + offsetof(WB_TimerExpiryMsg, timerId), 4);
    return id;
}

void SetSpy(Spy spy)
{
    gSpy.store(spy);
}

void Routed(uint32_t signal)
{
    // The pointer is loaded once, so a SetSpy(nullptr) between the test and the call cannot lead
    // to a call through null.
    if (Spy spy = gSpy.load())
        spy(signal);
}

} // namespace KK_PairRoute
