// Fuzz target of the diagnosis reader protocol's decoders: any bytes, as the
// receive path delivers a datagram (a block of its length, the datagram from
// byte 4), go through the request decoder of the service and the answer
// decoder of the readers. Nothing may read past the block (the address
// sanitizer sees it); what a decoder accepts encodes again into a frame that
// decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DiagReaderWire.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

bool SameRecord(const DiagRecord& a, const DiagRecord& b)
{
    return a.eventId == b.eventId && a.severity == b.severity &&
           std::memcmp(a.param, b.param, sizeof a.param) == 0 &&
           a.time.seconds == b.time.seconds && a.time.millis == b.time.millis;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1100)
        return 0;
    // A block of exactly the input's size, so that a read past it is seen.
    std::unique_ptr<uint8_t[]> block(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0)
        std::memcpy(block.get(), data, size);

    uint8_t again[128];
    DiagRequest request;
    if (DiagDecodeRequest(block.get(), size, request)) {
        const uint32_t length = DiagEncodeRequest(request, again, sizeof again);
        Check(length == DiagFrameLength(request.frameType) + 4);
        DiagRequest second;
        Check(DiagDecodeRequest(again, length, second) && second == request);
    }
    DiagAnswer answer;
    if (DiagDecodeAnswer(block.get(), size, answer)) {
        const uint32_t length = DiagEncodeAnswer(answer, again, sizeof again);
        Check(length == DiagFrameLength(answer.frameType) + 4);
        DiagAnswer second;
        Check(DiagDecodeAnswer(again, length, second));
        Check(second.frameType == answer.frameType && second.destination == answer.destination &&
              second.source == answer.source && second.status == answer.status &&
              second.counter == answer.counter && second.readerId == answer.readerId);
        // A record travels only with status 0; other statuses send zeros.
        if (answer.frameType == DiagFrame::ReadAnswer && answer.status == DiagReadStatus::Record)
            Check(SameRecord(second.record, answer.record));
    }
    return 0;
}
