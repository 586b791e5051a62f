// The stored image of the data dictionary: its size, a store that the flash
// buffers interrupt at every point where it can stop, the restore of the
// image, and the restore of images that break their layout.
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "DD_Fixture.h"
#include "PG_FlashIf.h"

namespace {

constexpr uint32_t kStoreOffset = 0x100000;

// A sample configuration: what it builds and how many writes of at least
// one byte its store takes.
struct Sample
{
    const char* name;
    std::function<void(DD_DataDictionary&)> build;
};

void AddValues(DD_DataDictionary& dd, uint16_t pool, std::initializer_list<std::pair<uint8_t, std::string>> values)
{
    uint16_t range = 0;
    for (const auto& [type, value] : values)
        ASSERT_TRUE(dd.AddDescriptor(pool, range++, type, static_cast<uint16_t>(value.size()), value.data()))
            << int{type};
}

const Sample kSamples[] = {
    {"no pools", [](DD_DataDictionary& dd) { ASSERT_TRUE(dd.Allocate(2, 16, 64)); }},
    {"fixed types",
     [](DD_DataDictionary& dd) {
         ASSERT_TRUE(dd.Allocate(1, 16, 128));
         ASSERT_TRUE(dd.AddPool(1, "Fixed", 40, 8, 1));
         AddValues(dd, 1, {{1, "\x01"}, {3, "ab"}, {19, "wxyz"}, {20, "12345678"}, {6, "q"}});
     }},
    {"variable types, holes, an empty pool",
     [](DD_DataDictionary& dd) {
         dd.SetTimeout(2500);
         ASSERT_TRUE(dd.Allocate(6, 64, 6000));
         ASSERT_TRUE(dd.AddPool(1, "Strings", 1100, 8, 0));
         AddValues(dd, 1, {{16, "hello"}, {21, std::string(1024, 'k')}, {22, ""}, {23, "xy"}});
         ASSERT_TRUE(dd.AddPool(2, "Gone", 8, 8, 0));
         ASSERT_TRUE(dd.AddPool(3, "Empty", 8, 8, 1));
         ASSERT_TRUE(dd.AddPool(5, "Mixed_pool_5", 64, 16, 1));
         AddValues(dd, 5, {{19, "abcd"}, {16, "s"}, {2, "\x07"}, {9, "87654321"}});
         ASSERT_TRUE(dd.DeletePool(2));
     }},
};

// Writes of at least one byte in a store: the header, and per valid pool
// its index, its head, and per descriptor its image and its value.
uint32_t CountWrites(DD_DataDictionary& dd)
{
    uint32_t writes = 1;
    for (uint16_t pool = 1; pool < dd.GetPoolCount(); ++pool) {
        DD_Pool* p = dd.LockPool(pool);
        if (!p)
            continue;
        writes += 2;
        for (uint16_t r = 0; r < p->GetDescriptorCount(); ++r)
            writes += p->GetDescriptor(r).length > 0 ? 2 : 1;
        dd.UnlockPool(pool);
    }
    return writes;
}

class DdStore : public DdFixture
{
protected:
    PG_FlashIf& iFlash = PG_FlashIf::Instance();

    void SetUp() override
    {
        iFlash.Close(0);
        iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
    }
    void TearDown() override
    {
        iFlash.Close(0);
        iFlash.SetBufferCapacity(PG_FlashIf::BUFFER_SIZE);
    }

    // Stores `dd` into the image; `armed` runs right after the open, and
    // after each stop `onStop` gets the counter and may free buffers.
    // Returns the stored bytes.
    std::vector<uint8_t> Store(DD_DataDictionary& dd, const std::function<void(uint32_t)>& onStop,
                               const std::function<void()>& armed = [] {})
    {
        EXPECT_EQ(iFlash.OpenAt(kStoreOffset, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
        armed();
        for (int calls = 0; !dd.Serialize(iFlash); ++calls) {
            if (calls > 100000) {
                ADD_FAILURE() << "the store does not finish";
                break;
            }
            onStop(iFlash.GetRWCounter());
        }
        const uint32_t written = iFlash.GetRWCounter();
        iFlash.Close(0);
        const uint8_t* image = iFlash.GetImage() + kStoreOffset;
        return std::vector<uint8_t>(image, image + written);
    }

    std::vector<uint8_t> StoreWhole(DD_DataDictionary& dd)
    {
        return Store(dd, [](uint32_t) { ADD_FAILURE() << "a store with free buffers stopped"; });
    }

    // Puts `image` into the configuration area as partition 0 and opens it.
    void OpenPartition(const std::vector<uint8_t>& image, uint32_t length)
    {
        std::memcpy(iFlash.GetImage() + kStoreOffset, image.data(), image.size());
        ASSERT_TRUE(iFlash.SetBlock(2, kStoreOffset, 0x10000));
        const uint32_t lengths[1] = {length};
        iFlash.BuildPartitionTable(lengths, 1);
        ASSERT_EQ(iFlash.ReadPartition(0), PG_FlashIf::FL_OK);
    }
};

// For every byte k of the image the buffers are held once k bytes are
// written: the store stops at the write that would cross k (or that starts
// at k), resumes when they are free again, and writes the same bytes. Over
// all k it stops once before every write.
TEST_F(DdStore, AStoreInterruptedAtEveryPointResumesToTheSameBytes)
{
    kSamples[2].build(*iDd);
    const std::vector<uint8_t> whole = StoreWhole(*iDd);
    std::set<uint32_t> stops;
    for (uint32_t k = 0; k < whole.size(); ++k) {
        int stopped = 0;
        const std::vector<uint8_t> bytes = Store(
            *iDd,
            [&](uint32_t counter) {
                EXPECT_LE(counter, k);
                stops.insert(counter);
                ++stopped;
                iFlash.ReleaseBuffers();
            },
            [&] { iFlash.HoldBuffersAfter(k); });
        EXPECT_EQ(stopped, 1) << "held after " << k;
        ASSERT_EQ(bytes, whole) << "held after " << k;
    }
    EXPECT_EQ(stops.size(), CountWrites(*iDd));
}

// Small buffers that the flash task burns only when the writer stops: the
// store goes round the three buffers many times.
TEST_F(DdStore, AStoreThroughSmallBuffersWaitsForTheBurnsAndWritesTheSameBytes)
{
    ASSERT_TRUE(iDd->Allocate(6, 64, 30000));
    for (uint16_t pool = 1; pool <= 6; ++pool) {
        ASSERT_TRUE(iDd->AddPool(pool, "Blocks", 2100, 8, 0));
        AddValues(*iDd, pool, {{21, std::string(1024, char('a' + pool))}, {19, "abcd"},
                               {22, std::string(1024, char('A' + pool))}, {16, "tail"}});
    }
    const std::vector<uint8_t> whole = StoreWhole(*iDd);
    for (uint32_t capacity : {1024u, 1025u, 1100u, 1500u}) {
        iFlash.SetBufferCapacity(capacity);
        int stops = 0;
        const std::vector<uint8_t> bytes = Store(*iDd, [&](uint32_t) {
            ++stops;
            EXPECT_GT(iFlash.BurnFullBuffers(), 0u);
        });
        EXPECT_EQ(bytes, whole) << capacity;
        EXPECT_GT(stops, 0) << capacity;
    }
}

// Each sample stores as many bytes as its flash size says, and its image
// restores to the same pools, descriptors and initial values.
TEST_F(DdStore, EachSampleStoresItsFlashSizeAndRestoresToTheSamePools)
{
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        DD_DataDictionary stored(iSource);
        sample.build(stored);
        const std::vector<uint8_t> image = StoreWhole(stored);
        EXPECT_EQ(image.size(), stored.GetFlashSize());
        ASSERT_GE(image.size(), 16u);
        EXPECT_EQ(image[4] | image[5] << 8, stored.GetPoolCount() - 1); // little-endian header
        EXPECT_EQ(image[0] | image[1] << 8, static_cast<int>(stored.GetTimeout() & 0xFFFF));
        OpenPartition(image, static_cast<uint32_t>(image.size()));

        DD_DataDictionary restored(iSource);
        restored.InitFlash(iFlash);
        iFlash.Close(0);
        ASSERT_TRUE(restored.IsValid());
        EXPECT_EQ(restored.GetPoolCount(), stored.GetPoolCount());
        EXPECT_EQ(restored.GetTotalDescriptors(), stored.GetTotalDescriptors());
        EXPECT_EQ(restored.GetTotalDataBytes(), stored.GetTotalDataBytes());
        EXPECT_EQ(restored.GetTimeout(), stored.GetTimeout());
        for (uint16_t pool = 1; pool < stored.GetPoolCount(); ++pool) {
            SCOPED_TRACE(pool);
            DD_Pool* a = stored.GetPool(pool);
            DD_Pool* b = restored.GetPool(pool);
            ASSERT_EQ(a->IsValid(), b->IsValid());
            EXPECT_STREQ(a->GetName(), b->GetName());
            if (!a->IsValid())
                continue;
            EXPECT_EQ(b->IsRestored(), 1);
            EXPECT_EQ(a->GetDataSize(), b->GetDataSize());
            EXPECT_EQ(a->GetMaxDescriptors(), b->GetMaxDescriptors());
            EXPECT_EQ(a->IsSupervised(), b->IsSupervised());
            ASSERT_EQ(a->GetDescriptorCount(), b->GetDescriptorCount());
            for (uint16_t r = 0; r < a->GetDescriptorCount(); ++r) {
                EXPECT_EQ(a->GetDescriptor(r).offset, b->GetDescriptor(r).offset);
                EXPECT_EQ(a->GetDescriptor(r).length, b->GetDescriptor(r).length);
                EXPECT_EQ(a->GetDescriptor(r).type, b->GetDescriptor(r).type);
            }
            const uint16_t used = a->GetUsedLength();
            ASSERT_EQ(used, b->GetUsedLength());
            EXPECT_EQ(std::memcmp(a->GetInitialValues(), b->GetInitialValues(), used), 0);
            EXPECT_EQ(std::memcmp(b->GetData(), b->GetInitialValues(), used), 0);
        }
        // The restored dictionary stores the same image again.
        EXPECT_EQ(StoreWhole(restored), image);
    }
}

// One pool (index 1) with "hello" (type 16) and a 4-byte value (type 19):
// header 0-15, pool index 16, pool head 18-45 (count at 42, maximum at 44),
// type 16 at 46 with its length at 47, the value at 49, type 19 at 54.
TEST_F(DdStore, AnImageThatBreaksItsLayoutIsRefusedWithoutStoppingAndLeavesNothingBuilt)
{
    ASSERT_TRUE(iDd->Allocate(2, 16, 64));
    ASSERT_TRUE(iDd->AddPool(1, "Bad", 16, 4, 0));
    AddValues(*iDd, 1, {{16, "hello"}, {19, "abcd"}});
    const std::vector<uint8_t> good = StoreWhole(*iDd);
    ASSERT_EQ(good.size(), 59u);

    struct Case
    {
        const char* what;
        uint32_t at;         // byte to change, or past the end for none
        uint8_t value;
        uint32_t length;     // partition length
        uint32_t event;
    };
    const Case cases[] = {
        {"type 0", 46, 0, 59, DD_Event::BadImage},
        {"type 24", 54, 24, 59, DD_Event::BadImage},
        {"a length over 1024", 48, 0x04, 59, DD_Event::BadImage},
        {"a length past the data area", 47, 17, 59, DD_Event::BadImage},
        {"value past the partition", 99, 0, 52, DD_Event::BadImage},
        {"header only", 99, 0, 10, DD_Event::BadImage},
        {"one pool more than stored", 14, 2, 59, DD_Event::BadImage},
        {"pool index not below n", 16, 7, 59, DD_Event::BadImage},
        {"head names another pool", 18, 2, 59, DD_Event::BadImage},
        {"more descriptors than the maximum", 42, 5, 59, DD_Event::BadImage},
        {"a maximum no table area holds", 45, 0x40, 59, DD_Event::NoTable},
        {"a data size no data area holds", 38, 0x01, 59, DD_Event::NoData},
        {"a data budget no memory holds", 13, 0x7F, 59, DD_Event::NoRoom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> image = good;
        if (c.at < image.size())
            image[c.at] = c.value;
        OpenPartition(image, c.length);
        DiagSysLog::Instance().Clear();
        DD_DataDictionary dd(iSource);
        dd.InitFlash(iFlash);
        iFlash.Close(0);
        EXPECT_FALSE(dd.IsValid());
        EXPECT_EQ(dd.GetPoolCount(), 1);
        EXPECT_FALSE(Events(c.event).empty());
        const std::vector<DiagRecord> summary = Events(DD_Event::NoRoom);
        ASSERT_FALSE(summary.empty());
        EXPECT_EQ(summary.back().severity, DIAG_ERR);
        uint8_t sys[75];
        EXPECT_TRUE(dd.Read(sys, 0, 0, 75, 0));
    }
    // The good image restores into the same kind of dictionary.
    OpenPartition(good, 59);
    DD_DataDictionary dd(iSource);
    dd.InitFlash(iFlash);
    iFlash.Close(0);
    EXPECT_TRUE(dd.IsValid());
}

} // namespace
