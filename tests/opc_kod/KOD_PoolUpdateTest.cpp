// What read responses, link states and test mode do to the pools: decoding
// in index order with one cursor, time stamps, short responses, error bits.
#include "DTS_EnPool.h"
#include "DTS_EnTag.h"
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Root.h"
#include "DTS_TestLink.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_PoolUpdate.h"
#include "WB_WinTimerManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

bool operator==(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

//   Root ─ 5 Res ─ 5 Link ─ 111 Pool ─ 1 W (word), 2 D (dint), 3 V (word)
//                         └ 112 Other
class KOD_PoolUpdateTest : public testing::Test {
protected:
    KOC_DataTreeGuard guard;
    DTS_Root root;
    DTS_Resource* res = AddNode<DTS_Resource>(&root, 5, "Res");
    DTS_KKLink* link = AddNode<DTS_KKLink>(res, 5, "Link", false);
    DTS_EnPool* pool = AddNode<DTS_EnPool>(link, 111, "Pool");
    DTS_EnPool* other = AddNode<DTS_EnPool>(link, 112, "Other");
    DTS_EnTag* w = AddTag(1, "W", DTS_EnTag::DD_WORD, VT_UI2);
    DTS_EnTag* d = AddTag(2, "D", DTS_EnTag::DD_DINT, VT_I4);
    DTS_EnTag* v = AddTag(3, "V", DTS_EnTag::DD_WORD, VT_UI2);
    const FILETIME responseTime{0x1234, 0x01D00000};

    DTS_EnTag* AddTag(uint32_t index, const char* name, uint8_t type, VARTYPE valueType)
    {
        DTS_EnTag* tag = AddEnTag(pool, index, name, type, valueType);
        tag->SetBigEndian(true);
        tag->SetTimeStamp(FILETIME{});
        return tag;
    }
};

TEST_F(KOD_PoolUpdateTest, aResponseIsDecodedInIndexOrderAndStamped)
{
    pool->AddErrors(DTS_EnPool::ERROR_CONFIG);
    const std::vector<uint8_t> data{0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFE, 0x12, 0x34};
    const auto result = KOD_PoolUpdate::ReadResponse(*pool, data.data(), data.size(), responseTime);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.changedTags, 3u);
    EXPECT_EQ(w->Value().uiVal, 7);
    EXPECT_EQ(d->Value().lVal, -2);
    EXPECT_EQ(v->Value().uiVal, 0x1234);
    EXPECT_EQ(pool->Errors() & DTS_EnPool::ERROR_CONFIG, 0u);
    for (DTS_EnTag* tag : {w, d, v}) {
        EXPECT_TRUE(tag->TimeStamp() == responseTime);
    }

    // The same response again changes no value but stamps the time.
    const FILETIME later{0x5678, 0x01D00000};
    const auto again = KOD_PoolUpdate::ReadResponse(*pool, data.data(), data.size(), later);
    EXPECT_TRUE(again.complete);
    EXPECT_EQ(again.changedTags, 0u);
    EXPECT_TRUE(v->TimeStamp() == later);
}

// Five bytes: W fits, D does not (three left), and V, which would fit in
// those three, must not read bytes that belong to D.
TEST_F(KOD_PoolUpdateTest, aShortResponseStopsAtTheFirstTagThatDoesNotFit)
{
    const std::vector<uint8_t> data{0x00, 0x07, 0xAA, 0xBB, 0xCC};
    const auto result = KOD_PoolUpdate::ReadResponse(*pool, data.data(), data.size(), responseTime);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.changedTags, 1u);
    EXPECT_EQ(w->Value().uiVal, 7);
    EXPECT_TRUE(w->TimeStamp() == responseTime);
    EXPECT_EQ(d->Value().lVal, 0);
    EXPECT_EQ(v->Value().uiVal, 0);
    EXPECT_TRUE(v->TimeStamp() == FILETIME{});

    const auto empty = KOD_PoolUpdate::ReadResponse(*pool, nullptr, 0, responseTime);
    EXPECT_FALSE(empty.complete);
    EXPECT_EQ(empty.changedTags, 0u);
}

// D's value turned into a text after its type was set: the codec cannot
// carry it, so decoding stops there as at a tag that does not fit, the
// process goes on and the caller learns that the response was not applied.
TEST_F(KOD_PoolUpdateTest, aResponseStopsAtATagThatCannotBeDecoded)
{
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    d->PutValue(&text);
    const std::vector<uint8_t> data{0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFE, 0x12, 0x34};
    const auto result = KOD_PoolUpdate::ReadResponse(*pool, data.data(), data.size(), responseTime);
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(result.changedTags, 1u);
    EXPECT_EQ(w->Value().uiVal, 7);
    EXPECT_EQ(d->Value().vt, VT_BSTR);
    EXPECT_EQ(v->Value().uiVal, 0);
    EXPECT_TRUE(v->TimeStamp() == FILETIME{});
}

TEST_F(KOD_PoolUpdateTest, tagsAddedOrTakenOutTakeTheirPlaceInTheNextResponse)
{
    const std::vector<uint8_t> first{0, 1, 0, 0, 0, 2, 0, 3};
    ASSERT_TRUE(KOD_PoolUpdate::ReadResponse(*pool, first.data(), first.size(), responseTime).complete);

    // D leaves, a word joins before V: the response now holds W, U, V.
    ASSERT_TRUE(pool->Remove(d));
    delete d;
    DTS_EnTag* u = AddTag(2, "U", DTS_EnTag::DD_WORD, VT_UI2);
    const std::vector<uint8_t> second{0, 1, 0, 9, 0, 4};
    const auto result = KOD_PoolUpdate::ReadResponse(*pool, second.data(), second.size(), responseTime);
    EXPECT_TRUE(result.complete);
    EXPECT_EQ(result.changedTags, 2u);
    EXPECT_EQ(u->Value().uiVal, 9);
    EXPECT_EQ(v->Value().uiVal, 4);
}

TEST_F(KOD_PoolUpdateTest, testModeClearsEveryBitAndLeavingItMarksNotConnected)
{
    pool->AddErrors(DTS_EnPool::ERROR_NO_RESPONSE);
    ASSERT_NE(pool->Errors(), 0u);
    KOD_PoolUpdate::EnterTestMode(root);
    EXPECT_EQ(pool->Errors(), 0u);
    EXPECT_EQ(other->Errors(), 0u);
    EXPECT_EQ(w->Quality(), 0xC0);
    KOD_PoolUpdate::LeaveTestMode(root);
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
    EXPECT_EQ(other->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
    EXPECT_EQ(w->Quality(), 0x08);
}

TEST_F(KOD_PoolUpdateTest, linkReportsReachTheLinkAndAClosedChannelDropsItsBit)
{
    EXPECT_FALSE(KOD_PoolUpdate::LinkState(root, 6, true, 1));
    EXPECT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    EXPECT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 2));
    EXPECT_EQ(link->ConnectionState(), 3u);
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NO_VALUE); // nothing read yet
    KOD_PoolUpdate::ChannelDown(root, 2);
    EXPECT_EQ(link->ConnectionState(), 1u);
    KOD_PoolUpdate::ChannelDown(root, 1);
    EXPECT_EQ(link->ConnectionState(), 0u);
    EXPECT_EQ(pool->Errors(), DTS_EnPool::ERROR_NOT_CONNECTED);
}

// Both channels read the same controller: what a client sees of a pool as
// its channels connect, answer, fail and come back.
class KOD_ChannelValuesTest : public KOD_PoolUpdateTest {
protected:
    static constexpr uint16_t kNotConnected = 0x08;
    static constexpr uint16_t kCommFailure = 0x18;
    static constexpr uint16_t kGood = 0xC0;

    // W, D, V hold `value` (W and V as words, D as a dint).
    bool Answer(uint32_t channel, uint16_t value)
    {
        const std::vector<uint8_t> data{uint8_t(value >> 8), uint8_t(value), 0, 0,
                                        uint8_t(value >> 8), uint8_t(value), 0, 0};
        bool taken = false;
        KOD_PoolUpdate::ChannelReadResponse(*pool, channel, data.data(), data.size(), responseTime,
                                            KOD_PoolUpdate::Stamp::Changed, taken);
        return taken;
    }
    void SetUp() override
    {
        // As the builders make them: not connected.
        pool->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
        other->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    }
};

// The start of a channel, a channel whose rilk came back, and a pool that a
// configuration change adds while the link runs: each is not good until a
// read response of a connected channel brings the controller's data.
TEST_F(KOD_ChannelValuesTest, noPoolIsGoodBeforeTheFirstAnswerAfterItsLinkConnects)
{
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    EXPECT_EQ(w->Quality(), kNotConnected);
    EXPECT_EQ(other->Errors(), DTS_EnPool::ERROR_NO_VALUE);
    EXPECT_TRUE(Answer(1, 70));
    EXPECT_EQ(w->Quality(), kGood);
    EXPECT_EQ(w->Value().uiVal, 70);
    EXPECT_EQ(other->Errors(), DTS_EnPool::ERROR_NO_VALUE); // not answered yet
    // An output pool is never read: connected, it takes client writes.
    other->SetDirection(DTS_EnPool::DIRECTION_WRITE);
    EXPECT_EQ(other->Errors(), 0u);

    // Its rilk killed: the channel goes down and comes back.
    KOD_PoolUpdate::ChannelDown(root, 1);
    EXPECT_EQ(w->Quality(), kNotConnected);
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    EXPECT_EQ(w->Quality(), kNotConnected);
    // rilk's pool holds only its initial values: still not good.
    pool->ChannelHasNoValue(1);
    EXPECT_EQ(w->Quality(), kNotConnected);
    EXPECT_TRUE(Answer(1, 71));
    EXPECT_EQ(w->Quality(), kGood);

    // A pool added to the running link.
    DTS_EnPool* added = AddNode<DTS_EnPool>(link, 113, "Added");
    DTS_EnTag* tag = AddEnTag(added, 1, "A", DTS_EnTag::DD_WORD, VT_UI2);
    added->AddErrors(DTS_EnPool::ERROR_NOT_CONNECTED);
    link->Remove(added);
    ASSERT_EQ(link->Add(113, added), DTS_TagGroup::TAG_ADD_OK);
    EXPECT_EQ(tag->Quality(), kNotConnected);
}

// A read order that fails, or a pool that rilk reports silent, turns the
// pool bad until the next answer with data, and good again at once then.
TEST_F(KOD_ChannelValuesTest, aFailedReadingIsBadUntilTheNextAnswer)
{
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    ASSERT_TRUE(Answer(1, 5));
    EXPECT_TRUE(KOD_PoolUpdate::ReadFailed(root, 5, 1));
    EXPECT_FALSE(KOD_PoolUpdate::ReadFailed(root, 6, 1));
    EXPECT_EQ(w->Quality(), kCommFailure);
    EXPECT_EQ(w->Value().uiVal, 5);
    EXPECT_TRUE(Answer(1, 6));
    EXPECT_EQ(w->Quality(), kGood);
    pool->ChannelFailed(1); // the data-dictionary time-out
    EXPECT_EQ(w->Quality(), kCommFailure);
    EXPECT_TRUE(Answer(1, 6));
    EXPECT_EQ(w->Quality(), kGood);

    // An output pool is not read: a failed read leaves it alone.
    other->SetDirection(DTS_EnPool::DIRECTION_WRITE);
    const uint32_t before = other->Errors();
    KOD_PoolUpdate::ReadFailed(root, 5, 1);
    EXPECT_EQ(other->Errors(), before);
}

// Both channels read the same controller at their own times, and their
// answers reach vantor through two processes: an answer of one channel may
// come in after a newer one of the other. Taken, the counter would go
// backwards. The pool takes its values from one channel at a time, the one
// whose data it shows (the first to answer), and switches only when that one
// fails, goes down or has nothing new while the other brings data.
TEST_F(KOD_ChannelValuesTest, aPoolTakesItsValuesFromOneChannelAtATime)
{
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 2));
    EXPECT_TRUE(Answer(2, 381)); // the first answer of any channel
    EXPECT_FALSE(Answer(1, 380)); // read before channel 2's, come in after it
    EXPECT_EQ(w->Value().uiVal, 381);
    EXPECT_TRUE(Answer(2, 382));
    EXPECT_FALSE(Answer(1, 381));
    EXPECT_EQ(w->Value().uiVal, 382);
    EXPECT_EQ(w->Quality(), kGood);

    // Channel 2 fails: channel 1 carries the pool, and it stays good.
    pool->ChannelFailed(2);
    EXPECT_EQ(w->Quality(), kGood);
    EXPECT_TRUE(Answer(1, 383));
    EXPECT_EQ(w->Value().uiVal, 383);
    // Channel 2 back: channel 1 stays the source.
    EXPECT_FALSE(Answer(2, 384));
    EXPECT_TRUE(Answer(1, 384));

    // Both fail (the controller refuses the orders on both buses), and the
    // one that comes back first carries the pool: the other's answer, read
    // before it, is not taken after it.
    pool->ChannelFailed(1);
    pool->ChannelFailed(2);
    EXPECT_EQ(w->Quality(), kCommFailure);
    EXPECT_TRUE(Answer(2, 55));
    EXPECT_EQ(w->Quality(), kGood);
    EXPECT_FALSE(Answer(1, 54));
    EXPECT_EQ(w->Value().uiVal, 55);

    // The source goes down: the other channel, then both failing: bad.
    KOD_PoolUpdate::ChannelDown(root, 2);
    EXPECT_EQ(w->Quality(), kGood);
    EXPECT_TRUE(Answer(1, 56));
    pool->ChannelFailed(1);
    EXPECT_EQ(w->Quality(), kCommFailure);
}

// The serving channel goes down beside the other, which waits (answers
// nothing new) until it takes the controller over: the values of the one
// that went down stay good while they are no older than the hold bound. What
// ends the hold, case by case: data of the other channel (good, new
// values), its failed reading (bad at once; not a failure it had while it
// waited), the bound passing (bad), the
// other channel going down too (not connected). Without a bound nothing is
// held, as before.
TEST_F(KOD_ChannelValuesTest, aSourceThatGoesDownLeavesItsValuesGoodWithinTheHoldBound)
{
    struct Case
    {
        const char* name;
        uint32_t bound;
        std::function<void()> then;
        uint16_t quality;
        uint32_t errors;
        bool otherFailedBefore = false; // the waiting channel's own time-out
    };
    const Case cases[] = {
        {"the other brings data", 5000, [&] { EXPECT_TRUE(Answer(2, 91)); }, kGood, 0},
        {"the other, failed while it waited, brings data", 5000, [&] { EXPECT_TRUE(Answer(2, 91)); }, kGood,
         0, true},
        {"the other's reading fails", 5000, [&] { pool->ChannelFailed(2); }, kCommFailure,
         DTS_EnPool::ERROR_NO_ANSWER},
        {"the bound passes", 5000,
         [&] {
             // The channel's check of its holds learns how many it ended.
             const auto holds = KOD_PoolUpdate::EndStaleHolds(root, WB_WinTimerManager::Now() + 5000);
             EXPECT_EQ(holds.ended, 1u);
             EXPECT_EQ(holds.nextMs, 0u);
         },
         kNotConnected, DTS_EnPool::ERROR_NO_VALUE},
        {"the other goes down too", 5000, [&] { KOD_PoolUpdate::ChannelDown(root, 2); }, kNotConnected,
         DTS_EnPool::ERROR_NOT_CONNECTED},
        {"no bound", 0, [] {}, kNotConnected, DTS_EnPool::ERROR_NO_VALUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DTS_EnPool::SetHoldBound(c.bound);
        ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
        ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 2));
        EXPECT_TRUE(Answer(1, 90));
        pool->ChannelUnchanged(2);
        EXPECT_TRUE(Answer(1, 90));
        if (c.otherFailedBefore)
            pool->ChannelFailed(2);
        EXPECT_EQ(w->Quality(), kGood);

        KOD_PoolUpdate::ChannelDown(root, 1);
        EXPECT_EQ(pool->IsHeld(), c.bound != 0);
        if (c.bound != 0) {
            EXPECT_EQ(w->Quality(), kGood);
            EXPECT_EQ(w->Value().uiVal, 90);
            const auto holds = KOD_PoolUpdate::EndStaleHolds(root, WB_WinTimerManager::Now());
            EXPECT_EQ(holds.ended, 0u);
            EXPECT_GT(holds.nextMs, 0u);
            EXPECT_LE(holds.nextMs, c.bound);
        }
        c.then();
        EXPECT_EQ(w->Quality(), c.quality);
        EXPECT_EQ(pool->Errors(), c.errors);
        EXPECT_FALSE(pool->IsHeld());
        KOD_PoolUpdate::ChannelDown(root, 1);
        KOD_PoolUpdate::ChannelDown(root, 2);
    }
    DTS_EnPool::SetHoldBound(0);
}

// Of the pair of links to a controller one reads it, the other waits: the
// waiting one's rilk answers "nothing new" for ever after the values it read
// before the pair settled. A channel that has nothing new while the other
// brings data is behind: it carries the pool again only with data of its
// own. Otherwise the pool stayed good with those old values once the
// reading channel failed, or, the waiting channel being the lower one, never
// took the reading channel's values at all.
TEST_F(KOD_ChannelValuesTest, aChannelWithNothingNewWhileTheOtherBringsDataIsBehind)
{
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 1));
    ASSERT_TRUE(KOD_PoolUpdate::LinkState(root, 5, true, 2));
    EXPECT_TRUE(Answer(2, 38)); // read before the pair settled
    pool->ChannelUnchanged(2);
    EXPECT_FALSE(Answer(1, 39)); // once is no proof (below)
    pool->ChannelUnchanged(2);
    EXPECT_TRUE(Answer(1, 40));
    pool->ChannelUnchanged(2);
    EXPECT_TRUE(Answer(1, 41));
    // The reading channel fails: nothing current is left.
    pool->ChannelFailed(1);
    EXPECT_EQ(w->Quality(), kCommFailure);
    EXPECT_EQ(w->Value().uiVal, 41);
    // The waiting channel takes over with data of its own.
    EXPECT_TRUE(Answer(2, 42));
    EXPECT_EQ(w->Quality(), kGood);

    // The lower channel waits, the upper one reads: the upper one's data is
    // taken from its first answer after the lower one had nothing new.
    pool->ChannelFailed(2);
    EXPECT_TRUE(Answer(1, 43));
    pool->ChannelUnchanged(1);
    EXPECT_FALSE(Answer(2, 44));
    pool->ChannelUnchanged(1);
    EXPECT_TRUE(Answer(2, 45));
    EXPECT_EQ(w->Value().uiVal, 45);
    pool->ChannelUnchanged(1);
    EXPECT_TRUE(Answer(2, 46));
    EXPECT_EQ(w->Value().uiVal, 46);
    EXPECT_EQ(w->Quality(), kGood);

    // A source that had nothing new once, its value not having changed
    // since its last read, while the other channel's answer of an older
    // read comes in: the source keeps the pool, and the older value is not
    // taken.
    EXPECT_FALSE(Answer(1, 46));
    pool->ChannelUnchanged(2);
    EXPECT_FALSE(Answer(1, 45));
    EXPECT_EQ(w->Value().uiVal, 46);
    EXPECT_TRUE(Answer(2, 47));

    // Both read and both have nothing new now and then (a pool that did not
    // change): neither falls behind, the source's data is taken again after
    // its own nothing new, and a failure of one leaves the other.
    EXPECT_TRUE(Answer(2, 48));
    EXPECT_FALSE(Answer(1, 48));
    pool->ChannelUnchanged(2);
    pool->ChannelUnchanged(1);
    EXPECT_TRUE(Answer(2, 49));
    EXPECT_FALSE(Answer(1, 49));
    pool->ChannelFailed(2);
    EXPECT_EQ(w->Quality(), kGood);
    EXPECT_TRUE(Answer(1, 50));
}

} // namespace
