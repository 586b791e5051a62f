// The flash task: the one writer of the flash image.
#include "PG_FlashTask.h"

#include <cstring>

#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Assert.h"

// Serves the requests of the flash image one message at a time. An open for writing sets the write
// pointer to the start of the target's sector, each burn copies one buffer there and moves the
// pointer on by the bytes copied, and the last burn or an abandon frees the buffers, so the result
// depends on requests being served in the order sent. A buffer's atomic state passes it between
// writer and task. Messages are flat byte blocks; the word helpers copy instead of casting, so an
// offset needs no alignment.
uint32_t PG_FlashWord(const OseBaseMessage* msg, uint32_t offset)
{
    uint32_t value = 0;
    // A BurnLast of only 20 bytes has no word at 20, so Serve reads its completion signal as 0 and
    // sends no answer.
    if (msg && msg->messageLength >= offset + 4)
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(msg) + offset, 4);
    return value;
}

void PG_SetFlashWord(OseBaseMessage* msg, uint32_t offset, uint32_t value)
{
    KO_ASSERT(msg->messageLength >= offset + 4, 1);
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + offset, &value, 4);
}

uint8_t PG_FlashByte(const OseBaseMessage* msg, uint32_t offset)
{
    if (!msg || msg->messageLength < offset + 1)
        return 0;
    return reinterpret_cast<const uint8_t*>(msg)[offset];
}

PG_FlashTask::PG_FlashTask(PG_FlashIf& flash, bool attach, AtShutdown atShutdown)
    : iFlash(flash), iAttached(attach), iAtShutdown(atShutdown)
{
    if (iAttached)
        iFlash.AttachTask(this);
}

PG_FlashTask::~PG_FlashTask()
{
    if (iAttached)
        iFlash.AttachTask(nullptr);
}

void PG_FlashTask::Shutdown(OseBaseMessage** msg)
{
    // From here on nothing serves the requests of the interface but itself.
    if (iAttached)
        iFlash.AttachTask(nullptr);
    // Keeps the destructor from detaching a second time, which would cut off another task attached
    // in the meantime.
    iAttached = false;
    TOS_Task::Shutdown(msg);
}

void PG_FlashTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        OseBaseMessage* answer = Serve(&msg);
        if (answer)
            Sys::Send(&answer, Sys::CurrentThreadId(), answer->receiver);
        if (msg)
            Dispatch(&msg);
        if (GetState() == STATE_SHUT_DOWN)
            break;
    }
    if (iAtShutdown == AtShutdown::EndThread)
        return;
    // Other tasks may still send while the process stops (an init request
    // of master control's walk, say): a task without a queue would be a
    // send to nowhere, so the thread stays and drops what comes.
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Sys::FreeMsg(&msg);
    }
}

OseBaseMessage* PG_FlashTask::AnswerOpenWrite(const OseBaseMessage& request, uint32_t target)
{
    OseBaseMessage* answer = Sys::AllocMsg(PG_FlashSig::WriteOpenedSize, PG_FlashSig::WriteOpened);
    uint32_t start = 0;
    if (iFlash.FindSector(target, start)) {
        // Burning starts at the sector's start, not at the target, so the bytes of the sector
        // before the target have to come first in the writer's stream. A target of 0x12345 in a
        // sector that starts at 0x10000 is answered with start 0x10000 and head length 0x2345.
        iWritePointer = start;
        PG_SetFlashWord(answer, 16, start);
        PG_SetFlashWord(answer, 20, target - start);
        reinterpret_cast<uint8_t*>(answer)[24] = 1;
    }
    answer->receiver = request.sender;
    return answer;
}

OseBaseMessage* PG_FlashTask::AnswerOpenRead(const OseBaseMessage& request, uint32_t target,
                                             bool checked)
{
    OseBaseMessage* answer = Sys::AllocMsg(PG_FlashSig::ReadOpenedSize, PG_FlashSig::ReadOpened);
    // An open by block is never refused; the block table keeps its offsets
    // inside the image.
    if (!checked || target < iFlash.GetSectorsEnd()) {
        PG_SetFlashWord(answer, 16, target);
        reinterpret_cast<uint8_t*>(answer)[20] = 1;
    }
    answer->receiver = request.sender;
    return answer;
}

void PG_FlashTask::Burn(int64_t writePointer, const uint8_t* data, uint32_t length)
{
    KO_ASSERT_AS(writePointer >= 0, "w_p >= ( ubyte* ) gPGFlashBaseAdress", 1);
    // The pointer is 64 bits wide so that the sum cannot wrap: 0xFFFFFFF0 + 0x20 would come to
    // 0x10 in 32 bits and pass the test.
    KO_ASSERT_AS(writePointer + length <= int64_t{PG_FlashIf::IMAGE_SIZE},
                 "(w_p + len ) <= ( ubyte* ) gPGFlashBaseAdress + gPGFlashSize", 2);
    // An unallocated buffer arrives as null with length 0, and memcpy may not be given a null
    // pointer even then.
    if (length > 0)
        std::memcpy(iFlash.GetImage() + writePointer, data, length);
}

void PG_FlashTask::BurnBuffer(uint32_t index)
{
    PG_FlashIf::Buffer& buffer = iFlash.GetBuffer(index);
    // An unallocated descriptor reads as empty.
    const uint32_t used =
        buffer.state.load(std::memory_order_acquire) == PG_FlashIf::BUF_UNALLOCATED ? 0 : buffer.used;
    Burn(iWritePointer, buffer.memory.get(), used);
    iWritePointer += used;
    // The count is cleared before the release store of idle, so a writer that reads idle with
    // acquire also sees the count at 0. After that store the buffer belongs to the writer again.
    buffer.used = 0;
    if (buffer.state.load(std::memory_order_acquire) != PG_FlashIf::BUF_UNALLOCATED) {
        buffer.state.store(PG_FlashIf::BUF_IDLE, std::memory_order_release);
        // A store that waits for this buffer goes on.
        iFlash.BufferFreed();
    }
}

OseBaseMessage* PG_FlashTask::Serve(OseBaseMessage** msg)
{
    OseBaseMessage* request = *msg;
    const uint32_t word16 = PG_FlashWord(request, 16);
    OseBaseMessage* answer = nullptr;
    switch (request->sig_no) {
    case PG_FlashSig::OpenWriteAt:
        answer = AnswerOpenWrite(*request, word16);
        break;
    case PG_FlashSig::OpenWriteBlock:
        answer = AnswerOpenWrite(*request, iFlash.GetBlockOffset(word16));
        break;
    case PG_FlashSig::OpenReadAt:
        answer = AnswerOpenRead(*request, word16, true);
        break;
    case PG_FlashSig::OpenReadBlock:
        answer = AnswerOpenRead(*request, iFlash.GetBlockOffset(word16), false);
        break;
    case PG_FlashSig::BurnFull:
        BurnBuffer(word16);
        break;
    case PG_FlashSig::BurnLast: {
        BurnBuffer(word16);
        // Needs every buffer idle: full ones handed over earlier were burnt by their own requests,
        // and BurnBuffer has just released the last.
        iFlash.FreeAllBufferSpace();
        const uint32_t completion = PG_FlashWord(request, 20);
        if (completion != 0) {
            answer = Sys::AllocMsg(sizeof(OseBaseMessage), completion);
            answer->receiver = request->sender;
        }
        break;
    }
    case PG_FlashSig::Abandon: {
        // The burns handed over before are done: the current buffer is
        // dropped unburnt.
        PG_FlashIf::Buffer& current = iFlash.GetBuffer(word16);
        // The dropped buffer is emptied and set idle first, because FreeAllBufferSpace takes only
        // idle buffers.
        current.used = 0;
        if (current.state.load(std::memory_order_acquire) != PG_FlashIf::BUF_UNALLOCATED)
            current.state.store(PG_FlashIf::BUF_IDLE, std::memory_order_release);
        iFlash.FreeAllBufferSpace();
        answer = Sys::AllocMsg(sizeof(OseBaseMessage), PG_FlashSig::Abandoned);
        answer->receiver = request->sender;
        break;
    }
    case PG_FlashSig::Erase:
        answer = Sys::AllocMsg(sizeof(OseBaseMessage), PG_FlashSig::EraseDone);
        answer->receiver = request->sender;
        break;
    default:
        return nullptr; // not a flash request: the caller's
    }
    Sys::FreeMsg(msg);
    return answer;
}
