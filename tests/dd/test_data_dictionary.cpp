// The data dictionary's pools: the system pool, the range arithmetic on a
// pool of 4, 2 and 8 bytes, the life of pools and their memory, and
// AddDescriptor with its initial values.
#include <cstring>
#include <string>

#include "DD_Fixture.h"

namespace {

using DataDictionary = DdFixture;

// Drives DD_DataDictionary and its pools through refused and accepted calls and checks return
// values, bytes read back, changed flags and masks, memory taken from the source, and logged
// events. Each fixture test gets a fresh source and dictionary and a cleared log. Pool 0 exists
// from construction; other pools need Allocate with the numbers of pools, descriptors and data
// bytes, then AddPool, then AddDescriptor in range order. A pool obtained with LockPool is given
// back with UnlockPool before the next dictionary call on it.
TEST(DdDataDescriptor, TypeTableGivesLengthsAndRefusesCodesOutsideOneToTwentyThree)
{
    struct Case
    {
        uint8_t type;
        uint16_t length;
        bool fits;
    };
    // Type 19 takes exactly 4 bytes, while types 16, 21, 22 and 23 appear with lengths that are
    // not tied to one size. Length 0 is refused for type 2 but accepted for type 16, and 1024 is
    // accepted where 1025 is not.
    const Case cases[] = {
        {0, 1, false},   {24, 1, false},   {255, 4, false},  {1, 1, true},    {17, 1, true},
        {3, 2, true},    {18, 2, true},    {10, 4, true},    {19, 4, true},   {5, 8, true},
        {15, 8, true},   {20, 8, true},    {19, 2, false},   {2, 0, false},   {16, 0, true},
        {16, 1024, true}, {23, 1025, false}, {21, 7, true},    {22, 300, true},
    };
    // The type is widened to int for the message, since a uint8_t would be streamed as a
    // character.
    for (const Case& c : cases)
        EXPECT_EQ(DD_DataDescriptor::Fits(c.type, c.length), c.fits)
            << "type " << int{c.type} << " length " << c.length;
    EXPECT_EQ(DD_DataDescriptor(0, 5, 16, 0).GetFlashSize(), 3u);
    EXPECT_EQ(DD_DataDescriptor(0, 4, 19, 0).GetFlashSize(), 1u);
}

TEST_F(DataDictionary, SystemPoolIsValidFromConstructionWithItsRangesAndValues)
{
    // No Allocate comes before this, so whatever is found here was set up by the constructor
    // alone.
    DD_Pool* sys = iDd->LockPool(0);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->GetIndex(), 0);
    EXPECT_STREQ(sys->GetName(), "SysPool");
    EXPECT_EQ(sys->GetDescriptorCount(), 18);
    EXPECT_EQ(sys->GetUsedLength(), 75);
    EXPECT_EQ(sys->GetDataSize(), 300);
    EXPECT_EQ(sys->GetMaxDescriptors(), 40);
    iDd->UnlockPool(0);
    EXPECT_TRUE(iDd->IsValid());

    uint8_t all[75];
    ASSERT_TRUE(iDd->Read(all, 0, 0, 75, 0));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all) + 30, 32),
              "M4001/00.000000.000             ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all) + 63, 6), "000000");
    EXPECT_EQ(all[70], 1); // range 13
    EXPECT_EQ(all[71], 1); // range 14
    EXPECT_EQ(all[74], 0); // range 17
    uint8_t part[75];
    // Range 17 is the single byte at offset 74, so 74 bytes end exactly on the boundary before it.
    EXPECT_TRUE(iDd->Read(part, 0, 0, 74, 0)); // ranges 0 to 16
    EXPECT_EQ(std::memcmp(part, all, 74), 0);
    // Range 9 is 32 bytes long and covers offsets 30 to 61. A run of 61 bytes stops one short of
    // its end, and a run that splits a range is refused, not shortened.
    EXPECT_FALSE(iDd->Read(part, 0, 0, 61, 0)); // ends inside range 9
    EXPECT_EQ(iDd->GetRangesLength(0, 9, 1), 32);
    EXPECT_FALSE(iDd->DeletePool(0));
}

// The range arithmetic on ranges of 4, 2 and 8 bytes. A refused call copies
// nothing: the destination keeps its filler, the pool its bytes.
TEST_F(DataDictionary, RangeArithmeticTakesExactRunsOfWholeRangesOnly)
{
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    AddSmallPool(1);
    // Reference copy of the 4 + 2 + 8 bytes. Every case below is compared with it.
    const std::vector<uint8_t> initial = LiveBytes(1);
    ASSERT_EQ(initial.size(), 14u);

    enum Op { Read, Write, ReadRanges };
    struct Case
    {
        Op op;
        uint16_t first;
        uint16_t amount; // bytes, or ranges for ReadRanges
        bool ok;
        uint16_t copied;
    };
    // The ranges start at offsets 0, 4 and 6. From range 0 the valid byte amounts are therefore 4,
    // 6 and 14, so 5 and 13 are refused; from range 1, 10 is accepted as 2 + 8. Zero is refused
    // for bytes and for ranges, and so is a run that goes past range 2 or starts at range 3.
    const Case cases[] = {
        {Write, 0, 5, false, 0},  {Write, 2, 9, false, 0},  {Write, 0, 0, false, 0},
        {Write, 3, 8, false, 0},  {Write, 1, 0xFFFF, false, 0},
        {Read, 0, 14, true, 14},  {Read, 1, 10, true, 10},  {Read, 2, 8, true, 8},
        {Read, 0, 13, false, 0},  {Read, 3, 1, false, 0},   {Read, 0, 0, false, 0},
        {ReadRanges, 1, 0, false, 0}, {ReadRanges, 2, 2, false, 0}, {ReadRanges, 3, 1, false, 0},
        {ReadRanges, 1, 2, true, 10}, {ReadRanges, 0, 3, true, 14},
    };
    for (const Case& c : cases) {
        uint8_t buffer[64];
        // The buffer is much longer than the pool's 14 bytes, so a copy that runs too far shows up
        // as lost filler.
        std::memset(buffer, 0xEE, sizeof buffer);
        bool ok = false;
        if (c.op == Write)
            ok = iDd->Write(buffer, 1, c.first, c.amount);
        else if (c.op == Read)
            ok = iDd->Read(buffer, 1, c.first, c.amount, 0);
        else
            ok = iDd->ReadRanges(buffer, 1, c.first, c.amount, 0);
        SCOPED_TRACE(testing::Message() << "op " << c.op << " first " << c.first << " amount " << c.amount);
        EXPECT_EQ(ok, c.ok);
        // Holds after every case because each Write in the table is one that must be refused. An
        // accepted Write added there would break this check for the cases after it.
        EXPECT_EQ(LiveBytes(1), initial);
        // Start of the first range in the pool. Cases that start at range 3 copy nothing, so the 6
        // they get is not used.
        uint16_t offset = c.first == 0 ? 0 : c.first == 1 ? 4 : 6;
        for (uint16_t i = 0; i < sizeof buffer; ++i) {
            if (i < c.copied)
                ASSERT_EQ(buffer[i], initial[offset + i]) << i;
            else
                ASSERT_EQ(buffer[i], 0xEE) << i;
        }
    }

    EXPECT_EQ(iDd->GetRangesLength(1, 0, 3), 14);
    EXPECT_EQ(iDd->GetRangesLength(1, 1, 2), 10);
    // Two ranges from range 2 would pass the end. The answer is 0, the same as for a count of
    // zero, so 0 stands for a run that is not valid.
    EXPECT_EQ(iDd->GetRangesLength(1, 2, 2), 0);
    EXPECT_EQ(iDd->GetRangesLength(1, 0, 0), 0);
    EXPECT_EQ(iDd->GetByteLength(1, 0, 2), 6);
}

TEST_F(DataDictionary, WriteMarksTheRangesItCoversAndReadersClearTheirMaskBit)
{
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    AddSmallPool(1);
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    // Six bytes are exactly ranges 0 and 1, so their two flags are set and that of range 2 stays
    // clear. The mask belongs to the whole pool and goes to all ones.
    ASSERT_TRUE(iDd->Write(six, 1, 0, 6));
    DD_Pool* p = iDd->LockPool(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetDescriptor(0).changed, 1);
    EXPECT_EQ(p->GetDescriptor(1).changed, 1);
    EXPECT_EQ(p->GetDescriptor(2).changed, 0);
    EXPECT_EQ(p->GetChangedMask(), 0xFFFFFFFFu);
    iDd->UnlockPool(1);

    uint8_t out[14];
    ASSERT_TRUE(iDd->Read(out, 1, 0, 14, DD_MASK_VANTOR));
    EXPECT_EQ(std::memcmp(out, six, 6), 0);
    ASSERT_TRUE(iDd->ReadRanges(out, 1, 2, 1, DD_MASK_TIMEOUT));
    ASSERT_TRUE(iDd->Read(out, 1, 0, 4, 0)); // the orders clear nothing
    p = iDd->LockPool(1);
    // 0xFFFFFFFF without 0x21: the two masks passed above cleared bits 0 and 5 between them, and
    // the read with mask 0 cleared nothing. Reading range 2 alone was enough to clear a reader's
    // bit for the pool.
    EXPECT_EQ(p->GetChangedMask(), 0xFFFFFFDEu);
    iDd->UnlockPool(1);

    // The content of out does not matter here. The write sets the whole mask again, including the
    // bits that the readers had cleared.
    ASSERT_TRUE(iDd->WriteRanges(out, 1, 2, 1));
    p = iDd->LockPool(1);
    EXPECT_EQ(p->GetDescriptor(2).changed, 1);
    EXPECT_EQ(p->GetChangedMask(), 0xFFFFFFFFu);
    iDd->UnlockPool(1);
}

TEST_F(DataDictionary, EveryAccessToAnUnknownOrDeletedPoolFailsAndCopiesNothing)
{
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    AddSmallPool(1);
    AddSmallPool(2);
    ASSERT_TRUE(iDd->DeletePool(2));
    // GetPool still returns an object for a deleted pool, so a non-null result does not mean that
    // the pool is usable. LockPool is the call that returns null.
    EXPECT_STREQ(iDd->GetPool(2)->GetName(), "invalid");
    // Four ways to have no pool: 2 was deleted, 3 was allocated but never added, 4 is just past
    // the table of indexes 0 to 3, and 0xFFFF is the largest index.
    for (uint16_t pool : {uint16_t{2}, uint16_t{3}, uint16_t{4}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(pool);
        uint8_t buffer[16];
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_FALSE(iDd->Read(buffer, pool, 0, 14, DD_MASK_ALL));
        EXPECT_FALSE(iDd->ReadRanges(buffer, pool, 0, 1, DD_MASK_ALL));
        EXPECT_FALSE(iDd->Write(buffer, pool, 0, 4));
        EXPECT_FALSE(iDd->WriteRanges(buffer, pool, 0, 1));
        EXPECT_FALSE(iDd->AddDescriptor(pool, 0, 19, 4, buffer));
        EXPECT_EQ(iDd->GetRangesLength(pool, 0, 1), 0);
        EXPECT_EQ(iDd->LockPool(pool), nullptr);
        for (uint8_t byte : buffer)
            ASSERT_EQ(byte, 0xEE);
    }
    // The lock of a refused LockPool is not held: the pool can be re-added.
    EXPECT_TRUE(iDd->AddPool(2, "Again", 16, 8, 0));
}

TEST_F(DataDictionary, PoolsGoFromUnusedToValidAndBackOnlyThroughTheirOwnSteps)
{
    EXPECT_FALSE(iDd->AddPool(1, "NoTable", 16, 8, 0)); // n = 1 before Allocate
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    // Three configured pools plus the system pool, so the valid indexes are 0 to 3 and index 4 is
    // refused below.
    EXPECT_EQ(iDd->GetPoolCount(), 4);
    EXPECT_STREQ(iDd->GetPool(3)->GetName(), "invalid");
    EXPECT_FALSE(iDd->AddPool(0, "Sys", 16, 8, 0));
    EXPECT_FALSE(iDd->AddPool(4, "Beyond", 16, 8, 0));
    EXPECT_FALSE(iDd->DeletePool(1)); // still unused
    ASSERT_TRUE(iDd->AddPool(1, "A name too long to keep", 16, 8, 0));
    // Names are cut to 12 characters; a longer one does not make AddPool fail.
    EXPECT_STREQ(iDd->GetPool(1)->GetName(), "A name too l");
    EXPECT_FALSE(iDd->AddPool(1, "Twice", 16, 8, 0));
    ASSERT_TRUE(iDd->DeletePool(1));
    EXPECT_FALSE(iDd->DeletePool(1));
    uint8_t byte = 0;
    EXPECT_FALSE(iDd->Read(&byte, 1, 0, 1, 0));
    // Deleting gave the memory back: the pool can take it again.
    ASSERT_TRUE(iDd->AddPool(1, "Again", 16, 8, 0));
    // A null pointer is accepted for the initial values.
    EXPECT_TRUE(iDd->AddDescriptor(1, 0, 2, 1, nullptr));

    // Allocate replaces every configured pool.
    ASSERT_TRUE(iDd->Allocate(5, 64, 512));
    EXPECT_EQ(iDd->GetPoolCount(), 6);
    // Index 1 exists in the new table too, but its pool was not added again, so the read fails.
    EXPECT_FALSE(iDd->Read(&byte, 1, 0, 1, 0));
    EXPECT_TRUE(iDd->AddPool(5, "Last", 16, 8, 0));
    iDd->Release();
    EXPECT_EQ(iDd->GetPoolCount(), 1);
    // The system pool still has its data area, but that is not part of this total.
    EXPECT_EQ(iDd->GetTotalDataBytes(), 0u);
    EXPECT_TRUE(iDd->Read(&byte, 0, 17, 1, 0)); // the system pool stays
}

// An area that the source cannot give leaves no area taken and no pool.
TEST_F(DataDictionary, AllocateWithAMissingAreaLeavesNothingHalfBuilt)
{
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    ASSERT_TRUE(iDd->AddPool(1, "Before", 16, 8, 0));
    // Taken after AddPool, yet compared further down with the use after an Allocate alone. The two
    // agree because a pool gets its room from the areas Allocate took, not from the source.
    const uint32_t usedBefore = iSource.GetUsedBytes();
    // Pools and descriptors fit, the data area does not; then only the descriptors miss.
    EXPECT_FALSE(iDd->Allocate(10, 100, 2u << 20));
    EXPECT_EQ(iDd->GetPoolCount(), 1);
    EXPECT_EQ(iSource.GetUsedBytes(), 0u);
    EXPECT_FALSE(iDd->Allocate(10, 200000, 1000));
    EXPECT_EQ(iDd->GetPoolCount(), 1);
    EXPECT_EQ(iSource.GetUsedBytes(), 0u);
    ASSERT_TRUE(iDd->Allocate(3, 64, 512));
    EXPECT_EQ(iSource.GetUsedBytes(), usedBefore);
    // With the system pool this would make 65536 pools, one more than a 16-bit number can express.
    // It is refused although no descriptors and no data are asked for.
    EXPECT_FALSE(iDd->Allocate(0xFFFF, 0, 0));
}

TEST_F(DataDictionary, AddDescriptorChecksRangeTypeRoomAndTable)
{
    ASSERT_TRUE(iDd->Allocate(2, 64, 512));
    // Room for 10 data bytes and 3 descriptors, small enough to reach both limits separately.
    ASSERT_TRUE(iDd->AddPool(1, "Desc", 10, 3, 0));
    // As long as the longest length tried below, so even the refused 1025-byte call is given a
    // source of that size.
    const uint8_t value[1025] = {0x5A};
    EXPECT_FALSE(iDd->AddDescriptor(1, 1, 19, 4, value)); // not the current count
    EXPECT_FALSE(iDd->AddDescriptor(1, 0, 0, 1, value));  // type 0
    EXPECT_FALSE(iDd->AddDescriptor(1, 0, 24, 1, value)); // type 24
    EXPECT_FALSE(iDd->AddDescriptor(1, 0, 19, 2, value)); // a 4-byte type
    EXPECT_FALSE(iDd->AddDescriptor(1, 0, 16, 1025, value));
    // A wrong range, type or length is refused without a log entry. Only missing room is reported,
    // so exactly one event is expected later.
    EXPECT_TRUE(Events(DD_Event::NoRoom).empty());
    ASSERT_TRUE(iDd->AddDescriptor(1, 0, 19, 4, value));
    ASSERT_TRUE(iDd->AddDescriptor(1, 1, 16, 3, value));
    // 3 bytes left: a 4-byte value no longer fits.
    EXPECT_FALSE(iDd->AddDescriptor(1, 2, 10, 4, value));
    const std::vector<DiagRecord> warnings = Events(DD_Event::NoRoom);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].severity, DIAG_WARN);
    EXPECT_GT(warnings[0].param[0], 0u); // the source line
    EXPECT_EQ(warnings[0].param[1], 1u);
    EXPECT_EQ(warnings[0].param[2], 2u);
    EXPECT_EQ(warnings[0].param[3], 3u);
    // The refused call left the count at 2, so range 2 is still the next one, and one byte fits
    // into the 3 that are left.
    ASSERT_TRUE(iDd->AddDescriptor(1, 2, 2, 1, value));
    // 8 of the 10 bytes are used, so there is still room for this one; it is the descriptor table
    // that refuses it.
    EXPECT_FALSE(iDd->AddDescriptor(1, 3, 2, 1, value)); // the table is full (maximum 3)
    EXPECT_EQ(iDd->GetPool(1)->GetDescriptorCount(), 3);
}

TEST_F(DataDictionary, InitialValuesComeBackWithTheMaskSetOrCleared)
{
    ASSERT_TRUE(iDd->Allocate(2, 64, 512));
    AddSmallPool(1);
    const std::vector<uint8_t> initial = LiveBytes(1);
    DD_Pool* pool = iDd->GetPool(1);
    EXPECT_EQ(std::vector<uint8_t>(pool->GetInitialValues(), pool->GetInitialValues() + 14), initial);

    const uint8_t zeros[14] = {};
    // Zeros replace every live byte, so the comparison after the reset can only succeed if the
    // initial values were really copied back.
    ASSERT_TRUE(iDd->Write(zeros, 1, 0, 14));
    // Reset and Restore copy the same bytes and differ in the marks. Reset clears the mask and all
    // flags, so the pool looks unchanged to its readers; Restore, below, sets them all, so each
    // reader sees a change.
    pool->ResetToInitialValues();
    EXPECT_EQ(LiveBytes(1), initial);
    EXPECT_EQ(pool->GetChangedMask(), 0u);
    for (uint16_t r = 0; r < 3; ++r)
        EXPECT_EQ(pool->GetDescriptor(r).changed, 0);

    ASSERT_TRUE(iDd->Write(zeros, 1, 0, 14));
    pool->RestoreInitialValues();
    EXPECT_EQ(LiveBytes(1), initial);
    EXPECT_EQ(pool->GetChangedMask(), 0xFFFFFFFFu);
    for (uint16_t r = 0; r < 3; ++r)
        EXPECT_EQ(pool->GetDescriptor(r).changed, 1);

    // Cleared again, a write marks only what it covers.
    pool->ResetToInitialValues();
    ASSERT_TRUE(iDd->WriteRanges(zeros, 1, 1, 1));
    EXPECT_EQ(pool->GetDescriptor(0).changed, 0);
    EXPECT_EQ(pool->GetDescriptor(1).changed, 1);
    EXPECT_EQ(pool->GetDescriptor(2).changed, 0);
    ASSERT_TRUE(iDd->Write(zeros, 1, 0, 14));
    for (uint16_t r = 0; r < 3; ++r)
        EXPECT_EQ(pool->GetDescriptor(r).changed, 1);
}

// vantor's largest budget in the process's 0x1E00000 bytes, filled to the
// last pool and descriptor.
class LargestBudget : public DdFixture
{
protected:
    // The base constructor builds the source from this size, so the larger memory has to be passed
    // here; a test body would be too late.
    LargestBudget() : DdFixture(0x1E00000) {}
};

TEST_F(LargestBudget, VantorsLargestBudgetFitsAndHoldsEveryPool)
{
    // 2772 pools of 780 descriptors need 2162160 of the 2162688 allowed. The 528 left over are too
    // few for another pool of this size.
    ASSERT_TRUE(iDd->Allocate(2772, 2162688, 4325376));
    // 2772 pools of 780 descriptors of one byte: within both budgets.
    for (uint16_t pool = 1; pool <= 2772; ++pool) {
        ASSERT_TRUE(iDd->AddPool(pool, "Big", 780, 780, 1)) << pool;
        DD_Pool* p = iDd->GetPool(pool);
        // The descriptors go straight to the pool, not through the dictionary, so the test takes
        // the pool's lock itself and holds it for the whole inner loop. It is released at the end
        // of each pass, before Read is called below.
        std::lock_guard<std::mutex> lock(p->Lock());
        for (uint16_t range = 0; range < 780; ++range)
            ASSERT_TRUE(p->AddDescriptor(range, 2, 1, nullptr)) << pool << " " << range;
    }
    uint8_t out[780];
    // Reads the last pool in full, the one added when the budget was closest to used up.
    EXPECT_TRUE(iDd->Read(out, 2772, 0, 780, DD_MASK_VANTOR));
}

} // namespace
