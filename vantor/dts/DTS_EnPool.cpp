// A data pool of a controller link: error word and the quality of its tags.
#include "DTS_EnPool.h"

#include "DTS_EnTag.h"
#include "DTS_Filter.h"
#include "DTS_Root.h"
#include "DTS_Tag.h"
#include "KOC_ConfigManagerTask.h"
#include "Sys_ByteCursor.h"
#include "Sys_Global.h"
#include "WB_WinTimerManager.h"

KO_INIT_GLOBAL_DATA

namespace {

// Passes of UpdateQuality that store the tags' values again; a further pass
// only sets the qualities, so the refresh ends even when control tags share
// bits and keep flipping them (note 1).
constexpr int kRestorePasses = 4;

} // namespace

DTS_EnPool::DTS_EnPool(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagGroup(parent_p, name, visibleByBrowser),
      iRemotePoolID(0),
      iDirection(DIRECTION_READ),
      iErrors(0),
      iChannelsUp(0),
      iChannelsValued(0),
      iChannelsFailed(0),
      iChannelsQuiet(0),
      iSource(0),
      iSourceBehind(false),
      iUpdatingQuality(false),
      iErrorsChangedInUpdate(false),
      iEnTagsValid(false)
{
}

DTS_EnPool::~DTS_EnPool() = default;

bool DTS_EnPool::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_EN_POOL || DTS_TagGroup::IsOfKind(kind);
}

TOM_String DTS_EnPool::Dump() const
{
    TOM_String own;
    own.Sprintf(" ,DTS_EnPool iDirection: %d, iLocalPoolID: %d, iRemotePoolID: %d, iErrors %x",
                static_cast<int>(iDirection), static_cast<int>(Index() & 0xFFFFu),
                static_cast<int>(iRemotePoolID & 0xFFFFu), static_cast<unsigned>(iErrors));
    TOM_String text = DTS_TagGroup::Dump() + own;
    if (gConfigManagerTask.Root()->FindPool(DTS_Root::PoolKey(Index())) == nullptr) {
        text += " Not in Map !";
    }
    return text;
}

DTS_TagGroup::AddResult DTS_EnPool::Add(uint32_t index, DTS_TagBase* child_p)
{
    iEnTagsValid = false;
    iWritten.clear();
    return DTS_TagGroup::Add(index, child_p);
}

bool DTS_EnPool::Remove(DTS_TagBase* child_p)
{
    iEnTagsValid = false;
    iWritten.clear();
    return DTS_TagGroup::Remove(child_p);
}

bool DTS_EnPool::StreamImage(std::vector<uint8_t>& bytes)
{
    const std::vector<DTS_EnTag*>& tags = EnTags();
    size_t size = 0;
    for (const DTS_EnTag* tag_p : tags)
        size += tag_p->DDMemSize();
    bytes.assign(size, 0);
    Sys_WriteCursor cursor(bytes.data(), bytes.size());
    for (DTS_EnTag* tag_p : tags)
        tag_p->StreamOut(cursor);
    return !cursor.IsShort();
}

void DTS_EnPool::NoteClientWrite()
{
    if (iDirection == DIRECTION_READ)
        return;
    std::vector<uint8_t> bytes;
    // A value that cannot be carried is not handed on at all.
    if (!StreamImage(bytes))
        return;
    // The same data again is no new value.
    if (!iWritten.empty() && iWritten.back().bytes == bytes)
        return;
    if (iWritten.size() == WRITTEN_IMAGES)
        iWritten.erase(iWritten.begin());
    iWritten.push_back(WrittenImage{++sWriteCount, ++iWriteNumber, std::move(bytes)});
}

std::vector<const DTS_EnPool::WrittenImage*> DTS_EnPool::ImagesWrittenAfter(uint64_t count) const
{
    std::vector<const WrittenImage*> images;
    for (const WrittenImage& image : iWritten) {
        if (image.count > count)
            images.push_back(&image);
    }
    return images;
}

uint32_t DTS_EnPool::NumberOf(const std::vector<uint8_t>& bytes) const
{
    return !iWritten.empty() && iWritten.back().bytes == bytes ? iWritten.back().number : 0;
}

const std::vector<DTS_EnTag*>& DTS_EnPool::MakeEnTags()
{
    iEnTags.clear();
    for (const auto& [index, child_p] : Children()) {
        if (DTS_EnTag* tag_p = child_p->EnTag()) {
            iEnTags.push_back(tag_p);
        }
    }
    iEnTagsValid = true;
    return iEnTags;
}

uint16_t DTS_EnPool::QualityOfErrors(uint32_t errors)
{
    if ((errors & 0xF0u) != 0) {
        return QUALITY_NOT_CONNECTED;
    }
    if ((errors & 0x0Fu) != 0) {
        return QUALITY_CONFIG_ERROR;
    }
    if ((errors & 0xF00u) != 0) {
        return QUALITY_COMM_FAILURE;
    }
    if ((errors & 0xF000u) != 0) {
        return QUALITY_DEVICE_FAILURE;
    }
    if ((errors & 0xF0000u) != 0) {
        return QUALITY_CONFIG_ERROR;
    }
    return errors == 0 ? QUALITY_GOOD : QUALITY_BAD;
}

void DTS_EnPool::ClearErrors(uint32_t bits)
{
    const uint32_t errors = iErrors & ~bits;
    if (errors != iErrors) {
        iErrors = errors;
        UpdateQuality();
    }
}

void DTS_EnPool::AddErrors(uint32_t bits)
{
    const uint32_t errors = iErrors | bits;
    if (errors != iErrors) {
        iErrors = errors;
        UpdateQuality();
    }
}

void DTS_EnPool::SetChannels(uint32_t channels)
{
    const uint32_t up = channels & ~iChannelsUp;
    // The source goes down while another channel stays up (note 4).
    const uint32_t bound = sHoldBoundMs.load();
    if (iDirection == DIRECTION_READ && bound != 0 && (iSource & iChannelsUp & iChannelsValued) != 0 &&
        (channels & iSource) == 0 && (channels & iChannelsUp) != 0 &&
        WB_WinTimerManager::Now() - iSourceSeen < bound) {
        iHeld = true;
        // What the waiting channel failed before is no failure of its
        // take-over.
        iChannelsFailed = 0;
    }
    iChannelsUp = channels;
    iChannelsValued &= channels & ~up;
    iChannelsFailed &= channels & ~up;
    iChannelsQuiet &= channels & ~up;
    UpdateChannelBits();
}

uint32_t DTS_EnPool::SourceChannel() const
{
    const uint32_t usable = iChannelsUp & iChannelsValued;
    if ((iSource & usable) != 0)
        return iSource;
    return usable & -usable; // the lowest
}

bool DTS_EnPool::TakesValuesFrom(uint32_t channel) const
{
    if ((iChannelsUp & channel) == 0)
        return iChannelsUp == 0; // no channel is up: the link state decides the quality
    // The source keeps the pool while it is current: another channel's data
    // may have been read before the source's last (note 3).
    if ((iSource & iChannelsUp & iChannelsValued) != 0) {
        if (channel == iSource)
            return true;
        if ((iSource & iChannelsQuiet) == 0 || !iSourceBehind)
            return false;
    }
    // A new source: the lowest channel whose last answer brought data; one
    // that had nothing new while another brings data is behind.
    const uint32_t candidates = (iChannelsUp & iChannelsValued & ~iChannelsQuiet) | channel;
    return (candidates & -candidates) == channel;
}

void DTS_EnPool::ChannelAnswered(uint32_t channel)
{
    // The channels that had nothing new while this one brings data.
    uint32_t behind = iChannelsQuiet & ~channel;
    if (TakesValuesFrom(channel)) {
        iSource = channel;
        iSourceBehind = false;
        iSourceSeen = WB_WinTimerManager::Now();
    } else if ((behind & iSource) != 0 && !iSourceBehind) {
        // Once is no proof: this data may have been read before the
        // source's last (note 3).
        iSourceBehind = true;
        behind &= ~iSource;
    }
    iChannelsValued = (iChannelsValued & ~behind) | channel;
    iChannelsQuiet &= ~(behind | channel);
    iChannelsFailed &= ~channel;
    UpdateChannelBits();
}

void DTS_EnPool::ChannelUnchanged(uint32_t channel)
{
    iChannelsQuiet |= channel & iChannelsValued;
    // The source's values are still the controller's.
    if (channel == iSource)
        iSourceSeen = WB_WinTimerManager::Now();
}

uint64_t DTS_EnPool::EndStaleHold(uint64_t now)
{
    if (!iHeld)
        return 0;
    const uint64_t age = now - iSourceSeen;
    const uint32_t bound = sHoldBoundMs.load();
    if (age < bound)
        return bound - age;
    iHeld = false;
    UpdateChannelBits();
    return 0;
}

void DTS_EnPool::ChannelHasNoValue(uint32_t channel)
{
    iChannelsValued &= ~channel;
    iChannelsQuiet &= ~channel;
    UpdateChannelBits();
}

void DTS_EnPool::ChannelFailed(uint32_t channel)
{
    iChannelsValued &= ~channel;
    iChannelsQuiet &= ~channel;
    iChannelsFailed |= channel & iChannelsUp;
    UpdateChannelBits();
}

void DTS_EnPool::SetDirection(uint32_t direction)
{
    iDirection = direction;
    UpdateChannelBits();
}

void DTS_EnPool::UpdateChannelBits()
{
    // A source that failed, went down or lost its value is forgotten: the
    // next channel with data takes its place.
    if ((iSource & iChannelsUp & iChannelsValued) == 0) {
        iSource = 0;
        iSourceBehind = false;
    }
    // A hold ends with a new source, a failed reading or no channel up.
    if (SourceChannel() != 0 || (iChannelsFailed & iChannelsUp) != 0 || iChannelsUp == 0)
        iHeld = false;
    uint32_t bits = 0;
    if (iDirection == DIRECTION_READ && iChannelsUp != 0 && SourceChannel() == 0 && !iHeld)
        bits = (iChannelsFailed & iChannelsUp) != 0 ? ERROR_NO_ANSWER : ERROR_NO_VALUE;
    const uint32_t errors = (iErrors & ~(ERROR_NO_VALUE | ERROR_NO_ANSWER)) | bits;
    if (errors != iErrors) {
        iErrors = errors;
        UpdateQuality();
    }
}

void DTS_EnPool::UpdateQuality()
{
    if (iUpdatingQuality) {
        // A tag stored below changed the word: the running refresh goes again.
        iErrorsChangedInUpdate = true;
        return;
    }
    iUpdatingQuality = true;
    for (int pass = 0;; ++pass) {
        iErrorsChangedInUpdate = false;
        const uint16_t quality = QualityOfErrors(iErrors);
        const bool restore = pass < kRestorePasses;
        for (const auto& [index, child_p] : Children()) {
            DTS_Tag* tag_p = child_p->Tag();
            if (tag_p == nullptr) {
                continue; // the property container
            }
            tag_p->SetQuality(quality);
            if (restore) {
                VARIANT value;
                VariantInit(&value);
                if (SUCCEEDED(VariantCopy(&value, tag_p->ItemValue()))) {
                    tag_p->PutValue(&value); // out of memory: the value stays as it is
                }
                VariantClear(&value);
            }
        }
        if (!iErrorsChangedInUpdate) {
            break;
        }
    }
    iUpdatingQuality = false;
    NotifyItems(true);
}

// Notes
// 1. Storing a control tag's value again makes it set or clear its bits in
//    this word; so the word can change in the middle of a refresh, after
//    some tags got the quality of the old word. The refresh then runs again
//    until a whole pass leaves the word as it found it, so that every tag
//    ends with the quality of the final word. Nested calls only ask for
//    that further pass. Control tags own bits of their own, and the second
//    pass finds the word settled; the limit only matters for shared bits.
// 2. Every read response walks the pool's tags in index order. A flat list
//    of them costs one pointer per tag to walk, where the children's tree
//    costs a node hop and a type query per child; the list is dropped
//    whenever a child is added or taken out, which only configuration
//    changes do.
// 3. The two channels read the controller at their own times, and their
//    answers come through two rilk processes: an answer of one channel can
//    arrive after a newer one of the other. So the values come from one
//    channel, the source, as long as it is current; the other channel's
//    answers are only noted. The source changes when it fails, goes down or
//    loses its value, or when it is behind: its link no longer reads the
//    controller (the pair's waiting link answers nothing new for ever). A
//    source that had nothing new while the other brought data counts as
//    behind only when the other brings data again before the source does:
//    the first time, the other's data may be a read older than the source's
//    last, which had simply not changed since.
// 4. In a redundant pair the link of one channel serves a controller and
//    the other's waits (note 3): when the serving channel goes down, or its
//    link is lost, the other channel's link takes the controller over and
//    brings its first data some hundred milliseconds later. The values of
//    the source are the controller's all that time; so they stay good while
//    another channel is up, for as long as they are no older than the hold
//    bound, the time-out after which rilk's data dictionary would report the
//    pool not written. A new source ends the hold with its data; a failed
//    reading ends it at once (ERROR_NO_ANSWER, as without a hold), though
//    not one the other channel had before the hold (the waiting link does
//    not read, so its rilk reports the pool not written in time); the
//    channel strategy ends a hold that outlived its bound (EndStaleHold),
//    and the values turn bad (ERROR_NO_VALUE).
