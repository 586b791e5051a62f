// PG_FlashIf: the in-memory flash image of rilk's programming side: a 2 MB
// image, erased (all 0xFF) at every start, the stored base configuration,
// the image's end record, and the writing and reading of configuration
// partitions as the data dictionary and the controller network store and
// restore their configuration.
//
// This is a stand-in until the programming side's flash task exists: there
// is no task behind the buffers. A full buffer stays full until
// BurnFullBuffers (the flash task's job) copies it into the image and makes
// it idle again; Close burns what is left. The results and names are those
// of the real interface.
#ifndef PG_FLASH_IF_H
#define PG_FLASH_IF_H

#include <cstdint>
#include <vector>

class PG_FlashIf
{
public:
    static constexpr uint32_t IMAGE_SIZE = 2 * 1024 * 1024;
    // The stored base-configuration record (the 145-byte record of 11000).
    static constexpr uint32_t BASE_CONF_SIZE = 145;
    static constexpr uint32_t IMAGE_END_WORDS = 8;
    // Write buffers: three of 64 KB; one Write takes at most one buffer.
    static constexpr uint32_t BUFFER_COUNT = 3;
    static constexpr uint32_t BUFFER_SIZE = 0x10000;
    static constexpr uint32_t PARTITION_COUNT = 16;

    // Results of the opening operations.
    static constexpr uint32_t FL_OK = 0;
    static constexpr uint32_t FL_BUFFER_HELD = 1;
    static constexpr uint32_t FL_NOT_CLOSED = 2;
    static constexpr uint32_t FL_BAD_MODE = 3;
    static constexpr uint32_t FL_NO_BLOCK = 4;
    static constexpr uint32_t FL_NO_PARTITION = 5;
    static constexpr uint32_t FL_CRC_MISMATCH = 6;
    // Modes of OpenAt.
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

    // The one image of the process (a function-local static: usable during
    // static initialisation).
    static PG_FlashIf& Instance();

    // Fills the whole image with 0xFF.
    void Erase();
    // Looks for the stored base configuration and sets the two flags. The
    // image lives only in memory and is erased at every start, so there is
    // never a stored block: both flags are cleared.
    void LoadBaseConf();
    bool IsBaseConfValid() const { return iBaseConfValid; }
    bool IsPatchDataValid() const { return iPatchDataValid; }

    // The stored base-configuration record (BASE_CONF_SIZE bytes at the end
    // of the image).
    const uint8_t* GetBaseConfRam() const;
    // The image's end record, words in host order.
    const uint32_t* GetImageEnd() const;

    // Opens the image at `offset` for writing (MODE_WRITE: the three buffers
    // get their memory, buffer 0 is current) or for reading (MODE_READ).
    // FL_NOT_CLOSED unless closed, FL_BAD_MODE for another mode,
    // FL_NO_PARTITION for an offset outside the configuration area.
    uint32_t OpenAt(uint32_t offset, uint32_t mode);
    // Appends `length` bytes while open for writing: into the current buffer
    // while they fit, else the buffer is filled up, becomes full and the
    // rest goes into the next buffer, which must be idle and must hold it.
    // False (nothing written) when not open for writing, for a length over
    // BUFFER_SIZE, or when the next buffer cannot take the rest.
    bool Write(const void* data, uint32_t length);
    // (current + 1) mod 3; the current buffer stays current.
    uint32_t NextBuffer() const { return (iCurrent + 1) % BUFFER_COUNT; }
    uint32_t GetCurrentBuffer() const { return iCurrent; }
    uint32_t GetBufferState(uint32_t buffer) const;
    // Free bytes of the current buffer (0 unless open for writing).
    uint32_t GetFreeSpace() const;
    // Ends a write (the rest of the buffers is burnt, the buffers are
    // freed) or a read; closed in every case. The completion signal is
    // kept for the flash task; the stand-in sends nothing.
    void Close(uint32_t completionSignal);

    // Opens partition `partition` for reading at its start: FL_OK,
    // FL_NOT_CLOSED, FL_NO_PARTITION (number 16 or more, or unused) or
    // FL_CRC_MISMATCH. The read/write counter is not reset.
    uint32_t ReadPartition(uint16_t partition);
    // Copies `length` bytes from the read position and advances it and the
    // counter; false (nothing copied) unless open for reading, or when the
    // bytes run past the end of the opened partition (of the image for an
    // open by offset).
    bool Read(void* buffer, uint32_t length);
    // Bytes accepted by Write and Read since the last open.
    uint32_t GetRWCounter() const { return iRWCounter; }

    // Places the configuration area (block 2) at `offset` with `size`
    // bytes; false for another block or an area outside the image.
    bool SetBlock(uint32_t block, uint32_t offset, uint32_t size);
    // Lays out `count` partitions of the given lengths from the start of
    // block 2, each with the CRC-32 of its bytes as they lie in the image.
    void BuildPartitionTable(const uint32_t* lengths, uint16_t count);

    // The flash task's part: copies every full buffer, oldest first, into
    // the image and makes it idle again. Returns the number burnt.
    uint32_t BurnFullBuffers();
    // Capacity of the buffers of the next open for writing (tests use small
    // buffers to make a store stop often); at most BUFFER_SIZE.
    void SetBufferCapacity(uint32_t capacity);
    // Sets a buffer's state (tests: a buffer held by the flash task).
    void SetBufferState(uint32_t buffer, uint32_t state);
    // Tests: once `bytes` more bytes are written, the current buffer counts
    // as full and the other two as held by the flash task, so that the next
    // write stops, until ReleaseBuffers.
    void HoldBuffersAfter(uint32_t bytes);
    void ReleaseBuffers() { iHoldAt = kNoHold; }
    // Start of the image.
    uint8_t* GetImage() const;

private:
    struct Buffer
    {
        uint32_t state = BUF_UNALLOCATED;
        uint32_t used = 0;
        std::vector<uint8_t> memory;
    };
    struct Partition
    {
        uint32_t used = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        uint32_t crc = 0;
    };

    PG_FlashIf() = default;
    void Burn(Buffer& buffer);
    void FreeBuffers();

    bool iBaseConfValid = false;
    bool iPatchDataValid = false;

    uint32_t iState = IF_CLOSED;
    uint32_t iCurrent = 0;
    uint32_t iCapacity = BUFFER_SIZE;
    Buffer iBuffers[BUFFER_COUNT];
    // Full buffers in the order they filled, and where the next burn goes.
    std::vector<uint32_t> iFullOrder;
    uint32_t iBurnOffset = 0;
    uint32_t iReadPos = 0;
    uint32_t iReadEnd = 0;
    uint32_t iRWCounter = 0;
    static constexpr uint32_t kNoHold = 0xFFFFFFFFu;
    uint32_t iHoldAt = kNoHold; // counter value at which the buffers are held
    uint32_t iBlock2Offset = 0;
    uint32_t iBlock2Size = 0;
    Partition iPartitions[PARTITION_COUNT];
};

#endif
