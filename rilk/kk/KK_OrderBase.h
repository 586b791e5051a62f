// KK_OrderBase: one unit of data exchange with a peer node, the base of the
// ten order classes. An order lives in one queue of one link; it is made in
// the controller network's order pool (Make) and gives its block back when
// it is deleted. Each stored kind writes and reads its own image in the KK
// configuration (little-endian, packed) and uploads itself as one
// KKC_AddLinkOrder record. The request frames and the judging of answers
// (Execute, TakeAnswer) come with the protocol.
#ifndef KK_ORDER_BASE_H
#define KK_ORDER_BASE_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

#include "Sys_ByteCursor.h"
#include "TOM_FixMemoryBase.h"

class DD_DataDictionary;
class KK_KovaLink;
class PG_FlashIf;
struct OseBaseMessage;
struct KOE_LinkOrder;

// GetKind of the ten classes.
namespace KK_OrderKind {
constexpr uint32_t Read = 1;
constexpr uint32_t Write = 2;
constexpr uint32_t CompWrite = 3;
constexpr uint32_t WriteBase = 4;
constexpr uint32_t Data = 5;
constexpr uint32_t ProbeAnswer = 6;
constexpr uint32_t Ack = 7;
constexpr uint32_t MultiWrite = 8;
constexpr uint32_t MultiRead = 9;
constexpr uint32_t MultiData = 10;
// The kind byte of a configuration entry of a multi write sent once.
constexpr uint32_t DynMultiWrite = 11;
} // namespace KK_OrderKind

// The order's own kind word (sent in the request): 1 byte stretch, cyclic;
// 2 byte stretch, once; 3 whole ranges, cyclic; 4 whole ranges, once.
namespace KK_TransferKind {
constexpr uint32_t BytesCyclic = 1;
constexpr uint32_t BytesOnce = 2;
constexpr uint32_t RangesCyclic = 3;
constexpr uint32_t RangesOnce = 4;
inline bool IsValid(uint32_t kind) { return kind >= 1 && kind <= 4; }
inline bool IsCyclic(uint32_t kind) { return kind == BytesCyclic || kind == RangesCyclic; }
} // namespace KK_TransferKind

// The sent-as-answer rule of the write family: `send`(id at byte 36,
// answer word) sends the frame (false: nothing could be sent). An answer
// sets the flag; a call without answerId sends unless the flag is set and
// clears it.
template <class Send>
int KK_WriteFamilyExecute(uint8_t& sentAsAnswer, uint32_t kind, uint16_t ownId, uint16_t answerId,
                          Send send)
{
    const bool cyclic = KK_TransferKind::IsCyclic(kind);
    if (answerId != 0) {
        if (!send(answerId, ownId))
            return 0;
        sentAsAnswer = 1;
        return cyclic ? 0 : 1;
    }
    int result = cyclic ? 0 : 1;
    if (sentAsAnswer == 0)
        result = send(ownId, uint16_t{0}) ? (cyclic ? 2 : 3) : 0;
    sentAsAnswer = 0;
    return result;
}

// One frame body: what a request frame may carry behind its 36-byte head.
constexpr uint32_t KK_FRAME_HEAD_SIZE = 36;
constexpr uint32_t KK_MAX_FRAME_BODY = 1024;

class KK_OrderBase
{
public:
    KK_OrderBase(const KK_OrderBase&) = delete;
    KK_OrderBase& operator=(const KK_OrderBase&) = delete;

    // A new order of class T in `pool`; null, with nothing made, when the
    // pool has no free block (or no memory).
    template <class T, class... Args>
    static T* Make(TOM_FixMemoryBase& pool, Args&&... args)
    {
        static_assert(sizeof(T) <= kMaxOrderSize, "every order fits one block of the order pool");
        if (pool.GetFreeCount() == 0 || pool.GetBlockSize() < sizeof(T))
            return nullptr;
        T* order = ::new (pool.Alloc()) T(std::forward<Args>(args)...);
        order->iPool_p = &pool;
        return order;
    }
    // Deleting an order runs its destructor and gives its block back.
    void operator delete(KK_OrderBase* order, std::destroying_delete_t);

    virtual ~KK_OrderBase() = default;
    // Builds and sends the request (or, with answerId, the answer to the
    // peer's order answerId) through the link's port: 0 nothing sent, 1
    // sent and finished (the link deletes the order), 2 or 3 sent and an
    // answer is due.
    virtual int Execute(KK_KovaLink& link, uint16_t answerId) = 0;
    // Judges the peer's answer and writes its data into the dictionary;
    // true = accepted. Frees the frame in every case.
    virtual bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame);
    // True: the order stays queued after its answer or time-out.
    virtual bool IsCyclic() const = 0;
    // Whether a frame of this type may answer the order's request (note 1).
    virtual bool AnsweredBy(uint32_t frameType) const { return false; }
    // True when the order may go out as the answer to a peer's write.
    virtual bool CanAnswer() const { return false; }
    virtual uint32_t GetKind() const { return 0; }
    // The stored image (the kind byte the link writes in front not included).
    virtual uint32_t GetFlashSize() const { return 0; }
    virtual void Serialize(Sys_WriteCursor& out) const {}
    // The order as one record of the upload; false for a kind without one.
    virtual bool Describe(KOE_LinkOrder& record) const { return false; }
    // Runs `step` for each pool a cyclic write of this order carries to the
    // peer; nothing for the other orders.
    using SourceStep = void (*)(KK_KovaLink& link, uint16_t pool);
    virtual void ForEachCyclicSource(KK_KovaLink& link, SourceStep step) const {}

    uint16_t GetId() const { return iId; }
    // The order's time-outs in a row, with no answer to it between; the
    // link counts them and an answer clears them.
    uint8_t GetMisses() const { return iMisses; }
    void SetMisses(uint8_t misses) { iMisses = misses; }
    // Whether the order's request went out and its answer has not come:
    // the link sets it when it sends the request and takes one answer for
    // it, no more (note 1).
    bool IsAsked() const { return iAsked != 0; }
    void SetAsked(bool asked) { iAsked = asked ? 1 : 0; }

    // The largest order: the block size of the order pool.
    static constexpr size_t kMaxOrderSize = 64;

protected:
    explicit KK_OrderBase(uint16_t id) : iId(id) {}
    // Reads `length` bytes of the image into `bytes`; false when the
    // partition ends before them.
    static bool ReadImage(PG_FlashIf& flash, uint8_t* bytes, uint32_t length);

private:
    TOM_FixMemoryBase* iPool_p = nullptr;

protected:
    // Last, so that a derived class's small fields fill the space behind them.
    uint16_t iId;
    uint8_t iMisses = 0;
    uint8_t iAsked = 0;
};

// The pools an order takes its blocks from, and the dictionary that sizes
// the stretches of multi orders.
struct KK_OrderPools
{
    TOM_FixMemoryBase* orders = nullptr;
    TOM_FixMemoryBase* ranges = nullptr;       // sources of compound write orders
    TOM_FixMemoryBase* multiEntries = nullptr; // stretches of multi orders
    DD_DataDictionary* dictionary = nullptr;
};

// The result of reading one stored order.
enum class KK_Load
{
    Ok,
    NoRoom, // read, but no block to hold it: left out
    Broken, // the image is cut short or breaks the layout: the rest cannot be read
};

// Reads the stored order of kind `kind` (1, 2, 3, 8, 9) from the open
// partition and makes it; null unless the result is Ok.
KK_OrderBase* KK_LoadOrder(uint8_t kind, PG_FlashIf& flash, const KK_OrderPools& pools,
                           KK_Load& result);

// The block size of the order pool, fixed by the largest class.
constexpr uint32_t KK_ORDER_BLOCK_SIZE = KK_OrderBase::kMaxOrderSize;

// The base of the write family: the destination stretch in the peer.
class KK_WriteOrderBase : public KK_OrderBase
{
public:
    // Kinds 1 and 2 keep the byte length, 3 and 4 the range count; the
    // other is cleared. An order with neither is a broken contract.
    KK_WriteOrderBase(uint16_t id, uint16_t destPool, uint16_t destRange, uint16_t rangeCount,
                      uint16_t byteLen, uint32_t kind);

    uint32_t GetKind() const override { return KK_OrderKind::WriteBase; }
    bool IsCyclic() const override { return KK_TransferKind::IsCyclic(iKind); }
    bool AnsweredBy(uint32_t frameType) const override;
    bool CanAnswer() const override { return iSentAsAnswer == 0; }
    // The write family's send: the data the order gathers, then the frame
    // as request or answer by the sent-as-answer rule.
    int Execute(KK_KovaLink& link, uint16_t answerId) override;
    // The answers of the write family (51040, 51041).
    bool TakeAnswer(KK_KovaLink& link, OseBaseMessage** frame) override;
    bool IsSentAsAnswer() const { return iSentAsAnswer != 0; }

    uint16_t GetByteLength() const { return iByteLen; }
    uint16_t GetDestPool() const { return iDestPool; }
    uint16_t GetDestRange() const { return iDestRange; }
    uint16_t GetRangeCount() const { return iRangeCount; }
    uint32_t GetTransferKind() const { return iKind; }

private:
    bool JudgeAnswer(KK_KovaLink& link, OseBaseMessage** frame);

protected:
    // Gathers the data of the write into `data` (at most one frame body);
    // its length, or -1 when nothing is to be sent: reported, unless a
    // cyclic write's source holds no written data yet (not due).
    virtual int GatherData(KK_KovaLink& link, uint8_t* data) = 0;

    // First, in the byte behind the base's last fields.
    uint8_t iSentAsAnswer = 0;
    uint16_t iByteLen;
    uint16_t iDestPool;
    uint16_t iDestRange;
    uint16_t iRangeCount;
    // 1-4; a kind beyond 16 bits is kept as 0xFFFF, as unknown as it was.
    uint16_t iKind;
};

// Notes
// 1. The controllers' protocol carries no sequence number: an answer names
//    only the order id of the request it answers. A datagram that the
//    network delivers twice, the second time late, looks the same as the
//    answer to the order's next request. So each request admits one answer
//    of the types its order expects (a read: data; a multi read: multi data;
//    a write: an acknowledge or the write as answer), and only while it is
//    open; what comes beside that is a copy, which the link drops and
//    counts (KK_KovaLink::AnswerCopies). A copy that arrives after the next
//    request went out and before its answer cannot be told from that answer;
//    the true answer that follows is then the one dropped.

#endif
