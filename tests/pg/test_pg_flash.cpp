// The flash image and its flash task: the layout of each flash type, a fresh
// image, writing through the buffers, the real flash task burning them in
// order, partitions and their CRC, the system block and the factory record,
// and a write that is given up.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "Crc32.h"
#include "DiagSysLog.h"
#include "PG_FlashIf.h"
#include "PG_FlashTask.h"
#include "PG_Msg.h"
#include "PG_TestSupport.h"
#include "Sys.h"

using namespace pgtest;

namespace {

constexpr uint32_t kImageSize = PG_FlashIf::IMAGE_SIZE;

// Bytes that differ from 0xFF and from their neighbours.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed)
{
    // The buffer has its final size before the loop, so a size of 0 gives an empty vector and no
    // byte is written.
    std::vector<uint8_t> bytes(size);
    // The remainder lies between 0 and 250, so a pattern byte can't be mistaken for the 0xFF of an
    // erased image. With seed 1 the first bytes are 13 and 20, and byte 256 is 1806 % 251 = 49.
    // The i >> 8 term shifts each 256-byte page, so data burnt a page or a buffer away from its
    // place shows up as a mismatch.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed * 13 + (i >> 8)) % 251);
    return bytes;
}

uint32_t Crc32Of(const uint8_t* bytes, size_t length)
{
    // The result is compared with the crc field of a partition entry, so the third argument has to
    // stay in step with the one the partition table is built with.
    return Crc32::Compute(bytes, length, 0xFFFFFFFFu);
}

// A sent block of `length` bytes with `word16` at byte 16.
void SendRequest(uint32_t signal, uint32_t to, uint32_t word16 = 0, uint32_t length = 20)
{
    // The word at byte 16 ends at byte 20, so a shorter block is sent without it and word16 is
    // ignored.
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    if (length >= 20)
        PG_SetFlashWord(msg, 16, word16);
    // The calling thread is given as the sender, which is how the task's answer finds its way back
    // to the test's Next().
    Sys::Send(&msg, Sys::CurrentThreadId(), to);
}

// A flash image of its own, erased and loaded as at start-up.
class FlashImage : public testing::Test
{
protected:
    // Loading comes before any test body, so the block offsets and the base configuration in RAM
    // are already set from the erased image.
    void SetUp() override { iFlash.LoadBaseConf(); }

    // The image has to be declared before iFlash: members are built in declaration order, and
    // iFlash takes the address of this vector's bytes. Resizing the vector later would leave
    // iFlash with a dangling pointer.
    std::vector<uint8_t> iImage = std::vector<uint8_t>(kImageSize, 0xFF);
    PG_FlashIf iFlash{iImage.data()};
};

// The same with the real flash task running over it.
class FlashTask : public FlashImage
{
protected:
    void SetUp() override
    {
        // The base configuration is loaded while no task is running yet, so nothing else touches
        // the image at that point.
        FlashImage::SetUp();
        iSinks.Add("PGFlashProcess", &iTask, &iTaskId);
        iSinks.Start();
        // Start() has filled in iTaskId by now. The interface must refer to this same task,
        // otherwise its requests would not reach the iTask under test.
        ASSERT_EQ(iFlash.GetTaskId(), iTaskId);
    }
    // The task is stopped before the fixture's members are destroyed, because it works on iTask,
    // iFlash and the image.
    void TearDown() override { iSinks.StopAll(); }

    // Sends the erase request and returns the signals that reach the test
    // thread before its answer: everything handed to the task before is done.
    std::vector<uint32_t> Flush()
    {
        // The request queues up behind the burns and closes posted earlier, so its answer arrives
        // only when the task has worked through them. Tests call this before they look at the
        // image.
        SendRequest(PG_FlashSig::Erase, iTaskId, 0, sizeof(OseBaseMessage));
        std::vector<uint32_t> before;
        while (OseBaseMessage* msg = Next()) {
            // The signal is copied first because the message must not be read after FreeMsg.
            const uint32_t sig = msg->sig_no;
            Sys::FreeMsg(&msg);
            if (sig == PG_FlashSig::EraseDone)
                return before;
            before.push_back(sig);
        }
        // Next() gave no message, so the signals seen so far are returned and the test is marked
        // as failed instead of waiting on.
        ADD_FAILURE() << "no answer to the erase request";
        return before;
    }

    // Writes `bytes` in pieces of `piece`, waiting for an idle buffer where a
    // write is refused for want of one.
    void WriteAll(const std::vector<uint8_t>& bytes, uint32_t piece)
    {
        // The position moves on only after an accepted write, so a refused piece is offered again
        // whole. A piece must be above 0, or the loop makes no progress, and no larger than a
        // buffer.
        for (size_t at = 0; at < bytes.size();) {
            const auto length = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
            if (iFlash.Write(bytes.data() + at, length))
                at += length;
            else
                ASSERT_GT(iFlash.BurnFullBuffers(), 0u) << "refused with an idle buffer at " << at;
        }
    }

    // The task gets the fixture's own interface, so the buffers filled by the test thread are the
    // ones it burns.
    PG_FlashTask iTask{iFlash};
    uint32_t iTaskId = 0;
    Sinks iSinks;
};

// --- Layout ---

struct Layout
{
    uint32_t flashType;
    uint32_t systemBlock, imageEnd, configAreaEnd;
    // Indexed by block number. The fifth entry is for block 4, which does not exist and must
    // report size 0.
    uint32_t blockSizes[5];
};

TEST(FlashLayout, EachFlashTypePlacesItsBlocksByItsSectorTable)
{
    // The numbers of a row depend on each other. Block 1 starts at 0x10000 and reaches the system
    // block: 0x10000 + 0x1DFE67 = 0x1EFE67. Block 2's size is the end of the configuration area
    // less 0x10000: 0x1E0000 - 0x10000 = 0x1D0000. The same sums hold for types 1 and 2 with
    // 0x1FBE67 and 0x1FC000.
    const Layout layouts[] = {
        {3, 0x1EFE67, 0x1E1000, 0x1E0000, {0x10000, 0x1DFE67, 0x1D0000, 145, 0}},
        {0, 0x1EFE67, 0x61000, 0x1E0000, {0x10000, 0x1DFE67, 0x1D0000, 145, 0}},
        {1, 0x1FBE67, 0x7B000, 0x1FC000, {0x10000, 0x1EBE67, 0x1EC000, 145, 0}},
        {2, 0x1FBE67, 0xFB000, 0x1FC000, {0x10000, 0x1EBE67, 0x1EC000, 145, 0}},
    };
    std::vector<uint8_t> image(kImageSize, 0xFF);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.flashType);
        PG_FlashIf flash(image.data(), l.flashType);
        flash.LoadBaseConf();
        EXPECT_EQ(flash.GetSystemBlockOffset(), l.systemBlock);
        EXPECT_EQ(flash.GetFlashAddrSystemBlock(), image.data() + l.systemBlock);
        EXPECT_EQ(flash.GetBlockOffset(PG_FlashIf::FL_SYSTEM_BLOCK), l.systemBlock);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(flash.GetImageEnd()), image.data() + l.imageEnd);
        EXPECT_EQ(flash.GetConfigAreaEnd(), l.configAreaEnd);
        // The factory record has the same place for each flash type: its 124 bytes run from
        // 0x1FFF84 up to 0x200000.
        EXPECT_EQ(flash.GetFactoryRecordOffset(), 0x1FFF84u);
        for (uint32_t block = 0; block < 5; ++block)
            EXPECT_EQ(flash.GetBlockSize(block), l.blockSizes[block]) << "block " << block;
    }
}

TEST(FlashLayout, TheSectorThatHoldsAnOffsetStartsWhereTheSizesBeforeItEnd)
{
    struct Case
    {
        uint32_t flashType, offset;
        bool found;
        uint32_t start;
    };
    // The offsets sit on both sides of sector borders. In type 0, 0x3FFF still belongs to the
    // sector at 0, while 0x4000 starts the next one and 0x7FFF falls in the one at 0x6000. The
    // rows marked false lie past the last sector of their type, which for types 0 and 2 comes well
    // before 0x200000.
    const Case cases[] = {
        {3, 0, true, 0},          {3, 0x100100, true, 0x100000}, {3, 0x1EFE67, true, 0x1E0000},
        {3, 0x1FFFFF, true, 0x1F0000}, {3, 0x200000, false, 0},
        {0, 0x3FFF, true, 0},     {0, 0x4000, true, 0x4000},     {0, 0x7FFF, true, 0x6000},
        {0, 0x8000, true, 0x8000}, {0, 0x10000, true, 0x10000},  {0, 0x80000, false, 0},
        {1, 0x70000, true, 0x70000}, {1, 0x7A001, true, 0x7A000}, {1, 0x7C000, true, 0x7C000},
        {2, 0xFFFFF, true, 0xFC000}, {2, 0x100000, false, 0},
    };
    std::vector<uint8_t> image(kImageSize, 0xFF);
    for (const Case& c : cases) {
        PG_FlashIf flash(image.data(), c.flashType);
        // The odd start value shows that a failed search writes 0 to the result and does not leave
        // it untouched.
        uint32_t start = 0xDEAD;
        EXPECT_EQ(flash.FindSector(c.offset, start), c.found) << c.flashType << " " << c.offset;
        EXPECT_EQ(start, c.start) << c.flashType << " " << c.offset;
    }
}

// --- A fresh image ---

TEST_F(FlashImage, AFreshImageHasTheDefaultBlocksNoFlagsAndNoPartitions)
{
    // Only the system block has a length on an erased image: 0x1EFE67 plus 409 bytes ends exactly
    // at 0x1F0000.
    const uint32_t offsets[] = {0, 0x10000, 0, 0x1EFE67};
    const uint32_t lengths[] = {0, 0, 0, 409};
    for (uint32_t block = 0; block < 4; ++block) {
        EXPECT_EQ(iFlash.GetBlockOffset(block), offsets[block]);
        EXPECT_EQ(iFlash.GetBlockLength(block), lengths[block]);
    }
    EXPECT_FALSE(iFlash.IsBaseConfValid());
    EXPECT_FALSE(iFlash.IsPatchDataValid());
    EXPECT_EQ(iFlash.GetBaseConfRam()[PG_FlashIf::LOADED_FLAG], 0);
    EXPECT_EQ(iFlash.GetBaseConfRam()[PG_FlashIf::FACTORY_FLAG], 0);
    // The record's copy starts at byte 32 of the RAM area. Its bytes 68 and 77 are set to 1 even
    // when there is no valid record to load.
    EXPECT_EQ(iFlash.GetBaseConfRam()[32 + 68], 1);
    EXPECT_EQ(iFlash.GetBaseConfRam()[32 + 77], 1);
    EXPECT_EQ(iFlash.GetStoreCounter(), 0u);
    // The numbers cover the first entries, both sides of 16 and the largest value that fits the
    // uint16_t parameter.
    for (uint32_t n : {0u, 1u, 2u, 15u, 16u, 0xFFFFu}) {
        EXPECT_EQ(iFlash.ReadPartition(static_cast<uint16_t>(n)), PG_FlashIf::FL_NO_PARTITION) << n;
        // The entry starts with non-zero fields, so a sum of 0 proves that a failed lookup clears
        // it.
        PG_FlashIf::Partition entry{1, 2, 3, 4};
        EXPECT_FALSE(iFlash.GetPartition(n, entry));
        EXPECT_EQ(entry.used + entry.offset + entry.length + entry.crc, 0u);
    }
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);
}

// --- Writing through the buffers (no task: the interface serves itself) ---

TEST_F(FlashImage, AWriteOfTheFreeSpaceFillsTheBufferAndTheNextSpillsNothing)
{
    // The address is the start of a sector, so there are no earlier bytes to keep and the whole
    // buffer is free.
    ASSERT_EQ(iFlash.OpenAt(0x100000, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    EXPECT_EQ(iFlash.GetFreeSpace(), PG_FlashIf::BUFFER_SIZE);
    const std::vector<uint8_t> bytes = Pattern(PG_FlashIf::BUFFER_SIZE + 1, 1);

    // One byte more than the free space in an untouched buffer is refused as a whole; no part of
    // it is taken.
    EXPECT_FALSE(iFlash.Write(bytes.data(), PG_FlashIf::BUFFER_SIZE + 1));
    EXPECT_EQ(iFlash.GetRWCounter(), 0u) << "a refused write counts nothing";

    // An exact fill leaves buffer 0 as the current one. It is handed over for burning only when a
    // later write needs the next buffer or when the file is closed.
    ASSERT_TRUE(iFlash.Write(bytes.data(), PG_FlashIf::BUFFER_SIZE));
    EXPECT_EQ(iFlash.GetFreeSpace(), 0u);
    EXPECT_EQ(iFlash.GetCurrentBuffer(), 0u);
    EXPECT_EQ(iFlash.GetBufferState(0), PG_FlashIf::BUF_IDLE) << "no burn posted yet";
    EXPECT_EQ(iFlash.BurnFullBuffers(), 0u);

    // These 10 bytes find no room, so buffer 0 becomes full and they start buffer 1.
    ASSERT_TRUE(iFlash.Write(bytes.data(), 10));
    EXPECT_EQ(iFlash.GetBufferState(0), PG_FlashIf::BUF_FULL);
    EXPECT_EQ(iFlash.GetCurrentBuffer(), 1u);
    EXPECT_EQ(iFlash.GetBufferState(1), PG_FlashIf::BUF_FILLING);
    EXPECT_EQ(iFlash.GetFreeSpace(), PG_FlashIf::BUFFER_SIZE - 10);
    EXPECT_EQ(iFlash.GetRWCounter(), PG_FlashIf::BUFFER_SIZE + 10);

    // Buffer 2 held: a write that needs it is refused and counts nothing.
    ASSERT_TRUE(iFlash.Write(bytes.data(), PG_FlashIf::BUFFER_SIZE - 10));
    iFlash.SetBufferState(2, PG_FlashIf::BUF_FULL);
    EXPECT_FALSE(iFlash.Write(bytes.data(), 1));
    // The total is (BUFFER_SIZE + 10) + (BUFFER_SIZE - 10); the refused byte is not in it.
    EXPECT_EQ(iFlash.GetRWCounter(), 2 * PG_FlashIf::BUFFER_SIZE);
    iFlash.SetBufferState(2, 0);
    EXPECT_TRUE(iFlash.Write(bytes.data(), 1));

    // Closing burns what is still in the buffers and gives them back. Without a task this is done
    // by the time Close returns, so the image can be compared at once.
    iFlash.Close(0);
    EXPECT_EQ(std::memcmp(iImage.data() + 0x100000, bytes.data(), PG_FlashIf::BUFFER_SIZE), 0);
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(iFlash.GetBufferState(b), PG_FlashIf::BUF_UNALLOCATED);
    EXPECT_FALSE(iFlash.Write(bytes.data(), 1)) << "closed";
}

TEST_F(FlashImage, OpeningChecksBlockModeAndStateInThatOrder)
{
    struct Case
    {
        const char* what;
        // The lambdas capture nothing, so they convert to a plain function pointer and the table
        // needs no std::function.
        uint32_t (*open)(PG_FlashIf&);
        uint32_t result;
        bool resetsCounter;
    };
    // Each case runs while the interface is already open for reading. Getting FL_NO_BLOCK or
    // FL_BAD_MODE instead of FL_NOT_CLOSED shows that the state is looked at after the block and
    // the mode.
    const Case cases[] = {
        {"block 4", [](PG_FlashIf& f) { return f.Open(4, PG_FlashIf::MODE_READ); }, PG_FlashIf::FL_NO_BLOCK, true},
        {"mode 3", [](PG_FlashIf& f) { return f.Open(1, 3); }, PG_FlashIf::FL_BAD_MODE, true},
        {"offset, mode 0", [](PG_FlashIf& f) { return f.OpenAt(0, 0); }, PG_FlashIf::FL_BAD_MODE, true},
        {"open for reading", [](PG_FlashIf& f) { return f.Open(1, PG_FlashIf::MODE_WRITE); },
         PG_FlashIf::FL_NOT_CLOSED, true},
        {"read open", [](PG_FlashIf& f) { return f.OpenAt(0, PG_FlashIf::MODE_READ); },
         PG_FlashIf::FL_NOT_CLOSED, true},
        {"partition", [](PG_FlashIf& f) { return f.ReadPartition(0); }, PG_FlashIf::FL_NOT_CLOSED,
         false},
    };
    // Open for reading with some bytes read: every open resets the counter.
    for (const Case& c : cases) {
        ASSERT_EQ(iFlash.Open(1, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
        uint8_t bytes[8];
        ASSERT_TRUE(iFlash.Read(bytes, sizeof bytes));
        EXPECT_EQ(c.open(iFlash), c.result) << c.what;
        // ReadPartition is refused without touching the counter, so the 8 bytes read before still
        // stand. The opens set it to 0 even though they fail.
        EXPECT_EQ(iFlash.GetRWCounter(), c.resetsCounter ? 0u : 8u) << c.what;
        iFlash.Close(0);
    }
    // Outside the image: refused for writing and for reading; buffers freed.
    EXPECT_EQ(iFlash.OpenAt(kImageSize, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_NO_PARTITION);
    EXPECT_EQ(iFlash.GetBufferState(0), PG_FlashIf::BUF_UNALLOCATED);
    EXPECT_EQ(iFlash.OpenAt(kImageSize, PG_FlashIf::MODE_READ), PG_FlashIf::FL_NO_PARTITION);
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);
}

TEST_F(FlashImage, AReadStopsAtTheEndOfItsPartitionOrOfTheImage)
{
    // Only four bytes are left before the image end. The refused read of 5 does not move the
    // position, so the read of 4 still succeeds, and a read of 0 bytes is accepted even at the
    // end.
    ASSERT_EQ(iFlash.OpenAt(kImageSize - 4, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
    uint8_t bytes[8] = {};
    EXPECT_FALSE(iFlash.Read(bytes, 5));
    EXPECT_TRUE(iFlash.Read(bytes, 4));
    EXPECT_FALSE(iFlash.Read(bytes, 1));
    EXPECT_TRUE(iFlash.Read(bytes, 0));
    EXPECT_EQ(iFlash.GetRWCounter(), 4u);
    iFlash.Close(0);
    EXPECT_FALSE(iFlash.Read(bytes, 1)) << "closed";

    const std::vector<uint8_t> data = Pattern(300, 2);
    std::memcpy(iImage.data() + 0x150000, data.data(), data.size());
    // The block is larger than the 300 bytes used; the partitions are laid one after the other
    // from its start, so partition 1 begins at byte 100.
    ASSERT_TRUE(iFlash.SetBlock(2, 0x150000, 1000));
    const uint32_t lengths[] = {100, 200};
    // The call gets only lengths and takes the CRCs from the bytes in the image, so the data must
    // be in place first.
    iFlash.BuildPartitionTable(lengths, 2);
    ASSERT_EQ(iFlash.ReadPartition(1), PG_FlashIf::FL_OK);
    // There is room for 201 bytes, so the read that goes one byte too far would not overrun the
    // test's own buffer if it were accepted.
    std::vector<uint8_t> back(201);
    EXPECT_FALSE(iFlash.Read(back.data(), 201)) << "past the partition";
    ASSERT_TRUE(iFlash.Read(back.data(), 200));
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 200, data.begin() + 100));
    EXPECT_FALSE(iFlash.Read(back.data(), 1));
    iFlash.Close(0);
}

// --- Partitions ---

TEST_F(FlashImage, APartitionReadsBackUntilOneOfItsBytesChanges)
{
    const std::vector<uint8_t> data = Pattern(5000, 3);
    // The block ends exactly at 0x1E0000, the end of the configuration area in the first layout
    // row.
    ASSERT_TRUE(iFlash.SetBlock(2, 0x1E0000 - 5000, 5000));
    // Blocks 3 and 0 can't be moved, and a block may not pass the image end: 11 bytes from ten
    // before it are one too many.
    EXPECT_FALSE(iFlash.SetBlock(3, 0, 1));
    EXPECT_FALSE(iFlash.SetBlock(0, 0, 1));
    EXPECT_FALSE(iFlash.SetBlock(2, kImageSize - 10, 11));
    ASSERT_EQ(iFlash.OpenAt(0x1E0000 - 5000, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    ASSERT_TRUE(iFlash.Write(data.data(), 3000));
    ASSERT_TRUE(iFlash.Write(data.data() + 3000, 2000));
    iFlash.Close(0);
    const uint32_t lengths[] = {3000, 2000};
    iFlash.BuildPartitionTable(lengths, 2);

    PG_FlashIf::Partition entry;
    ASSERT_TRUE(iFlash.GetPartition(1, entry));
    // Partition 1 follows the 3000 bytes of partition 0: 0x1E0000 - 5000 + 3000 = 0x1E0000 - 2000.
    EXPECT_EQ(entry.offset, 0x1E0000u - 2000);
    EXPECT_EQ(entry.length, 2000u);
    EXPECT_EQ(entry.crc, Crc32Of(data.data() + 3000, 2000));
    EXPECT_FALSE(iFlash.GetPartition(2, entry));

    for (uint16_t n : {0, 1}) {
        ASSERT_EQ(iFlash.ReadPartition(n), PG_FlashIf::FL_OK);
        std::vector<uint8_t> back(lengths[n]);
        ASSERT_TRUE(iFlash.Read(back.data(), lengths[n]));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + (n ? 3000 : 0)));
        iFlash.Close(0);
    }
    // This is the last byte of partition 1, so its CRC no longer fits while partition 0 still
    // reads. The failed check leaves the interface closed, so no Close is needed before the next
    // read.
    iImage[0x1E0000 - 1] ^= 0x01;
    EXPECT_EQ(iFlash.ReadPartition(1), PG_FlashIf::FL_CRC_MISMATCH);
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);
    EXPECT_EQ(iFlash.ReadPartition(0), PG_FlashIf::FL_OK);
    iFlash.Close(0);
    EXPECT_EQ(iFlash.ReadPartition(2), PG_FlashIf::FL_NO_PARTITION);
    EXPECT_EQ(iFlash.ReadPartition(16), PG_FlashIf::FL_NO_PARTITION);
}

// --- The factory record ---

void TestRecord(uint8_t* record)
{
    // Each byte tells its own position, so a field copied from the wrong place is noticed. Byte 69
    // is 0x85 and byte 103 is 0xA7.
    for (uint32_t i = 0; i < PG_FlashIf::RECORD_SIZE; ++i)
        record[i] = static_cast<uint8_t>(0x40 + i);
}

TEST_F(FlashImage, TheFactoryRecordPassesOnlyWithEveryComplement)
{
    iFlash.SetRecordSource(&TestRecord);
    // The record source must be set before this call, which fetches the record through it and puts
    // the fields and their complements into the image.
    iFlash.DoFlashPatchData();
    uint8_t record[PG_FlashIf::RECORD_SIZE];
    TestRecord(record);
    const uint8_t* factory = iImage.data() + 0x1FFF84;
    EXPECT_EQ(std::memcmp(factory, record + 69, 6), 0);
    // The complement follows its field directly: the first byte is ~0x85 = 0x7A.
    EXPECT_EQ(factory[6], static_cast<uint8_t>(~record[69]));
    EXPECT_EQ(std::memcmp(factory + 12, record + 36, 32), 0);
    EXPECT_EQ(std::memcmp(factory + 92, record + 88, 16), 0);
    EXPECT_EQ(factory[123], static_cast<uint8_t>(~record[103]));

    // Field and complement of each pair: a byte of either changed fails the
    // record.
    struct Pair
    {
        uint32_t field, complement, size;
    };
    // The ten ranges cover the 124 bytes without a gap: 2 * (6 + 32 + 4 + 4 + 16) = 124.
    const Pair pairs[] = {{0, 6, 6}, {12, 44, 32}, {76, 80, 4}, {84, 88, 4}, {92, 108, 16}};
    const std::vector<uint8_t> good(factory, factory + 124);
    // Each call overwrites the record in the shared image and loads it through a new interface, so
    // no state is left from the previous case. The RAM area is copied because the interface ends
    // with the call.
    auto load = [&](const std::vector<uint8_t>& bytes) {
        std::memcpy(iImage.data() + 0x1FFF84, bytes.data(), bytes.size());
        PG_FlashIf other(iImage.data());
        other.LoadBaseConf();
        std::vector<uint8_t> ram(other.GetBaseConfRam(), other.GetBaseConfRam() + PG_FlashIf::BASE_CONF_SIZE);
        return ram;
    };
    std::vector<uint8_t> ram = load(good);
    EXPECT_EQ(ram[PG_FlashIf::FACTORY_FLAG], 1);
    EXPECT_EQ(std::memcmp(ram.data() + 32 + 69, record + 69, 6), 0);
    EXPECT_EQ(std::memcmp(ram.data() + 32 + 36, record + 36, 32), 0);
    // These 24 bytes are the last three fields, 4 + 4 + 16, which lie side by side in the record
    // but apart in the image.
    EXPECT_EQ(std::memcmp(ram.data() + 32 + 80, record + 80, 24), 0);
    EXPECT_EQ(ram[32 + 68], 1);
    EXPECT_EQ(ram[32 + 77], 1);
    for (const Pair& p : pairs) {
        // The first byte of the field and the last of its complement are tried. For the pair at 12
        // and 44 these are bytes 12 and 75.
        for (uint32_t at : {p.field, p.complement + p.size - 1}) {
            std::vector<uint8_t> bad = good;
            bad[at] ^= 0x10;
            ram = load(bad);
            EXPECT_EQ(ram[PG_FlashIf::FACTORY_FLAG], 0) << "byte " << at;
            // This byte belongs to the first pair, yet it stays 0 when a different pair is
            // damaged: the record is taken as a whole or not at all.
            EXPECT_EQ(ram[32 + 69], 0) << "nothing taken, byte " << at;
            EXPECT_EQ(ram[32 + 68], 1);
            EXPECT_EQ(ram[32 + 77], 1);
        }
    }
}

// --- The real flash task ---

TEST_F(FlashTask, TheTaskAnswersOpeningsFromTheSectorThatHoldsTheTarget)
{
    struct Case
    {
        // The answer carries at in the word at byte 16. A write answer has head, the distance from
        // the sector start to the target, at byte 20 and ok at byte 24; a read answer has ok at
        // byte 20.
        uint32_t signal, word, answer, at, head;
        uint8_t ok;
    };
    // Writing starts at the sector, because the bytes before the target have to be burnt again.
    // Block 3 lies at 0x1EFE67, so its answer is sector 0x1E0000 and head 0xFE67 = 65127. Reading
    // needs no sector and answers with the exact offset. A target outside the image gives zeros
    // throughout.
    const Case cases[] = {
        {PG_FlashSig::OpenWriteAt, 0x100100, PG_FlashSig::WriteOpened, 0x100000, 0x100, 1},
        {PG_FlashSig::OpenWriteAt, 0x1FFFFF, PG_FlashSig::WriteOpened, 0x1F0000, 0xFFFF, 1},
        {PG_FlashSig::OpenWriteAt, kImageSize, PG_FlashSig::WriteOpened, 0, 0, 0},
        {PG_FlashSig::OpenWriteBlock, 3, PG_FlashSig::WriteOpened, 0x1E0000, 65127, 1},
        {PG_FlashSig::OpenWriteBlock, 1, PG_FlashSig::WriteOpened, 0x10000, 0, 1},
        {PG_FlashSig::OpenReadAt, 0x1000, PG_FlashSig::ReadOpened, 0x1000, 0, 1},
        {PG_FlashSig::OpenReadAt, kImageSize, PG_FlashSig::ReadOpened, 0, 0, 0},
        {PG_FlashSig::OpenReadBlock, 3, PG_FlashSig::ReadOpened, 0x1EFE67, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signal << " " << c.word);
        SendRequest(c.signal, iTaskId, c.word);
        OseBaseMessage* answer = Next();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, c.answer);
        EXPECT_EQ(answer->sender, iTaskId);
        EXPECT_EQ(PG_FlashWord(answer, 16), c.at);
        if (c.answer == PG_FlashSig::WriteOpened) {
            EXPECT_EQ(answer->messageLength, 25u);
            EXPECT_EQ(PG_FlashWord(answer, 20), c.head);
            EXPECT_EQ(PG_FlashByte(answer, 24), c.ok);
            if (c.ok) {
                // A successful open for writing also sets the task's write pointer to the sector
                // start, where the first burn will go.
                EXPECT_EQ(iTask.GetWritePointer(), c.at);
            }
        } else {
            EXPECT_EQ(answer->messageLength, 21u);
            EXPECT_EQ(PG_FlashByte(answer, 20), c.ok);
        }
        Sys::FreeMsg(&answer);
    }
    // Anything else goes to the framework, which frees it.
    SendRequest(26010, iTaskId);
    const std::vector<uint8_t> before = iImage;
    EXPECT_TRUE(Flush().empty());
    EXPECT_TRUE(iImage == before) << "the erase request changes nothing";
}

// A write 0x100 bytes into a sector, over three buffers many times: the
// image holds the bytes in the order written, the head of the sector and
// everything after the written range stay as they were.
TEST_F(FlashTask, BurnsFollowTheWriteOrderAndKeepTheBytesAroundTheWrite)
{
    const std::vector<uint8_t> old = Pattern(0x80000, 4);
    std::memcpy(iImage.data() + 0x100000, old.data(), old.size());
    const std::vector<uint8_t> data = Pattern(5 * PG_FlashIf::BUFFER_SIZE + 777, 5);
    // The first size is a whole buffer and, because of the 0x100 head bytes, crosses a buffer
    // border each time; the others don't divide the buffer size, so the borders fall at changing
    // places within a piece.
    for (uint32_t piece : {0x10000u, 1000u, 0x7FFFu}) {
        SCOPED_TRACE(piece);
        ASSERT_EQ(iFlash.OpenAt(0x100100, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
        EXPECT_EQ(iFlash.GetFreeSpace(), PG_FlashIf::BUFFER_SIZE - 0x100) << "the head is in buffer 0";
        WriteAll(data, piece);
        // The head bytes kept from the sector take up buffer space but are not counted as written.
        EXPECT_EQ(iFlash.GetRWCounter(), data.size());
        iFlash.Close(20021);
        // The completion signal must arrive once and before the erase answer, so all burns are
        // finished when the image is compared.
        EXPECT_EQ(Flush(), std::vector<uint32_t>{20021});
        EXPECT_EQ(std::memcmp(iImage.data() + 0x100000, old.data(), 0x100), 0);
        EXPECT_EQ(std::memcmp(iImage.data() + 0x100100, data.data(), data.size()), 0);
        const size_t after = 0x100 + data.size();
        // The write ends 0x100 + 5 * 0x10000 + 777 = 0x50409 bytes after 0x100000, and the old
        // bytes from there up to 0x80000 must still be there.
        EXPECT_EQ(std::memcmp(iImage.data() + 0x100000 + after, old.data() + after, old.size() - after), 0);
        for (uint32_t b = 0; b < 3; ++b)
            EXPECT_EQ(iFlash.GetBufferState(b), PG_FlashIf::BUF_UNALLOCATED);
    }
    // Completion signal 0, and a close while reading: nothing comes back.
    ASSERT_EQ(iFlash.OpenAt(0x180000, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    ASSERT_TRUE(iFlash.Write(data.data(), 16));
    iFlash.Close(0);
    ASSERT_EQ(iFlash.OpenAt(0x180000, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
    iFlash.Close(20021);
    EXPECT_TRUE(Flush().empty());
    EXPECT_EQ(std::memcmp(iImage.data() + 0x180000, data.data(), 16), 0);
}

// A write cannot pass the image end: the burn would stop the process.
TEST_F(FlashTask, AWriteStopsAtTheImageEnd)
{
    ASSERT_EQ(iFlash.OpenAt(kImageSize - 100, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    const std::vector<uint8_t> data = Pattern(101, 6);
    // Only 100 bytes are left, so the write of 101 is refused although the buffer could hold it.
    // The write of 100 then fills the range, and even one further byte is refused.
    EXPECT_FALSE(iFlash.Write(data.data(), 101));
    EXPECT_TRUE(iFlash.Write(data.data(), 100));
    EXPECT_FALSE(iFlash.Write(data.data(), 1));
    iFlash.Close(7);
    EXPECT_EQ(Flush(), std::vector<uint32_t>{7});
    EXPECT_EQ(std::memcmp(iImage.data() + kImageSize - 100, data.data(), 100), 0);
}

// Given up after two full buffers: those are burnt, the current one is not,
// the buffers are free and the next open succeeds.
TEST_F(FlashTask, AnAbandonedWriteBurnsWhatWasHandedOverAndFreesTheBuffers)
{
    const std::vector<uint8_t> data = Pattern(2 * PG_FlashIf::BUFFER_SIZE + 500, 7);
    ASSERT_EQ(iFlash.OpenAt(0x40000, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    // Four pieces of 0x8000 fill two buffers. The last 500 bytes then need the third, which hands
    // the second over and leaves the 500 in the current buffer.
    WriteAll(data, 0x8000);
    iFlash.Abandon();
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);
    EXPECT_FALSE(iFlash.Write(data.data(), 1));
    EXPECT_TRUE(Flush().empty());
    EXPECT_EQ(std::memcmp(iImage.data() + 0x40000, data.data(), 2 * PG_FlashIf::BUFFER_SIZE), 0);
    // Two buffers after 0x40000 is 0x60000, where the 500 bytes would have gone. The pattern holds
    // no 0xFF, so bytes that are all 0xFF prove that nothing was burnt there.
    EXPECT_TRUE(std::all_of(iImage.begin() + 0x60000, iImage.begin() + 0x60000 + 500,
                            [](uint8_t b) { return b == 0xFF; }));
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(iFlash.GetBufferState(b), PG_FlashIf::BUF_UNALLOCATED);
    ASSERT_EQ(iFlash.OpenAt(0x40000, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    iFlash.Abandon();
    // The task finishes its pending requests here, before the fixture is taken down.
    Flush();
}

// The wait for the flash task's answer keeps every other message of the
// waiting task, in order, for its next receive.
TEST_F(FlashTask, AnOpenKeepsTheOtherMessagesOfTheWaitingTask)
{
    const uint32_t self = Sys::CurrentThreadId();
    for (uint32_t sig : {82000u, 100005u, 20021u}) {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), sig);
        // These messages are queued before the open, so its wait meets them ahead of the flash
        // task's answer. One of them is 20021, which other tests use as a completion signal, and
        // it must not be swallowed either.
        Sys::Send(&msg, self, self);
    }
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    iFlash.Close(0);
    for (uint32_t sig : {82000u, 100005u, 20021u}) {
        OseBaseMessage* msg = Next();
        ASSERT_NE(msg, nullptr);
        EXPECT_EQ(msg->sig_no, sig);
        Sys::FreeMsg(&msg);
    }
    // Messages set aside during the wait must all have been handed out again, with none left for a
    // later test.
    EXPECT_FALSE(Sys::HasDeferred());
}

// The system block from one buffer; a second interface over the same image
// finds the partition table and the base configuration, counter raised.
TEST_F(FlashTask, TheSystemBlockIsStoredAndLoadedByAnotherInterface)
{
    const std::vector<uint8_t> data = Pattern(3000, 8);
    ASSERT_TRUE(iFlash.SetBlock(2, 0x1E0000 - 3000, 3000));
    ASSERT_EQ(iFlash.Open(2, PG_FlashIf::MODE_WRITE), PG_FlashIf::FL_OK);
    WriteAll(data, 1000);
    iFlash.Close(20021);
    // The completion has to be seen before the partition table is built, since its CRCs come from
    // the burnt bytes.
    EXPECT_EQ(Flush(), std::vector<uint32_t>{20021});
    const uint32_t lengths[] = {1000, 1500, 500};
    iFlash.BuildPartitionTable(lengths, 3);
    // These 65,127 bytes share a sector with the system block, so storing the block burns them
    // again and must not change them.
    const std::vector<uint8_t> sectorHead(iImage.begin() + 0x1E0000, iImage.begin() + 0x1EFE67);

    iFlash.SetRecordSource(&TestRecord);
    const uint32_t counter = iFlash.GetStoreCounter();
    ASSERT_EQ(iFlash.DoFlashBaseConf(20022), PG_FlashIf::FL_OK);
    EXPECT_EQ(iFlash.GetRWCounter(), 409u) << "65,127 head bytes and 409 bytes: one buffer";
    EXPECT_EQ(Flush(), std::vector<uint32_t>{20022});
    EXPECT_TRUE(std::equal(sectorHead.begin(), sectorHead.end(), iImage.begin() + 0x1E0000));
    EXPECT_EQ(iFlash.GetStoreCounter(), counter + 1);

    PG_FlashIf other(iImage.data());
    other.LoadBaseConf();
    EXPECT_TRUE(other.IsBaseConfValid());
    EXPECT_EQ(other.GetStoreCounter(), counter + 1);
    EXPECT_EQ(other.GetBlockOffset(2), 0x1E0000u - 3000);
    uint8_t record[PG_FlashIf::RECORD_SIZE];
    TestRecord(record);
    EXPECT_EQ(std::memcmp(other.GetBaseConfRam() + 32, record, 68), 0);
    // The test record has 0x84 at byte 68, but the stored copy holds 1 there, which is why the
    // comparison above stops after 68 bytes.
    EXPECT_EQ(other.GetBaseConfRam()[32 + 68], 1);
    for (uint32_t n = 0; n < 3; ++n) {
        PG_FlashIf::Partition mine, theirs;
        ASSERT_TRUE(iFlash.GetPartition(n, mine));
        ASSERT_TRUE(other.GetPartition(n, theirs));
        EXPECT_EQ(std::memcmp(&mine, &theirs, sizeof mine), 0);
    }
    ASSERT_EQ(other.ReadPartition(2), PG_FlashIf::FL_OK);
    std::vector<uint8_t> back(500);
    ASSERT_TRUE(other.Read(back.data(), 500));
    // Partition 2 begins after the first two: 1000 + 1500 = 2500.
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 2500));
    other.Close(0);

    // A failed open stores nothing: no counter raised, no completion, a
    // warning with the block and the open's result.
    ASSERT_EQ(iFlash.OpenAt(0, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
    const std::vector<uint8_t> before = iImage;
    // The log is emptied first, so the single record expected below can only come from the failed
    // store.
    DiagSysLog::Instance().Clear();
    EXPECT_EQ(iFlash.DoFlashBaseConf(20022), PG_FlashIf::FL_NOT_CLOSED);
    iFlash.Close(0);
    EXPECT_TRUE(Flush().empty());
    EXPECT_TRUE(iImage == before);
    EXPECT_EQ(iFlash.GetStoreCounter(), counter + 1);
    const std::vector<DiagRecord> records = DiagSysLog::Instance().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].eventId, PG_Event::BaseConfNotStored);
    EXPECT_EQ(records[0].severity, DIAG_WARN);
    EXPECT_EQ(records[0].param[1], PG_FlashIf::FL_SYSTEM_BLOCK);
    EXPECT_EQ(records[0].param[2], PG_FlashIf::FL_NOT_CLOSED);
}

using FlashTaskDeath = FlashImage;

TEST_F(FlashTaskDeath, ABurnOutsideTheImageStopsTheProcess)
{
    // In this style the child process runs the test binary again from its start, so it doesn't
    // depend on a fork of a process that may have threads.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // This task is not started; Burn is called directly on the test thread, so the exit happens
    // inside the statement under test.
    PG_FlashTask task(iFlash, false);
    const uint8_t bytes[2] = {1, 2};
    // One byte before the image breaks the lower bound and ends the process with code 1; passing
    // the end gives code 2. The patterns are matched against the error output, so the wording of
    // the checks counts here.
    EXPECT_EXIT(task.Burn(-1, bytes, 1), testing::ExitedWithCode(1),
                "w_p >= \\( ubyte\\* \\) gPGFlashBaseAdress");
    EXPECT_EXIT(task.Burn(-1, bytes, 1), testing::ExitedWithCode(1), "PG_FlashTask::Burn\\(\\.\\)");
    // Two bytes from the last position reach one byte past the end.
    EXPECT_EXIT(task.Burn(kImageSize - 1, bytes, 2), testing::ExitedWithCode(2),
                "\\(w_p \\+ len \\) <= \\( ubyte\\* \\) gPGFlashBaseAdress \\+ gPGFlashSize");
    // The last two bytes of the image are still allowed. This burn runs in the test's own process,
    // so its result can be read back.
    task.Burn(kImageSize - 2, bytes, 2);
    EXPECT_EQ(iImage[kImageSize - 1], 2);
}

} // namespace
