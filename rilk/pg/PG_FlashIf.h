// PG_FlashIf: the flash image of rilk's programming side and the one
// interface through which every other part reads and writes it. The image is
// a 2 MB byte array in process memory that behaves like the module's flash
// chip: sectors (the erase units of the flash type), four blocks (base
// system, base-system download, configuration partitions, system block), up
// to 16 CRC-checked partitions inside block 2, the system block with the
// partition table and the base configuration block, and the factory record
// in the last 124 bytes.
//
// Writers fill three buffers in turn; a full buffer is handed to the flash
// task (PG_FlashTask, "PGFlashProcess"), which burns it into the image, so a
// writer never touches the image. Readers open a block or a partition and
// read the image directly.
//
// A store that finds no free buffer does not poll: the flash task tells the
// waiting writer when a burn frees one (WriteOrWaitForBuffer, note 2 in the
// source); the writer bounds its wait with BUFFER_WAIT_MS.
//
// The flash task attaches itself; its thread serves the interface once it
// runs. Without a running task (component tests of the writers) the interface serves its requests
// itself with the same handler: an open is answered at once, full buffers
// wait until BurnFullBuffers or Close, and Close burns everything.
#ifndef PG_FLASH_IF_H
#define PG_FLASH_IF_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "OseBaseMessage.h"

class PG_FlashTask;

class PG_FlashIf
{
public:
    static constexpr uint32_t IMAGE_SIZE = 0x200000;
    static constexpr uint32_t DEFAULT_FLASH_TYPE = 3;
    static constexpr uint32_t FLASH_TYPE_COUNT = 4;
    // The base configuration block (`baseConfRam`) and its parts.
    static constexpr uint32_t BASE_CONF_SIZE = 145;
    static constexpr uint32_t RECORD_OFFSET = 32; // copy of the base-configuration record
    static constexpr uint32_t RECORD_SIZE = 105;
    static constexpr uint32_t LOADED_FLAG = 137;
    static constexpr uint32_t FACTORY_FLAG = 138;
    static constexpr uint32_t STORE_COUNTER = 139;
    // The system block: partition table, its CRC, baseConfRam, its CRC.
    static constexpr uint32_t PARTITION_COUNT = 16;
    static constexpr uint32_t PARTITION_TABLE_SIZE = PARTITION_COUNT * 16;
    static constexpr uint32_t SYSTEM_BLOCK_SIZE = PARTITION_TABLE_SIZE + 4 + BASE_CONF_SIZE + 4;
    static constexpr uint32_t FACTORY_RECORD_SIZE = 124;
    // Blocks.
    static constexpr uint32_t BLOCK_COUNT = 4;
    static constexpr uint32_t FL_SYSTEM_BLOCK = 3;
    // Write buffers: three of 64 KB; one Write takes at most one buffer.
    static constexpr uint32_t BUFFER_COUNT = 3;
    static constexpr uint32_t BUFFER_SIZE = 0x10000;
    // How long a store waits for a free buffer before it fails (logged): a
    // burn is a copy of 64 KB, but the flash task runs at idle priority.
    static constexpr uint32_t BUFFER_WAIT_MS = 20000;

    // Results of the opening operations.
    static constexpr uint32_t FL_OK = 0;
    static constexpr uint32_t FL_BUFFER_HELD = 1;
    static constexpr uint32_t FL_NOT_CLOSED = 2;
    static constexpr uint32_t FL_BAD_MODE = 3;
    static constexpr uint32_t FL_NO_BLOCK = 4;
    static constexpr uint32_t FL_NO_PARTITION = 5;
    static constexpr uint32_t FL_CRC_MISMATCH = 6;
    // Modes of Open and OpenAt.
    static constexpr uint32_t MODE_WRITE = 1;
    static constexpr uint32_t MODE_READ = 2;
    // States of the interface.
    static constexpr uint32_t IF_READING = 1;
    static constexpr uint32_t IF_WRITING = 2;
    static constexpr uint32_t IF_CLOSED = 3;
    // States of a write buffer.
    static constexpr uint32_t BUF_UNALLOCATED = 1;
    static constexpr uint32_t BUF_IDLE = 2;
    static constexpr uint32_t BUF_FILLING = 3;
    static constexpr uint32_t BUF_FULL = 4;

    // One sector table entry: offset of the sector's last byte, its size.
    struct Sector
    {
        uint32_t last;
        uint32_t size;
    };
    // A partition table entry, as it lies in the system block.
    struct Partition
    {
        uint32_t used = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t crc = 0;
    };
    // A buffer descriptor. The state is shared with the flash task: a buffer
    // in state 4 is the task's until it sets it idle again.
    struct Buffer
    {
        std::atomic<uint32_t> state{BUF_UNALLOCATED};
        uint32_t used = 0;
        uint32_t capacity = 0;
        std::unique_ptr<uint8_t[]> memory; // BUFFER_SIZE bytes while allocated
    };
    // Writes the 105-byte base-configuration record of the bus instance.
    using RecordSource = void (*)(uint8_t* record);

    // An interface over `image` (IMAGE_SIZE bytes) of the given flash type.
    // Loads the partition table from the image's system block.
    explicit PG_FlashIf(uint8_t* image, uint32_t flashType = DEFAULT_FLASH_TYPE);
    ~PG_FlashIf();
    PG_FlashIf(const PG_FlashIf&) = delete;
    PG_FlashIf& operator=(const PG_FlashIf&) = delete;

    // rilk's interface over rilk's image (a function-local static: usable
    // during static initialisation).
    static PG_FlashIf& Instance();

    // The sector table of a flash type (ended by two zeros); type 3 for an
    // unknown type.
    static const Sector* SectorTable(uint32_t flashType);

    // --- Geometry (offsets from the image start) ---
    uint32_t GetFlashType() const { return iFlashType; }
    // Sum of the sector sizes of the flash type.
    uint32_t GetSectorsEnd() const;
    uint32_t GetLastSectorSize() const;
    uint32_t GetSecondLastSectorSize() const;
    uint32_t GetSecondLastSectorStart() const;
    // The sector that holds `offset`: its start; false beyond the sectors.
    bool FindSector(uint32_t offset, uint32_t& start) const;
    // image size - size of the last sector - 409.
    uint32_t GetSystemBlockOffset() const;
    const uint8_t* GetFlashAddrSystemBlock() const { return iImage + GetSystemBlockOffset(); }
    // image size - 2 x size of the second-to-last sector: where block 2 ends.
    uint32_t GetConfigAreaEnd() const;
    uint32_t GetImageEndOffset() const { return GetSecondLastSectorStart() + 4096; }
    uint32_t GetFactoryRecordOffset() const { return IMAGE_SIZE - FACTORY_RECORD_SIZE; }
    // Largest size of block n (see the comment in the source).
    uint32_t GetBlockSize(uint32_t block) const;
    // Offset and size of block n in the block table (0 for n >= 4).
    uint32_t GetBlockOffset(uint32_t block) const;
    uint32_t GetBlockLength(uint32_t block) const;

    // --- Base configuration ---
    // Fills the whole image with 0xFF.
    void Erase();
    // Loads baseConfRam from the system block (defaults when its CRC does not
    // match) and takes the factory record when its complements match; sets
    // the record's flag bytes 68 and 77 to 1 either way.
    void LoadBaseConf();
    // Loaded flag and factory-record flag of baseConfRam.
    bool IsBaseConfValid() const { return iBaseConf[LOADED_FLAG] == 1; }
    bool IsPatchDataValid() const { return iBaseConf[FACTORY_FLAG] == 1; }
    uint32_t GetStoreCounter() const;
    const uint8_t* GetBaseConfRam() const { return iBaseConf; }
    // The record at the start of the second-to-last sector + 4096.
    const uint32_t* GetImageEnd() const;
    // Where DoFlashBaseConf and DoFlashPatchData take the record from.
    void SetRecordSource(RecordSource source) { iRecordSource = source; }
    // Stores the system block: the record copied into baseConfRam, the store
    // counter raised, both CRCs, the partition table and baseConfRam written
    // through the flash task and closed with `completionSignal`. Returns the
    // open result; on a failed open nothing is written (a diagnosis WARN).
    uint32_t DoFlashBaseConf(uint32_t completionSignal);
    // Writes the factory record from the base-configuration record.
    void DoFlashPatchData();

    // --- Opening, writing, reading ---
    // Opens block 0..3 (Open) or an image offset (OpenAt) for writing
    // (MODE_WRITE) or reading (MODE_READ) through the flash task, and waits
    // for its answer; every other message of the calling task is kept for
    // its next receive. Resets the read/write counter.
    uint32_t Open(uint32_t block, uint32_t mode);
    uint32_t OpenAt(uint32_t offset, uint32_t mode);
    // Appends `length` bytes while open for writing: into the current buffer
    // while they fit, else the buffer is filled up and handed to the flash
    // task and the rest goes into the next buffer, which must be idle. False
    // (nothing written, the counter unchanged) when not open for writing, for
    // a length over BUFFER_SIZE, without an idle next buffer, or when the
    // write would pass the image end.
    bool Write(const void* data, uint32_t length);
    // (current + 1) mod 3; the current buffer stays current.
    uint32_t NextBuffer() const { return (iCurrent + 1) % BUFFER_COUNT; }
    uint32_t GetCurrentBuffer() const { return iCurrent; }
    uint32_t GetBufferState(uint32_t buffer) const;
    // Free bytes of the current buffer (0 unless open for writing).
    uint32_t GetFreeSpace() const;
    // Ends a write: the current buffer goes to the flash task as the last
    // one; it burns it, frees the buffers and, when `completionSignal` is not
    // 0, sends that signal back to the calling task. Ends a read. Closed in
    // every case.
    void Close(uint32_t completionSignal);
    // Gives up an open write: the burns already handed over finish in order,
    // then the flash task frees the buffers without burning the current one;
    // the call returns once it has (the flash task's answer). Closed in
    // every case.
    void Abandon();

    // Opens partition `partition` for reading at its start: FL_OK,
    // FL_NOT_CLOSED, FL_NO_PARTITION (number 16 or more, or unused) or
    // FL_CRC_MISMATCH. The read/write counter is not reset.
    uint32_t ReadPartition(uint16_t partition);
    // Copies `length` bytes from the read position and advances it and the
    // counter; false (nothing copied) unless open for reading, or when the
    // bytes run past the end of the opened partition (of the image for an
    // open by block or offset).
    bool Read(void* buffer, uint32_t length);
    // Bytes accepted by Write and Read since the last open.
    uint32_t GetRWCounter() const { return iRWCounter; }
    // Starts the count again (the programming manager, between the objects
    // that store into one open block).
    void ResetRWCounter() { iRWCounter = 0; }
    uint32_t GetState() const { return iState.load(); }

    // --- Waiting for a buffer ---
    // Runs a step of a store (`store`, writing through Write). True when it
    // finished. False when it stopped short: the calling task then gets
    // `signal` (a 16-byte message) once, as soon as the flash task has freed
    // a buffer, which may have happened while the step ran. A task waits
    // once at a time; a new wait replaces its old one, and a step that
    // finishes ends it.
    bool WriteOrWaitForBuffer(const std::function<bool()>& store, uint32_t signal);
    // Task `task` waits no more (its store failed, or the task stops): a
    // freed buffer is not told to it.
    void StopWaitingForBuffer(uint32_t task);
    // The flash task's side: a buffer was burnt and is free; the waiting
    // tasks are told.
    void BufferFreed();

    // --- Blocks and partitions ---
    // Places block 1 or 2 at `offset` with `size` bytes; false for another
    // block or an area outside the image.
    bool SetBlock(uint32_t block, uint32_t offset, uint32_t size);
    // Lays out `count` partitions of the given lengths from the start of
    // block 2, each with the CRC-32 of its bytes as they lie in the image.
    void BuildPartitionTable(const uint32_t* lengths, uint16_t count);
    // Entry of a used partition; zeros and false otherwise.
    bool GetPartition(uint32_t partition, Partition& entry) const;

    // --- Buffers ---
    // FL_NOT_CLOSED unless closed, FL_BUFFER_HELD when a buffer still holds
    // memory; else every buffer gets its memory, idle.
    uint32_t AllocateBuffers();
    // Frees the three buffers; each must be idle (the flash task's part).
    void FreeAllBufferSpace();
    Buffer& GetBuffer(uint32_t index) { return iBuffers[index % BUFFER_COUNT]; }

    // --- The flash task's side ---
    // The flash task that serves the interface (null: none). Its thread id
    // (0 until its thread runs, and without a task: then the interface
    // serves its requests itself).
    void AttachTask(PG_FlashTask* task) { iTask.store(task); }
    uint32_t GetTaskId() const;
    uint8_t* GetImage() const { return iImage; }

    // --- Test hooks ---
    // Burns every full buffer, oldest first, and makes it idle again; with a
    // flash task attached, waits until it has done so. Returns the number of
    // buffers that were full.
    uint32_t BurnFullBuffers();
    // Capacity of the buffers of the next open for writing (tests use small
    // buffers to make a store stop often); 1 to BUFFER_SIZE.
    void SetBufferCapacity(uint32_t capacity);
    // Makes the writer see `state` for a buffer (tests: a buffer held by the
    // flash task) until the next Close or Abandon; the buffer's own state,
    // which the flash task works with, is not touched.
    void SetBufferState(uint32_t buffer, uint32_t state);
    // Once `bytes` more bytes are written, the current buffer counts as full
    // and the other two as held by the flash task, so that the next write
    // stops, until ReleaseBuffers.
    void HoldBuffersAfter(uint32_t bytes);
    void ReleaseBuffers() { iHoldAt = kNoHold; }

private:
    // Sends a request to the flash task, or serves it here without one; a
    // request with an answer signal waits for that answer and returns it.
    OseBaseMessage* Request(OseBaseMessage* request, uint32_t answerSignal);
    void Post(uint32_t signal, uint32_t word16, uint32_t word20, uint32_t length);
    // Serves the queued requests: all, or the full buffers at the front.
    void ServeQueued(bool all);
    // Ends a read, or a write whose end the flash task has been given;
    // closed.
    void EndOpen();
    uint32_t OpenWrite(uint32_t request, uint32_t target, uint32_t refused);
    uint32_t OpenRead(uint32_t request, uint32_t target, uint32_t refused);
    void LoadPartitionTable();
    void SetDefaultBlocks();
    void SetBlockEntry(uint32_t block, uint32_t offset, uint32_t size);

    uint8_t* iImage;
    uint32_t iFlashType;
    const Sector* iSectors;
    RecordSource iRecordSource = nullptr;

    // baseConfRam, then the partition table and its CRC as in the system block.
    uint8_t iBaseConf[BASE_CONF_SIZE] = {};
    uint8_t iPartitionTable[PARTITION_TABLE_SIZE + 4] = {};

    std::atomic<uint32_t> iState{IF_CLOSED};
    std::atomic<PG_FlashTask*> iTask{nullptr};
    uint32_t iCurrent = 0;
    uint32_t iCapacity = BUFFER_SIZE;
    Buffer iBuffers[BUFFER_COUNT];
    // Bytes handed to the buffers since the open, the head included, and the
    // offset of the first of them: a write stops at the image end.
    uint32_t iWriteStart = 0;
    uint32_t iWritten = 0;
    uint32_t iReadPos = 0;
    uint32_t iReadEnd = 0;
    uint32_t iRWCounter = 0;
    static constexpr uint32_t kNoHold = 0xFFFFFFFFu;
    uint32_t iHoldAt = kNoHold; // counter value at which the buffers are held
    // States that SetBufferState makes the writer see (0: none); the real
    // states stay the flash task's.
    uint32_t iForced[BUFFER_COUNT] = {};

    // The buffers freed so far, and the tasks waiting for the next one with
    // the signal each wants (note 2).
    mutable std::mutex iWaitLock;
    uint32_t iFreedCount = 0;
    std::vector<std::pair<uint32_t, uint32_t>> iWaiting;

    // Without an attached task: the requests not served yet, and the handler.
    // A writer hands its buffers over on its own thread while a test burns
    // them on another: the lock keeps the queue and each serving whole.
    std::recursive_mutex iQueueLock;
    std::deque<OseBaseMessage*> iQueued;
    std::unique_ptr<PG_FlashTask> iSelf;
};

// rilk's interface.
PG_FlashIf& gPGFlashIf();

#endif
