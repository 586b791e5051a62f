// What the orders send and how they judge the answers: Execute and
// TakeAnswer of every order class, over the frame codecs.
#include <algorithm>
#include <cstring>
#include <string>

#include "DD_DataDictionary.h"
#include "DiagSysLog.h"
#include "KK_Frames.h"
#include "KK_KovaLink.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KO_Log.h"
#include "KOE_OrderMsg.h"
#include "MC_BaseConfig.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

namespace {

// Data of a 51041 behind its 20 fixed bytes, of a 51042 behind its 8.
constexpr uint32_t kMaxWriteData = MsgHead::kMaxBody - 20;
constexpr uint32_t kMaxDataAnswer = MsgHead::kMaxBody - 8;

// The `line` value is a plain number from the caller. Many calls pass a fixed one that does not
// match its place here, so search for the report id and that number together. Severity comes last
// so that most calls can leave it at a warning.
void Report(uint32_t id, uint32_t line, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0,
            uint32_t severity = DIAG_WARN)
{
    DiagSysLog::Report(id, severity, line, a, b, c);
}

// False covers the range kinds and unknown kinds alike. Code that takes the false branch as ranges
// has to rule out unknown kinds first, as the read orders do with IsValid.
bool IsBytes(uint32_t kind)
{
    return kind == KK_TransferKind::BytesCyclic || kind == KK_TransferKind::BytesOnce;
}

// A cyclic write is due once its source pool was written since its start.
// Before, the pool holds only the configuration's initial values, which no
// client wrote: sending them would set the peer's outputs to values nobody
// asked for. A supervised pool that fell silent later goes back to its
// initial values as its safe state, and those are handed on. Only the link
// that holds the turn writes (KK_KovaLink::Serves); one that took the peer
// over from a twin waits for a write after the take-over
// (KK_KovaLink::FreshFrom), for the twin's word of what the peer took last,
// and until vantor's data brought that value here (DD_Pool::MaySend, on the
// timer clock).
bool IsDue(KK_KovaLink& link, uint32_t kind, uint16_t pool)
{
    // Kinds 2 and 4 have no waiting rule. An unknown kind also passes here as due and is turned
    // away later, where the data are gathered.
    if (!KK_TransferKind::IsCyclic(kind))
        return true;
    DD_DataDictionary& dd = link.Dictionary();
    // The hold is asked about only after both tests pass, so a link without the turn, or a pool
    // with no fresh write, never reaches MaySend.
    if (!link.Serves() || !dd.WrittenSince(pool, link.FreshFrom()))
        return false;
    const auto nowMs = static_cast<int64_t>(WB_WinTimerManager::Now());
    // Three outcomes: Yes keeps the write back, Ended lets it go with a log entry, and anything
    // else lets it go silently.
    switch (dd.MaySend(pool, link.ServeMark(), nowMs)) {
    case DD_Pool::Hold::Yes:
        return false;
    case DD_Pool::Hold::Ended:
        // The wait has a limit: once the hold runs out the write is due just as in the default
        // case, so a silent twin cannot block the pool for good. The entry records that the order
        // of values was not confirmed.
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "No word of the twin's turn, writes go on from the newest,",
                                   "node " + std::to_string(link.GetNodeId()) + ", pool " + std::to_string(pool) +
                                       ", neither the twin's end nor the value its peer took last came within " +
                                       std::to_string(DD_Pool::HOLD_MS) + " ms");
        return true;
    default:
        return true;
    }
}

// A cyclic write that is due reads its sources as what the link sends
// (DD_DataDictionary::ReadToSend: a pool keeps each value of vantor until
// the peer took the one before); one that is not due, or a write sent
// once, reads them plainly.
bool ReadSource(KK_KovaLink& link, uint32_t kind, bool due, uint8_t* data, uint16_t pool,
                uint16_t range, uint16_t length)
{
    DD_DataDictionary& dd = link.Dictionary();
    // A cyclic write that is not due must not go through ReadToSend, since nothing will be sent
    // and the pool would be read as if it were. The plain read still shows whether the source can
    // be read at all.
    return KK_TransferKind::IsCyclic(kind) && due
               ? dd.ReadToSend(data, pool, range, length, link.ServeMark())
               : dd.Read(data, pool, range, length, 0);
}

// No length is passed in, so the caller has to compare GetRangesLength with its buffer before
// calling.
bool ReadSourceRanges(KK_KovaLink& link, uint32_t kind, bool due, uint8_t* data, uint16_t pool,
                      uint16_t range, uint16_t rangeCount)
{
    DD_DataDictionary& dd = link.Dictionary();
    return KK_TransferKind::IsCyclic(kind) && due
               ? dd.ReadRangesToSend(data, pool, range, rangeCount, link.ServeMark())
               : dd.ReadRanges(data, pool, range, rangeCount, 0);
}

// The peer took what a cyclic write sent from `pool`.
void SourceTaken(KK_KovaLink& link, uint16_t pool)
{
    // The signature is that of KK_OrderBase::SourceStep, so ForEachCyclicSource can run this for
    // each source pool of an order.
    link.Dictionary().Taken(pool, link.ServeMark());
}

// The received frame's bytes and its head; the frame is freed when the
// holder goes.
struct Received
{
    // Takes the block over and clears the caller's pointer, so the frame has one owner and every
    // return path of a TakeAnswer frees it once.
    explicit Received(OseBaseMessage** frame) : block(*frame) { *frame = nullptr; }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(block.get()); }
    size_t Size() const { return block ? block->messageLength : 0; }
    MsgHead Head() const
    {
        // Without a block the head keeps its default values, and the callers sort the result by
        // frameType.
        MsgHead head;
        if (block)
            KK_DecodeHead(Bytes(), Size(), head);
        return head;
    }
    WB_MsgPtr block;
};

} // namespace

// Serves the orders that expect no answer: the frame is still freed, because the caller counts on
// that whatever the verdict.
bool KK_OrderBase::TakeAnswer(KK_KovaLink&, OseBaseMessage** frame)
{
    Sys::FreeMsg(frame);
    return false;
}

// Write family

int KK_WriteOrderBase::Execute(KK_KovaLink& link, uint16_t answerId)
{
    // Lives outside the lambda and must outlast KK_Encode, since frame.data only points into it.
    // Its size is the limit that every GatherData has to keep.
    uint8_t data[kMaxWriteData];
    // For an answer, `id` is the peer's order and `answerWord` our own id; for a request, `id` is
    // ours and `answerWord` is 0. Example for a cyclic order 5: Execute with answerId 9 sends id
    // 9, answer word 5, and returns 0; the next call without answerId sends nothing, clears the
    // flag and returns 0; the one after sends id 5, answer word 0, and returns 2.
    return KK_WriteFamilyExecute(iSentAsAnswer, iKind, iId, answerId,
                                 [&](uint16_t id, uint16_t answerWord) {
                                     const int length = GatherData(link, data);
                                     // A negative length ends the attempt before a frame is built.
                                     // Execute then returns 0, and the sent-as-answer flag stays
                                     // clear, so a later call tries again.
                                     if (length < 0)
                                         return false;
                                     KK_WriteFrame frame;
                                     frame.orderId = id;
                                     frame.destPool = iDestPool;
                                     frame.destRange = iDestRange;
                                     frame.rangeCount = iRangeCount;
                                     frame.kind = static_cast<uint16_t>(iKind);
                                     frame.major = link.GetMajorVer();
                                     frame.minor = link.GetMinorVer();
                                     frame.answerWord = answerWord;
                                     frame.data = KK_Bytes{data, static_cast<uint16_t>(length)};
                                     link.SendFrame(KK_Encode(link.Route(), frame));
                                     // An answer to the peer's write is
                                     // not acknowledged: it is taken.
                                     if (answerWord != 0)
                                         ForEachCyclicSource(link, &SourceTaken);
                                     return true;
                                 });
}

bool KK_WriteOrderBase::AnsweredBy(uint32_t frameType) const
{
    // The peer may reply with a write of its own in place of an acknowledge. JudgeAnswer then
    // stores the data it carries as well as taking it for the reply.
    return frameType == KK_Frame::Ack || frameType == KK_Frame::Write;
}

bool KK_WriteOrderBase::TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame)
{
    // The verdict comes first: source pools are marked as taken only after an accepted answer.
    // Marking them on a refusal would release the next value although the peer did not take this
    // one.
    const bool accepted = JudgeAnswer(link, frame);
    if (accepted)
        ForEachCyclicSource(link, &SourceTaken);
    return accepted;
}

// The tests run from the outside in: frame type, decoding, status, major version, then the data.
// Nothing reaches the dictionary until the earlier tests have passed.
bool KK_WriteOrderBase::JudgeAnswer(KK_KovaLink& link, OseBaseMessage** frame)
{
    Received answer(frame);
    const MsgHead head = answer.Head();
    if (head.frameType == KK_Frame::Ack) {
        KK_ShortFrame ack;
        // Decoding is tested first, so the status decides only when the frame could be read. Any
        // status but 0 is a refusal.
        if (KK_Decode(answer.Bytes(), answer.Size(), ack) != KOE_Decode::Ok || ack.status != 0) {
            Report(55050, 316, ack.status, iId, head.source);
            return false;
        }
        return true;
    }
    if (head.frameType != KK_Frame::Write) {
        Report(55052, 386, head.frameType, head.source);
        return false;
    }
    KK_WriteFrame write;
    if (KK_Decode(answer.Bytes(), answer.Size(), write) != KOE_Decode::Ok) {
        // More data claimed than the frame holds.
        Report(55052, __LINE__, head.frameType, head.source);
        return false;
    }
    if (write.status != 0) {
        Report(55050, 326, write.status, iId, head.source);
        return false;
    }
    // Only the major version must match; a peer with another minor version is still accepted.
    if (write.major != KK_KovaLink::GetOwnMajor()) {
        Report(55053, 375, write.major, write.orderId, head.source);
        return false;
    }
    DD_DataDictionary& dd = link.Dictionary();
    // The layout and destination come from the received frame, not from this order: the peer's
    // write has its own kind, which may differ from iKind.
    if (IsBytes(write.kind)) {
        if (!dd.Write(write.data.data, write.destPool, write.destRange, write.data.length)) {
            Report(55051, 344, iId, head.source);
            return false;
        }
        return true;
    }
    if (write.kind == KK_TransferKind::RangesCyclic || write.kind == KK_TransferKind::RangesOnce) {
        // The dictionary says how many bytes the named ranges take. If they need 12, a frame with
        // 10 bytes is refused before the write could read past its data, while one with 16 passes
        // this test. A length of 0 means there is nothing that could be written.
        const uint16_t needed = dd.GetRangesLength(write.destPool, write.destRange, write.rangeCount);
        if (needed == 0 || needed > write.data.length ||
            !dd.WriteRanges(write.data.data, write.destPool, write.destRange, write.rangeCount)) {
            Report(55051, 356, iId, head.source);
            return false;
        }
        return true;
    }
    Report(55054, 364, iId, head.source, write.kind);
    return false;
}

// The source is read even when the write is not due, so a source that cannot be read is reported
// at once. Only a good read that is not yet due returns -1 without a report.
int KK_WriteOrder::GatherData(KK_KovaLink& link, uint8_t* data)
{
    const bool due = IsDue(link, iKind, iSrcPool);
    if (IsBytes(iKind)) {
        // The length is tested before the read, because ReadSource fills `data` without knowing
        // how large it is.
        if (iByteLen > kMaxWriteData ||
            !ReadSource(link, iKind, due, data, iSrcPool, iSrcRange, iByteLen)) {
            Report(55031, 348, iId);
            return -1;
        }
        return due ? iByteLen : -1;
    }
    if (iKind == KK_TransferKind::RangesCyclic || iKind == KK_TransferKind::RangesOnce) {
        // Ranges have no stored byte length, so it is worked out from the source pool on each call
        // and checked against the buffer before anything is copied.
        const uint16_t length = link.Dictionary().GetRangesLength(iSrcPool, iSrcRange, iRangeCount);
        if (length == 0 || length > kMaxWriteData) {
            Report(55031, 382, iId);
            return -1;
        }
        if (!ReadSourceRanges(link, iKind, due, data, iSrcPool, iSrcRange, iRangeCount)) {
            Report(55031, 377, iId);
            return -1;
        }
        return due ? length : -1;
    }
    // Reached by kinds outside 1 to 4, such as the 0xFFFF that the constructor keeps for a kind
    // beyond 16 bits.
    Report(55030, 387, iId);
    return -1;
}

// A write sent once names no pool, so the callers can run this after every accepted answer without
// asking for the kind.
void KK_WriteOrder::ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const
{
    if (KK_TransferKind::IsCyclic(iKind))
        step(link, iSrcPool);
}

// Joins the sources in list order into one stretch. Two sources of 10 and 6 bytes land at offsets
// 0 and 10 and give a length of 16. An empty list counts as unreadable from the start.
int KK_CompWriteOrder::GatherData(KK_KovaLink& link, uint8_t* data)
{
    uint32_t length = 0;
    bool read = iFirst_p != nullptr;
    bool due = true;
    // One frame carries all sources, so all must be due. The loop stops at the first that is not,
    // and the whole write waits for it.
    for (const KK_ComSourceEntry* e = iFirst_p; due && e; e = e->next)
        due = IsDue(link, iKind, e->source.GetPool());
    for (const KK_ComSourceEntry* e = iFirst_p; read && e; e = e->next) {
        const KK_ComSource& s = e->source;
        // The room left is tested before the read, so a source that would pass the end of the
        // buffer is never copied, not even in part.
        read = length + s.GetByteLength() <= kMaxWriteData &&
               ReadSource(link, iKind, due, data + length, s.GetPool(), s.GetRange(),
                          s.GetByteLength());
        if (!read)
            Report(55021, 248, s.GetPool(), s.GetRange(), s.GetByteLength());
        length += s.GetByteLength();
    }
    if (read && !due)
        return -1;
    if (!read) {
        // The frame still goes out, with four bytes of nothing.
        if (!iFirst_p)
            Report(55021, 255, iId);
        // Clears what earlier sources may already have put at the start of the buffer, so that no
        // fragment of real data goes out in this frame.
        std::memset(data, 0, 4);
        return 4;
    }
    return static_cast<int>(length);
}

// A pool named by two sources of the list gets the step twice.
void KK_CompWriteOrder::ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const
{
    for (const KK_ComSourceEntry* e = iFirst_p; KK_TransferKind::IsCyclic(iKind) && e; e = e->next)
        step(link, e->source.GetPool());
}

// Read order

int KK_ReadOrder::Execute(KK_KovaLink& link, uint16_t)
{
    // Past this test the kind is 1 to 4, so IsBytes below really does choose between bytes and
    // ranges.
    if (!KK_TransferKind::IsValid(iKind)) {
        // Nothing goes out: no answer can be due.
        Report(55040, 253, iId, iKind);
        return 0;
    }
    KK_ReadRequestFrame request;
    request.orderId = iId;
    request.pool = iSrcPool;
    request.range = iSrcRange;
    // One field with two meanings, which the peer tells apart by the kind: 20 is twenty bytes with
    // kind 1 and twenty ranges with kind 3.
    request.lengthOrCount = IsBytes(iKind) ? iByteLen : iRangeCount;
    request.kind = static_cast<uint16_t>(iKind);
    request.major = link.GetMajorVer();
    request.minor = link.GetMinorVer();
    link.SendFrame(KK_Encode(link.Route(), request));
    // A read sent once waits for its data as well (note 1).
    return KK_TransferKind::IsCyclic(iKind) ? 2 : 3;
}

bool KK_ReadOrder::AnsweredBy(uint32_t frameType) const
{
    return frameType == KK_Frame::Data;
}

bool KK_ReadOrder::TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame)
{
    Received answer(frame);
    DD_DataDictionary& dd = link.Dictionary();
    KK_DataFrame data;
    // For ranges the expected length is taken from the destination pool here, because that is
    // where the data must fit.
    const uint16_t expected = IsBytes(iKind) ? iByteLen
                                             : dd.GetRangesLength(iDestPool, iDestRange, iRangeCount);
    // The length must match exactly; unlike a write taken as an answer, longer data are refused
    // too. An expected length of 0 is refused even when the answer is just as empty. All of this
    // comes before the first write to the dictionary.
    if (KK_Decode(answer.Bytes(), answer.Size(), data) != KOE_Decode::Ok || data.orderId != iId ||
        data.data.length != expected || expected == 0) {
        Report(55042, 291, data.orderId, data.data.length, iId);
        return false;
    }
    const bool written = IsBytes(iKind)
                             ? dd.Write(data.data.data, iDestPool, iDestRange, iByteLen)
                             : dd.WriteRanges(data.data.data, iDestPool, iDestRange, iRangeCount);
    if (!written)
        Report(55041, 288, iId, iDestPool, iDestRange);
    return written;
}

// Answer orders

int KK_DataOrder::Execute(KK_KovaLink& link, uint16_t)
{
    return SendAnswer(link, false);
}

// Shared sending path of the data answers. `markStretch` decides whether the frame also says that
// it carries a byte stretch; without it that field keeps its default.
int KK_DataOrder::SendAnswer(KK_KovaLink& link, bool markStretch)
{
    // 0 stands for whole ranges and 1 for a byte stretch. Any other value sends nothing, not even
    // a refusal.
    if (iByteStretch > 1) {
        Report(55060, 301, iId, iByteStretch);
        return 0;
    }
    DD_DataDictionary& dd = link.Dictionary();
    uint8_t data[kMaxDataAnswer];
    KK_DataFrame frame;
    frame.orderId = iId;
    const uint16_t length =
        iByteStretch == 1 ? iByteLen : dd.GetRangesLength(iPool, iRange, iRangeCount);
    bool read = false;
    // Keeps the read within `data`. `read` stays false on a bad length, so the peer gets the
    // refusal below instead of no answer.
    if (length == 0 || length > kMaxDataAnswer)
        Report(55061, iByteStretch == 1 ? 281 : 296, iId, length);
    else
        read = iByteStretch == 1 ? dd.Read(data, iPool, iRange, length, 0)
                                 : dd.ReadRanges(data, iPool, iRange, iRangeCount, 0);
    if (read) {
        frame.data = KK_Bytes{data, length};
        if (markStretch)
            frame.byteStretch = iByteStretch == 1 ? 1 : 0;
    } else {
        // The refusal: status 1 and four bytes of nothing.
        frame.status = 1;
        std::memset(data, 0, 4);
        frame.data = KK_Bytes{data, 4};
    }
    // Data and refusal leave the same way, and both finish the order: result 1 lets the link
    // delete it.
    link.SendFrame(KK_Encode(link.Route(), frame));
    return 1;
}

int KK_ProbeAnswerOrder::Execute(KK_KovaLink& link, uint16_t)
{
    KK_ShortFrame frame;
    frame.type = KK_Frame::ProbeAnswer;
    frame.id = iId;
    link.SendFrame(KK_Encode(link.Route(), frame));
    return 1;
}

int KK_AckOrder::Execute(KK_KovaLink& link, uint16_t)
{
    KK_ShortFrame frame;
    frame.type = KK_Frame::Ack;
    // A status of 0 tells the peer that its write was accepted; the write family here judges
    // acknowledges by the same rule.
    frame.status = iStatus;
    frame.id = iId;
    link.SendFrame(KK_Encode(link.Route(), frame));
    return 1;
}

bool KK_AckOrder::TakeAnswer(KK_KovaLink&, OseBaseMessage** frame)
{
    // Freed before the assert, so the frame is given back whatever a failed assert does.
    Sys::FreeMsg(frame);
    // The link takes answers only for its client orders.
    KO_ASSERT_AS(false, "0", 55000);
    return false;
}

// Multi orders

int KK_MultiWriteOrder::Execute(KK_KovaLink& link, uint16_t answerId)
{
    // Follows the same sent-as-answer rule as a single write, but each stretch keeps its own
    // destination. A list that cannot be built still sends a frame, with status 1, and so counts
    // as sent; only a write that is not due sends nothing.
    return KK_WriteFamilyExecute(iSentAsAnswer, iKind, iId, answerId, [&](uint16_t id,
                                                                          uint16_t answerWord) {
        uint8_t data[MsgHead::kMaxBody];
        KK_MultiFrame frame;
        frame.type = KK_Frame::MultiWrite;
        frame.orderId = id;
        frame.kind = static_cast<uint16_t>(iKind);
        frame.major = link.GetMajorVer();
        frame.minor = link.GetMinorVer();
        frame.answerWord = answerWord;
        uint32_t used = 0;
        bool built = true;
        bool due = true;
        // As with compound writes, one stretch that is not due holds back the whole frame.
        for (const KK_MultiEntry* e = iStretches.First(); due && e; e = e->next)
            due = IsDue(link, iKind, e->stretch.pool);
        for (const KK_MultiEntry* e = iStretches.First(); built && e; e = e->next) {
            const KK_Stretch& s = e->stretch;
            KK_FrameStretch& out = frame.stretches[frame.count];
            // The tests stand in this order so that the read happens only when there is a free
            // place in the frame and room in the buffer. Stretches of 8 and 12 bytes are read to
            // offsets 0 and 8 and leave `used` at 20.
            built = frame.count < KK_Frame::kMaxStretches &&
                    used + s.byteLen <= sizeof data &&
                    ReadSource(link, iKind, due, data + used, s.pool, s.firstRange, s.byteLen);
            if (!built)
                break;
            out = KK_FrameStretch{s.pool, s.secondPool, s.firstRange, s.rangeCount, 0,
                                  KK_Bytes{data + used, s.byteLen}};
            used += s.byteLen;
            ++frame.count;
        }
        // The buffer test above counts data bytes only. The encoded stretches also need room for
        // their descriptions, so data that filled the buffer may still be too much for one body.
        if (built && KK_FrameSize(frame) - MsgHead::kSize > MsgHead::kMaxBody)
            built = false;
        if (built && !due)
            return false;
        if (!built) {
            // The list could not be built: status 1, no stretch.
            Report(55072, 442, iId);
            frame.status = 1;
            frame.count = 0;
        } else if (frame.count == 0) {
            // An empty list is reported, but the frame goes out all the same, with no stretch in
            // it.
            Report(55072, 455, iId);
        }
        link.SendFrame(KK_Encode(link.Route(), frame));
        // A status 1 frame carried no data, so its sources must not be marked as taken.
        if (built && answerWord != 0)
            ForEachCyclicSource(link, &SourceTaken);
        return true;
    });
}

void KK_MultiWriteOrder::ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const
{
    for (const KK_MultiEntry* e = iStretches.First(); KK_TransferKind::IsCyclic(iKind) && e;
         e = e->next)
        step(link, e->stretch.pool);
}

bool KK_MultiWriteOrder::AnsweredBy(uint32_t frameType) const
{
    return frameType == KK_Frame::Ack || frameType == KK_Frame::MultiWrite;
}

// Judges the answer, then marks the sources, then reports the outcome of a write sent once. A
// refusal must not return early, or the requester would not hear of it.
bool KK_MultiWriteOrder::TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame)
{
    Received answer(frame);
    const MsgHead head = answer.Head();
    bool accepted = false;
    if (head.frameType == KK_Frame::Ack) {
        KK_ShortFrame ack;
        accepted = KK_Decode(answer.Bytes(), answer.Size(), ack) == KOE_Decode::Ok &&
                   ack.status == 0;
        if (!accepted)
            Report(55070, __LINE__, ack.status, iId, head.source);
    } else if (head.frameType == KK_Frame::MultiWrite) {
        KK_MultiFrame multi;
        if (KK_Decode(answer.Bytes(), answer.Size(), multi) != KOE_Decode::Ok || multi.status != 0) {
            Report(55070, __LINE__, multi.status, iId, head.source);
        } else if (multi.major != KK_KovaLink::GetOwnMajor()) {
            Report(55074, 887, multi.major, iId, head.source);
        } else {
            accepted = true;
            DD_DataDictionary& dd = link.Dictionary();
            // Stops at the first stretch that cannot be stored. Those before it stay written
            // although the answer as a whole is refused.
            for (uint16_t i = 0; i < multi.count && accepted; ++i) {
                const KK_FrameStretch& s = multi.stretches[i];
                // The form of the data follows this order's own kind, not the kind in the frame,
                // unlike JudgeAnswer for single writes.
                if (IsBytes(iKind)) {
                    accepted = dd.Write(s.data.data, s.pool, s.firstRange, s.data.length);
                    if (!accepted)
                        Report(55008, 830, iId, s.pool, s.firstRange);
                } else if (KK_TransferKind::IsValid(iKind)) {
                    const uint16_t needed = dd.GetRangesLength(s.pool, s.firstRange, s.rangeCount);
                    accepted = needed != 0 && needed <= s.data.length &&
                               dd.WriteRanges(s.data.data, s.pool, s.firstRange, s.rangeCount);
                    if (!accepted)
                        Report(55072, 863, iId, s.pool, s.firstRange);
                } else {
                    accepted = false;
                    Report(55076, 875, iId, iKind);
                }
            }
        }
    } else {
        Report(55075, 898, head.frameType, head.source);
    }
    if (accepted)
        ForEachCyclicSource(link, &SourceTaken);
    // A write added at run time tells vantor how it ended.
    if (!IsCyclic() && gOPCProcessId != 0) {
        // Sent for refused answers too, with `accepted` 0. A process id of 0 means there is nobody
        // to tell.
        KOD_DynOrderDone done;
        done.orderId = iId;
        // Any configured bus number other than 1 is reported as 2.
        done.busNumber = MC_BaseConfig::Get().busNumber == 1 ? 1 : 2;
        done.accepted = accepted ? 1 : 0;
        // release() takes the block from its holder, which would otherwise free it at the end of
        // this statement, before it is sent.
        OseBaseMessage* block = KOE_Encode(done).release();
        Sys::Send(&block, Sys::CurrentThreadId(), gOPCProcessId);
    }
    return accepted;
}

int KK_MultiReadOrder::Execute(KK_KovaLink& link, uint16_t)
{
    if (!KK_TransferKind::IsValid(iKind)) {
        Report(55076, 355, iId, iKind);
        return 0;
    }
    KK_MultiFrame frame;
    frame.type = KK_Frame::MultiRead;
    frame.orderId = iId;
    frame.kind = static_cast<uint16_t>(iKind);
    frame.major = link.GetMajorVer();
    frame.minor = link.GetMinorVer();
    // The request only names the stretches: their data field stays empty, since the bytes come
    // with the answer.
    for (const KK_MultiEntry* e = iStretches.First();
         e && frame.count < KK_Frame::kMaxStretches; e = e->next)
        frame.stretches[frame.count++] = KK_FrameStretch{e->stretch.pool, e->stretch.secondPool,
                                                         e->stretch.firstRange,
                                                         e->stretch.rangeCount, 0, KK_Bytes{}};
    link.SendFrame(KK_Encode(link.Route(), frame));
    // A multi read sent once waits for its data as well (note 1).
    return KK_TransferKind::IsCyclic(iKind) ? 2 : 3;
}

bool KK_MultiReadOrder::AnsweredBy(uint32_t frameType) const
{
    return frameType == KK_Frame::MultiData;
}

bool KK_MultiReadOrder::TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame)
{
    Received answer(frame);
    const MsgHead head = answer.Head();
    KK_MultiFrame data;
    data.type = KK_Frame::MultiData;
    if (head.frameType != KK_Frame::MultiData ||
        KK_Decode(answer.Bytes(), answer.Size(), data) != KOE_Decode::Ok || data.status != 0 ||
        data.orderId != iId) {
        Report(55073, __LINE__, head.frameType, data.status, iId);
        return false;
    }
    bool accepted = true;
    DD_DataDictionary& dd = link.Dictionary();
    // Unlike the multi write, this goes on after a bad stretch: the good ones are still stored,
    // and the result is false if one or more failed.
    for (uint16_t i = 0; i < data.count; ++i) {
        const KK_FrameStretch& s = data.stretches[i];
        const KK_MultiEntry* own = iStretches.First();
        // Matched by both pools and the first range. The range count cannot be part of the test,
        // because a multi data answer as built below carries 0 there.
        while (own && !(own->stretch.pool == s.pool && own->stretch.secondPool == s.secondPool &&
                        own->stretch.firstRange == s.firstRange))
            own = own->next;
        // Each stretch the answer brings must be one that was asked for and
        // read; its data land in the station's pool.
        if (!own || s.status != 0 ||
            !dd.Write(s.data.data, s.pool, s.firstRange, s.data.length)) {
            Report(55073, __LINE__, s.pool, s.firstRange, s.status);
            accepted = false;
        }
    }
    return accepted;
}

// Answers a multi read. A stretch that cannot be read is marked on its own and the rest still go
// out; only a list that does not fit the frame turns the whole answer into a refusal.
int KK_MultiDataOrder::Execute(KK_KovaLink& link, uint16_t)
{
    DD_DataDictionary& dd = link.Dictionary();
    uint8_t data[MsgHead::kMaxBody];
    KK_MultiFrame frame;
    frame.type = KK_Frame::MultiData;
    frame.orderId = iId;
    frame.major = link.GetMajorVer();
    frame.minor = link.GetMinorVer();
    uint32_t used = 0;
    bool fits = true;
    for (const KK_MultiEntry* e = iStretches.First(); e && fits; e = e->next) {
        const KK_Stretch& s = e->stretch;
        fits = frame.count < KK_Frame::kMaxStretches;
        if (!fits)
            break;
        KK_FrameStretch& out = frame.stretches[frame.count++];
        // The entry is made before the read, so a stretch that fails still appears in the answer
        // and the peer can see which one it was.
        out = KK_FrameStretch{s.pool, s.secondPool, s.firstRange, 0, 0, KK_Bytes{}};
        const uint16_t length = dd.GetRangesLength(s.pool, s.firstRange, s.rangeCount);
        // A failed stretch gets status 2 and no data, and `used` does not move, so the next one
        // takes its place in the buffer. With 8 bytes, a failure and 4 bytes, the data lie at
        // offsets 0 and 8, `used` ends at 12 and the count at 3.
        if (length == 0 || used + length > sizeof data ||
            !dd.ReadRanges(data + used, s.pool, s.firstRange, s.rangeCount, 0)) {
            out.status = 2;
            continue;
        }
        out.data = KK_Bytes{data + used, length};
        used += length;
    }
    if (!fits || KK_FrameSize(frame) - MsgHead::kSize > MsgHead::kMaxBody) {
        // The answer would not fit one body: its short refusal.
        Report(55077, 416, iId, frame.count);
        frame.status = 1;
        // Dropping all stretches keeps the refusal short enough to send; the report above has
        // already noted how many there were.
        frame.count = 0;
    }
    link.SendFrame(KK_Encode(link.Route(), frame));
    return 1;
}

// Notes
// 1. A read order sent once (kinds 2 and 4) was finished as soon as its
//    request went out, so its data answer found no order and was never
//    written. It waits for the answer as the cyclic ones do (result 3) and
//    leaves the queue after it or after its time-out.
