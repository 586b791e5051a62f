// The dynamic write orders of a controller link: client writes on the tags
// of the write pool, packed into add-order and delete-order messages for the
// communication process (layouts in KOE_OrderMsg.h).
#include "DTS_KKLink.h"

#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "KOD_DynOrderIdProvider.h"
#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

#include <algorithm>
#include <array>
#include <span>

KO_INIT_GLOBAL_DATA

namespace {

// Size estimate of an add-order message (note 2): what every message
// carries, what each range adds besides its values, and the bound below
// which a message stays.
constexpr uint32_t kEstimateBase = 52;
constexpr uint32_t kRangeEstimate = 16;
constexpr uint32_t kEstimateLimit = 900;
static_assert(kEstimateLimit - kEstimateBase <= KOE_OrderMsg::kValueSpace,
              "the values of a message below the estimate bound fit its block");
constexpr size_t kMostRanges = (kEstimateLimit - kEstimateBase) / kRangeEstimate;

// Tags ahead of the walk whose marks are fetched early (note 5).
constexpr size_t kPrefetchAhead = 16;

const char* const kDynWriteIdText = "Dyn. write id: ";
const char* const kDynWriteText = "Dyn. write: ";
const char* const kNoOrderIdText = "No free dynamic write order id, writes wait on link: ";

// The debug lines of a message: its id, then each tag's value.
void LogDynWriteId(uint16_t id)
{
    KO_LogDebug(TOM_String(kDynWriteIdText), TOM_String(id));
}

void LogDynWrite(const DTS_EnTag& tag)
{
    TOM_String value;
    value.FromVariant(tag.Value());
    KO_LogDebug(TOM_String(kDynWriteText) + tag.ItemId(), value);
}

} // namespace

// Turns the marked tags of the write pool, visited in index order, into
// ranges and messages.
class DTS_KKLink::OrderBuilder
{
public:
    OrderBuilder(DTS_KKLink& link, DTS_EnPool& pool, DTS_MsgList& out)
        : iLink(link), iPool(pool), iOut(out), iDebug(KO_LogTask::Instance().GetDebugMode())
    {
        // Room for the most ranges a message can take (note 2).
        iRanges.reserve(kMostRanges);
    }

    // The next writable tag of the pool. False when it is marked and no
    // order id is left for it; nothing of it is taken then.
    bool Add(DTS_EnTag& tag)
    {
        const uint16_t mark = tag.DynWriteOrderId();
        if (iOpen && (mark == DTS_EnTag::NO_WRITE_PENDING || tag.Index() != iExpectedIndex)) {
            CloseRange();
        }
        if (mark == DTS_EnTag::NO_WRITE_PENDING) {
            return true;
        }
        // The estimate is checked before the tag joins or opens a range
        // (note 2).
        const uint32_t cost = tag.DDMemSize() + (iOpen ? 0 : kRangeEstimate);
        if (iEstimate + cost >= kEstimateLimit && (iOpen || !iRanges.empty())) {
            if (iOpen) {
                CloseRange();
            }
            Flush();
        }
        if (!iOpen && !OpenRange(tag)) {
            return false;
        }
        RangeDef& range = iRanges.back();
        range.descCount = static_cast<uint16_t>(range.descCount + tag.ModbusRealFactor());
        range.byteLen = static_cast<uint16_t>(range.byteLen + tag.DDMemSize());
        iEstimate += tag.DDMemSize();
        iExpectedIndex = tag.Index() + tag.ModbusRealFactor();
        tag.SetDynWriteOrderId(iOrderId);
        // The value goes out while the tag is at hand (note 8).
        tag.StreamOut(iValueOut);
        if (iDebug) {
            LogDynWrite(tag);
        }
        return true;
    }

    // The last range and message.
    void Finish()
    {
        if (iOpen) {
            CloseRange();
        }
        Flush();
    }

private:
    bool OpenRange(const DTS_EnTag& tag)
    {
        if (iOrderId == 0) {
            // A message gets its id with its first range.
            KO_ASSERT_AS(iRanges.empty(), "rangeList.size() == 0", kDtsAssertError);
            if (!KOD_DynOrderIdProvider::Instance().Allocate(iOrderId, iLink.LinkId())) {
                return false;
            }
            if (iDebug) {
                LogDynWriteId(iOrderId);
            }
        }
        iEstimate += kRangeEstimate;
        // The open range is built in place, the last of the list (note 6).
        RangeDef& range = iRanges.emplace_back();
        range.srcPool = static_cast<uint16_t>(iPool.Index());
        range.descStart = static_cast<uint16_t>(tag.Index());
        range.destPool = static_cast<uint16_t>(iPool.RemotePoolID());
        iOpen = true;
        return true;
    }

    void CloseRange()
    {
        iEstimate += 4 - iRanges.back().byteLen % 4;
        iOpen = false;
    }

    void Flush()
    {
        if (iRanges.empty()) {
            return;
        }
        // Every value fitted (the estimate keeps them within the block).
        KO_ASSERT(!iValueOut.IsShort(), kDtsAssertError);
        const size_t valueBytes = static_cast<size_t>(iValueOut.Position() - iValues.data());
        iOut.push_back(iLink.BuildAddOrderMsg(iRanges, iValues.data(), valueBytes, iOrderId));
        // Building the message uses up its ranges.
        KO_ASSERT_AS(iRanges.empty(), "rangeList.size() == 0", kDtsAssertError);
        iValueOut = Sys_WriteCursor(iValues.data(), iValues.size());
        iEstimate = kEstimateBase;
        iOrderId = 0;
    }

    DTS_KKLink& iLink;
    DTS_EnPool& iPool;
    DTS_MsgList& iOut;
    const bool iDebug;
    // The ranges of the message being built: the closed ones, then the one
    // being built while iOpen.
    std::vector<RangeDef> iRanges;
    // Their values, one range after the other.
    std::array<uint8_t, KOE_OrderMsg::kValueSpace> iValues;
    Sys_WriteCursor iValueOut{iValues.data(), iValues.size()};
    bool iOpen = false; // note 3
    uint16_t iOrderId = 0;
    uint32_t iExpectedIndex = 0;
    uint32_t iEstimate = kEstimateBase;
};

void DTS_KKLink::CreateWriteOrderMsgs(DTS_MsgList& out)
{
    KOD_DynOrderIdProvider& provider = KOD_DynOrderIdProvider::Instance();
    // The list keeps its room for this pass's ids (note 7).
    for (const uint16_t id : iDynOrderIds) {
        provider.Release(id);
        out.push_back(CreateDeleteOrderMsg(LinkId(), id));
    }
    iDynOrderIds.clear();
    DTS_EnPool* pool_p = WritePool();
    if (pool_p == nullptr) {
        return;
    }
    OrderBuilder builder(*this, *pool_p, out);
    // The pass leaves the pool's list as it is: its start and length stay
    // at hand instead of being read again after every store of the pass.
    const std::span<DTS_EnTag* const> tags(pool_p->EnTags());
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i + kPrefetchAhead < tags.size()) {
            tags[i + kPrefetchAhead]->PrefetchDynWriteOrderId(); // note 5
        }
        DTS_EnTag* tag_p = tags[i];
        // Only writable tags count; an unmarked one just ends a range, as a
        // tag that is left out does (note 4).
        if (tag_p->DynWriteOrderId() != DTS_EnTag::NO_WRITE_PENDING &&
            !tag_p->IsOfKind(DTS_Filter::KIND_WRITABLE_EN_TAG)) {
            continue;
        }
        if (!builder.Add(*tag_p)) {
            // No id left (note 1): what is built goes out, the rest waits.
            builder.Finish();
            for (size_t rest = i; rest < tags.size(); ++rest) {
                if (tags[rest]->DynWriteOrderId() != DTS_EnTag::NO_WRITE_PENDING) {
                    tags[rest]->SetDynWriteOrderId(DTS_EnTag::WRITE_REQUESTED);
                }
            }
            KO_LogError(TOM_String(kNoOrderIdText), TOM_String(LinkId()));
            return;
        }
    }
    builder.Finish();
    iPendingWrites = false;
}

DTS_EnPool* DTS_KKLink::WritePool() const
{
    DTS_EnPool* writePool_p = nullptr;
    for (const auto& [index, child_p] : Children()) {
        auto* pool_p = dynamic_cast<DTS_EnPool*>(child_p);
        if (pool_p != nullptr && pool_p->Direction() == DTS_EnPool::DIRECTION_WRITE) {
            // The builders give a link one write pool.
            KO_ASSERT_AS(writePool_p == nullptr, "pWriteTagPool == 0", kDtsAssertError);
            writePool_p = pool_p;
        }
    }
    return writePool_p;
}

DTS_OwnedMsg DTS_KKLink::CreateSingleAddOrderMsg(std::vector<RangeDef>& rangeList_r, uint16_t id)
{
    const bool debug = KO_LogTask::Instance().GetDebugMode();
    if (debug) {
        LogDynWriteId(id);
    }
    std::array<uint8_t, KOE_OrderMsg::kValueSpace> values;
    Sys_WriteCursor cursor(values.data(), values.size());
    for (const RangeDef& range : rangeList_r) {
        DTS_EnPool* pool_p = nullptr;
        for (const auto& [index, child_p] : Children()) {
            auto* candidate_p = dynamic_cast<DTS_EnPool*>(child_p);
            if (candidate_p != nullptr && (index & 0xFFFFu) == range.srcPool) {
                pool_p = candidate_p;
                break;
            }
        }
        // Ranges name pools of this link.
        KO_ASSERT(pool_p, kDtsAssertError);
        const std::vector<DTS_EnTag*>& poolTags = pool_p->EnTags();
        const auto first = std::lower_bound(
            poolTags.begin(), poolTags.end(), static_cast<uint32_t>(range.descStart),
            [](const DTS_EnTag* tag_p, uint32_t index) { return tag_p->Index() < index; });
        StreamRange(range, RangeTags{pool_p, static_cast<size_t>(first - poolTags.begin())},
                    cursor, debug);
    }
    const size_t valueBytes = static_cast<size_t>(cursor.Position() - values.data());
    return BuildAddOrderMsg(rangeList_r, values.data(), valueBytes, id);
}

DTS_OwnedMsg DTS_KKLink::BuildAddOrderMsg(std::vector<RangeDef>& ranges, const uint8_t* values,
                                          size_t valueBytes, uint16_t id)
{
    // A message carries at least one range, under an order id, and the
    // range count fits its field.
    KO_ASSERT_AS(!ranges.empty(), "rangeList_r.size()", kDtsAssertError);
    KO_ASSERT(ranges.size() <= 0xFFFFu, kDtsAssertError);
    KO_ASSERT(id, kDtsAssertError);
    iDynOrderIds.push_back(id);
    KOE_LinkOrder record;
    record.linkId = LinkId();
    record.orderId = id;
    record.orderType = KOE_LinkOrder::kDynWriteOrderType;
    record.ranges.swap(ranges);
    size_t rangeBytes = 0;
    for (const RangeDef& range : record.ranges) {
        rangeBytes += range.byteLen;
    }
    // The values are those of the ranges, and they fit the block.
    KO_ASSERT_AS(valueBytes == rangeBytes, "bytes == (*i).byteLen", kDtsAssertError);
    DTS_OwnedMsg msg(Sys::AllocMsg(KOE_OrderMsg::AddOrderSize(record.ranges.size()),
                                   KOE_Sig::AddOrder));
    Sys_WriteCursor cursor = KOE_WriteAddOrder(msg.get(), record);
    cursor.WriteBytes(values, valueBytes);
    KO_ASSERT(!cursor.IsShort(), kDtsAssertError);
    // The caller's list is left empty, and keeps its room for the next
    // message's ranges.
    record.ranges.clear();
    record.ranges.swap(ranges);
    return msg;
}

void DTS_KKLink::StreamRange(const RangeDef& range, const RangeTags& tags,
                             Sys_WriteCursor& cursor, bool debug) const
{
    const std::vector<DTS_EnTag*>& poolTags = tags.pool_p->EnTags();
    const uint8_t* start = cursor.Position();
    const uint32_t end = static_cast<uint32_t>(range.descStart) + range.descCount;
    size_t position = tags.first;
    for (uint32_t index = range.descStart; index < end; ++position) {
        // A range covers consecutive tags of its pool.
        KO_ASSERT(position < poolTags.size() && poolTags[position]->Index() == index,
                  kDtsAssertError);
        DTS_EnTag* tag_p = poolTags[position];
        tag_p->StreamOut(cursor);
        if (debug) {
            LogDynWrite(*tag_p);
        }
        index += tag_p->ModbusRealFactor();
    }
    // The values fit the block, and the range's length is what its tags
    // wrote.
    KO_ASSERT(!cursor.IsShort(), kDtsAssertError);
    KO_ASSERT_AS(static_cast<size_t>(cursor.Position() - start) == range.byteLen,
                 "bytes == (*i).byteLen", kDtsAssertError);
}

DTS_OwnedMsg DTS_KKLink::CreateDeleteOrderMsg(uint32_t linkId, uint16_t orderId)
{
    DTS_OwnedMsg msg(Sys::AllocMsg(KOE_OrderMsg::kOrderIdMsgSize, KOE_Sig::DeleteOrder));
    KOE_WriteDeleteOrder(msg.get(), KOE_DeleteOrder{linkId, orderId});
    return msg;
}

void DTS_KKLink::RemoveDynWriteOrder(uint16_t orderId)
{
    const auto found = std::find(iDynOrderIds.begin(), iDynOrderIds.end(), orderId);
    if (found == iDynOrderIds.end()) {
        return;
    }
    iDynOrderIds.erase(found);
    KOD_DynOrderIdProvider::Instance().Release(orderId);
    DTS_TagList tags;
    Collect(tags, DTS_Filter("", DTS_Filter::KIND_WRITABLE_EN_TAG), true);
    for (DTS_TagBase* node_p : tags) {
        DTS_EnTag* tag_p = node_p->EnTag();
        if (tag_p->DynWriteOrderId() == orderId) {
            tag_p->SetDynWriteOrderId(DTS_EnTag::NO_WRITE_PENDING);
        }
    }
}

void DTS_KKLink::RemoveAllDynWriteOrders()
{
    DTS_TagList tags;
    Collect(tags, DTS_Filter("", DTS_Filter::KIND_WRITABLE_EN_TAG), true);
    for (DTS_TagBase* node_p : tags) {
        node_p->EnTag()->SetDynWriteOrderId(DTS_EnTag::NO_WRITE_PENDING);
    }
    for (const uint16_t id : iDynOrderIds) {
        KOD_DynOrderIdProvider::Instance().Release(id);
    }
    iDynOrderIds.clear();
}

// Notes
// 1. The ids come from one pool of 4000 shared by all links. When none is
//    free, the messages built so far go out and the tags not yet packed
//    stay marked as requested; the pending-writes flag stays set, so the
//    next pass, which first gives this link's ids back, packs them.
// 2. The communication process reads an add-order message from a block of
//    fixed size per range count, in which the values have 1012 bytes. The
//    estimate counts a base, 16 bytes per range, the values, and the gap up
//    to the next multiple of 4 behind each range. It is checked before a
//    tag joins a range and before a tag opens one: were it checked only
//    when a range grows, a pool of many short ranges (every other tag
//    written) would pile them all into one message and its values would
//    run past the block. A message whose next tag would reach the bound
//    goes out, and the tag starts the next message under a new id.
// 3. Whether a range is being built is a flag of its own: the pool index
//    (the range's srcPool) may be 0.
// 4. A tag that is not writable is left out of the orders. Left out, an
//    unmarked one would end an open range all the same: the next tag's
//    index would not follow the range. So only marked tags are asked
//    whether they are writable, which spares the walk a virtual call for
//    every tag that waits for nothing.
// 5. The walk reads one mark from each tag object, and of a marked one the
//    fields beside the mark (access rights, sizes, value: note 1 in
//    DTS_EnTag.h) and the index in the head; the kind is asked without a
//    virtual call (DTS_EnTag::IsOfKind is final). A large pool's tags lie
//    far apart in memory: each read would wait for its cache line. The
//    marks and heads of the tags a little ahead are fetched while the
//    current ones are handled, so the walk's time per tag stays the same
//    for large pools.
// 6. The open range grows in place as the last of the list. Built beside
//    the list and copied in when it closed, it was read back as wide words
//    right behind the narrow stores of its counts, and each such load
//    waited for those stores to land: with a range per tag, the profile put
//    a third of the walk's samples on that wait.
// 7. The ids of a link's orders are a plain array that keeps its room: every
//    pass gives all of them back and takes about as many again, and as a
//    linked list each id cost an allocation and a release per pass.
// 8. Each marked tag's value is streamed when the tag joins its range, into
//    the values of the message being built, which are copied behind the
//    ranges when the message goes out. Streamed from a second walk over the
//    message's tags, each tag was read twice, and the second read waited for
//    its cache lines again: a quarter of the pass.
