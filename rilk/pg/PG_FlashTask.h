// PG_FlashTask: rilk's task "PGFlashProcess", the only code that writes the
// flash image. PG_FlashIf sends it its opening requests, its full buffers and
// the last buffer of a write; the task answers the openings, burns the
// buffers into the image at its write pointer, strictly in the order
// received, tells a store that waits for a buffer when a burn frees one
// (PG_FlashIf::BufferFreed), and reports the end of a write. It runs at
// idle priority, so burns happen while the other tasks wait.
//
// Its messages (16-byte head, then host-order fields at the byte offsets
// given; image offsets and buffer indexes stand where a pointer would be):
//   26000 / 26001  20 bytes  16: image offset / block number to open for writing
//   26002 / 26003  20 bytes  16: image offset / block number to open for reading
//   26004          25 bytes  16: offset of the sector head, 20: head length, 24: ok
//   26005          21 bytes  16: offset to read from, 20: ok
//   26006          24 bytes  16: index of the last buffer, 20: completion signal
//   26007          20 bytes  16: index of a full buffer
//   26008          20 bytes  16: index of the current buffer of an abandoned write;
//                            answered with a 16-byte 26008 once the buffers are free
//   26009          16 bytes  erase request, answered with signal 0
#ifndef PG_FLASH_TASK_H
#define PG_FLASH_TASK_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "TOS_Task.h"

class PG_FlashIf;

namespace PG_FlashSig {
constexpr uint32_t OpenWriteAt = 26000;
constexpr uint32_t OpenWriteBlock = 26001;
constexpr uint32_t OpenReadAt = 26002;
constexpr uint32_t OpenReadBlock = 26003;
constexpr uint32_t WriteOpened = 26004;
constexpr uint32_t ReadOpened = 26005;
constexpr uint32_t BurnLast = 26006;
constexpr uint32_t BurnFull = 26007;
constexpr uint32_t Abandon = 26008;
// The answer to an abandon, to its sender once the buffers are free: a
// 16-byte message under the request's own signal.
constexpr uint32_t Abandoned = Abandon;
constexpr uint32_t Erase = 26009;
constexpr uint32_t EraseDone = 0;
// Message lengths.
constexpr uint32_t RequestSize = 20;
constexpr uint32_t WriteOpenedSize = 25;
constexpr uint32_t ReadOpenedSize = 21;
constexpr uint32_t BurnLastSize = 24;
} // namespace PG_FlashSig

// A host-order word of a flash message (0 when the message is too short),
// and its writer.
uint32_t PG_FlashWord(const OseBaseMessage* msg, uint32_t offset);
void PG_SetFlashWord(OseBaseMessage* msg, uint32_t offset, uint32_t value);
uint8_t PG_FlashByte(const OseBaseMessage* msg, uint32_t offset);

class PG_FlashTask : public TOS_Task
{
public:
    // A task attaches itself to its interface, which sends it its requests
    // once its thread runs; the interface's own handler (attach false) serves
    // the requests where no task runs.
    // What the thread does once the task is shut down: end (a task of its
    // own that is joined), or stay and take what other tasks still send
    // while the process stops, as every task of rilk's table does.
    enum class AtShutdown { EndThread, KeepThread };
    explicit PG_FlashTask(PG_FlashIf& flash, bool attach = true,
                          AtShutdown atShutdown = AtShutdown::EndThread);
    ~PG_FlashTask() override;

    // Serves the requests in the order received, until the shutdown; after
    // it, a kept thread frees whatever still arrives.
    void Run() override;
    // Detaches the task, then the framework's Shutdown.
    void Shutdown(OseBaseMessage** msg) override;

    // Handles one request; *msg is taken. Returns the answer (its receiver
    // field set to the request's sender), or null when none is due; the
    // caller sends it. Signals of no flash request are left in *msg.
    OseBaseMessage* Serve(OseBaseMessage** msg);

    // Copies `length` bytes to image offset `writePointer`. A burn outside
    // the image stops the process (exit codes 1 and 2).
    void Burn(int64_t writePointer, const uint8_t* data, uint32_t length);

    // The image offset at which the next burn goes.
    uint32_t GetWritePointer() const { return iWritePointer; }

private:
    OseBaseMessage* AnswerOpenWrite(const OseBaseMessage& request, uint32_t target);
    OseBaseMessage* AnswerOpenRead(const OseBaseMessage& request, uint32_t target, bool checked);
    void BurnBuffer(uint32_t index);

    PG_FlashIf& iFlash;
    bool iAttached;
    AtShutdown iAtShutdown;
    uint32_t iWritePointer = 0;
};

#endif
