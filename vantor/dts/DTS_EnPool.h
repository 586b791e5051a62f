// DTS_EnPool: a data pool of a controller link (a Quern4 module is one), the
// unit in which the communication process exchanges controller data. Its
// children are the pool's process-image tags (DTS_EnTag), keyed by local
// descriptor id; its index is the local pool id, whose low 16 bits key the
// root's pool map.
//
// The pool's error word decides the OPC quality of all its tags; every change
// of the word re-stamps the quality of every tag. Callers hold the data-tree
// lock.
#ifndef DTS_ENPOOL_H
#define DTS_ENPOOL_H

#include "DTS_TagGroup.h"

#include <atomic>
#include <cstdint>
#include <vector>

class DTS_EnTag;

class DTS_EnPool : public DTS_TagGroup
{
public:
    // Directions.
    static constexpr uint32_t DIRECTION_READ = 0;  // the partner's data is read into it
    static constexpr uint32_t DIRECTION_WRITE = 1; // written to the partner

    // Error bits, by the group that decides the quality (QualityOfErrors).
    static constexpr uint32_t ERROR_CONFIG = 0x2;        // cleared by every read response
    static constexpr uint32_t ERROR_NO_VALUE = 0x10;     // connected, no controller value read yet
    static constexpr uint32_t ERROR_NOT_CONNECTED = 0x20; // the link has no connected channel
    static constexpr uint32_t ERROR_COMM = 0x100;         // Quern4 "CommError"
    static constexpr uint32_t ERROR_NO_ANSWER = 0x200;    // the reading fails on every connected channel
    static constexpr uint32_t ERROR_NO_RESPONSE = 0x1000; // Quern4 "NoResponse"
    static constexpr uint32_t ERROR_NOT_READY = 0x2000;   // Quern4 "Ready"
    static constexpr uint32_t ERROR_SIGNATURE = 0x10000;  // Quern4 "Signature": wrong module type
    static constexpr uint32_t ALL_ERRORS = 0xFFFFFFFFu;

    // OPC qualities the error word gives.
    static constexpr uint16_t QUALITY_BAD = 0x00;
    static constexpr uint16_t QUALITY_CONFIG_ERROR = 0x04;
    static constexpr uint16_t QUALITY_NOT_CONNECTED = 0x08;
    static constexpr uint16_t QUALITY_DEVICE_FAILURE = 0x0C;
    static constexpr uint16_t QUALITY_COMM_FAILURE = 0x18;
    static constexpr uint16_t QUALITY_GOOD = 0xC0;

    // Read pool, remote pool id 0, no error bits.
    DTS_EnPool(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser);
    ~DTS_EnPool() override;

    // Answers DTS_Filter::KIND_EN_POOL, and the group's kinds.
    bool IsOfKind(uint32_t kind) const override;
    // The group text, the pool's fields, and " Not in Map !" when the
    // process's root has no pool under the low 16 bits of the index.
    TOM_String Dump() const override;

    // The group's Add and Remove; the pool's list of process-image tags
    // follows them.
    AddResult Add(uint32_t index, DTS_TagBase* child_p) override;
    bool Remove(DTS_TagBase* child_p) override;

    // The process-image tags among the children, in ascending index order:
    // the order in which a read response holds their values. Made on the
    // first call after the children changed (note 2 in the source).
    const std::vector<DTS_EnTag*>& EnTags() { return iEnTagsValid ? iEnTags : MakeEnTags(); }

    // The OPC quality of an error word: the first group of bits that has a
    // bit set decides (0xF0 not connected, 0x0F configuration error, 0xF00
    // communication failure, 0xF000 device failure, 0xF0000 configuration
    // error); good without bits, bad with bits above those groups only.
    static uint16_t QualityOfErrors(uint32_t errors);

    // Clear or set error bits. When the word changes, every tag of the pool
    // gets the quality of the new word (UpdateQuality); otherwise nothing
    // happens.
    void ClearErrors(uint32_t bits);
    void AddErrors(uint32_t bits);
    uint32_t Errors() const { return iErrors; }

    // The channels that read a read pool (bit 1 channel 1, bit 2 channel 2; the
    // link's connection state). Both channels read the same controller data
    // at their own times, so the pool takes its values from one channel at a
    // time (the source): the one whose data the tags hold, as long as it is
    // connected, has not failed and is not behind (note 3 in the source);
    // otherwise the lowest connected one whose last answer brought data and
    // that has not failed since. Until a channel has one, the pool
    // waits for it; while no connected channel has one, the pool carries
    // ERROR_NO_VALUE (nothing read since the channels connected) or
    // ERROR_NO_ANSWER (a channel failed), and its tags are not good.
    //
    // SetChannels: the link's channels that are up; a channel that comes up
    // waits for its first data.
    void SetChannels(uint32_t channels);
    // Whether a read response of `channel` with data is to be decoded: the
    // channel is (with this answer) the source; or no channel is up.
    bool TakesValuesFrom(uint32_t channel) const;
    // A read response of `channel` brought the pool's data (decoded or not):
    // the channel may be the source again.
    void ChannelAnswered(uint32_t channel);
    // A read response of `channel` had nothing new (its rilk's pool did not
    // change since the last one). Once another channel brings data (the
    // source: twice), this one is behind (its link may not read at all) and
    // no source until its own next data.
    void ChannelUnchanged(uint32_t channel);
    // `channel` holds no value of the controller for the pool (its rilk's
    // pool was never written since it started): it waits as at the start.
    void ChannelHasNoValue(uint32_t channel);
    // The reading of the pool on `channel` failed (a failed read order, a
    // data-dictionary time-out, a rilk that sent nothing within the bound):
    // it is no source until its next data.
    void ChannelFailed(uint32_t channel);
    uint32_t SourceChannel() const;

    // The values of a source that goes down, or whose link is lost, stay
    // good while another channel is up and they are no older than the hold
    // bound (the data dictionary's time-out): the pool is held, without
    // ERROR_NO_VALUE, until a channel brings data, a channel's reading fails,
    // or EndStaleHold finds them older than the bound (note 4). A bound of
    // 0 holds nothing.
    static void SetHoldBound(uint32_t ms) { sHoldBoundMs.store(ms); }
    static uint32_t HoldBound() { return sHoldBoundMs.load(); }
    bool IsHeld() const { return iHeld; }
    // At `now` (WB_WinTimerManager::Now): ends the hold when the values are
    // older than the bound, and answers 0; else the milliseconds left of a
    // hold (0 without one).
    uint64_t EndStaleHold(uint64_t now);

    // The local pool id (the node's index).
    uint32_t LocalPoolId() const { return Index(); }

    // Set directly by the builders; only the low 16 bits of the remote pool
    // id are used (for a Quern4 module: the slot).
    uint32_t RemotePoolID() const { return iRemotePoolID; }
    void SetRemotePoolID(uint32_t id) { iRemotePoolID = id; }
    uint32_t Direction() const { return iDirection; }
    // A write pool is not read: its quality follows the link's connection.
    void SetDirection(uint32_t direction);

    // The pool's data as its tags stream it (DTS_EnTag::StreamOut), in
    // `bytes`; false when a tag's value cannot be carried.
    bool StreamImage(std::vector<uint8_t>& bytes);

    // The values clients wrote. rilk takes a write pool's data once per
    // cycle of its station, and a cycle may stand for a while; so each
    // client write keeps the pool's data after it (NoteClientWrite), and a
    // channel hands on every image written since its last update, in the
    // order written (ImagesWrittenAfter). The newest WRITTEN_IMAGES are
    // kept; a change of the pool's tags drops them. WriteCount counts the
    // process's client writes. Each write gets the pool's next number
    // (`number`), which both channels hand on with its image: rilk knows by
    // it which write its controller took last, also where the same value
    // was written again (A, B, A). A pool's numbers rise and never repeat
    // while the process runs; 0 is no write.
    static constexpr size_t WRITTEN_IMAGES = 8;
    struct WrittenImage
    {
        uint64_t count = 0;
        uint32_t number = 0;
        std::vector<uint8_t> bytes;
    };
    void NoteClientWrite();
    static uint64_t WriteCount() { return sWriteCount; }
    // The images written after the process's write count was `count`,
    // oldest first.
    std::vector<const WrittenImage*> ImagesWrittenAfter(uint64_t count) const;
    // The number of the newest write when `bytes` are its image, else 0 (no
    // client wrote the pool as it is: its initial values).
    uint32_t NumberOf(const std::vector<uint8_t>& bytes) const;

private:
    // Gives every tag of the pool, in index order, the quality of the error
    // word and stores its value again (so that control tags re-apply their
    // bits), until the word no longer changes; then marks the pool's items
    // (note 1 in the source).
    void UpdateQuality();
    // ERROR_NO_VALUE and ERROR_NO_ANSWER from the channel state.
    void UpdateChannelBits();
    // Makes the list of EnTags anew.
    const std::vector<DTS_EnTag*>& MakeEnTags();

    uint32_t iRemotePoolID;
    uint32_t iDirection;
    uint32_t iErrors;
    uint32_t iChannelsUp;     // the link's connected channels
    uint32_t iChannelsValued; // channels whose last answer brought data
    uint32_t iChannelsFailed; // channels whose reading failed since their last data
    uint32_t iChannelsQuiet;  // channels with nothing new since their last data
    uint32_t iSource;         // the channel whose data the tags hold, while it is current
    bool iSourceBehind;       // the source had nothing new while another channel brought data
    bool iHeld = false;       // the source is gone and another channel up: its values stay good
    uint64_t iSourceSeen = 0; // when the source last answered (WB_WinTimerManager::Now)
    bool iUpdatingQuality; // UpdateQuality runs; a change of the word asks for another pass
    bool iErrorsChangedInUpdate;
    std::vector<DTS_EnTag*> iEnTags;
    bool iEnTagsValid;
    std::vector<WrittenImage> iWritten; // oldest first
    uint32_t iWriteNumber = 0;          // the number of the pool's last write
    static inline uint64_t sWriteCount = 0;
    static inline std::atomic<uint32_t> sHoldBoundMs{0};
};

#endif
