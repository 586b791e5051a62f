// The single-stretch orders: the read order, the write order, the compound
// write order with its source stretches (KK_ComSource), and the three answer
// orders the link makes from a peer's requests (data, probe answer,
// acknowledge).
#ifndef KK_ORDERS_H
#define KK_ORDERS_H

#include <cstdint>

#include "KK_OrderBase.h"

// Read order (kind 1): a stretch of the peer read into the station.
class KK_ReadOrder : public KK_OrderBase
{
public:
    static constexpr uint32_t kFlashSize = 15;

    // Byte stretches keep the byte length, whole ranges the range count.
    KK_ReadOrder(uint16_t id, uint16_t destPool, uint16_t destRange, uint16_t byteLen,
                 uint16_t srcPool, uint16_t srcRange, uint16_t rangeCount, uint32_t kind);

    uint32_t GetKind() const override { return KK_OrderKind::Read; }
    bool IsCyclic() const override { return KK_TransferKind::IsCyclic(iKind); }
    bool AnsweredBy(uint32_t frameType) const override;
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame) override;
    uint32_t GetFlashSize() const override { return kFlashSize; }
    void Serialize(Sys_WriteCursor& out) const override;
    bool Describe(KOE_LinkOrder& record) const override;
    static KK_ReadOrder* Load(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result);

    uint16_t GetByteLength() const { return iByteLen; }
    uint16_t GetDestPool() const { return iDestPool; }
    uint16_t GetDestRange() const { return iDestRange; }
    uint16_t GetSrcPool() const { return iSrcPool; }
    uint16_t GetSrcRange() const { return iSrcRange; }
    uint16_t GetRangeCount() const { return iRangeCount; }
    uint32_t GetTransferKind() const { return iKind; }

private:
    uint16_t iByteLen = 0;
    uint16_t iDestRange = 0; // in the station
    uint16_t iDestPool = 0;
    uint16_t iSrcPool = 0;   // in the peer
    uint16_t iSrcRange = 0;
    uint16_t iRangeCount = 0;
    uint32_t iKind = 0;
};

// Write order (kind 2): a stretch of the station written into the peer.
class KK_WriteOrder : public KK_WriteOrderBase
{
public:
    static constexpr uint32_t kFlashSize = 15;

    KK_WriteOrder(uint16_t id, uint16_t destPool, uint16_t destRange, uint16_t rangeCount,
                  uint16_t byteLen, uint32_t kind, uint16_t srcPool, uint16_t srcRange);

    uint32_t GetKind() const override { return KK_OrderKind::Write; }
    uint32_t GetFlashSize() const override { return kFlashSize; }
    void Serialize(Sys_WriteCursor& out) const override;
    bool Describe(KOE_LinkOrder& record) const override;
    static KK_WriteOrder* Load(PG_FlashIf& flash, const KK_OrderPools& pools, KK_Load& result);

    uint16_t GetSrcPool() const { return iSrcPool; }
    uint16_t GetSrcRange() const { return iSrcRange; }

    void ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const override;

protected:
    int GatherData(KK_KovaLink& link, uint8_t* data) override;

private:
    uint16_t iSrcRange; // in the station
    uint16_t iSrcPool;
};

// One source stretch of a compound write order: pool id, first descriptor
// id and byte length. Stored as three u16, 6 bytes.
class KK_ComSource
{
public:
    static constexpr uint32_t kFlashSize = 6;

    KK_ComSource() = default;
    KK_ComSource(uint16_t pool, uint16_t range, uint16_t byteLen)
        : iPool(pool), iRange(range), iByteLen(byteLen)
    {
    }
    void Clear() { *this = KK_ComSource(); }
    void Set(uint16_t pool, uint16_t range, uint16_t byteLen) { *this = {pool, range, byteLen}; }
    void Serialize(Sys_WriteCursor& out) const;
    bool InitFlash(Sys_ReadCursor& in);
    KK_ComSource(const KK_ComSource&) = default;
    KK_ComSource& operator=(const KK_ComSource&) = default;
    bool operator==(const KK_ComSource&) const = default;

    uint16_t GetPool() const { return iPool; }
    uint16_t GetRange() const { return iRange; }
    uint16_t GetByteLength() const { return iByteLen; }

private:
    uint16_t iPool = 0;
    uint16_t iRange = 0;
    uint16_t iByteLen = 0;
};

// A block of the range pool: one source stretch in an order's list.
struct KK_ComSourceEntry
{
    KK_ComSourceEntry* next;
    KK_ComSource source;
};

// Compound write order (kind 3): several source stretches of the station
// written as one stretch of the peer. Its stretches come from the range
// pool and go back with the order.
class KK_CompWriteOrder : public KK_WriteOrderBase
{
public:
    KK_CompWriteOrder(uint16_t id, uint16_t destPool, uint16_t destRange, uint16_t byteLen,
                      uint32_t kind, TOM_FixMemoryBase& rangePool);
    ~KK_CompWriteOrder() override;

    // Appends a source stretch; false when the range pool has no block.
    bool AddSource(const KK_ComSource& source);

    uint32_t GetKind() const override { return KK_OrderKind::CompWrite; }
    uint32_t GetFlashSize() const override { return 13 + KK_ComSource::kFlashSize * iSourceCount; }
    void Serialize(Sys_WriteCursor& out) const override;
    bool Describe(KOE_LinkOrder& record) const override;
    static KK_CompWriteOrder* Load(PG_FlashIf& flash, const KK_OrderPools& pools,
                                   KK_Load& result);

    uint16_t GetSourceCount() const { return iSourceCount; }
    const KK_ComSourceEntry* FirstSource() const { return iFirst_p; }

    void ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const override;

protected:
    int GatherData(KK_KovaLink& link, uint8_t* data) override;

private:
    TOM_FixMemoryBase* iRangePool_p;
    KK_ComSourceEntry* iFirst_p = nullptr;
    KK_ComSourceEntry* iLast_p = nullptr;
    uint16_t iSourceCount = 0;
};

// Data order (kind 5): the answer owed to a peer's read request.
class KK_DataOrder : public KK_OrderBase
{
public:
    KK_DataOrder(uint16_t peerId, uint16_t pool, uint16_t range, uint16_t rangeCount,
                 uint16_t byteLen, uint32_t byteStretch)
        : KK_OrderBase(peerId), iPool(pool), iRange(range), iRangeCount(rangeCount),
          iByteLen(byteLen), iByteStretch(byteStretch)
    {
    }
    uint32_t GetKind() const override { return KK_OrderKind::Data; }
    bool IsCyclic() const override { return false; }
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    // The answer as Execute sends it; with `markStretch` (the link's answer
    // at once) byte 38 tells a byte stretch (1) from whole ranges (0).
    int SendAnswer(KK_KovaLink& link, bool markStretch);

    uint16_t GetPool() const { return iPool; }
    uint16_t GetRange() const { return iRange; }
    uint16_t GetRangeCount() const { return iRangeCount; }
    uint16_t GetByteLength() const { return iByteLen; }
    uint32_t GetByteStretch() const { return iByteStretch; }

private:
    uint16_t iPool;
    uint16_t iRange;
    uint16_t iRangeCount;
    uint16_t iByteLen;
    uint32_t iByteStretch; // 1 byte stretch, 0 whole ranges
};

// Probe-answer order (kind 6): the answer owed to a peer's probe.
class KK_ProbeAnswerOrder : public KK_OrderBase
{
public:
    explicit KK_ProbeAnswerOrder(uint16_t probeId) : KK_OrderBase(probeId) {}
    uint32_t GetKind() const override { return KK_OrderKind::ProbeAnswer; }
    bool IsCyclic() const override { return false; }
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
};

// KK_AckOrder (kind 7): the acknowledge owed to a peer's write.
class KK_AckOrder : public KK_OrderBase
{
public:
    KK_AckOrder(uint16_t peerId, uint16_t status) : KK_OrderBase(peerId), iStatus(status) {}
    uint32_t GetKind() const override { return KK_OrderKind::Ack; }
    bool IsCyclic() const override { return false; }
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    // An acknowledge is an answer the station sends: the link never asks
    // it to take one.
    bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame) override;
    uint16_t GetStatus() const { return iStatus; }

private:
    uint16_t iStatus;
};

#endif
