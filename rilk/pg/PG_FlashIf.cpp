// The flash image and its interface.
#include "PG_FlashIf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "Crc32.h"
#include "DiagSysLog.h"
#include "PG_FlashTask.h"
#include "PG_Msg.h"
#include "Sys.h"
#include "Sys_Assert.h"

namespace {

// rilk's image. Zero-initialised storage: it exists before any static
// constructor runs; the start-up erases it.
alignas(8) uint8_t gImage[PG_FlashIf::IMAGE_SIZE];

using Sector = PG_FlashIf::Sector;
constexpr uint32_t kMaxSectors = 40;
using SectorTable = std::array<Sector, kMaxSectors>;

// A sector table from its sizes in order, ended by two zeros.
template <size_t N>
constexpr SectorTable MakeTable(const uint32_t (&sizes)[N])
{
    static_assert(N < kMaxSectors, "room for the end entry");
    SectorTable table{};
    uint32_t end = 0;
    for (size_t i = 0; i < N; ++i) {
        end += sizes[i];
        table[i] = Sector{end - 1, sizes[i]};
    }
    return table;
}

constexpr uint32_t k64K = 0x10000;
constexpr uint32_t kType0[] = {0x4000, 0x2000, 0x2000, 0x8000, k64K, k64K, k64K, k64K, k64K, k64K, k64K};
constexpr uint32_t kType1[] = {k64K, k64K, k64K, k64K, k64K, k64K, k64K, 0x8000, 0x2000, 0x2000, 0x4000};
constexpr uint32_t kType2[] = {k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K,
                               k64K, k64K, k64K, k64K, k64K, 0x8000, 0x2000, 0x2000, 0x4000};
constexpr uint32_t kType3[] = {k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K,
                               k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K,
                               k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K, k64K};
// The flash type table: one row per type.
constexpr SectorTable kSectorTables[PG_FlashIf::FLASH_TYPE_COUNT] = {
    MakeTable(kType0), MakeTable(kType1), MakeTable(kType2), MakeTable(kType3)};
static_assert(kSectorTables[0][10].last == 0x7FFFF && kSectorTables[1][10].last == 0x7FFFF &&
              kSectorTables[2][18].last == 0xFFFFF && kSectorTables[3][31].last == 0x1FFFFF);

uint32_t GetU32(const uint8_t* bytes)
{
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

void PutU32(uint8_t* bytes, uint32_t value)
{
    std::memcpy(bytes, &value, 4);
}

// Factory record: each field followed by its bitwise complement. Field
// offset in the record, complement offset, size, and where the field goes in
// the base-configuration record.
struct FactoryField
{
    uint32_t field, complement, size, record;
};
constexpr FactoryField kFactoryFields[] = {
    {0, 6, 6, 69},    // station address
    {12, 44, 32, 36}, // module ident text
    {76, 80, 4, 80},  // u32 of record offset 80
    {84, 88, 4, 84},  // u32 of record offset 84
    {92, 108, 16, 88}, // u32 of record offsets 88, 92, 96, 100
};
// Flag bytes of the record that LoadBaseConf sets.
constexpr uint32_t kRecordFlags[] = {68, 77};

} // namespace

PG_FlashIf::PG_FlashIf(uint8_t* image, uint32_t flashType)
    : iImage(image),
      iFlashType(flashType < FLASH_TYPE_COUNT ? flashType : DEFAULT_FLASH_TYPE),
      iSectors(SectorTable(iFlashType))
{
    LoadPartitionTable();
}

PG_FlashIf::~PG_FlashIf()
{
    std::lock_guard<std::recursive_mutex> queue(iQueueLock);
    for (OseBaseMessage* msg : iQueued)
        Sys::FreeMsg(&msg);
}

PG_FlashIf& PG_FlashIf::Instance()
{
    static PG_FlashIf flash(gImage);
    return flash;
}

PG_FlashIf& gPGFlashIf()
{
    return PG_FlashIf::Instance();
}

const PG_FlashIf::Sector* PG_FlashIf::SectorTable(uint32_t flashType)
{
    return kSectorTables[flashType < FLASH_TYPE_COUNT ? flashType : DEFAULT_FLASH_TYPE].data();
}

// --- Geometry ---

uint32_t PG_FlashIf::GetSectorsEnd() const
{
    uint32_t end = 0;
    for (const Sector* s = iSectors; s->size != 0; ++s)
        end += s->size;
    return end;
}

uint32_t PG_FlashIf::GetLastSectorSize() const
{
    const Sector* s = iSectors;
    while (s[1].size != 0)
        ++s;
    return s->size;
}

uint32_t PG_FlashIf::GetSecondLastSectorSize() const
{
    const Sector* s = iSectors;
    while (s[2].size != 0)
        ++s;
    return s->size;
}

uint32_t PG_FlashIf::GetSecondLastSectorStart() const
{
    const Sector* s = iSectors;
    while (s[2].size != 0)
        ++s;
    return s->last + 1 - s->size;
}

bool PG_FlashIf::FindSector(uint32_t offset, uint32_t& start) const
{
    uint32_t sum = 0;
    for (const Sector* s = iSectors; s->size != 0; ++s) {
        if (s->last >= offset) {
            start = sum;
            return true;
        }
        sum += s->size;
    }
    start = 0;
    return false;
}

uint32_t PG_FlashIf::GetSystemBlockOffset() const
{
    return IMAGE_SIZE - GetLastSectorSize() - SYSTEM_BLOCK_SIZE;
}

uint32_t PG_FlashIf::GetConfigAreaEnd() const
{
    return IMAGE_SIZE - 2 * GetSecondLastSectorSize();
}

uint32_t PG_FlashIf::GetBlockOffset(uint32_t block) const
{
    return block < BLOCK_COUNT ? GetU32(iBaseConf + 8 * block) : 0;
}

uint32_t PG_FlashIf::GetBlockLength(uint32_t block) const
{
    return block < BLOCK_COUNT ? GetU32(iBaseConf + 8 * block + 4) : 0;
}

uint32_t PG_FlashIf::GetBlockSize(uint32_t block) const
{
    // Differences of stored offsets: a table that does not fit gives 0.
    auto minus = [](uint32_t a, uint32_t b) { return a > b ? a - b : 0; };
    switch (block) {
    case 0:
        return 0x10000;
    case 1: {
        const uint32_t next = GetBlockOffset(2) != 0 ? GetBlockOffset(2) : GetBlockOffset(3);
        return minus(next, GetBlockOffset(1));
    }
    case 2:
        return minus(GetConfigAreaEnd(), GetBlockLength(1) + GetBlockOffset(1));
    case 3:
        return BASE_CONF_SIZE;
    default:
        return 0;
    }
}

const uint32_t* PG_FlashIf::GetImageEnd() const
{
    return reinterpret_cast<const uint32_t*>(iImage + GetImageEndOffset());
}

// --- Base configuration ---

void PG_FlashIf::Erase()
{
    std::memset(iImage, 0xFF, IMAGE_SIZE);
}

uint32_t PG_FlashIf::GetStoreCounter() const
{
    return GetU32(iBaseConf + STORE_COUNTER);
}

void PG_FlashIf::SetBlockEntry(uint32_t block, uint32_t offset, uint32_t size)
{
    PutU32(iBaseConf + 8 * block, offset);
    PutU32(iBaseConf + 8 * block + 4, size);
}

void PG_FlashIf::SetDefaultBlocks()
{
    SetBlockEntry(0, 0, 0);
    SetBlockEntry(1, 0x10000, 0);
    SetBlockEntry(2, 0, 0);
    SetBlockEntry(FL_SYSTEM_BLOCK, GetSystemBlockOffset(), SYSTEM_BLOCK_SIZE);
}

void PG_FlashIf::LoadPartitionTable()
{
    // Where the block table puts the system block; before a base
    // configuration is loaded, where the flash type puts it.
    uint32_t at = GetBlockOffset(FL_SYSTEM_BLOCK);
    if (at == 0)
        at = GetSystemBlockOffset();
    const uint32_t crcAt = GetSystemBlockOffset() + PARTITION_TABLE_SIZE;
    if (at <= IMAGE_SIZE - sizeof iPartitionTable &&
        Crc32::Compute(iImage + at, PARTITION_TABLE_SIZE, 0xFFFFFFFFu) == GetU32(iImage + crcAt))
        std::memcpy(iPartitionTable, iImage + at, sizeof iPartitionTable);
    else
        std::memset(iPartitionTable, 0, sizeof iPartitionTable);
}

void PG_FlashIf::LoadBaseConf()
{
    const uint8_t* block = GetFlashAddrSystemBlock() + PARTITION_TABLE_SIZE + 4;
    if (Crc32::Compute(block, BASE_CONF_SIZE, 0xFFFFFFFFu) == GetU32(block + BASE_CONF_SIZE)) {
        std::memcpy(iBaseConf, block, BASE_CONF_SIZE);
        iBaseConf[LOADED_FLAG] = 1;
    } else {
        std::memset(iBaseConf, 0, BASE_CONF_SIZE);
        SetDefaultBlocks();
        iBaseConf[LOADED_FLAG] = 0;
    }

    const uint8_t* factory = iImage + GetFactoryRecordOffset();
    bool passed = true;
    for (const FactoryField& f : kFactoryFields) {
        for (uint32_t i = 0; i < f.size; ++i)
            passed = passed && factory[f.field + i] == static_cast<uint8_t>(~factory[f.complement + i]);
    }
    uint8_t* record = iBaseConf + RECORD_OFFSET;
    if (passed) {
        for (const FactoryField& f : kFactoryFields)
            std::memcpy(record + f.record, factory + f.field, f.size);
    }
    iBaseConf[FACTORY_FLAG] = passed ? 1 : 0;
    for (uint32_t flag : kRecordFlags)
        record[flag] = 1;
    LoadPartitionTable();
}

uint32_t PG_FlashIf::DoFlashBaseConf(uint32_t completionSignal)
{
    KO_ASSERT_AS(GetBlockOffset(FL_SYSTEM_BLOCK) == GetSystemBlockOffset(),
                 "baseConfRam.partTable_a[PG_FlashIf::FL_SYSTEM_BLOCK][0] == "
                 "(udword)GetFlashAddrSystemBlock() - (udword)gPGFlashBaseAdress",
                 0);
    // The open comes first: a failed one leaves the block as it was.
    const uint32_t opened = Open(FL_SYSTEM_BLOCK, MODE_WRITE);
    if (opened != FL_OK) {
        DiagSysLog::Report(PG_Event::BaseConfNotStored, DIAG_WARN, __LINE__, FL_SYSTEM_BLOCK, opened, 0);
        return opened;
    }
    if (iRecordSource)
        iRecordSource(iBaseConf + RECORD_OFFSET);
    PutU32(iBaseConf + STORE_COUNTER, GetStoreCounter() + 1);
    const uint32_t baseConfCrc = Crc32::Compute(iBaseConf, BASE_CONF_SIZE, 0xFFFFFFFFu);
    PutU32(iPartitionTable + PARTITION_TABLE_SIZE,
           Crc32::Compute(iPartitionTable, PARTITION_TABLE_SIZE, 0xFFFFFFFFu));
    uint8_t crc[4];
    PutU32(crc, baseConfCrc);
    const bool written = Write(iPartitionTable, sizeof iPartitionTable) &&
                         Write(iBaseConf, BASE_CONF_SIZE) && Write(crc, sizeof crc);
    // The three pieces fill the sector's last buffer exactly; with buffers
    // that test hooks made smaller a piece may not fit.
    if (!written) {
        DiagSysLog::Report(PG_Event::BaseConfNotStored, DIAG_WARN, __LINE__, FL_SYSTEM_BLOCK,
                           FL_BUFFER_HELD, 0);
        Abandon();
        return FL_BUFFER_HELD;
    }
    Close(completionSignal);
    return FL_OK;
}

void PG_FlashIf::DoFlashPatchData()
{
    uint8_t record[RECORD_SIZE] = {};
    if (iRecordSource)
        iRecordSource(record);
    uint8_t factory[FACTORY_RECORD_SIZE] = {};
    for (const FactoryField& f : kFactoryFields) {
        for (uint32_t i = 0; i < f.size; ++i) {
            factory[f.field + i] = record[f.record + i];
            factory[f.complement + i] = static_cast<uint8_t>(~record[f.record + i]);
        }
    }
    const uint32_t retOpen = OpenAt(GetFactoryRecordOffset(), MODE_WRITE);
    KO_ASSERT(retOpen == (uint32_t)FL_OK, retOpen);
    Write(factory, sizeof factory);
    Close(0);
}

// --- Requests to the flash task ---

uint32_t PG_FlashIf::GetTaskId() const
{
    const PG_FlashTask* task = iTask.load();
    return task ? task->GetThreadId() : 0;
}

OseBaseMessage* PG_FlashIf::Request(OseBaseMessage* request, uint32_t answerSignal)
{
    if (const uint32_t task = GetTaskId()) {
        Sys::Send(&request, Sys::CurrentThreadId(), task);
        if (answerSignal == 0)
            return nullptr;
        // Only this answer ends the wait; everything else that reaches the
        // calling task meanwhile stays for its next receive.
        const uint32_t selection[2] = {1, answerSignal};
        return Sys::ReceiveDeferring(selection);
    }
    request->sender = Sys::CurrentThreadId();
    std::lock_guard<std::recursive_mutex> queue(iQueueLock);
    if (answerSignal == 0) {
        iQueued.push_back(request);
        return nullptr;
    }
    // Served in order: what was handed over before comes first.
    ServeQueued(true);
    if (!iSelf)
        iSelf = std::make_unique<PG_FlashTask>(*this, false);
    return iSelf->Serve(&request);
}

void PG_FlashIf::ServeQueued(bool all)
{
    std::lock_guard<std::recursive_mutex> queue(iQueueLock);
    if (!iSelf)
        iSelf = std::make_unique<PG_FlashTask>(*this, false);
    // What was queued when the call came: a writer woken by a burn of this
    // call queues its next buffer for the next one.
    for (size_t left = iQueued.size(); left > 0 && !iQueued.empty(); --left) {
        OseBaseMessage* msg = iQueued.front();
        if (!all && msg->sig_no != PG_FlashSig::BurnFull)
            break;
        iQueued.pop_front();
        OseBaseMessage* answer = iSelf->Serve(&msg);
        Sys::FreeMsg(&msg);
        // The completion of a write goes to the task that closed it.
        if (answer)
            Sys::Send(&answer, Sys::CurrentThreadId(), answer->receiver);
    }
}

void PG_FlashIf::Post(uint32_t signal, uint32_t word16, uint32_t word20, uint32_t length)
{
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    PG_SetFlashWord(msg, 16, word16);
    if (length >= 24)
        PG_SetFlashWord(msg, 20, word20);
    Request(msg, 0);
}

// --- Opening ---

uint32_t PG_FlashIf::AllocateBuffers()
{
    if (iState.load() != IF_CLOSED)
        return FL_NOT_CLOSED;
    for (uint32_t i = 0; i < BUFFER_COUNT; ++i) {
        if (GetBufferState(i) != BUF_UNALLOCATED)
            return FL_BUFFER_HELD;
    }
    for (Buffer& buffer : iBuffers) {
        // Only what was written is burnt: the bytes need no first value.
        buffer.memory = std::make_unique_for_overwrite<uint8_t[]>(BUFFER_SIZE);
        buffer.capacity = iCapacity;
        buffer.used = 0;
        buffer.state.store(BUF_IDLE, std::memory_order_release);
    }
    return FL_OK;
}

void PG_FlashIf::FreeAllBufferSpace()
{
    // A buffer still being filled or waiting for its burn would be lost;
    // one without memory has nothing to free.
    for (Buffer& buffer : iBuffers) {
        const uint32_t state = buffer.state.load(std::memory_order_acquire);
        KO_ASSERT(state == BUF_IDLE || state == BUF_UNALLOCATED, 0);
    }
    for (Buffer& buffer : iBuffers) {
        buffer.memory.reset();
        buffer.used = 0;
        buffer.capacity = 0;
        buffer.state.store(BUF_UNALLOCATED, std::memory_order_release);
    }
}

uint32_t PG_FlashIf::OpenWrite(uint32_t request, uint32_t target, uint32_t refused)
{
    const uint32_t allocated = AllocateBuffers();
    if (allocated != FL_OK)
        return allocated;
    OseBaseMessage* msg = Sys::AllocMsg(PG_FlashSig::RequestSize, request);
    PG_SetFlashWord(msg, 16, target);
    OseBaseMessage* answer = Request(msg, PG_FlashSig::WriteOpened);
    const uint32_t headAt = PG_FlashWord(answer, 16);
    const uint32_t headLength = PG_FlashWord(answer, 20);
    const bool ok = PG_FlashByte(answer, 24) == 1;
    Sys::FreeMsg(&answer);
    if (!ok || headLength >= BUFFER_SIZE || headAt > IMAGE_SIZE - headLength) {
        FreeAllBufferSpace();
        return refused;
    }
    // The head of the sector goes back unchanged with the first burn.
    Buffer& first = iBuffers[0];
    first.capacity = std::max(first.capacity, headLength);
    std::memcpy(first.memory.get(), iImage + headAt, headLength);
    first.used = headLength;
    iCurrent = 0;
    iWriteStart = headAt;
    iWritten = headLength;
    iState.store(IF_WRITING);
    return FL_OK;
}

uint32_t PG_FlashIf::OpenRead(uint32_t request, uint32_t target, uint32_t refused)
{
    if (iState.load() != IF_CLOSED)
        return FL_NOT_CLOSED;
    OseBaseMessage* msg = Sys::AllocMsg(PG_FlashSig::RequestSize, request);
    PG_SetFlashWord(msg, 16, target);
    OseBaseMessage* answer = Request(msg, PG_FlashSig::ReadOpened);
    const uint32_t at = PG_FlashWord(answer, 16);
    const bool ok = PG_FlashByte(answer, 20) == 1 && at < IMAGE_SIZE;
    Sys::FreeMsg(&answer);
    iReadPos = 0;
    iReadEnd = 0;
    if (!ok)
        return refused;
    iReadPos = at;
    iReadEnd = IMAGE_SIZE;
    iState.store(IF_READING);
    return FL_OK;
}

uint32_t PG_FlashIf::Open(uint32_t block, uint32_t mode)
{
    iRWCounter = 0;
    if (block >= BLOCK_COUNT)
        return FL_NO_BLOCK;
    if (mode == MODE_WRITE)
        return OpenWrite(PG_FlashSig::OpenWriteBlock, block, FL_NO_BLOCK);
    if (mode == MODE_READ)
        return OpenRead(PG_FlashSig::OpenReadBlock, block, FL_NO_BLOCK);
    return FL_BAD_MODE;
}

uint32_t PG_FlashIf::OpenAt(uint32_t offset, uint32_t mode)
{
    iRWCounter = 0;
    if (mode == MODE_WRITE)
        return OpenWrite(PG_FlashSig::OpenWriteAt, offset, FL_NO_PARTITION);
    if (mode == MODE_READ)
        return OpenRead(PG_FlashSig::OpenReadAt, offset, FL_NO_PARTITION);
    return FL_BAD_MODE;
}

// --- Writing ---

uint32_t PG_FlashIf::GetBufferState(uint32_t buffer) const
{
    if (buffer >= BUFFER_COUNT)
        return BUF_UNALLOCATED;
    if (iForced[buffer] != 0)
        return iForced[buffer];
    const uint32_t state = iBuffers[buffer].state.load(std::memory_order_acquire);
    if (iHoldAt != kNoHold && buffer != iCurrent && state != BUF_UNALLOCATED)
        return BUF_FULL;
    return state;
}

uint32_t PG_FlashIf::GetFreeSpace() const
{
    if (iState.load() != IF_WRITING)
        return 0;
    const Buffer& current = iBuffers[iCurrent];
    uint32_t free = current.capacity - current.used;
    if (iHoldAt != kNoHold)
        free = std::min(free, iHoldAt - std::min(iHoldAt, iRWCounter));
    return free;
}

bool PG_FlashIf::Write(const void* data, uint32_t length)
{
    if (iState.load() != IF_WRITING || length > BUFFER_SIZE)
        return false;
    if (iHoldAt != kNoHold && length > iHoldAt - std::min(iHoldAt, iRWCounter))
        return false;
    // No burn may pass the image end.
    if (length > IMAGE_SIZE - iWriteStart - iWritten)
        return false;
    Buffer& current = iBuffers[iCurrent];
    const auto* bytes = static_cast<const uint8_t*>(data);
    const uint32_t free = current.capacity - current.used;
    if (length <= free) {
        if (length > 0)
            std::memcpy(current.memory.get() + current.used, bytes, length);
        current.used += length;
        iRWCounter += length;
        iWritten += length;
        return true;
    }
    const uint32_t nextIndex = NextBuffer();
    Buffer& next = iBuffers[nextIndex];
    const uint32_t rest = length - free;
    if (GetBufferState(nextIndex) != BUF_IDLE ||
        next.state.load(std::memory_order_acquire) != BUF_IDLE || rest > next.capacity)
        return false;
    std::memcpy(current.memory.get() + current.used, bytes, free);
    current.used = current.capacity;
    current.state.store(BUF_FULL, std::memory_order_release);
    Post(PG_FlashSig::BurnFull, iCurrent, 0, PG_FlashSig::RequestSize);
    iCurrent = nextIndex;
    std::memcpy(next.memory.get(), bytes + free, rest);
    next.used = rest;
    next.state.store(BUF_FILLING, std::memory_order_release);
    iRWCounter += length;
    iWritten += length;
    return true;
}

void PG_FlashIf::Close(uint32_t completionSignal)
{
    if (iState.load() == IF_WRITING) {
        Post(PG_FlashSig::BurnLast, iCurrent, completionSignal, PG_FlashSig::BurnLastSize);
        // Without a task the write ends here.
        if (GetTaskId() == 0)
            ServeQueued(true);
    }
    EndOpen();
}

void PG_FlashIf::Abandon()
{
    if (iState.load() == IF_WRITING) {
        // The caller waits until the buffers are free (note 1).
        OseBaseMessage* msg = Sys::AllocMsg(PG_FlashSig::RequestSize, PG_FlashSig::Abandon);
        PG_SetFlashWord(msg, 16, iCurrent);
        OseBaseMessage* answer = Request(msg, PG_FlashSig::Abandoned);
        Sys::FreeMsg(&answer);
    }
    EndOpen();
}

void PG_FlashIf::EndOpen()
{
    iReadPos = 0;
    iReadEnd = 0;
    iHoldAt = kNoHold;
    std::fill(std::begin(iForced), std::end(iForced), 0u);
    iState.store(IF_CLOSED);
}

// --- Reading ---

uint32_t PG_FlashIf::ReadPartition(uint16_t partition)
{
    if (iState.load() != IF_CLOSED)
        return FL_NOT_CLOSED;
    Partition entry;
    if (!GetPartition(partition, entry) || entry.offset > IMAGE_SIZE ||
        entry.length > IMAGE_SIZE - entry.offset)
        return FL_NO_PARTITION;
    if (Crc32::Compute(iImage + entry.offset, entry.length, 0xFFFFFFFFu) != entry.crc)
        return FL_CRC_MISMATCH;
    iReadPos = entry.offset;
    iReadEnd = entry.offset + entry.length;
    iState.store(IF_READING);
    return FL_OK;
}

bool PG_FlashIf::Read(void* buffer, uint32_t length)
{
    if (iState.load() != IF_READING || length > iReadEnd - iReadPos)
        return false;
    if (length > 0)
        std::memcpy(buffer, iImage + iReadPos, length);
    iReadPos += length;
    iRWCounter += length;
    return true;
}

// --- Blocks and partitions ---

bool PG_FlashIf::SetBlock(uint32_t block, uint32_t offset, uint32_t size)
{
    if ((block != 1 && block != 2) || offset > IMAGE_SIZE || size > IMAGE_SIZE - offset)
        return false;
    SetBlockEntry(block, offset, size);
    return true;
}

void PG_FlashIf::BuildPartitionTable(const uint32_t* lengths, uint16_t count)
{
    uint32_t offset = GetBlockOffset(2);
    for (uint32_t i = 0; i < PARTITION_COUNT; ++i) {
        uint8_t* entry = iPartitionTable + 16 * i;
        std::memset(entry, 0, 16);
        if (i >= count || offset > IMAGE_SIZE || lengths[i] > IMAGE_SIZE - offset)
            continue;
        PutU32(entry, 1);
        PutU32(entry + 4, offset);
        PutU32(entry + 8, lengths[i]);
        PutU32(entry + 12, Crc32::Compute(iImage + offset, lengths[i], 0xFFFFFFFFu));
        offset += lengths[i];
    }
}

bool PG_FlashIf::GetPartition(uint32_t partition, Partition& entry) const
{
    entry = Partition{};
    if (partition >= PARTITION_COUNT)
        return false;
    const uint8_t* at = iPartitionTable + 16 * partition;
    if (GetU32(at) != 1)
        return false;
    entry = Partition{1, GetU32(at + 4), GetU32(at + 8), GetU32(at + 12)};
    return true;
}

// --- Waiting for a buffer ---

bool PG_FlashIf::WriteOrWaitForBuffer(const std::function<bool()>& store, uint32_t signal)
{
    uint32_t freedBefore = 0;
    {
        std::lock_guard<std::mutex> guard(iWaitLock);
        freedBefore = iFreedCount;
    }
    const uint32_t task = Sys::CurrentThreadId();
    if (store()) {
        StopWaitingForBuffer(task);
        return true;
    }
    {
        std::lock_guard<std::mutex> guard(iWaitLock);
        if (iFreedCount == freedBefore) {
            auto own = std::find_if(iWaiting.begin(), iWaiting.end(),
                                    [task](const auto& waiting) { return waiting.first == task; });
            if (own != iWaiting.end())
                own->second = signal;
            else
                iWaiting.emplace_back(task, signal);
            return false;
        }
    }
    // A buffer came free while the step ran: the task goes on at once.
    OseBaseMessage* wake = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
    Sys::Send(&wake, task, task);
    return false;
}

void PG_FlashIf::StopWaitingForBuffer(uint32_t task)
{
    std::lock_guard<std::mutex> guard(iWaitLock);
    std::erase_if(iWaiting, [task](const auto& waiting) { return waiting.first == task; });
}

void PG_FlashIf::BufferFreed()
{
    std::vector<std::pair<uint32_t, uint32_t>> waiting;
    {
        std::lock_guard<std::mutex> guard(iWaitLock);
        ++iFreedCount;
        waiting.swap(iWaiting);
    }
    for (const auto& [task, signal] : waiting) {
        OseBaseMessage* wake = Sys::AllocMsg(sizeof(OseBaseMessage), signal);
        Sys::Send(&wake, Sys::CurrentThreadId(), task);
    }
}

// --- Test hooks ---

uint32_t PG_FlashIf::BurnFullBuffers()
{
    uint32_t full = 0;
    for (const Buffer& buffer : iBuffers)
        full += buffer.state.load(std::memory_order_acquire) == BUF_FULL ? 1 : 0;
    if (GetTaskId() == 0) {
        ServeQueued(false);
        return full;
    }
    // The flash task burns them in its own time.
    for (;;) {
        bool pending = false;
        for (const Buffer& buffer : iBuffers)
            pending = pending || buffer.state.load(std::memory_order_acquire) == BUF_FULL;
        if (!pending)
            return full;
        std::this_thread::yield();
    }
}

void PG_FlashIf::SetBufferCapacity(uint32_t capacity)
{
    iCapacity = std::clamp<uint32_t>(capacity, 1, BUFFER_SIZE);
}

void PG_FlashIf::SetBufferState(uint32_t buffer, uint32_t state)
{
    if (buffer < BUFFER_COUNT)
        iForced[buffer] = state;
}

void PG_FlashIf::HoldBuffersAfter(uint32_t bytes)
{
    iHoldAt = iRWCounter + bytes;
}

// Notes
//
// 1. The flash task runs at the lowest priority, so on a busy machine it
//    may free the buffers of an abandoned write long after the writer has
//    moved on. A programming manager that answered a failed store at once
//    found them still held at the next store's open and fell back to its
//    five-second retry. Waiting here, as an open waits for its answer,
//    hands the buffers back before anyone hears that the write is over.
// 2. A store that finds the buffers full (the flash task, at idle
//    priority, has not burnt them yet) waits for the burn that frees the
//    next one, not for a fixed time: it stopped at the buffer's edge, and
//    the burn is all it needs. The count of freed buffers, read before the
//    step and compared under the lock when the task asks to wait, tells a
//    burn that came while the step ran; the flash task counts and takes the
//    waiting tasks under the same lock, so no burn goes unheard. A buffer
//    freed for nothing else (the end of a write) wakes the task too; its
//    step then stops again and it waits on, until its bound. A task is
//    told only while it waits: one whose store ended, failed or that
//    stopped is taken off, since a message to a task that no longer runs
//    stops the process.
