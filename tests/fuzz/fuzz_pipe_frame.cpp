// Fuzz target of the pipe frame reader: any bytes, read as a stream of frames
// the way the answer cycle reads them, until a frame is not a message (a
// broken head closes a live link, so it ends the stream here). Every posted
// block must hold what its length fields claim, and claim no less than its
// fixed part.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PG_PadtMsg.h"
#include "WB_PipeFrame.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// Reads every byte the posted block is said to have, so a short allocation
// shows up under the address sanitizer.
uint32_t Touch(const OseBaseMessage* block, uint32_t size)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(block);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum += bytes[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WB_PipeBufferSource source(data, size);
    volatile uint32_t sink = 0;
    for (;;) {
        WB_PipeFrame frame = WB_ReadPipeFrame(source);
        if (frame.status != WB_PipeFrameStatus::Message) {
            Check(frame.block == nullptr);
            break;
        }
        Check(frame.block != nullptr);
        Check(frame.header.size <= WB_PIPE_BUFFER_SIZE);
        const OseBaseMessage* block = frame.block.get();
        switch (frame.header.kind) {
        case WB_PIPE_KIND_VALUE:
            Check(frame.header.size == 4 && block->messageLength == 4);
            sink = sink + Touch(block, sizeof(OseBaseMessage));
            break;
        case WB_PIPE_KIND_MESSAGE:
            Check(frame.header.size >= sizeof(OseBaseMessage));
            Check(block->messageLength >= sizeof(OseBaseMessage));
            Check(block->messageLength <= frame.header.size);
            sink = sink + Touch(block, frame.header.size);
            break;
        case WB_PIPE_KIND_PADT: {
            Check(frame.header.size >= sizeof(PG_PadtMsg));
            Check(block->messageLength >= sizeof(OseBaseMessage));
            Check(block->messageLength <= frame.header.size);
            uint32_t hdlcLen = reinterpret_cast<const PG_PadtMsg*>(block)->hdlcLen;
            Check(hdlcLen >= sizeof(PG_PadtMsg) && hdlcLen <= frame.header.size);
            sink = sink + Touch(block, frame.header.size);
            break;
        }
        default:
            Check(false); // only the three kinds are posted
        }
    }
    return 0;
}
