// DD_DataDictionary: rilk's process image. Pool 0 is the system pool
// ("SysPool", built with the dictionary, in a memory of its own); pools 1 to
// n-1 live in a table that Allocate sizes from the process's variable
// memory and AddPool fills. Every access is addressed by pool index, range
// and byte length or range count, and copies whole ranges only.
//
// Locking (note 1 in the source): a dictionary-wide reader-writer lock,
// taken shared by every access and exclusively by Allocate, Release,
// AddPool, DeletePool and InitFlash, keeps the pool table and the pools'
// memory in place under a reader; each pool's own lock guards its data,
// mask, flags and table. No operation holds two pool locks at once.
#ifndef DD_DATA_DICTIONARY_H
#define DD_DATA_DICTIONARY_H

#include <algorithm>
#include <cstdint>

#include "DD_Pool.h"
#include "DD_TableLock.h"
#include "PG_Msg.h"
#include "TOM_VarMemory.h"
#include "WB_PipeFrame.h"

struct OseBaseMessage;

class DD_DataDictionary
{
public:
    static constexpr uint16_t SYS_POOL = 0;
    static constexpr uint16_t SYS_POOL_DATA_SIZE = 300;
    static constexpr uint16_t SYS_POOL_DESCRIPTORS = 40;
    static constexpr uint16_t SYS_POOL_RANGES = 18;
    static constexpr uint32_t SYS_POOL_MEMORY_SIZE = 1008;
    static constexpr uint32_t SYS_POOL_MEMORY_TAG = 0x11223344;
    // Owner tag of the three areas Allocate takes.
    static constexpr uint32_t AREA_TAG = 40000;
    static constexpr uint32_t DEFAULT_TIMEOUT_MS = 10000;
    static constexpr uint32_t FLASH_HEADER_SIZE = 16;
    // Signals of the upload's answers.
    static constexpr uint32_t UPLOAD_FIRST_SIGNAL = 25017;
    static constexpr uint32_t UPLOAD_SIGNAL = 25018;
    // Largest 41001 record of the upload, head included: the most that the
    // programming head's u16 hdlcLen can say (note 3 in the source). The
    // twin's bundles keep to it too (note 4).
    static constexpr uint32_t UPLOAD_RECORD_BOUND = 0xFFFF;
    // Largest record of an upload to a programming tool: the largest
    // message one datagram of the programming link carries.
    static constexpr uint32_t TOOL_RECORD_BOUND = PG_Sig::LinkMaxMessage;
    // Whom an upload goes to: a programming tool (its compare), or the twin
    // (the transmit to the redundant rilk).
    enum class UploadTo : uint8_t
    {
        Tool,
        Twin,
    };

    // The one dictionary of the process, taking its areas from the
    // process's variable memory.
    static DD_DataDictionary& Instance();

    // A dictionary with only the system pool; `source` gives the three
    // areas of Allocate (tests give a memory of their own).
    explicit DD_DataDictionary(TOM_VarMemory& source);
    ~DD_DataDictionary();
    DD_DataDictionary(const DD_DataDictionary&) = delete;
    DD_DataDictionary& operator=(const DD_DataDictionary&) = delete;

    // The accessors of the pools' ranges (DD_Pool); false, or 0, and
    // nothing copied for pool 0 unless the system pool, an index not below
    // n, or a pool that is not valid.
    bool Read(void* destination, uint16_t pool, uint16_t firstRange, uint16_t length,
              uint32_t mask);
    bool ReadRanges(void* destination, uint16_t pool, uint16_t firstRange, uint16_t rangeCount,
                    uint32_t mask);
    bool Write(const void* source, uint16_t pool, uint16_t firstRange, uint16_t length);
    bool WriteRanges(const void* source, uint16_t pool, uint16_t firstRange, uint16_t rangeCount);
    // The values of vantor that a cyclic write carries to a peer: queued
    // while the peer has not taken the pool's data (DD_Pool::WriteQueued,
    // ReadToSend, Taken); an image written before vantor's channel started
    // updating is kept for a take-over only (DD_Pool::KeepImage). `number`:
    // the number vantor gave the write (0: none).
    bool WriteQueued(const void* source, uint16_t pool, uint16_t firstRange, uint16_t length,
                     uint32_t number);
    bool KeepImage(const void* source, uint16_t pool, uint16_t firstRange, uint16_t length,
                   uint32_t number);
    bool ReadToSend(void* destination, uint16_t pool, uint16_t firstRange, uint16_t length,
                    uint64_t serveMark);
    bool ReadRangesToSend(void* destination, uint16_t pool, uint16_t firstRange,
                          uint16_t rangeCount, uint64_t serveMark);
    void Taken(uint16_t pool, uint64_t serveMark);
    // A turn of serving ended, what the twin said of its own, nothing known
    // of the peer any more, and whether a link may send the pool now
    // (DD_Pool::EndTurn, NoteTwinTurn, ForgetPeer, MaySend); EndTurn is
    // false and MaySend No for a pool that does not exist.
    bool EndTurn(uint16_t pool, uint32_t& taken);
    void NoteTwinTurn(uint16_t pool, bool started, bool known, uint32_t taken);
    void ForgetPeer(uint16_t pool);
    DD_Pool::Hold MaySend(uint16_t pool, uint64_t serveMark, int64_t nowMs);
    uint16_t GetRangesLength(uint16_t pool, uint16_t firstRange, uint16_t rangeCount);
    uint16_t GetByteLength(uint16_t pool, uint16_t firstRange, uint16_t rangeCount);
    // Whether a valid pool was written after `mark` on the write clock
    // (DD_Pool::WrittenAt); with mark 0, since its start. False for none.
    bool WrittenSince(uint16_t pool, uint64_t mark);
    static uint64_t WriteClock() { return DD_Pool::WriteClock(); }
    // Every valid pool 1 to n-1 back to its initial values, not written
    // since its start (DD_Pool::ResetToInitialValues): the start of level 2,
    // done before the links run and vantor's data come.
    void ResetPools();
    // Appends a range to a valid pool (DD_Pool::AddDescriptor) under its lock.
    bool AddDescriptor(uint16_t pool, uint16_t range, uint8_t type, uint16_t length,
                       const void* initialValue);

    // The pool object without locking, null for an index not below n. Only
    // for the data dictionary task, which alone changes the table.
    DD_Pool* GetPool(uint16_t pool);
    // Holds the pool (and keeps the table in place) until UnlockPool; null,
    // with nothing held, when the pool is not valid.
    DD_Pool* LockPool(uint16_t pool);
    bool UnlockPool(uint16_t pool);

    // Releases everything, then takes the three areas for `pools`
    // configurable pools, `descriptors` descriptors and `dataBytes` data
    // bytes (both data areas of every pool come from them), and constructs
    // pools 1 to `pools` unused. False, with nothing configured, when an
    // area is missing.
    bool Allocate(uint16_t pools, uint32_t descriptors, uint32_t dataBytes);
    // Gives back the three areas: n = 1, budgets 0; the system pool stays.
    void Release();
    // Configures the unused pool `pool` (1 to n-1) as valid.
    bool AddPool(uint16_t pool, const char* name, uint16_t dataSize, uint16_t maxDescriptors,
                 uint8_t supervised);
    // Makes the valid pool `pool` (1 to n-1) unused again, under its lock.
    bool DeletePool(uint16_t pool);

    // The stored image: its size, its resumable writer (false = not
    // finished, call again) and its restore from the read position of the
    // flash interface (sets valid only when every pool came back).
    uint32_t GetFlashSize();
    bool Serialize(PG_FlashIf& flash);
    // The next Serialize starts the image from its beginning.
    void ResetStore();
    void InitFlash(PG_FlashIf& flash);
    bool IsValid() const { return iValid; }

    // Sends the next configuration record to the sender of `request`,
    // which it consumes; false, with nothing sent, when all were sent. A
    // tool's records stay within TOOL_RECORD_BOUND; the twin gets the size
    // record, then bundles of the others (note 4 in the source).
    bool Upload(OseBaseMessage* request, UploadTo to = UploadTo::Tool);
    void ResetUpload();
    // The bound of the upload's 41001 records, at most UPLOAD_RECORD_BOUND
    // (and a tool's bound); a record carries one descriptor at least
    // (benchmarks compare bounds).
    void SetUploadRecordBound(uint32_t bytes) { iUploadBound = std::min(bytes, UPLOAD_RECORD_BOUND); }

    uint16_t GetPoolCount() const { return iPoolCount; }
    uint32_t GetTotalDescriptors() const { return iTotalDescriptors; }
    uint32_t GetTotalDataBytes() const { return iTotalDataBytes; }
    uint32_t GetTimeout() const { return iTimeoutMs; }
    void SetTimeout(uint32_t milliseconds) { iTimeoutMs = milliseconds; }

private:
    // A pool by index (the system pool for 0); null for none.
    DD_Pool* PoolAt(uint16_t pool);
    // Runs `body` on a valid pool under its lock and the shared table lock.
    template <class Result, class Body>
    Result WithPool(uint16_t pool, Result failed, Body body);
    bool AllocateLocked(uint16_t pools, uint32_t descriptors, uint32_t dataBytes);
    void ReleaseLocked();
    void BuildSystemPool();
    // The next valid pool from `from` on; 0 when none is left.
    uint16_t NextValidPool(uint16_t from);
    // Sends one upload record (an encoded block) as `signal` to the requester.
    void SendRecord(OseBaseMessage* record, uint32_t signal, const OseBaseMessage& request);
    // The 41000 record of the next valid pool from `from` on; null, with
    // the upload back at its start, when none is left.
    WB_MsgPtr UploadNextPool(uint16_t from);
    // The 41001 record of the upload pool's next descriptors, from its
    // upload cursor on, as many as fit `bound`; null, with the cursor back
    // at 0, when the pool has none left.
    WB_MsgPtr NextDescriptorRecord(uint32_t bound);
    // The upload's next record, its 41001 records within `bound`; null at
    // the end, with the upload back at its start.
    WB_MsgPtr NextRecord(uint32_t bound);
    // The next bundle of records for the twin; null at the end.
    WB_MsgPtr NextBundle();
    // The bound of a record that goes into a bundle.
    uint32_t BundleRoom() const;

    DD_TableLock iTableLock;
    TOM_VarMemory& iSource;
    // The system pool and its memory.
    alignas(8) uint8_t iSysArea[SYS_POOL_MEMORY_SIZE];
    TOM_VarMemory iSysMemory;
    DD_Pool iSysPool;
    // The three areas (blocks of iSource) and the memories over them.
    void* iTableArea_p = nullptr;
    void* iDataArea_p = nullptr;
    void* iDescriptorArea_p = nullptr;
    TOM_VarMemory iTableMemory;
    TOM_VarMemory iDataMemory;
    TOM_VarMemory iDescriptorMemory;
    DD_Pool* iPools_p = nullptr; // entries 0 to n-1; entry 0 unused
    void* iPoolBlock_p = nullptr;
    uint16_t iPoolCount = 1;
    uint32_t iTotalDescriptors = 0;
    uint32_t iTotalDataBytes = 0;
    uint32_t iTimeoutMs = DEFAULT_TIMEOUT_MS;
    bool iValid = true;
    // A store in progress: state 0 to 3, the next pool, and whether its
    // index was written.
    uint8_t iStoreState = 0;
    uint16_t iStoreCursor = 1;
    bool iStoreIndexWritten = false;
    // An upload in progress: state 0 to 3 (or ended after the bundle that
    // took the last record), the pool being sent, and the record that did
    // not fit the last bundle.
    static constexpr uint8_t kUploadEnded = 4;
    uint8_t iUploadState = 0;
    uint16_t iUploadPool = 0;
    uint32_t iUploadBound = UPLOAD_RECORD_BOUND;
    WB_MsgPtr iUploadHeld;
};

#endif
