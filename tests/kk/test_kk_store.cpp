// The stored configuration in partition 2 of the flash image: its bytes
// and size, a store that the buffers interrupt, the rebuild at start-up and
// images it refuses; and the upload, record by record, which downloads
// again into the same configuration.
#include <set>

#include "KK_Fixture.h"

namespace {

using namespace kktest;

constexpr uint32_t kStoreOffset = 0x40000;

class KkStore : public KkFixture
{
protected:
    PG_FlashIf& iFlash = PG_FlashIf::Instance();

    void SetUp() override
    {
        iFlash.Close(0);
        iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
        ASSERT_TRUE(iDd->Allocate(3, 64, 512));
        ASSERT_TRUE(iDd->AddPool(1, "P", 128, 16, 1));
        for (uint16_t r = 0; r < 8; ++r)
            ASSERT_TRUE(iDd->AddDescriptor(1, r, 19, 4, "abcd"));
    }
    void TearDown() override
    {
        iFlash.Close(0);
        iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
    }

    // A configuration as vantor downloads it: budget, own node, times,
    // links 7, 3, 5, and orders of every kind.
    void Configure(KK_Control& kk)
    {
        auto send = [&](OseBaseMessage* record) {
            kk.HandleRecord(&record, true);
            std::vector<Answer> answers = Drain();
            ASSERT_EQ(answers.size(), 1u);
            if (answers[0].signal == KK_Sig::RecordResult) {
                ASSERT_EQ(answers[0].U32Host(36), KK_Sig::Done) << answers[0].signal;
            }
        };
        KKC_SetMemSize size;
        size.maxLinks = 10;
        size.maxOrders = 40;
        size.maxRanges = 20;
        send(Record(size));
        KKC_CtrlIdent ident;
        ident.linkId = 50;
        ident.name = "OwnStation12";
        ident.tokengroup = 2;
        ident.mode = 1;
        ident.possiblerole = 3;
        send(Record(ident));
        KKC_CtrlDataVersion version;
        version.versionMajor = 4;
        version.versionMinor = 2;
        send(Record(version));
        KKC_CtrlTimes times;
        times.linkTimeout = 11;
        times.linkErrorTimeout = 12;
        times.redTimeout = 13;
        times.redErrorTimeout = 14;
        times.interTokenTime = 15;
        times.tokenAliveTime = 16;
        send(Record(times));
        for (uint32_t id : {7u, 3u, 5u})
            send(Record(LinkRecord(id)));
        send(OrderRecord({
            {5, 801, 21, 22, 1, {{1, 2, 8, 0, 0}}},
            {5, 802, 23, 24, 1, {{1, 3, 0, 2, 0}}},
            {7, 803, 25, 26, 2, {{1, 4, 4, 0, 0}}},
            {7, 804, 27, 28, 3, {{1, 0, 4, 1, 0}, {1, 5, 4, 1, 0}, {1, 6, 8, 2, 0}}},
            {3, 805, 0, 0, 8, {{1, 0, 0, 2, 9}, {1, 4, 0, 1, 9}}},
            {3, 806, 0, 0, 9, {{1, 6, 0, 2, 8}, {1, 1, 0, 1, 8}}},
            {7, 807, 0, 0, 11, {{1, 1, 0, 3, 7}}},
        }));
    }

    // Stores `kk`; after each stop `onStop` may free the buffers.
    std::vector<uint8_t> Store(KK_Control& kk, const std::function<void()>& onStop,
                               const std::function<void()>& armed = [] {})
    {
        EXPECT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
        armed();
        for (int calls = 0; !kk.Serialize(); ++calls) {
            if (calls > 10000) {
                ADD_FAILURE() << "the store does not finish";
                break;
            }
            onStop();
        }
        const uint32_t written = iFlash.GetRWCounter();
        iFlash.Close(0);
        const uint8_t* image = iFlash.GetImage() + kStoreOffset;
        return std::vector<uint8_t>(image, image + written);
    }
    std::vector<uint8_t> StoreWhole(KK_Control& kk)
    {
        return Store(kk, [] { ADD_FAILURE() << "a store with free buffers stopped"; });
    }

    // Puts `image` into the configuration area as partition 2.
    void PutImage(const std::vector<uint8_t>& image)
    {
        std::memcpy(iFlash.GetImage() + kStoreOffset, image.data(), image.size());
        ASSERT_TRUE(iFlash.SetBlock(2, kStoreOffset, 0x10000));
        const uint32_t lengths[3] = {0, 0, static_cast<uint32_t>(image.size())};
        iFlash.BuildPartitionTable(lengths, 3);
    }

    std::unique_ptr<KK_Control> Fresh()
    {
        auto kk = std::make_unique<KK_Control>(iSource, *iDd, iFlash);
        EXPECT_TRUE(kk->AssignFirstMemory());
        return kk;
    }
};

// The node ids of the links of an image, in image order.
std::vector<uint32_t> ImageLinkIds(const std::vector<uint8_t>& image, uint32_t ownSize)
{
    std::vector<uint32_t> ids;
    size_t at = KK_Control::IMAGE_HEADER_SIZE + ownSize;
    const uint16_t count = static_cast<uint16_t>(image[24] | image[25] << 8);
    for (uint16_t i = 0; i < count && at + 60 <= image.size(); ++i) {
        Sys_ReadCursor in(image.data() + at, image.size() - at);
        in.Skip(13);
        uint32_t id = 0;
        in.ReadU32LE(id);
        ids.push_back(id);
        // Skip the orders: kind byte, then the image of its kind.
        in.Skip(41);
        uint16_t orders = 0;
        in.ReadU16LE(orders);
        for (uint16_t o = 0; o < orders; ++o) {
            uint8_t kind = 0;
            in.ReadU8(kind);
            if (kind == 1 || kind == 2) {
                in.Skip(15);
            } else if (kind == 3) {
                in.Skip(11);
                uint16_t n = 0;
                in.ReadU16LE(n);
                in.Skip(6u * n);
            } else {
                in.Skip(3);
                uint16_t n = 0;
                in.ReadU16LE(n);
                in.Skip(10u * n);
            }
        }
        at = static_cast<size_t>(in.Position() - image.data());
    }
    return ids;
}

TEST_F(KkStore, TheImageHoldsTheBudgetTimesOwnNodeAndLinksInOrderAndRebuildsTheSame)
{
    Configure(*iKk);
    const std::vector<uint8_t> image = StoreWhole(*iKk);
    EXPECT_EQ(image.size(), iKk->GetFlashSize());
    Sys_ReadCursor head(image.data(), image.size());
    uint32_t words[6] = {};
    for (uint32_t& w : words)
        head.ReadU32LE(w);
    EXPECT_EQ(std::vector<uint32_t>(words, words + 6), (std::vector<uint32_t>{10, 40, 20, 4, 15, 16}));
    EXPECT_EQ(ImageLinkIds(image, iKk->OwnNode().GetFlashSize()), (std::vector<uint32_t>{3, 5, 7}));

    PutImage(image);
    std::unique_ptr<KK_Control> rebuilt = Fresh();
    rebuilt->InitFlash();
    ASSERT_TRUE(rebuilt->configLoaded.load());
    EXPECT_EQ(rebuilt->GetMaxLinks(), 10u);
    EXPECT_EQ(rebuilt->GetIndexSize(), 43u);
    EXPECT_EQ(rebuilt->GetInterTokenTime(), 15u);
    EXPECT_EQ(rebuilt->role.load(), 4u);
    EXPECT_EQ(rebuilt->OwnNode().GetNodeId(), 50u);
    EXPECT_STREQ(rebuilt->OwnNode().GetName(), "OwnStation12");
    EXPECT_EQ(rebuilt->OwnNode().GetOwnLimit(), 11u);
    {
        auto guard = rebuilt->ReadGuard();
        ASSERT_NE(rebuilt->FindLink(7), nullptr);
        EXPECT_EQ(rebuilt->FindLink(7)->ClientQueue().GetCount(), 3u);
        EXPECT_EQ(rebuilt->FindLink(7)->GetProbeDivider(), 2u);
        EXPECT_EQ(rebuilt->FindLink(3)->FindClientOrder(806)->GetKind(), 9u);
    }
    // Everything stored comes back: the rebuilt configuration stores the
    // same bytes.
    EXPECT_EQ(StoreWhole(*rebuilt), image);
    rebuilt.reset();
}

// For every byte k of the image the buffers are held once k bytes are
// written: the store stops, resumes with the same link when they are free
// again, and writes the same bytes.
TEST_F(KkStore, AStoreInterruptedAnywhereResumesToTheSameBytes)
{
    Configure(*iKk);
    const std::vector<uint8_t> whole = StoreWhole(*iKk);
    for (uint32_t k = 0; k < whole.size(); k += 7) {
        int stops = 0;
        const std::vector<uint8_t> bytes = Store(
            *iKk,
            [&] {
                ++stops;
                iFlash.ReleaseBuffers();
            },
            [&] { iFlash.HoldBuffersAfter(k); });
        EXPECT_GE(stops, 1) << k;
        ASSERT_EQ(bytes, whole) << "held after " << k;
    }
    // Small buffers that are burnt only when the store stops.
    iFlash.SetBufferCapacity(100);
    int stops = 0;
    EXPECT_EQ(Store(*iKk, [&] { ++stops, iFlash.BurnFullBuffers(); }), whole);
    EXPECT_GT(stops, 0);
}

TEST_F(KkStore, AnImageWithoutLinksRebuildsOnlyTheOwnNode)
{
    Configure(*iKk);
    for (uint32_t id : {3u, 5u, 7u})
        ASSERT_TRUE(iKk->DeleteLink(id));
    const std::vector<uint8_t> image = StoreWhole(*iKk);
    EXPECT_EQ(image.size(), 26u + 60u);
    PutImage(image);
    std::unique_ptr<KK_Control> rebuilt = Fresh();
    ASSERT_TRUE(rebuilt->AddLink(KK_KovaLink())); // a link of before the start-up
    rebuilt->InitFlash();
    EXPECT_TRUE(rebuilt->configLoaded.load());
    EXPECT_EQ(rebuilt->GetLinkCount(), 0u);
    EXPECT_EQ(rebuilt->OwnNode().GetNodeId(), 50u);
}

// Bus instance 2 keeps the pairs crosswise but stores what bus instance 1
// stores for the same records.
TEST_F(KkStore, BusInstanceTwoStoresTheBytesOfBusInstanceOne)
{
    Configure(*iKk);
    const std::vector<uint8_t> one = StoreWhole(*iKk);
    std::unique_ptr<KK_Control> two = Fresh();
    Bus(2);
    Configure(*two);
    {
        auto guard = two->ReadGuard();
        EXPECT_EQ(two->FindLink(5)->GetAddress1().address, LinkRecord(5).ip2);
        EXPECT_EQ(two->OwnNode().GetOwnLimit(), 13u);
    }
    // The own node's addresses come from the base configuration, own first.
    std::vector<uint8_t> stored = StoreWhole(*two);
    ASSERT_EQ(stored.size(), one.size());
    EXPECT_TRUE(std::equal(one.begin() + 26 + 60, one.end(), stored.begin() + 26 + 60));
    EXPECT_TRUE(std::equal(one.begin(), one.begin() + 26 + 17, stored.begin()));
    // Read back on bus instance 2, the pairs stand crosswise again.
    PutImage(stored);
    std::unique_ptr<KK_Control> rebuilt = Fresh();
    rebuilt->InitFlash();
    ASSERT_TRUE(rebuilt->configLoaded.load());
    EXPECT_EQ(rebuilt->role.load(), 8u);
    auto guard = rebuilt->ReadGuard();
    EXPECT_EQ(rebuilt->FindLink(5)->GetAddress1().address, LinkRecord(5).ip2);
    EXPECT_EQ(rebuilt->FindLink(5)->GetOwnLimit(), 17u);
}

// The partition cannot be read: nothing is rebuilt.
TEST_F(KkStore, APartitionThatCannotBeReadLeavesTheConfigurationNotLoaded)
{
    Configure(*iKk);
    const std::vector<uint8_t> image = StoreWhole(*iKk);
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"flash open (2)", [&] { iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_READ); }},
        {"no partition (5)", [&] { iFlash.BuildPartitionTable(nullptr, 0); }},
        {"checksum (6)", [&] { iFlash.GetImage()[kStoreOffset + 3] ^= 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PutImage(image);
        c.arrange();
        std::unique_ptr<KK_Control> rebuilt = Fresh();
        rebuilt->configLoaded = true;
        rebuilt->InitFlash();
        EXPECT_FALSE(rebuilt->configLoaded.load());
        EXPECT_EQ(rebuilt->GetLinkCount(), 0u);
        iFlash.Close(0);
    }
}

// Images that break their layout end the rebuild with 50101 (ERR): the
// links read before stay, and the configuration is not loaded.
TEST_F(KkStore, ABrokenImageEndsTheRebuildWithAnError)
{
    Configure(*iKk);
    const std::vector<uint8_t> image = StoreWhole(*iKk);
    const uint32_t ownSize = iKk->OwnNode().GetFlashSize();
    const size_t firstLink = 26 + ownSize;
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> spoil;
        uint32_t linksLeft;
    };
    const std::vector<Case> cases = {
        {"link count past the partition", [](std::vector<uint8_t>& b) { b[24] = 4; }, 3},
        {"cut inside a link", [&](std::vector<uint8_t>& b) { b.resize(firstLink + 30); }, 0},
        {"order kind 4", [&](std::vector<uint8_t>& b) { b[firstLink + 60] = 4; }, 0},
        {"order kind 0", [&](std::vector<uint8_t>& b) { b[firstLink + 60] = 0; }, 0},
        {"order count past the partition", [&](std::vector<uint8_t>& b) { b[firstLink + 58] = 99; }, 0},
        {"node id 0", [&](std::vector<uint8_t>& b) { std::memset(b.data() + firstLink + 13, 0, 4); }, 0},
        {"budget of no link", [](std::vector<uint8_t>& b) { std::memset(b.data(), 0, 4); }, 0},
        {"more links than the budget", [](std::vector<uint8_t>& b) { b[0] = 2; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> spoilt = image;
        c.spoil(spoilt);
        PutImage(spoilt);
        DiagSysLog::Instance().Clear();
        std::unique_ptr<KK_Control> rebuilt = Fresh();
        rebuilt->InitFlash();
        EXPECT_FALSE(rebuilt->configLoaded.load());
        const std::vector<DiagRecord> events = Events(KK_Event::LinkUnknown);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].severity, DIAG_ERR);
        EXPECT_EQ(rebuilt->GetLinkCount(), c.linksLeft);
        EXPECT_GE(rebuilt->GetMaxLinks(), 2u); // the pools have memory
    }
}

// The upload: 25017, the own records, per link its 51004 and its orders,
// then 25016; the records download again into the same configuration.
class KkUpload : public KkStore
{
protected:
    OseBaseMessage* Request(uint32_t signal)
    {
        OseBaseMessage* request = Sys::AllocMsg(40, signal);
        const uint16_t word = 0x0505;
        std::memcpy(reinterpret_cast<uint8_t*>(request) + 32, &word, 2);
        request->sender = Sys::CurrentThreadId();
        return request;
    }
    // The whole upload of `kk`.
    std::vector<Answer> Upload(KK_Control& kk)
    {
        OseBaseMessage* start = Request(KK_Sig::UploadStart);
        kk.UploadStart(&start, false);
        std::vector<Answer> all = Drain();
        for (int i = 0; i < 100 && !all.empty() && all.back().signal != KK_Sig::UploadEnd; ++i) {
            OseBaseMessage* next = Request(KK_Sig::UploadNext);
            kk.UploadNext(&next);
            std::vector<Answer> one = Drain();
            EXPECT_EQ(one.size(), 1u);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }
};

TEST_F(KkUpload, TheRecordsGoUpInOrderAndDownloadAgainToTheSameConfiguration)
{
    for (uint8_t bus : {1, 2}) {
        SCOPED_TRACE(int{bus});
        std::unique_ptr<KK_Control> kk = Fresh();
        Bus(bus);
        Configure(*kk);
        const std::vector<Answer> up = Upload(*kk);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const Answer& a : up) {
            got.emplace_back(a.bytes.size() >= 40 && a.signal != KK_Sig::UploadEnd ? a.U32Host(36)
                                                                                  : a.signal,
                             static_cast<uint32_t>(a.bytes.size()));
            EXPECT_EQ(a.U16Host(32), 0x0505);
        }
        const std::vector<std::pair<uint32_t, uint32_t>> expected = {
            {51000, 52}, {51001, 72}, {51002, 44}, {51003, 64},
            {51004, 100}, {51007, 84}, {51007, 84},            // link 3: multi orders
            {51004, 100}, {51007, 72}, {51007, 72},            // link 5: read orders
            {51004, 100}, {51007, 72}, {51007, 96}, {51007, 72}, // link 7
            {KK_Sig::UploadEnd, 40},
        };
        EXPECT_EQ(got, expected);
        ASSERT_EQ(up.size(), expected.size());
        EXPECT_EQ(up[0].signal, KK_Sig::UploadFirst);
        EXPECT_EQ(up[1].bytes[71], 2); // role 2 after 51001: its code, big-endian at 68
        // Limits as received, on both bus instances.
        EXPECT_EQ(up[3].U32Net(40), 11u);
        EXPECT_EQ(up[3].U32Net(48), 13u);
        EXPECT_EQ(up[3].U32Net(60), 16u);
        // The link's addresses and limits in the order of bus instance 1.
        EXPECT_EQ(up[4].U32Host(60), LinkRecord(3).ip1);
        EXPECT_EQ(up[4].U32Host(64), LinkRecord(3).ip2);
        EXPECT_EQ(up[4].U32Net(84), 16u);
        EXPECT_EQ(up[4].U32Net(92), 17u);

        // Downloaded again (the record id back in network order, as the
        // configuration object passes it on), the store is the same.
        const std::vector<uint8_t> stored = StoreWhole(*kk);
        std::unique_ptr<KK_Control> again = Fresh();
        for (size_t i = 0; i + 1 < up.size(); ++i) {
            std::vector<uint8_t> bytes = up[i].bytes;
            const uint32_t id = up[i].U32Host(36);
            Sys_WriteCursor(bytes.data() + 36, 4).WriteU32BE(id);
            OseBaseMessage* record = RawRecord(id, bytes);
            again->HandleRecord(&record, true);
            std::vector<Answer> answers = Drain();
            ASSERT_EQ(answers.size(), 1u);
            if (answers[0].signal == KK_Sig::RecordResult) {
                EXPECT_EQ(answers[0].U32Host(36), KK_Sig::Done) << id;
            }
        }
        EXPECT_EQ(StoreWhole(*again), stored);
    }
}

// The role code of 51001: 4 for roles 4 and 8, 0x40 for 0x40 and 0x80, 2
// for 2, else 1.
TEST_F(KkUpload, TheOwnRecordCarriesTheRoleCode)
{
    const std::pair<uint32_t, uint8_t> roles[] = {{2, 2},    {4, 4},    {8, 4}, {0x40, 0x40},
                                                  {0x80, 0x40}, {1, 1}, {6, 1}};
    for (auto [role, code] : roles) {
        iKk->role = role;
        OseBaseMessage* start = Request(KK_Sig::UploadStart);
        iKk->UploadStart(&start, false);
        OseBaseMessage* next = Request(KK_Sig::UploadNext);
        iKk->UploadNext(&next);
        std::vector<Answer> answers = Drain();
        ASSERT_EQ(answers.size(), 2u);
        ASSERT_EQ(answers[1].bytes.size(), 72u);
        EXPECT_EQ(answers[1].U32Net(68), code) << role;
    }
}

// Nothing stored and Unconfigured: 25027. A step without a start: 25027
// and a warning, the process goes on.
TEST_F(KkUpload, WithoutAConfigurationOrAStartTheAnswerIs25027)
{
    iFlash.BuildPartitionTable(nullptr, 0);
    OseBaseMessage* start = Request(KK_Sig::UploadStart);
    iKk->UploadStart(&start, true);
    std::vector<Answer> answers = Drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].signal, KK_Sig::UploadNothing);
    DiagSysLog::Instance().Clear();
    OseBaseMessage* next = Request(KK_Sig::UploadNext);
    iKk->UploadNext(&next);
    EXPECT_EQ(next, nullptr);
    answers = Drain();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].signal, KK_Sig::UploadNothing);
    ASSERT_EQ(Events(KK_Event::NoUpload).size(), 1u);
    EXPECT_EQ(Events(KK_Event::NoUpload)[0].severity, DIAG_WARN);
}

} // namespace
