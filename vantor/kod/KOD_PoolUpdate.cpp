// Read responses, link states and test mode applied to the pools.
#include "KOD_PoolUpdate.h"

#include "Sys_ByteCursor.h"
#include "DTS_EnControlTag.h"
#include "DTS_EnPool.h"
#include "DTS_Filter.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Root.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

// Carries events of the device side into the data tree. The functions keep no state of their own:
// results land in the pools, tags and links reached through the arguments. Read data runs from
// ChannelReadResponse through ReadResponse into the tags, while failures and lost channels are
// noted on pools or links. EnterTestMode has to precede ControlTagsToReference, whose value
// setters update the error words that it clears.
KO_INIT_GLOBAL_DATA

KOD_PoolUpdate::ReadResult KOD_PoolUpdate::ReadResponse(DTS_EnPool& pool, const uint8_t* data,
                                                        size_t size, const FILETIME& responseTime,
                                                        Stamp stamp)
{
    // Done before decoding, so the bit goes even when the data proves short.
    if (pool.Errors() != 0) {
        pool.ClearErrors(DTS_EnPool::ERROR_CONFIG);
    }
    ReadResult result{0, true};
    // No offset is kept per tag: each starts where the one before it stopped, so leaving one out
    // would shift all behind it.
    Sys_ReadCursor cursor(data, size);
    for (DTS_EnTag* tag_p : pool.EnTags()) {
        const bool changed = tag_p->StreamIn(cursor);
        if (changed) {
            ++result.changedTags;
        }
        // Tested before the stamp, so a tag that did not fit keeps its old time. With three tags
        // of 4 bytes and a size of 10, the third ends the loop.
        if (cursor.IsShort()) {
            result.complete = false;
            break;
        }
        if (changed || stamp == Stamp::Every) {
            tag_p->SetTimeStamp(responseTime);
        }
    }
    // Surplus bytes behind the last tag are not reported: the result is still complete, as it is
    // for a pool without tags.
    return result;
}

KOD_PoolUpdate::ReadResult KOD_PoolUpdate::ChannelReadResponse(DTS_EnPool& pool, uint32_t channel,
                                                               const uint8_t* data, size_t size,
                                                               const FILETIME& responseTime,
                                                               Stamp stamp, bool& taken)
{
    // Also the result when the pool does not take the data, so only `taken` tells that case from a
    // response that changed nothing.
    ReadResult result{0, true};
    taken = pool.TakesValuesFrom(channel);
    if (taken)
        result = ReadResponse(pool, data, size, responseTime, stamp);
    // The values first, then the quality that the answer gives them.
    pool.ChannelAnswered(channel);
    return result;
}

bool KOD_PoolUpdate::ReadFailed(const DTS_Root& root, uint32_t linkId, uint32_t channel)
{
    DTS_KKLink* link_p = root.FindLink(linkId);
    if (link_p == nullptr)
        return false;
    DTS_TagList groups;
    link_p->Collect(groups, DTS_Filter("*", DTS_Filter::KIND_EN_POOL), true);
    for (DTS_TagBase* group_p : groups) {
        auto* pool_p = dynamic_cast<DTS_EnPool*>(group_p);
        if (pool_p != nullptr && pool_p->Direction() == DTS_EnPool::DIRECTION_READ)
            pool_p->ChannelFailed(channel);
    }
    // Tells only that the link exists, even if it has no read pool.
    return true;
}

uint32_t KOD_PoolUpdate::ChannelSilent(const DTS_Root& root, uint32_t channel)
{
    uint32_t sourced = 0;
    DTS_Root::PoolIterator iterator;
    DTS_EnPool* pool_p = nullptr;
    for (root.FirstPool(iterator); root.NextPool(iterator, pool_p);) {
        if (pool_p->Direction() != DTS_EnPool::DIRECTION_READ)
            continue;
        // Counted before the failure is noted. With read pools sourced from channels 1, 1 and 2,
        // silence on channel 1 gives 2, though ChannelFailed is called on all three.
        sourced += pool_p->SourceChannel() == channel ? 1 : 0;
        pool_p->ChannelFailed(channel);
    }
    return sourced;
}

void KOD_PoolUpdate::EnterTestMode(const DTS_Root& root)
{
    DTS_Root::PoolIterator iterator;
    DTS_EnPool* pool_p = nullptr;
    for (root.FirstPool(iterator); root.NextPool(iterator, pool_p);) {
        pool_p->ClearErrors(DTS_EnPool::ALL_ERRORS);
    }
}

void KOD_PoolUpdate::LeaveTestMode(const DTS_Root& root)
{
    DTS_Root::PoolIterator iterator;
    DTS_EnPool* pool_p = nullptr;
    for (root.FirstPool(iterator); root.NextPool(iterator, pool_p);) {
        pool_p->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    }
}

void KOD_PoolUpdate::ControlTagsToReference(const DTS_Root& root)
{
    DTS_Root::PoolIterator iterator;
    DTS_EnPool* pool_p = nullptr;
    for (root.FirstPool(iterator); root.NextPool(iterator, pool_p);) {
        for (DTS_EnTag* tag_p : pool_p->EnTags()) {
            if (auto* control_p = dynamic_cast<DTS_EnControlTag*>(tag_p))
                control_p->PutValue(&control_p->ReferenceValue());
        }
    }
}

void KOD_PoolUpdate::RepeatControlTagValues(const DTS_Root& root)
{
    DTS_TagList tags;
    root.Collect(tags, DTS_Filter(Txt::Empty, DTS_Filter::KIND_EN_TAG), true);
    VARIANT empty;
    VariantInit(&empty);
    for (DTS_TagBase* tag_p : tags) {
        auto* control_p = dynamic_cast<DTS_EnControlTag*>(tag_p);
        if (control_p == nullptr)
            continue;
        VARIANT kept;
        VariantInit(&kept);
        // A deep copy is needed because storing the empty value replaces the one that Value()
        // refers to.
        VariantCopy(&kept, &control_p->Value());
        control_p->PutValue(&empty);
        control_p->PutValue(&kept);
        // Frees what VariantCopy allocated for this tag, such as a string.
        VariantClear(&kept);
    }
}

bool KOD_PoolUpdate::LinkState(const DTS_Root& root, uint32_t linkId, bool active, uint32_t channel)
{
    DTS_KKLink* link_p = root.FindLink(linkId);
    if (link_p == nullptr) {
        return false;
    }
    link_p->SetConnectionState(active, channel);
    return true;
}

void KOD_PoolUpdate::ChannelDown(const DTS_Root& root, uint32_t channel)
{
    DTS_Root::LinkIterator iterator;
    DTS_KKLink* link_p = nullptr;
    for (root.FirstLink(iterator); root.NextLink(iterator, link_p);) {
        link_p->SetConnectionState(false, channel);
    }
}

KOD_PoolUpdate::HoldsLeft KOD_PoolUpdate::EndStaleHolds(const DTS_Root& root, uint64_t now)
{
    HoldsLeft holds;
    DTS_Root::PoolIterator iterator;
    DTS_EnPool* pool_p = nullptr;
    for (root.FirstPool(iterator); root.NextPool(iterator, pool_p);) {
        // Read before EndStaleHold, which may end the hold; the difference afterwards is what
        // counts as ended.
        const bool held = pool_p->IsHeld();
        const uint64_t left = pool_p->EndStaleHold(now);
        if (held && !pool_p->IsHeld())
            ++holds.ended;
        // Keeps the smallest wait, with 0 standing for none: waits of 0, 500 and 200 take nextMs
        // from 0 to 500 to 200.
        if (left != 0 && (holds.nextMs == 0 || left < holds.nextMs))
            holds.nextMs = left;
    }
    return holds;
}
