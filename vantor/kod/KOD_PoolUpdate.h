// KOD_PoolUpdate: what the device side does to the data tree's pools when a
// read response, a change of a link's state or a change of test mode comes
// in. The channel strategies call it under the data-tree lock.
#ifndef KOD_POOLUPDATE_H
#define KOD_POOLUPDATE_H

#include "Ole.h"

#include <cstddef>
#include <cstdint>

class DTS_EnPool;
class DTS_Root;

class KOD_PoolUpdate
{
public:
    struct ReadResult {
        uint32_t changedTags; // tags whose value changed
        bool complete;        // false: the data ended before the last tag
    };

    // Which decoded tags take the response's time: every one, or only those
    // whose value changed.
    enum class Stamp { Every, Changed };

    // A read response of `pool`: clears the configuration-error bit, then
    // decodes the process-image tags in ascending index order from `size`
    // bytes at `data` with one cursor and stamps each decoded tag (or each
    // changed one) with `responseTime`. When the data is shorter than the pool needs, decoding
    // stops at the first tag that does not fit, or at a tag whose value the
    // codec cannot carry; that tag and the ones behind keep their values and
    // time stamps, and the result is not complete.
    static ReadResult ReadResponse(DTS_EnPool& pool, const uint8_t* data, size_t size,
                                   const FILETIME& responseTime, Stamp stamp = Stamp::Every);

    // A read response of `channel` (1 or 2) that carries the pool's data:
    // decoded as ReadResponse when the pool takes its values from that
    // channel (DTS_EnPool::TakesValuesFrom), then noted as the channel's
    // answer. `taken` tells whether it was decoded.
    static ReadResult ChannelReadResponse(DTS_EnPool& pool, uint32_t channel, const uint8_t* data,
                                          size_t size, const FILETIME& responseTime, Stamp stamp,
                                          bool& taken);

    // A read order of the link `linkId` failed on `channel`: its input pools
    // are no source of values on that channel until its next data. False
    // when the root has no such link.
    static bool ReadFailed(const DTS_Root& root, uint32_t linkId, uint32_t channel);

    // Nothing of the channel's communication process arrived within the
    // bound: every read pool counts the channel's reading as failed until
    // its next data (DTS_EnPool::ChannelFailed). Gives the number of pools
    // that took their values from the channel.
    static uint32_t ChannelSilent(const DTS_Root& root, uint32_t channel);

    // Test mode: entering clears every error bit of every pool of the root's
    // pool map; leaving sets the not-connected bit of each.
    static void EnterTestMode(const DTS_Root& root);
    static void LeaveTestMode(const DTS_Root& root);
    // Entering test mode: every control tag of the pools of the pool map
    // takes its reference value through its value setter, which updates the
    // pool's error word.
    static void ControlTagsToReference(const DTS_Root& root);
    // Leaving test mode: every control tag of the tree stores an empty value
    // and then its own value again, so that every item attached to it sees
    // a change.
    static void RepeatControlTagValues(const DTS_Root& root);

    // The link `linkId` became active (or dead) on `channel` (1 or 2).
    // False when the root has no such link.
    static bool LinkState(const DTS_Root& root, uint32_t linkId, bool active, uint32_t channel);
    // The channel's communication process is gone, or the configuration is
    // deleted: every link loses the channel.
    static void ChannelDown(const DTS_Root& root, uint32_t channel);
    // Ends the holds of pools whose values have outlived the hold bound at
    // `now` (DTS_EnPool::EndStaleHold).
    struct HoldsLeft
    {
        uint64_t nextMs = 0; // until the next hold ends; 0 when none is left
        uint32_t ended = 0;  // the holds this call ended
    };
    static HoldsLeft EndStaleHolds(const DTS_Root& root, uint64_t now);
};

#endif
