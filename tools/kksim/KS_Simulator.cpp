// The controllers' answers to the frames of the station, their process
// image, faults and echo rules.
#include "KS_Simulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "KK_Frames.h"
#include "NL_MsgHead.h"
#include "Sys_Signals.h"
#include "WB_IpAddress.h"

namespace {

// Four zero bytes: the data of a refused read answer.
constexpr uint8_t kNoData[4] = {0, 0, 0, 0};

// Writes two lower-case digits for each byte, the high half first: 0x0A becomes "0a".
std::string Hex(const uint8_t* bytes, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    return text;
}

// The wire bytes of an encoded frame block (null: none).
std::vector<uint8_t> WireOf(const WB_MsgPtr& block)
{
    if (!block)
        return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    // messageLength counts from the start of the block, so the wire bytes end there and begin
    // kWireOffset later. Receive() does the reverse when it adds kWireOffset to a datagram's
    // length. An empty result means no answer to both Receive() and KS_Network::SendNow().
    return std::vector<uint8_t>(bytes + MsgHead::kWireOffset, bytes + block->messageLength);
}

// With these kinds a request counts ranges, and data to be written must have exactly the size of
// the ranges it names.
bool IsWholeRanges(uint16_t kind)
{
    return kind == 3 || kind == 4;
}

// With these kinds a request counts bytes from the start of a range, and the stretch may end
// inside another range.
bool IsByteStretch(uint16_t kind)
{
    return kind == 1 || kind == 2;
}

// The wall clock as "2026-12-12T10:11:12.345Z".
std::string NowText()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // Converts into a tm of this call, whereas gmtime would share a static one with the rest of
    // the process.
    gmtime_r(&seconds, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

} // namespace

// iFaults is sized from iPlant because `plant` has been moved from by then. It holds one entry per
// controller at the same index, and the rest of the class uses one index for both.
KS_Simulator::KS_Simulator(KS_Plant plant, KS_Route route, Reporter reporter)
    : iPlant(std::move(plant)), iRoute(route), iReporter(std::move(reporter)), iFaults(iPlant.controllers.size())
{
    // TokenRound() advances the sequence before it sends, so the first token sent carries sequence
    // 1.
    iToken.generation = 1;
    iToken.sequence = 0;
}

KS_Controller* KS_Simulator::Find(uint32_t node, size_t* index)
{
    for (size_t i = 0; i < iPlant.controllers.size(); ++i)
        if (iPlant.controllers[i].nodeId == node) {
            if (index)
                *index = i;
            return &iPlant.controllers[i];
        }
    return nullptr;
}

const KS_Controller* KS_Simulator::Find(uint32_t node) const
{
    // The search changes nothing, so casting const away to share it leaves the object as it was.
    return const_cast<KS_Simulator*>(this)->Find(node, nullptr);
}

// Every caller holds iLock, so lines come out one at a time and in the order of the events. The
// lock is recursive, so a reporter may call back into the simulator on the same thread; a slow one
// holds up all controllers.
void KS_Simulator::Report(const std::string& line) const
{
    if (iReporter)
        iReporter(line);
}

void KS_Simulator::ReportBad(size_t index, const std::string& reason, uint32_t fromAddress, uint16_t fromPort,
                             size_t length) const
{
    Report("bad " + std::to_string(iPlant.controllers[index].nodeId) + " " + reason + " from " +
           WB_IpAddressText(fromAddress, fromPort) + " length " + std::to_string(length));
}

uint16_t KS_Simulator::Major(size_t index) const
{
    // A wrong version is the node's own version off by one.
    const uint16_t major = iPlant.controllers[index].major;
    // Both the check of requests and the version in answers go through here. With the fault on, a
    // request carrying the plant's own version is refused with status 7. Version 65535 wraps to 0.
    return iFaults[index].wrongVersion ? static_cast<uint16_t>(major + 1) : major;
}

bool KS_Simulator::Dropped(KS_Faults& faults)
{
    // These drops come first and leave the periodic count alone. With dropNext 2 and dropEvery 3,
    // two frames are lost, then two pass and the next is lost.
    if (faults.dropNext > 0) {
        --faults.dropNext;
        return true;
    }
    if (faults.dropEvery == 0)
        return false;
    faults.received = faults.received + 1;
    if (faults.received < faults.dropEvery)
        return false;
    faults.received = 0;
    return true;
}

uint32_t KS_Simulator::CopyDelay(KS_Faults& faults)
{
    // Answers are counted only while copies are on. With copyEvery 2 the first answer goes out
    // alone and the second gets a copy.
    if (faults.copyEvery == 0 || ++faults.answered < faults.copyEvery)
        return 0;
    faults.answered = 0;
    // Steps through the span by a stride prime to most spans, so that
    // copies of neighbouring answers arrive in another order.
    const uint32_t span = faults.copyMaxMs - faults.copyMinMs + 1;
    // With a minimum of 10 and a maximum of 59 the span is 50, and the first delays are 10, 57, 54
    // and 51.
    const uint32_t delay = faults.copyMinMs + (faults.copies++ * 97u) % span;
    // A delay of 0 means "no copy" to Receive() and "send at once" to KS_Network::Send(), so a due
    // copy waits at least 1 ms.
    return std::max<uint32_t>(delay, 1);
}

std::vector<KS_Datagram> KS_Simulator::Receive(size_t index, int bus, uint16_t localPort, uint32_t fromAddress,
                                               uint16_t fromPort, const uint8_t* wire, size_t length)
{
    // Reader threads, the pacing thread's Tick() and calls from outside meet here; the lock is
    // held until the answer is encoded, so each request sees a pool image that does not change
    // under it.
    std::lock_guard<std::recursive_mutex> guard(iLock);
    if (index >= iPlant.controllers.size())
        return {};
    if (length > SysSig::NetMaxDatagram) {
        ReportBad(index, "too-long", fromAddress, fromPort, length);
        return {};
    }
    // The block as a frame port receives it: the datagram from byte 4, its
    // length + 4 as messageLength (note 1).
    std::vector<uint64_t> storage((length + MsgHead::kWireOffset + 7) / 8 + 1, 0);
    // Storage in 64-bit words gives the block the alignment its header fields need when they are
    // reached through the casts below.
    auto* block = reinterpret_cast<uint8_t*>(storage.data());
    if (length > 0)
        std::memcpy(block + MsgHead::kWireOffset, wire, length);
    auto* msg = reinterpret_cast<OseBaseMessage*>(block);
    msg->sig_no = KK_Frame::Received;
    msg->messageLength = static_cast<uint32_t>(length + MsgHead::kWireOffset);
    const size_t size = msg->messageLength;
    const NL_FrameCheck check = NL_CheckFrame(msg);
    // Frames that fail the checks up to the body length are reported even for a silent controller,
    // and they do not use up its drop counts.
    if (check != NL_FrameCheck::Ok) {
        ReportBad(index, check == NL_FrameCheck::Short ? "short" : "wrong-length", fromAddress, fromPort, length);
        return {};
    }
    MsgHead head;
    MsgHead::Read(block, size, head);
    if (size - MsgHead::kSize > MsgHead::kMaxBody) {
        ReportBad(index, "body-too-long", fromAddress, fromPort, length);
        return {};
    }
    KS_Faults& faults = iFaults[index];
    // A silent controller's drop counters stand still, since Dropped() is not reached. A frame for
    // another node does count as received, because its destination is looked at afterwards.
    if (faults.silent || Dropped(faults))
        return {};
    const KS_Controller& controller = iPlant.controllers[index];
    if (head.destination != controller.nodeId) {
        ReportBad(index, "destination-" + std::to_string(head.destination), fromAddress, fromPort, length);
        return {};
    }
    // Answer() returns two things: a reason for a "bad" line and the bytes to send. Both may be
    // empty, for a frame that is accepted without an answer.
    std::string bad;
    std::vector<uint8_t> answer = Answer(index, bus, block, size, head, bad);
    if (!bad.empty())
        ReportBad(index, bad, fromAddress, fromPort, length);
    if (answer.empty())
        return {};
    KS_Datagram out;
    out.controller = index;
    out.bus = bus;
    // The answer leaves from the port the request reached and goes to the address and port it came
    // from; KS_Network finds its socket by controller, bus and this port.
    out.fromPort = localPort;
    out.toAddress = fromAddress;
    out.toPort = fromPort;
    out.wire = std::move(answer);
    std::vector<KS_Datagram> datagrams{out};
    // The test is on the type of the request, not of the answer. A request outside this span
    // neither gets a copy nor advances the count behind copyEvery.
    if (head.frameType >= KK_Frame::Ack && head.frameType <= KK_Frame::MultiData) {
        if (const uint32_t delay = CopyDelay(faults)) {
            // The list already holds its own copy of `out`, so the bytes can be moved here. The
            // same frame goes out once now and once after the delay.
            datagrams.push_back(std::move(out));
            datagrams.back().delayMs = delay;
        }
    }
    return datagrams;
}

std::vector<uint8_t> KS_Simulator::Answer(size_t index, int bus, const uint8_t* block, size_t size, const MsgHead& head,
                                          std::string& bad)
{
    // Answers run from the controller's node to the station's node of the plant, whatever source
    // the request named.
    const KK_Route back{iPlant.controllers[index].nodeId, iPlant.stationId};
    switch (head.frameType) {
    case KK_Frame::MultiRead:
        return AnswerMultiRead(index, block, size, bad);
    case KK_Frame::MultiWrite:
        return AnswerMultiWrite(index, bus, block, size, bad);
    case KK_Frame::ReadRequest:
        return AnswerRead(index, block, size, bad);
    case KK_Frame::Write:
        return AnswerWrite(index, bus, block, size, bad);
    case KK_Frame::Probe: {
        KK_ShortFrame probe;
        if (KK_Decode(block, size, probe) != KOE_Decode::Ok) {
            bad = "undecodable-51044";
            return {};
        }
        // The probe's id goes back unchanged, with status 0.
        return WireOf(KK_Encode(back, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, probe.id}));
    }
    case KK_Frame::Ack:
    case KK_Frame::Data:
    case KK_Frame::ProbeAnswer:
    case KK_Frame::MultiData:
        // Answers to orders of a controller; the simulated ones send none.
        bad = "unexpected-" + std::to_string(head.frameType);
        return {};
    default:
        return AnswerProto(index, block, size, head, bad);
    }
}

std::vector<uint8_t> KS_Simulator::AnswerMultiRead(size_t index, const uint8_t* block, size_t size,
                                                   std::string& bad)
{
    KS_Controller& controller = iPlant.controllers[index];
    auto request = std::make_unique<KK_MultiFrame>();
    // Multi reads and multi writes decode into the same frame type, so the decoded type is checked
    // as well.
    if (KK_Decode(block, size, *request) != KOE_Decode::Ok || request->type != KK_Frame::MultiRead) {
        bad = "undecodable-51047";
        return {};
    }
    auto answer = std::make_unique<KK_MultiFrame>();
    answer->type = KK_Frame::MultiData;
    answer->orderId = request->orderId;
    answer->major = Major(index);
    answer->minor = controller.minor;
    const KK_Route back{controller.nodeId, iPlant.stationId};
    // The version is compared before the refusal fault, so a controller with both faults on
    // answers 7 to a request with the plant's version.
    if (request->major != Major(index)) {
        answer->status = 7;
    } else if (iFaults[index].refuse) {
        answer->status = 2;
    } else {
        answer->count = request->count;
        for (uint16_t i = 0; i < request->count; ++i) {
            const KK_FrameStretch& asked = request->stretches[i];
            KK_FrameStretch& out = answer->stretches[i];
            out.pool = asked.pool;
            out.secondPool = asked.secondPool;
            out.firstRange = asked.firstRange;
            // Each stretch has a status of its own: it starts as refused and turns to 0 once its
            // pool and ranges are found. One bad stretch leaves the data of the others in the
            // answer.
            out.status = 2;
            const auto pool = controller.pools.find(asked.secondPool);
            uint32_t offset = 0;
            uint32_t length = 0;
            if (pool != controller.pools.end() && pool->second.RangesSpan(asked.firstRange, asked.rangeCount, offset, length)) {
                out.status = 0;
                out.data = KK_Bytes{pool->second.bytes.data() + offset, static_cast<uint16_t>(length)};
            }
        }
    }
    WB_MsgPtr frame = KK_Encode(back, *answer);
    if (!frame) {
        // The stretches do not fit one frame body: the answer could not be
        // built.
        answer->count = 0;
        answer->status = 1;
        frame = KK_Encode(back, *answer);
    }
    return WireOf(frame);
}

// Puts one checked stretch into the image, reports it and carries out the echo rules. The caller
// must have made sure of pool, range and span: the copy has no check of its own, and at() throws
// for an unknown pool.
void KS_Simulator::Written(size_t index, int bus, uint16_t pool, uint16_t range, uint32_t offset, const uint8_t* data,
                           uint32_t length)
{
    KS_Controller& controller = iPlant.controllers[index];
    KS_Pool& target = controller.pools.at(pool);
    std::memcpy(target.bytes.data() + offset, data, length);
    // Fields in order: node, pool, first range, length in bytes, the data in hex, bus, time.
    Report("write " + std::to_string(controller.nodeId) + " " + std::to_string(pool) + " " + std::to_string(range) +
           " " + std::to_string(length) + " " + Hex(data, length) + " " + std::to_string(bus) + " " + NowText());
    // An echo copies bytes directly and does not call Written() again. It gives no "write" line
    // and sets off no further echo, so rules that point at each other cannot run in a circle.
    for (const Echo& echo : iEchoes) {
        if (echo.controller != index || echo.pool != pool)
            continue;
        const KS_Range& from = target.ranges[echo.range];
        // The written stretch must cover the whole source range. A write of 10 bytes at offset 4
        // echoes a range at 4 with size 2, but not one at 12 with size 4, which ends at 16.
        if (from.offset < offset || from.offset + from.size > offset + length)
            continue;
        KS_Pool& to = controller.pools.at(echo.toPool);
        const KS_Range& into = to.ranges[echo.toRange];
        const uint16_t count = std::min(from.size, into.size);
        // Of a shorter target the low-order bytes are kept.
        const uint32_t fromAt = from.bigEndian ? from.offset + from.size - count : from.offset;
        // Big-endian values keep their low-order bytes at the end, so both sides are lined up
        // there. A 4-byte source 00 00 01 02 gives a 2-byte target 01 02; in a longer target the
        // leading bytes keep what they held.
        const uint32_t intoAt = into.bigEndian ? into.offset + into.size - count : into.offset;
        // The echo may stay within one pool, where source and target can overlap; memcpy does not
        // allow that.
        std::memmove(to.bytes.data() + intoAt, target.bytes.data() + fromAt, count);
    }
}

std::vector<uint8_t> KS_Simulator::AnswerMultiWrite(size_t index, int bus, const uint8_t* block, size_t size,
                                                    std::string& bad)
{
    KS_Controller& controller = iPlant.controllers[index];
    auto request = std::make_unique<KK_MultiFrame>();
    if (KK_Decode(block, size, *request) != KOE_Decode::Ok || request->type != KK_Frame::MultiWrite) {
        bad = "undecodable-51046";
        return {};
    }
    // A write that answers an earlier order has no order here to belong to. It is reported and
    // gets no acknowledgement.
    if (request->answerWord != 0) {
        bad = "answer-to-no-order";
        return {};
    }
    // A status other than 0 in the request itself skips the checks and the writing, and goes back
    // as it is in the acknowledgement.
    uint16_t status = request->status;
    struct Place
    {
        uint16_t pool;
        uint16_t range;
        uint32_t offset;
    };
    // Carries the offsets from the checking pass to the writing pass. With status still 0 after
    // the checks, every stretch has added one entry, so places[i] belongs to stretches[i].
    std::vector<Place> places;
    if (status == 0 && request->major != Major(index))
        status = 7;
    else if (status == 0 && iFaults[index].refuse)
        status = 2;
    else if (status == 0 && !IsByteStretch(request->kind) && !IsWholeRanges(request->kind))
        status = 3;
    // Every stretch is checked before any is written.
    for (uint16_t i = 0; status == 0 && i < request->count; ++i) {
        const KK_FrameStretch& s = request->stretches[i];
        const auto pool = controller.pools.find(s.secondPool);
        uint32_t offset = 0;
        uint32_t length = 0;
        bool fits = false;
        if (pool != controller.pools.end()) {
            // For whole ranges the data must be as long as the ranges together: ranges of 4 and 2
            // bytes take exactly 6. A byte stretch brings its own length and only has to fit.
            fits = IsWholeRanges(request->kind)
                       ? pool->second.RangesSpan(s.firstRange, s.rangeCount, offset, length) && length == s.data.length
                       : pool->second.StretchSpan(s.firstRange, s.data.length, offset);
        }
        if (!fits)
            status = 2;
        else
            places.push_back(Place{s.secondPool, s.firstRange, offset});
    }
    if (status == 0)
        for (uint16_t i = 0; i < request->count; ++i)
            Written(index, bus, places[i].pool, places[i].range, places[i].offset, request->stretches[i].data.data,
                    request->stretches[i].data.length);
    const KK_Route back{controller.nodeId, iPlant.stationId};
    // A refused order is acknowledged too, with its status, so the station can tell a refusal from
    // a lost frame.
    return WireOf(KK_Encode(back, KK_ShortFrame{KK_Frame::Ack, status, request->orderId}));
}

std::vector<uint8_t> KS_Simulator::AnswerRead(size_t index, const uint8_t* block, size_t size, std::string& bad)
{
    KS_Controller& controller = iPlant.controllers[index];
    KK_ReadRequestFrame request;
    if (KK_Decode(block, size, request) != KOE_Decode::Ok) {
        bad = "undecodable-51043";
        return {};
    }
    KK_DataFrame answer;
    answer.orderId = request.orderId;
    answer.byteStretch = IsByteStretch(request.kind) ? 1 : 0;
    answer.data = KK_Bytes{kNoData, 4};
    const auto pool = controller.pools.find(request.pool);
    uint32_t offset = 0;
    // Preset for a byte stretch, where the request gives the length. For whole ranges RangesSpan()
    // replaces the range count by the number of bytes.
    uint32_t length = request.lengthOrCount;
    if (request.major != Major(index)) {
        answer.status = 7;
    } else if (iFaults[index].refuse || pool == controller.pools.end()) {
        answer.status = 2;
    } else if (IsByteStretch(request.kind)) {
        answer.status = pool->second.StretchSpan(request.range, length, offset) ? 0 : 2;
    } else if (IsWholeRanges(request.kind)) {
        answer.status = pool->second.RangesSpan(request.range, request.lengthOrCount, offset, length) ? 0 : 2;
    } else {
        answer.status = 3;
    }
    if (answer.status == 0)
        answer.data = KK_Bytes{pool->second.bytes.data() + offset, static_cast<uint16_t>(length)};
    const KK_Route back{controller.nodeId, iPlant.stationId};
    WB_MsgPtr frame = KK_Encode(back, answer);
    // When the data cannot be encoded into a frame, the request is refused with the four zero
    // bytes, so the station still gets an answer to its order.
    if (!frame) {
        answer.status = 2;
        answer.data = KK_Bytes{kNoData, 4};
        frame = KK_Encode(back, answer);
    }
    return WireOf(frame);
}

std::vector<uint8_t> KS_Simulator::AnswerWrite(size_t index, int bus, const uint8_t* block, size_t size, std::string& bad)
{
    KS_Controller& controller = iPlant.controllers[index];
    KK_WriteFrame request;
    if (KK_Decode(block, size, request) != KOE_Decode::Ok) {
        bad = "undecodable-51041";
        return {};
    }
    if (request.answerWord != 0) {
        bad = "answer-to-no-order";
        return {};
    }
    uint16_t status = request.status;
    const auto pool = controller.pools.find(request.destPool);
    uint32_t offset = 0;
    uint32_t length = 0;
    // Left empty on purpose of the chain: a status already set by the request is kept and no later
    // branch can replace it.
    if (status != 0) {
    } else if (request.major != Major(index)) {
        status = 7;
    } else if (iFaults[index].refuse || pool == controller.pools.end()) {
        status = 2;
    } else if (IsByteStretch(request.kind)) {
        status = pool->second.StretchSpan(request.destRange, request.data.length, offset) ? 0 : 2;
    } else if (IsWholeRanges(request.kind)) {
        status = pool->second.RangesSpan(request.destRange, request.rangeCount, offset, length) &&
                         length == request.data.length
                     ? 0
                     : 2;
    } else {
        status = 3;
    }
    // Reached with 0 only when the span lies inside the pool, which is what Written() needs.
    if (status == 0)
        Written(index, bus, request.destPool, request.destRange, offset, request.data.data, request.data.length);
    const KK_Route back{controller.nodeId, iPlant.stationId};
    return WireOf(KK_Encode(back, KK_ShortFrame{KK_Frame::Ack, status, request.orderId}));
}

std::vector<uint8_t> KS_Simulator::AnswerProto(size_t index, const uint8_t* block, size_t size, const MsgHead& head,
                                               std::string& bad)
{
    const KK_Route back{iPlant.controllers[index].nodeId, iPlant.stationId};
    switch (head.frameType) {
    case KK_ProtoFrame::Startup: {
        // The token passes by: echoed, and the ring's count follows it.
        KK_TokenFrame token;
        if (KK_Decode(block, size, token) != KOE_Decode::Ok) {
            bad = "undecodable-51001";
            return {};
        }
        // The simulator's own count is kept when it is the newer one. Otherwise it takes over the
        // token's, and the next TokenRound() goes on one above it.
        if (!iToken.IsNewerThan(token.record)) {
            iToken.generation = token.record.generation;
            iToken.sequence = token.record.sequence;
        }
        return WireOf(KK_Encode(back, KK_TokenFrame{KK_ProtoFrame::TokenEcho, token.record}));
    }
    case KK_ProtoFrame::StartRequest: {
        KK_HeadFrame request;
        if (KK_Decode(block, size, request) != KOE_Decode::Ok) {
            bad = "undecodable-51020";
            return {};
        }
        // "Started": the station neither ends its start-up without its
        // primary (51021, 51022 would) nor finds a node lost.
        return WireOf(KK_Encode(back, KK_HeadFrame{KK_ProtoFrame::StartStarted}));
    }
    case KK_ProtoFrame::AliveRequest:
    case KK_ProtoFrame::DiagRequest: {
        const bool alive = head.frameType == KK_ProtoFrame::AliveRequest;
        KK_WordFrame request;
        KK_HeadFrame diag;
        // Only one of the two decoders runs: an alive request carries a word, a diagnosis request
        // is taken as a bare head.
        if ((alive ? KK_Decode(block, size, request) : KK_Decode(block, size, diag)) != KOE_Decode::Ok) {
            bad = "undecodable-" + std::to_string(head.frameType);
            return {};
        }
        KK_WordFrame answer;
        answer.type = alive ? KK_ProtoFrame::AliveAnswer : KK_ProtoFrame::DiagAnswer;
        // An alive answer returns the word it was sent, a diagnosis answer carries a fixed value.
        answer.value = alive ? request.value : KK_ProtoFrame::DiagValue;
        answer.active = 1;
        return WireOf(KK_Encode(back, answer));
    }
    case KK_ProtoFrame::TokenEcho:
    case KK_ProtoFrame::TokenPass:
    case KK_ProtoFrame::RingProbe: {
        KK_TokenFrame token;
        // Decoded just to report a malformed frame; a good one gets no answer and does not touch
        // iToken.
        if (KK_Decode(block, size, token) != KOE_Decode::Ok)
            bad = "undecodable-" + std::to_string(head.frameType);
        return {};
    }
    // Known types that need no answer; listing them keeps them from being reported as unknown.
    case KK_ProtoFrame::IdentRequest:
    case KK_ProtoFrame::StartActive:
    case KK_ProtoFrame::StartNotStarted:
    case KK_ProtoFrame::StartStarted:
    case KK_ProtoFrame::AliveAnswer:
    case KK_ProtoFrame::DiagAnswer:
        return {};
    default:
        bad = "unknown-" + std::to_string(head.frameType);
        return {};
    }
}

void KS_Simulator::Tick()
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    for (KS_Controller& controller : iPlant.controllers)
        for (auto& [id, pool] : controller.pools) {
            // Pools the station writes are left out, so their bytes stay as they were last
            // written.
            if (!pool.readable)
                continue;
            // The existing range with the lowest descriptor is the counter; the other ranges of
            // the pool do not change here.
            const auto first = std::find_if(pool.ranges.begin(), pool.ranges.end(),
                                            [](const KS_Range& r) { return r.size > 0; });
            if (first == pool.ranges.end())
                continue;
            // Adds one from the least significant byte up.
            for (uint16_t i = 0; i < first->size; ++i) {
                const uint32_t at = first->bigEndian ? first->offset + first->size - 1 - i : first->offset + i;
                // A byte that wraps to 0 carries into the next one, any other ends the addition.
                // Big-endian 00 FF becomes 01 00, and a range full of FF starts again at zeros.
                if (++pool.bytes[at] != 0)
                    break;
            }
        }
    // Counts whether or not lines are wanted, so the number in a "count" line is that of all ticks
    // since the start.
    ++iTicks;
    if (iReportCounts)
        Report("count " + std::to_string(iTicks) + " " + NowText());
}

void KS_Simulator::ReportCounts(bool on)
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    iReportCounts = on;
}

std::vector<KS_Datagram> KS_Simulator::TokenRound()
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    std::vector<KS_Datagram> out;
    // The first controller plays the ring's primary, so its silence stops the token for the whole
    // ring.
    if (iRoute != KS_Route::Ring || iPlant.controllers.empty() || iFaults[0].silent)
        return out;
    const KS_Controller& primary = iPlant.controllers[0];
    // Advanced once a round, outside the loop over the buses, so both buses carry the same
    // sequence.
    iToken.sequence = iToken.sequence + 1;
    KK_TokenFrame token{KK_ProtoFrame::Startup, iToken};
    // These fields are set in the frame's copy; iToken keeps just the running count.
    token.record.addressee = primary.nodeId;
    token.record.elapsed = 0;
    token.record.missCount = 0;
    for (int bus : {1, 2}) {
        // The same condition under which KS_Network::Start() binds a bus, so each datagram made
        // here has a socket to leave from.
        if (primary.Address(bus) == 0 || iPlant.StationAddress(bus) == 0)
            continue;
        KS_Datagram datagram;
        datagram.controller = 0;
        datagram.bus = bus;
        datagram.fromPort = KK_ProtoFrame::ControllerPort;
        datagram.toAddress = iPlant.StationAddress(bus);
        datagram.toPort = kStationPort;
        datagram.wire = WireOf(KK_Encode(KK_Route{primary.nodeId, iPlant.stationId}, token));
        out.push_back(std::move(datagram));
    }
    return out;
}

bool KS_Simulator::Value(uint32_t node, uint16_t pool, uint16_t range, std::vector<uint8_t>& bytes) const
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    const KS_Controller* controller = Find(node);
    if (!controller)
        return false;
    const auto found = controller->pools.find(pool);
    // The order matters: the pool must exist before its ranges are counted, and the range must be
    // in the list before its size is read.
    if (found == controller->pools.end() || range >= found->second.ranges.size() ||
        found->second.ranges[range].size == 0)
        return false;
    const KS_Range& r = found->second.ranges[range];
    // Hands out a copy made under the lock, so later ticks and writes do not reach it. On a false
    // return `bytes` is left as it was.
    bytes.assign(found->second.bytes.begin() + r.offset, found->second.bytes.begin() + r.offset + r.size);
    return true;
}

bool KS_Simulator::SetValue(uint32_t node, uint16_t pool, uint16_t range, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    KS_Controller* controller = Find(node);
    if (!controller)
        return false;
    const auto found = controller->pools.find(pool);
    // The value must have exactly the size of the range; a shorter or longer one is refused, not
    // padded or cut.
    if (found == controller->pools.end() || range >= found->second.ranges.size() ||
        found->second.ranges[range].size == 0 || found->second.ranges[range].size != bytes.size())
        return false;
    // Goes straight into the image and not through Written(), so it gives no "write" line and sets
    // off no echo.
    std::memcpy(found->second.bytes.data() + found->second.ranges[range].offset, bytes.data(), bytes.size());
    return true;
}

bool KS_Simulator::AddEcho(uint32_t node, uint16_t pool, uint16_t range, uint16_t toPool, uint16_t toRange)
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    size_t index = 0;
    KS_Controller* controller = Find(node, &index);
    if (!controller)
        return false;
    const auto from = controller->pools.find(pool);
    const auto to = controller->pools.find(toPool);
    // Written() indexes the ranges of a rule without a check of its own, so both ends are checked
    // here, when the rule is added.
    if (from == controller->pools.end() || to == controller->pools.end() || range >= from->second.ranges.size() ||
        toRange >= to->second.ranges.size() || from->second.ranges[range].size == 0 ||
        to->second.ranges[toRange].size == 0)
        return false;
    // The rule keeps the controller's index, which Written() compares, and not its node id. Rules
    // run in the order they were added.
    iEchoes.push_back(Echo{index, pool, range, toPool, toRange});
    return true;
}

void KS_Simulator::AddEchoesByName()
{
    // AddEcho() takes the same lock again further down; this works because the mutex is recursive.
    std::lock_guard<std::recursive_mutex> guard(iLock);
    for (const KS_Controller& controller : iPlant.controllers)
        for (const auto& [id, pool] : controller.pools) {
            // Sources are pools the station writes and targets are pools it reads, both of the
            // same controller, so a written value shows up under its tag name in what the station
            // reads back.
            if (pool.readable)
                continue;
            for (size_t r = 0; r < pool.ranges.size(); ++r) {
                if (pool.ranges[r].size == 0)
                    continue;
                for (const auto& [toId, to] : controller.pools) {
                    if (!to.readable)
                        continue;
                    for (size_t t = 0; t < to.ranges.size(); ++t)
                        if (to.ranges[t].size > 0 && to.ranges[t].tagName == pool.ranges[r].tagName)
                            AddEcho(controller.nodeId, id, static_cast<uint16_t>(r), toId, static_cast<uint16_t>(t));
                }
            }
        }
}

KS_Faults KS_Simulator::Faults(uint32_t node) const
{
    std::lock_guard<std::recursive_mutex> guard(iLock);
    for (size_t i = 0; i < iPlant.controllers.size(); ++i)
        if (iPlant.controllers[i].nodeId == node)
            return iFaults[i];
    // An unknown node gives default settings, which a caller cannot tell from a controller without
    // faults. For a known one the result is a copy, and changing it does not change the
    // controller.
    return KS_Faults{};
}

// Notes
// 1. The check of a received frame is the station's own (NL_CheckFrame) on
//    a block laid out as its frame ports lay it out, so that the simulator
//    takes exactly what the station would take; the frame decoders then
//    check every field against the bytes received.
