// The data dictionary: the pool table, its memory, the stored image and the
// upload of the configuration.
#include "DD_DataDictionary.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "DiagSysLog.h"
#include "KOE_PadtMsg.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "WB_RilkProcess.h"

namespace {

uint64_t RoundUp4(uint64_t value)
{
    return (value + 3) & ~uint64_t{3};
}

// One range of the system pool.
struct SysRange
{
    uint8_t type;
    uint16_t length;
    const char* initial; // null: zeros
};

constexpr char kOne[] = "\x01";

// The system pool's ranges; their values mirror the base configuration
// (ipAddress1, subnetMask1, gateway1, ipAddress2, subnetMask2, gateway2,
// interfaceVersion, recordSize, configWord, moduleIdent, busNumber,
// stationAddress, phase, monoFlag, singleFlag, partnerByte1, partnerByte2,
// autostartFlag).
const SysRange kSysRanges[DD_DataDictionary::SYS_POOL_RANGES] = {
    {19, 4, nullptr}, {19, 4, nullptr}, {19, 4, nullptr}, {19, 4, nullptr},
    {19, 4, nullptr}, {19, 4, nullptr}, {18, 2, nullptr}, {18, 2, nullptr},
    {18, 2, nullptr}, {16, 32, "M4001/00.000000.000             "},
    {2, 1, nullptr},  {16, 6, "000000"},  {2, 1, nullptr},
    {1, 1, kOne}, {1, 1, kOne},
    {2, 1, nullptr},  {2, 1, nullptr},    {1, 1, nullptr},
};

// Bytes of an area managed as a TOM_VarMemory that must hold `payload`
// bytes: the area's own head on top, and never below the smallest area.
uint64_t AreaSize(uint64_t payload)
{
    return std::max<uint64_t>(RoundUp4(payload) + TOM_VarMemory::HEAD_SIZE, 16);
}

} // namespace

DD_DataDictionary& DD_DataDictionary::Instance()
{
    static DD_DataDictionary dictionary(WB_GetVarMemory());
    return dictionary;
}

DD_DataDictionary::DD_DataDictionary(TOM_VarMemory& source)
    : iSource(source), iSysMemory(iSysArea, SYS_POOL_MEMORY_SIZE, SYS_POOL_MEMORY_TAG)
{
    BuildSystemPool();
}

DD_DataDictionary::~DD_DataDictionary()
{
    ReleaseLocked();
}

void DD_DataDictionary::BuildSystemPool()
{
    bool built = iSysPool.Configure(SYS_POOL, "SysPool", DD_Pool::STATE_VALID, SYS_POOL_DATA_SIZE,
                                    SYS_POOL_DESCRIPTORS, 0, iSysMemory, iSysMemory);
    for (uint16_t range = 0; range < SYS_POOL_RANGES; ++range) {
        const SysRange& r = kSysRanges[range];
        built = built && iSysPool.AddDescriptor(range, r.type, r.length, r.initial);
    }
    // The system pool's layout is fixed; its memory is sized for it.
    KO_ASSERT(built, DD_Event::NoRoom);
}

DD_Pool* DD_DataDictionary::PoolAt(uint16_t pool)
{
    if (pool == SYS_POOL)
        return &iSysPool;
    return pool < iPoolCount ? &iPools_p[pool] : nullptr;
}

template <class Result, class Body>
Result DD_DataDictionary::WithPool(uint16_t pool, Result failed, Body body)
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    DD_Pool* pool_p = PoolAt(pool);
    if (!pool_p)
        return failed;
    std::lock_guard<std::mutex> lock(pool_p->Lock());
    if (!pool_p->IsValid())
        return failed;
    return body(*pool_p);
}

bool DD_DataDictionary::Read(void* destination, uint16_t pool, uint16_t firstRange, uint16_t length,
                             uint32_t mask)
{
    return WithPool(pool, false,
                    [&](DD_Pool& p) { return p.Read(destination, firstRange, length, mask); });
}

bool DD_DataDictionary::ReadRanges(void* destination, uint16_t pool, uint16_t firstRange,
                                   uint16_t rangeCount, uint32_t mask)
{
    return WithPool(pool, false, [&](DD_Pool& p) {
        return p.ReadRanges(destination, firstRange, rangeCount, mask);
    });
}

bool DD_DataDictionary::Write(const void* source, uint16_t pool, uint16_t firstRange,
                              uint16_t length)
{
    return WithPool(pool, false, [&](DD_Pool& p) { return p.Write(source, firstRange, length); });
}

bool DD_DataDictionary::WriteRanges(const void* source, uint16_t pool, uint16_t firstRange,
                                    uint16_t rangeCount)
{
    return WithPool(pool, false,
                    [&](DD_Pool& p) { return p.WriteRanges(source, firstRange, rangeCount); });
}

bool DD_DataDictionary::WriteQueued(const void* source, uint16_t pool, uint16_t firstRange,
                                    uint16_t length, uint32_t number)
{
    return WithPool(pool, false,
                    [&](DD_Pool& p) { return p.WriteQueued(source, firstRange, length, number); });
}

bool DD_DataDictionary::KeepImage(const void* source, uint16_t pool, uint16_t firstRange,
                                  uint16_t length, uint32_t number)
{
    return WithPool(pool, false,
                    [&](DD_Pool& p) { return p.KeepImage(source, firstRange, length, number); });
}

bool DD_DataDictionary::ReadToSend(void* destination, uint16_t pool, uint16_t firstRange,
                                   uint16_t length, uint64_t serveMark)
{
    return WithPool(pool, false, [&](DD_Pool& p) {
        return p.ReadToSend(destination, firstRange, length, serveMark);
    });
}

bool DD_DataDictionary::ReadRangesToSend(void* destination, uint16_t pool, uint16_t firstRange,
                                         uint16_t rangeCount, uint64_t serveMark)
{
    return WithPool(pool, false, [&](DD_Pool& p) {
        return p.ReadRangesToSend(destination, firstRange, rangeCount, serveMark);
    });
}

void DD_DataDictionary::Taken(uint16_t pool, uint64_t serveMark)
{
    WithPool(pool, false, [&](DD_Pool& p) {
        p.Taken(serveMark);
        return true;
    });
}

bool DD_DataDictionary::EndTurn(uint16_t pool, uint32_t& taken)
{
    return WithPool(pool, false, [&](DD_Pool& p) { return p.EndTurn(taken); });
}

void DD_DataDictionary::NoteTwinTurn(uint16_t pool, bool started, bool known, uint32_t taken)
{
    WithPool(pool, false, [&](DD_Pool& p) {
        p.NoteTwinTurn(started, known, taken);
        return true;
    });
}

void DD_DataDictionary::ForgetPeer(uint16_t pool)
{
    WithPool(pool, false, [](DD_Pool& p) {
        p.ForgetPeer();
        return true;
    });
}

DD_Pool::Hold DD_DataDictionary::MaySend(uint16_t pool, uint64_t serveMark, int64_t nowMs)
{
    return WithPool(pool, DD_Pool::Hold::No,
                    [serveMark, nowMs](DD_Pool& p) { return p.MaySend(serveMark, nowMs); });
}

uint16_t DD_DataDictionary::GetRangesLength(uint16_t pool, uint16_t firstRange, uint16_t rangeCount)
{
    return WithPool(pool, uint16_t{0},
                    [&](DD_Pool& p) { return p.GetRangesLength(firstRange, rangeCount); });
}

uint16_t DD_DataDictionary::GetByteLength(uint16_t pool, uint16_t firstRange, uint16_t rangeCount)
{
    return GetRangesLength(pool, firstRange, rangeCount);
}

bool DD_DataDictionary::WrittenSince(uint16_t pool, uint64_t mark)
{
    return WithPool(pool, false, [mark](DD_Pool& p) { return p.WrittenAt() > mark; });
}

void DD_DataDictionary::ResetPools()
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    for (uint16_t pool = 1; pool < iPoolCount; ++pool) {
        DD_Pool* pool_p = PoolAt(pool);
        if (pool_p && pool_p->IsValid())
            pool_p->ResetToInitialValues();
    }
}

bool DD_DataDictionary::AddDescriptor(uint16_t pool, uint16_t range, uint8_t type, uint16_t length,
                                      const void* initialValue)
{
    return WithPool(pool, false, [&](DD_Pool& p) {
        return p.AddDescriptor(range, type, length, initialValue);
    });
}

DD_Pool* DD_DataDictionary::GetPool(uint16_t pool)
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    return PoolAt(pool);
}

DD_Pool* DD_DataDictionary::LockPool(uint16_t pool)
{
    iTableLock.lock_shared();
    DD_Pool* pool_p = PoolAt(pool);
    if (pool_p) {
        pool_p->Lock().lock();
        if (pool_p->IsValid())
            return pool_p;
        pool_p->Lock().unlock();
    }
    iTableLock.unlock_shared();
    return nullptr;
}

bool DD_DataDictionary::UnlockPool(uint16_t pool)
{
    // The caller holds the table shared since LockPool: the pool is where it was.
    DD_Pool* pool_p = PoolAt(pool);
    if (!pool_p)
        return false;
    pool_p->Lock().unlock();
    iTableLock.unlock_shared();
    return true;
}

bool DD_DataDictionary::Allocate(uint16_t pools, uint32_t descriptors, uint32_t dataBytes)
{
    std::unique_lock<DD_TableLock> table(iTableLock);
    return AllocateLocked(pools, descriptors, dataBytes);
}

bool DD_DataDictionary::AllocateLocked(uint16_t pools, uint32_t descriptors, uint32_t dataBytes)
{
    ReleaseLocked();
    if (pools == 0xFFFF)
        return false;
    const uint32_t count = uint32_t{pools} + 1;
    // The pool table: the pool objects, built in place, aligned within the block.
    const uint64_t tableBytes = AreaSize(uint64_t{count} * sizeof(DD_Pool) + alignof(DD_Pool) +
                                         TOM_VarMemory::HEAD_SIZE);
    // Both data areas of every pool: one block per pool (head and rounding
    // within 16 bytes) out of the data bytes.
    const uint64_t dataAreaBytes = AreaSize(16 * uint64_t{pools} + dataBytes);
    // Descriptor tables: per pool its block head and the rounding of its
    // maximum to whole granules; per descriptor 7.8 bytes, scaled by the
    // descriptor's size on this host (note 2).
    const uint64_t perPool = 32 + (DD_Pool::TABLE_GRANULE - 1) * sizeof(DD_DataDescriptor);
    const uint64_t descriptorBytes =
        AreaSize(perPool * pools + uint64_t{descriptors} * 78 * sizeof(DD_DataDescriptor) / 60);
    if (std::max({tableBytes, dataAreaBytes, descriptorBytes}) > 0xFFFFFFFFu)
        return false;
    iTableArea_p = iSource.Alloc(static_cast<uint32_t>(tableBytes));
    iDataArea_p = iSource.Alloc(static_cast<uint32_t>(dataAreaBytes));
    iDescriptorArea_p = iSource.Alloc(static_cast<uint32_t>(descriptorBytes));
    if (!iTableArea_p || !iDataArea_p || !iDescriptorArea_p) {
        ReleaseLocked();
        return false;
    }
    iTableMemory.AssignNewMemory(iTableArea_p, static_cast<uint32_t>(tableBytes), AREA_TAG);
    iDataMemory.AssignNewMemory(iDataArea_p, static_cast<uint32_t>(dataAreaBytes), AREA_TAG);
    iDescriptorMemory.AssignNewMemory(iDescriptorArea_p, static_cast<uint32_t>(descriptorBytes),
                                      AREA_TAG);
    iPoolBlock_p =
        iTableMemory.Alloc(static_cast<uint32_t>(count * sizeof(DD_Pool) + alignof(DD_Pool)));
    KO_ASSERT(iPoolBlock_p, DD_Event::NoRoom); // the area is sized for it
    auto address = reinterpret_cast<uintptr_t>(iPoolBlock_p);
    address = (address + alignof(DD_Pool) - 1) & ~uintptr_t{alignof(DD_Pool) - 1};
    iPools_p = reinterpret_cast<DD_Pool*>(address);
    for (uint32_t i = 0; i < count; ++i)
        new (&iPools_p[i]) DD_Pool();
    iPoolCount = static_cast<uint16_t>(count);
    iTotalDescriptors = descriptors;
    iTotalDataBytes = dataBytes;
    return true;
}

void DD_DataDictionary::Release()
{
    std::unique_lock<DD_TableLock> table(iTableLock);
    ReleaseLocked();
}

void DD_DataDictionary::ReleaseLocked()
{
    if (iPools_p) {
        for (uint32_t i = 0; i < iPoolCount; ++i)
            iPools_p[i].~DD_Pool();
        iPools_p = nullptr;
    }
    iPoolBlock_p = nullptr;
    for (void** area : {&iTableArea_p, &iDataArea_p, &iDescriptorArea_p}) {
        if (*area)
            iSource.Free(*area);
        *area = nullptr;
    }
    iTableMemory.AssignNewMemory(nullptr, 0, AREA_TAG);
    iDataMemory.AssignNewMemory(nullptr, 0, AREA_TAG);
    iDescriptorMemory.AssignNewMemory(nullptr, 0, AREA_TAG);
    iPoolCount = 1;
    iTotalDescriptors = 0;
    iTotalDataBytes = 0;
    iStoreState = 0;
    iStoreCursor = 1;
    iStoreIndexWritten = false;
    iUploadState = 0;
    iUploadPool = 0;
}

bool DD_DataDictionary::AddPool(uint16_t pool, const char* name, uint16_t dataSize,
                                uint16_t maxDescriptors, uint8_t supervised)
{
    std::unique_lock<DD_TableLock> table(iTableLock);
    if (pool == SYS_POOL || pool >= iPoolCount)
        return false;
    DD_Pool& p = iPools_p[pool];
    std::lock_guard<std::mutex> lock(p.Lock());
    if (p.GetState() != DD_Pool::STATE_UNUSED)
        return false;
    return p.Configure(pool, name, DD_Pool::STATE_VALID, dataSize, maxDescriptors, supervised,
                       iDescriptorMemory, iDataMemory);
}

bool DD_DataDictionary::DeletePool(uint16_t pool)
{
    std::unique_lock<DD_TableLock> table(iTableLock);
    if (pool == SYS_POOL || pool >= iPoolCount)
        return false;
    DD_Pool& p = iPools_p[pool];
    std::lock_guard<std::mutex> lock(p.Lock());
    if (!p.IsValid())
        return false;
    p.Clear();
    return true;
}

uint16_t DD_DataDictionary::NextValidPool(uint16_t from)
{
    for (uint32_t pool = std::max<uint32_t>(from, 1); pool < iPoolCount; ++pool) {
        std::lock_guard<std::mutex> lock(iPools_p[pool].Lock());
        if (iPools_p[pool].IsValid())
            return static_cast<uint16_t>(pool);
    }
    return 0;
}

uint32_t DD_DataDictionary::GetFlashSize()
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    uint32_t size = FLASH_HEADER_SIZE;
    for (uint32_t pool = 1; pool < iPoolCount; ++pool) {
        std::lock_guard<std::mutex> lock(iPools_p[pool].Lock());
        if (iPools_p[pool].IsValid())
            size += 2 + iPools_p[pool].GetFlashSize();
    }
    return size;
}

bool DD_DataDictionary::Serialize(PG_FlashIf& flash)
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    if (iStoreState == 0) {
        iStoreCursor = 1;
        iStoreIndexWritten = false;
        iStoreState = 1;
    }
    if (iStoreState == 1) {
        uint16_t valid = 0;
        for (uint16_t pool = NextValidPool(1); pool != 0; pool = NextValidPool(pool + 1))
            ++valid;
        uint8_t header[FLASH_HEADER_SIZE];
        Sys_WriteCursor out(header, sizeof header);
        out.WriteU32LE(iTimeoutMs);
        out.WriteU16LE(static_cast<uint16_t>(iPoolCount - 1));
        out.WriteU32LE(iTotalDescriptors);
        out.WriteU32LE(iTotalDataBytes);
        out.WriteU16LE(valid);
        if (!DD_FlashWrite(flash, header, sizeof header))
            return false;
        iStoreState = 2;
    }
    if (iStoreState == 2)
        iStoreState = 3; // the system pool is not stored
    for (; iStoreCursor < iPoolCount; ++iStoreCursor) {
        DD_Pool& pool = iPools_p[iStoreCursor];
        std::lock_guard<std::mutex> lock(pool.Lock());
        if (!pool.IsValid())
            continue;
        if (!iStoreIndexWritten) {
            uint8_t index[2] = {static_cast<uint8_t>(iStoreCursor),
                                static_cast<uint8_t>(iStoreCursor >> 8)};
            if (!DD_FlashWrite(flash, index, sizeof index))
                return false;
            iStoreIndexWritten = true;
        }
        if (!pool.Serialize(flash))
            return false;
        iStoreIndexWritten = false;
    }
    iStoreState = 0;
    iStoreCursor = 1;
    return true;
}

void DD_DataDictionary::ResetStore()
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    iStoreState = 0;
    for (uint32_t pool = 1; pool < iPoolCount; ++pool) {
        std::lock_guard<std::mutex> lock(iPools_p[pool].Lock());
        iPools_p[pool].ResetStore();
    }
}

void DD_DataDictionary::InitFlash(PG_FlashIf& flash)
{
    std::unique_lock<DD_TableLock> table(iTableLock);
    uint8_t header[FLASH_HEADER_SIZE];
    const bool headerRead = flash.Read(header, sizeof header);
    if (!headerRead)
        DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, 0, 0, 0);
    Sys_ReadCursor in(header, headerRead ? sizeof header : 0);
    uint32_t timeout = 0, descriptors = 0, dataBytes = 0;
    uint16_t pools = 0, stored = 0;
    in.ReadU32LE(timeout);
    in.ReadU16LE(pools);
    in.ReadU32LE(descriptors);
    in.ReadU32LE(dataBytes);
    in.ReadU16LE(stored);
    const bool allocated = headerRead && AllocateLocked(pools, descriptors, dataBytes);
    uint16_t restored = 0;
    if (allocated) {
        iTimeoutMs = timeout;
        for (; restored < stored; ++restored) {
            uint8_t bytes[2];
            if (!flash.Read(bytes, sizeof bytes)) {
                DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, restored, 0, 0);
                break;
            }
            const auto index = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
            if (index == SYS_POOL || index >= iPoolCount || iPools_p[index].IsValid()) {
                DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, index, iPoolCount, 0);
                break;
            }
            if (iPools_p[index].InitFlash(flash, index, iDescriptorMemory, iDataMemory) !=
                DD_Pool::Restore::Ok)
                break;
        }
    }
    iValid = allocated && restored == stored;
    if (!iValid) {
        // Nothing half-restored stays configured.
        DiagSysLog::Report(DD_Event::NoRoom, DIAG_ERR, allocated ? 1 : 0, restored, stored, 0);
        ReleaseLocked();
    }
}

void DD_DataDictionary::ResetUpload()
{
    std::shared_lock<DD_TableLock> table(iTableLock);
    iUploadState = 0;
    iUploadHeld.reset();
}

void DD_DataDictionary::SendRecord(OseBaseMessage* record, uint32_t signal,
                                   const OseBaseMessage& request)
{
    KOE_SendUploadRecord(record, signal, request);
}

WB_MsgPtr DD_DataDictionary::UploadNextPool(uint16_t from)
{
    const uint16_t pool = NextValidPool(from);
    if (pool == 0) {
        iUploadState = 0;
        return nullptr;
    }
    DD_AddPool record;
    {
        std::lock_guard<std::mutex> lock(iPools_p[pool].Lock());
        DD_Pool& p = iPools_p[pool];
        record.name = p.GetName();
        record.poolId = pool;
        record.dataSize = p.GetDataSize();
        record.maxDescriptors = p.GetMaxDescriptors();
        record.supervised = p.IsSupervised();
        p.SetUploadCursor(0);
    }
    iUploadPool = pool;
    iUploadState = 3;
    return KOE_Encode(record);
}

WB_MsgPtr DD_DataDictionary::NextDescriptorRecord(uint32_t bound)
{
    DD_Pool& p = iPools_p[iUploadPool];
    std::lock_guard<std::mutex> lock(p.Lock());
    uint16_t range = p.GetUploadCursor();
    if (!p.IsValid() || range >= p.GetDescriptorCount()) {
        p.SetUploadCursor(0);
        return nullptr;
    }
    // The pool's descriptors in order, each with its initial value, until
    // the next would pass the bound (note 3); the first always goes. The
    // values are written from the pool straight into the record.
    const uint16_t first = range;
    size_t size = DD_AddDescriptor::kHead;
    for (; range < p.GetDescriptorCount(); ++range) {
        const size_t entrySize = DD_AddDescriptor::kEntryHead + p.GetDescriptor(range).length;
        if (range > first && size + entrySize > bound)
            break;
        size += entrySize;
    }
    Sys_WriteCursor entries(nullptr, 0);
    WB_MsgPtr encoded =
        KOE_NewDescriptorRecord(iUploadPool, static_cast<uint16_t>(range - first), size, entries);
    // A pool's descriptor holds at most 1024 bytes, so one fits any bound.
    KO_ASSERT(encoded, DD_Event::NoRoom);
    for (uint16_t at = first; at < range; ++at) {
        const DD_DataDescriptor& d = p.GetDescriptor(at);
        KOE_PutDescriptorEntry(entries, at, d.length, d.type, p.GetInitialValues() + d.offset);
    }
    // The size counted above is the size written.
    KO_ASSERT(!entries.IsShort() && entries.Remaining() == 0, DD_Event::NoRoom);
    p.SetUploadCursor(range);
    return encoded;
}

WB_MsgPtr DD_DataDictionary::NextRecord(uint32_t bound)
{
    switch (iUploadState) {
    case 0: {
        DD_SetMemSize record;
        record.maxPools = iPoolCount - 1u;
        record.maxDescriptors = iTotalDescriptors;
        record.maxDataBytes = iTotalDataBytes;
        iUploadState = 1;
        return KOE_Encode(record);
    }
    case 1: {
        DD_SetTimeout record;
        record.ddTimeout = iTimeoutMs;
        iUploadState = 2;
        iUploadPool = 0;
        return KOE_Encode(record);
    }
    case 2:
        return UploadNextPool(1);
    case 3: {
        WB_MsgPtr record;
        if (iUploadPool != 0 && iUploadPool < iPoolCount)
            record = NextDescriptorRecord(bound);
        return record ? std::move(record) : UploadNextPool(static_cast<uint16_t>(iUploadPool + 1));
    }
    default:
        // The last bundle took the last record: the end is answered now.
        iUploadState = 0;
        return nullptr;
    }
}

WB_MsgPtr DD_DataDictionary::NextBundle()
{
    // The records as they come, whole, until the next would pass the
    // bundle's bound; that one opens the next bundle (note 4).
    DD_RecordBundle bundle;
    size_t size = KOE_PADT_RECORD_OFFSET;
    for (;;) {
        WB_MsgPtr record = iUploadHeld ? std::move(iUploadHeld) : NextRecord(BundleRoom());
        if (!record) {
            if (!bundle.records.empty())
                iUploadState = kUploadEnded;
            break;
        }
        const uint32_t length = record->messageLength;
        if (!bundle.records.empty() && size + length > UPLOAD_RECORD_BOUND) {
            iUploadHeld = std::move(record);
            break;
        }
        size += length;
        const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
        bundle.records.emplace_back(bytes, bytes + length);
    }
    if (bundle.records.empty())
        return nullptr;
    WB_MsgPtr encoded = KOE_Encode(bundle);
    // Each record fits BundleRoom, and the bundle stops below the bound.
    KO_ASSERT(encoded, DD_Event::NoRoom);
    return encoded;
}

uint32_t DD_DataDictionary::BundleRoom() const
{
    return std::min(iUploadBound, UPLOAD_RECORD_BOUND - KOE_PADT_RECORD_OFFSET);
}

bool DD_DataDictionary::Upload(OseBaseMessage* request, UploadTo to)
{
    // The data dictionary task always passes the request it answers.
    KO_ASSERT(request, DD_Event::NoRoom);
    std::shared_lock<DD_TableLock> table(iTableLock);
    // The size record opens the configuration on its own (it is answered
    // apart), for a tool and for the twin alike.
    const uint32_t signal = iUploadState == 0 ? UPLOAD_FIRST_SIGNAL : UPLOAD_SIGNAL;
    WB_MsgPtr record;
    if (to == UploadTo::Twin && iUploadState != 0)
        record = NextBundle();
    else
        record = NextRecord(std::min(iUploadBound, to == UploadTo::Tool ? TOOL_RECORD_BOUND : BundleRoom()));
    const bool sent = record != nullptr;
    if (sent)
        SendRecord(record.release(), signal, *request);
    Sys::FreeMsg(&request);
    return sent;
}

// Notes
// 1. Pool states and the pool table change only under the exclusive table
//    lock, and a reader tests the state under the pool's lock while it holds
//    the table shared: no reader can meet a pool whose memory is being given
//    back, nor a table that Allocate or Release is rebuilding.
// 2. The 7.8 bytes per descriptor of the budget were sized for 6-byte
//    descriptors; the factor follows sizeof(DD_DataDescriptor) so that a
//    host with a wider descriptor still gets room for the whole budget.
// 3. The upload packs a pool's descriptors with their initial values into
//    as few 41001 records as the bound lets it: a record is one round trip
//    through both processes of the pair when the configuration goes to the
//    twin, so a pool of 200 tags costs one instead of 200. The bound is the
//    programming head's u16 hdlcLen (65535 bytes, head included): it is the
//    record's length wherever the record travels, the twin link sends a
//    message as the bytes its u16 at 26 (the same field) counts, and the
//    pipe frame's body bound (65536) lies just above it. A pool whose
//    descriptors need more goes out in several records. A programming
//    tool takes each record in one datagram of the programming link: its
//    records stay within TOOL_RECORD_BOUND, which one descriptor of the
//    largest value (1024 bytes) fits exactly.
// 4. To the twin the records after the size record travel in bundles
//    (41005) of up to UPLOAD_RECORD_BOUND bytes: the twin answers a bundle
//    once, so a dictionary of 200 pools crosses in some ten round trips
//    instead of 400. The record that would pass a bundle's bound is held
//    for the next one; the call after the bundle that took the last record
//    answers the end.
