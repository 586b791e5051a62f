// A configuration download and a base-system download as a requester runs
// them: the real programming and flash tasks over an image of the test's
// own, fake components for master control, the data dictionary and the KK
// control, and the answers the "OPCProcess" sink receives. The store retry
// and the base-system check's retry run on a driven clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <thread>
#include <vector>

#include "Crc32.h"

#include "PG_DownloadFixture.h"

using namespace pgtest;

namespace {

// --- Configuration download ---

TEST_F(PgDownload, AConfigurationIsTakenStoredAndAnswered)
{
    iDd.SetSize(1000);
    iKk.SetSize(70000); // more than one buffer
    iDd.On(41002, 25006);
    iDd.On(41000, 25009, 82009);
    iKk.On(51000, 25006);
    iKk.On(51001, 25009, 82010);

    Request(PG_Padt::Open, 7, 0x7F000001);
    const Received opened = Answer(PG_MgrSig::LinkOpened);
    EXPECT_EQ(opened.Padt().remotePid, kPid + 1); // the open counter is added
    EXPECT_EQ(opened.Padt().command, 1);
    const Received address = WaitFor(gPGLinkHandlerProcessId, PG_OutSig::LinkAddress);
    EXPECT_EQ(address.Padt().command, 0x80);
    EXPECT_EQ(Word(address, 36), 0x7F000001u);
    const Received linkOpen = WaitFor(gPGLinkHandlerProcessId, PG_OutSig::LinkOpen);
    ASSERT_EQ(linkOpen.bytes.size(), 42u);
    EXPECT_EQ(linkOpen.Padt().command, 6);
    std::vector<uint16_t> parameters;
    for (size_t at = 28; at < 40; at += 2)
        parameters.push_back(static_cast<uint16_t>(linkOpen.bytes[at] | linkOpen.bytes[at + 1] << 8));
    EXPECT_EQ(parameters, (std::vector<uint16_t>{4, 6000, 10, 3000, 2, 20}));

    Request(PG_Padt::ConfigurStart);
    const Received ask = WaitFor(iMc.GetThreadId(), PG_OutSig::McForwardStart);
    ASSERT_EQ(ask.bytes.size(), 24u);
    EXPECT_EQ(Word(ask, 16), PG_MgrSig::StartGranted);
    EXPECT_EQ(Word(ask, 20), PG_MgrSig::StartRefused);
    Answer(PG_Padt::ConfigurStarted);
    WaitFor(iMc.GetThreadId(), 10036);
    WaitFor(iDd.GetThreadId(), 40004);
    WaitFor(iKk.GetThreadId(), 50032);

    // The records reach their components as their ids and are answered.
    struct Record
    {
        uint32_t signal, id, answer;
        PG_FakeComponent& component;
    };
    const Record records[] = {{82201, 41002, 82009, iDd},
                              {82200, 41000, 82009, iDd},
                              {82201, 51000, 82009, iKk},
                              {82200, 51001, 82010, iKk}};
    uint16_t tag = 20;
    for (const Record& record : records) {
        SCOPED_TRACE(record.id);
        Request(record.signal, tag, record.id);
        const Received got = WaitFor(record.component.GetThreadId(), record.id);
        EXPECT_EQ(got.Padt().confNo, &record.component == &iDd ? 1 : 2);
        Answer(record.answer, tag++);
    }

    Request(PG_Padt::ConfigurEnd, 30);
    Answer(PG_Padt::Stored, 30);
    WaitFor(iMc.GetThreadId(), PG_OutSig::McDone);
    for (PG_FakeComponent* fake : iFakes)
        EXPECT_NE(fake->Signals().size(), 0u);
    // Started, configuration ended, stored: in that order.
    std::vector<uint32_t> road;
    for (const DiagRecord& record : DiagSysLog::Instance().Records()) {
        if (record.eventId >= 20006 && record.eventId <= 20008)
            road.push_back(record.eventId);
    }
    EXPECT_EQ(road, (std::vector<uint32_t>{20006, 20007, 20008}));

    // Block 2 ends where the configuration area ends; each object's bytes
    // lie in its partition.
    const uint32_t sum = 71000;
    EXPECT_EQ(iFlash.GetBlockOffset(2), 0x1E0000u - sum);
    EXPECT_EQ(iFlash.GetBlockLength(2), sum);
    PG_FlashIf::Partition entry;
    ASSERT_TRUE(iFlash.GetPartition(0, entry));
    EXPECT_EQ(entry.length, 0u);
    EXPECT_EQ(entry.crc, 0xFFFFFFFFu);
    for (uint16_t confNo : {1, 2}) {
        SCOPED_TRACE(confNo);
        const std::vector<uint8_t> expected =
            PG_FakeComponent::Bytes(confNo, iFakes[confNo]->Size());
        ASSERT_TRUE(iFlash.GetPartition(confNo, entry));
        EXPECT_EQ(entry.length, expected.size());
        ASSERT_EQ(iFlash.ReadPartition(confNo), PG_FlashIf::FL_OK);
        std::vector<uint8_t> read(expected.size());
        EXPECT_TRUE(iFlash.Read(read.data(), static_cast<uint32_t>(read.size())));
        iFlash.Close(0);
        EXPECT_EQ(read, expected);
    }
    // The system block holds the table: a new interface reads it back.
    PG_FlashIf restarted(iImage.data());
    restarted.LoadBaseConf();
    EXPECT_TRUE(restarted.IsBaseConfValid());
    EXPECT_EQ(restarted.ReadPartition(2), PG_FlashIf::FL_OK);
    restarted.Close(0);
}

TEST_F(PgDownload, RequestsInTheWrongStateGetTheirNotOkAnswers)
{
    struct Case
    {
        uint32_t request, answer;
        uint16_t command;
    };
    auto expect = [this](const Case& c, uint16_t tag) {
        SCOPED_TRACE(testing::Message() << c.request << " -> " << c.answer);
        Request(c.request, tag);
        const Received r = Answer(c.answer, tag);
        EXPECT_EQ(r.Padt().command, c.command);
        EXPECT_EQ(r.Padt().remotePid, kPid);
    };
    uint16_t tag = 50;
    // Closed: no configuration without a connection.
    expect({82003, 82006, 1}, tag++);
    OpenConnection();
    // Without a partner a transmit fails at once; master control refuses
    // the takeover.
    iMc.On(PG_OutSig::McForwardTakeover, PG_MgrSig::TakeoverRefused);
    const Case inOpen[] = {{82000, 82002, 0x8080}, {82004, 82008, 1}, {82020, 82022, 1},
                           {82024, 82025, 1}};
    for (const Case& c : inOpen)
        expect(c, tag++);
    // Master control refuses the start.
    iMc.On(PG_OutSig::McForwardStart, PG_MgrSig::StartRefused);
    expect({82003, 82006, 1}, tag++);
    iMc.On(PG_OutSig::McForwardStart, PG_MgrSig::StartGranted);
    Configure();
    const Case inConfiguring[] = {{82011, 82013, 1}, {82003, 82006, 1}, {82000, 82002, 0x8080},
                                  {82016, 82017, 1}, {82020, 82022, 1}, {82024, 82025, 1}};
    for (const Case& c : inConfiguring)
        expect(c, tag++);
}

TEST_F(PgDownload, AStoreLargerThanBlock2IsRefusedAndTheImageStaysAsItWas)
{
    OpenConnection();
    iDd.SetSize(iFlash.GetBlockSize(2));
    iKk.SetSize(1);
    const std::vector<uint8_t> before = iImage;
    Request(PG_Padt::Store, 8);
    Answer(PG_Padt::StoreNok, 8);
    WaitFor(iMc.GetThreadId(), PG_OutSig::McReset);
    EXPECT_EQ(iImage, before);
    EXPECT_EQ(iFlash.GetBlockOffset(2), 0u);
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);
}

TEST_F(PgDownload, AStoreWaitsForAReaderAndRetriesEveryFiveSeconds)
{
    OpenConnection();
    iDd.SetSize(100);
    iKk.SetSize(200);
    ASSERT_EQ(iFlash.Open(1, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
    Request(PG_Padt::Store, 8);
    ExpectNoAnswerBefore(PG_Padt::Stored, PG_Padt::CompareNotNow);
    TaskTestClock::Advance(PG_Manager::STORE_RETRY_MS - 1);
    ExpectNoAnswerBefore(PG_Padt::Stored, PG_Padt::CompareNotNow);
    TaskTestClock::Advance(1); // refused again: the reader still holds the interface
    ExpectNoAnswerBefore(PG_Padt::Stored, PG_Padt::CompareNotNow);
    EXPECT_TRUE(iMc.Signals().empty()) << "no object stored yet";
    // The link closes meanwhile: the connection's end waits for the store.
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
    iFlash.Close(0);
    TaskTestClock::Advance(PG_Manager::STORE_RETRY_MS);
    Answer(PG_Padt::Stored, 8);
    PG_FlashIf::Partition entry;
    ASSERT_TRUE(iFlash.GetPartition(2, entry));
    EXPECT_EQ(entry.length, 200u);
    // Then it ends: master control hears of it, and a new open is taken.
    WaitFor(iMc.GetThreadId(), PG_OutSig::McTakeoverDone);
    OpenConnection();
}

// A store that fails is answered 82013 and gives block 2 up, so the next
// store opens at once; an object that writes another amount than it
// announced fails the store without stopping the process.
TEST_F(PgDownload, AFailedStoreIsAnsweredAndTheNextStoreOpensAtOnce)
{
    OpenConnection();
    iDd.SetSize(3000);
    iKk.SetSize(5000);
    iKk.FailStores(true);
    Request(PG_Padt::Store, 8);
    Answer(PG_Padt::StoreNok, 8);
    WaitFor(iMc.GetThreadId(), PG_OutSig::McReset);
    ASSERT_TRUE(BuffersFreed());
    EXPECT_EQ(iFlash.GetState(), PG_FlashIf::IF_CLOSED);

    iKk.FailStores(false);
    iDd.SetWriteSkew(-1);
    Request(PG_Padt::Store, 9);
    Answer(PG_Padt::StoreNok, 9);
    ASSERT_TRUE(BuffersFreed());

    iDd.SetWriteSkew(0);
    Request(PG_Padt::Store, 10);
    Answer(PG_Padt::Stored, 10);
}

// The flash task runs at the lowest priority: on a busy machine it frees
// the buffers of a failed store late. The next store still opens as soon
// as they are free, not at the five-second retry (the clock stands still).
TEST_F(PgDownload, AStoreAfterAFailedStoreOpensAtOnceWhenTheFlashTaskIsLate)
{
    OpenConnection();
    iDd.SetSize(3000);
    iKk.SetSize(5000);
    iKk.FailStores(true);
    std::promise<void> failing;
    iKk.BeforeFailing([&] {
        iFlashTask.Suspend();
        failing.set_value();
    });
    // The flash task takes nothing more until it catches up a while later.
    std::thread late([&] {
        failing.get_future().wait_for(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        iFlashTask.Resume();
    });
    Request(PG_Padt::Store, 8);
    Answer(PG_Padt::StoreNok, 8);
    // The answer comes once block 2 is given up and its buffers are free.
    for (uint32_t i = 0; i < PG_FlashIf::BUFFER_COUNT; ++i)
        EXPECT_EQ(iFlash.GetBuffer(i).state.load(), PG_FlashIf::BUF_UNALLOCATED) << i;

    iKk.FailStores(false);
    Request(PG_Padt::Store, 9);
    Answer(PG_Padt::Stored, 9);
    late.join();
}

// --- Base-system download ---

// A base system of `size` bytes as block 1 holds it: its CRC at 0 over
// bytes 4 on, its length at 12.
std::vector<uint8_t> BaseSystem(uint32_t size, bool goodCrc = true)
{
    std::vector<uint8_t> image = PG_FakeComponent::Bytes(9, size);
    std::memcpy(image.data() + 12, &size, 4);
    uint32_t crc = Crc32::Compute(image.data() + 4, size - 4, 0xFFFFFFFFu);
    if (!goodCrc)
        crc ^= 1;
    std::memcpy(image.data(), &crc, 4);
    return image;
}

// Marker, image, trailer.
std::vector<uint8_t> Stream(const std::vector<uint8_t>& image, uint32_t marker = 0xA2F657A1)
{
    std::vector<uint8_t> stream(4);
    std::memcpy(stream.data(), &marker, 4);
    stream.insert(stream.end(), image.begin(), image.end());
    for (uint8_t b : {0xDE, 0xAD, 0xBE, 0xEF})
        stream.push_back(b);
    return stream;
}

class PgBaseSystem : public PgDownload
{
protected:
    void SetUp() override
    {
        PgDownload::SetUp();
        OpenConnection();
    }
    void Announce(uint32_t streamLength, uint16_t flags = kPipe)
    {
        OseBaseMessage* msg = Padt(PG_Padt::BaseAnnounce, 40, flags, 7, kPid);
        PG_WriteConfMsgId(msg, streamLength);
        Post(msg);
    }
    // A segment at stream offset `offset`; `claimed` replaces the length at
    // byte 40 when not negative.
    void Segment(const std::vector<uint8_t>& stream, uint32_t offset, uint32_t length,
                 int32_t claimed = -1)
    {
        const uint32_t size = 44 + length;
        OseBaseMessage* msg = Padt(PG_Padt::BaseSegment, size, kPipe, 7, kPid);
        PG_WriteConfMsgId(msg, offset);
        auto* bytes = reinterpret_cast<uint8_t*>(msg);
        const uint16_t field = static_cast<uint16_t>(claimed < 0 ? length : claimed);
        bytes[40] = static_cast<uint8_t>(field >> 8);
        bytes[41] = static_cast<uint8_t>(field);
        if (length > 0)
            std::memcpy(bytes + 44, stream.data() + offset, length);
        Post(msg);
    }
    // Sends the stream in pieces as a requester does: a segment refused for
    // want of an idle buffer (the flash task burns at idle priority) is sent
    // again.
    void SendAll(const std::vector<uint8_t>& stream, uint32_t piece)
    {
        for (uint32_t at = 0; at < stream.size();) {
            const auto length = std::min(piece, static_cast<uint32_t>(stream.size()) - at);
            Segment(stream, at, length);
            if (SegmentTaken())
                at += length;
            else
                std::this_thread::yield();
        }
    }
    // True for the answer 82108, false for 82110; a failure for any other.
    bool SegmentTaken()
    {
        for (;;) {
            OseBaseMessage* msg = Next();
            if (!msg) {
                ADD_FAILURE() << "no answer to a segment";
                return true;
            }
            Received r;
            r.from = msg->sender;
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            r.bytes.assign(bytes, bytes + msg->messageLength);
            Sys::FreeMsg(&msg);
            const uint32_t signal = r.Signal();
            if (r.from != gOPCProcessId) {
                iBacklog.push_back(std::move(r));
                continue;
            }
            EXPECT_TRUE(signal == PG_Padt::BaseSegmentOk || signal == PG_Padt::BaseNoBuffer)
                << signal;
            return signal != PG_Padt::BaseNoBuffer;
        }
    }
    std::vector<uint8_t> Block1(size_t length) const
    {
        return std::vector<uint8_t>(iImage.begin() + kBlock1, iImage.begin() + kBlock1 + length);
    }
};

// However the stream is cut into segments, block 1 holds exactly the image
// (never the trailer) and the check passes.
TEST_F(PgBaseSystem, AnImageIsWrittenCheckedAndAnswered)
{
    struct Case
    {
        uint32_t size, piece;
    };
    const Case cases[] = {{150000, 30000}, {1000, 1008}, {5000, 4}, {5000, 5006}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " in pieces of " << c.piece);
        const std::vector<uint8_t> image = BaseSystem(c.size);
        const std::vector<uint8_t> stream = Stream(image);
        const uint32_t counter = iFlash.GetStoreCounter();
        const uint8_t behind = iImage[kBlock1 + c.size];
        Announce(static_cast<uint32_t>(stream.size()));
        Answer(PG_Padt::BaseReady);
        SendAll(stream, c.piece);
        Request(PG_Padt::BaseEnd);
        Answer(PG_Padt::BaseDone);
        WaitFor(iMc.GetThreadId(), PG_OutSig::McDone);
        EXPECT_EQ(Block1(c.size), image);
        EXPECT_EQ(iImage[kBlock1 + c.size], behind) << "the trailer is not written";
        EXPECT_EQ(iFlash.GetBlockLength(1), c.size);
        EXPECT_EQ(iFlash.GetStoreCounter(), counter + 1);
    }
}

TEST_F(PgBaseSystem, RefusedSegmentsAndAnnouncementsLeaveTheImageAsItWas)
{
    const std::vector<uint8_t> stream = Stream(BaseSystem(3000));
    const auto length = static_cast<uint32_t>(stream.size());

    // Larger than block 1's room: refused before the flash is opened.
    Announce(iFlash.GetBlockSize(1) + 9);
    Answer(PG_Padt::BaseTooLarge);
    EXPECT_EQ(iFlash.GetBuffer(0).state.load(), PG_FlashIf::BUF_UNALLOCATED);
    // With flag 0x0080, one that ends before block 1 starts.
    Announce(100, kPipe | PG_BaseSystemObject::FLAG_BLOCKS_0_AND_1);
    WaitFor(gOPCProcessId, PG_Padt::BaseTooLarge);

    Announce(length);
    Answer(PG_Padt::BaseReady);
    Announce(length); // busy
    Answer(PG_Padt::BaseRefused);
    const struct
    {
        const char* what;
        uint32_t offset, length;
        int32_t claimed;
    } bad[] = {
        {"not at the bytes received", 4, 100, -1},
        {"a first segment shorter than the marker", 0, 3, -1},
        {"a length other than the block's", 0, 100, 99},
        {"beyond the announced stream", 0, length + 1, -1},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        std::vector<uint8_t> longer = stream;
        longer.resize(length + 1);
        Segment(longer, b.offset, b.length, b.claimed);
        Answer(PG_Padt::BaseSegmentBad);
    }
    // No idle buffer: refused, and the same segment is taken when sent again.
    Segment(stream, 0, 1000);
    Answer(PG_Padt::BaseSegmentOk);
    iFlash.HoldBuffersAfter(0);
    Segment(stream, 1000, 1000);
    Answer(PG_Padt::BaseNoBuffer);
    iFlash.ReleaseBuffers();
    Segment(stream, 1000, 1000);
    Answer(PG_Padt::BaseSegmentOk);
    EXPECT_EQ(iTask.BaseSystemObject().GetReceived(), 2000u);

    // The end before the whole stream: block 1 is marked empty, the system
    // block stored once, the requester told.
    const uint32_t counter = iFlash.GetStoreCounter();
    Request(PG_Padt::BaseEnd);
    Answer(PG_Padt::BaseRestored);
    WaitFor(iMc.GetThreadId(), PG_OutSig::McDone);
    EXPECT_EQ(iFlash.GetBlockLength(1), 0u);
    EXPECT_EQ(iFlash.GetStoreCounter(), counter + 1);
    EXPECT_EQ(iTask.BaseSystemObject().GetStateNumber(), PG_BaseSystemObject::IDLE);
}

// A first segment without the start marker ends the transfer with 82112 and
// 82103 and writes nothing; a failed check marks block 1 empty and answers
// 82103 once.
TEST_F(PgBaseSystem, ABadMarkerOrABadImageEndsWithTheRestoredAnswer)
{
    const std::vector<uint8_t> good = BaseSystem(2000);
    const std::vector<uint8_t> badMarker = Stream(good, 0x12345678);
    Announce(static_cast<uint32_t>(badMarker.size()));
    Answer(PG_Padt::BaseReady);
    const std::vector<uint8_t> before = iImage;
    Segment(badMarker, 0, 500);
    Answer(PG_Padt::BaseBadMarker);
    Answer(PG_Padt::BaseRestored);
    ASSERT_TRUE(BuffersFreed());
    EXPECT_EQ(iImage, before);

    const std::vector<uint8_t> badCrc = Stream(BaseSystem(2000, false));
    Announce(static_cast<uint32_t>(badCrc.size()));
    Answer(PG_Padt::BaseReady);
    SendAll(badCrc, 1000);
    Request(PG_Padt::BaseEnd);
    Answer(PG_Padt::BaseRestored);
    EXPECT_EQ(iFlash.GetBlockLength(1), 0u);
    ExpectNoAnswerBefore(PG_Padt::BaseRestored, PG_Padt::ConfigurEndNok);
    EXPECT_EQ(iTask.BaseSystemObject().GetStateNumber(), PG_BaseSystemObject::IDLE);
}

// With flag 0x0080 the image starts at block 0 and block 1 keeps the part
// behind its offset, which the check reads as block 1's record; the end
// message without the flag does not change that.
TEST_F(PgBaseSystem, WithTheFlagTheImageFillsBlocks0And1)
{
    const uint32_t inBlock0 = kBlock1; // block 0 starts at 0
    std::vector<uint8_t> image = PG_FakeComponent::Bytes(4, inBlock0);
    const std::vector<uint8_t> record = BaseSystem(3000);
    image.insert(image.end(), record.begin(), record.end());
    const std::vector<uint8_t> stream = Stream(image);
    const uint16_t flags = kPipe | PG_BaseSystemObject::FLAG_BLOCKS_0_AND_1;
    Announce(static_cast<uint32_t>(stream.size()), flags);
    WaitFor(gOPCProcessId, PG_Padt::BaseReady);
    SendAll(stream, 20000);
    Request(PG_Padt::BaseEnd);
    Answer(PG_Padt::BaseDone);
    EXPECT_EQ(std::vector<uint8_t>(iImage.begin(), iImage.begin() + image.size()), image);
    EXPECT_EQ(iFlash.GetBlockLength(1), 3000u);
}

// The connection ends during a transfer: block 1 is marked empty and the
// requester hears 82103.
TEST_F(PgBaseSystem, TheEndOfTheConnectionDuringATransferRestores)
{
    const std::vector<uint8_t> stream = Stream(BaseSystem(5000));
    Announce(static_cast<uint32_t>(stream.size()));
    Answer(PG_Padt::BaseReady);
    Segment(stream, 0, 2000);
    Answer(PG_Padt::BaseSegmentOk);
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
    Answer(PG_Padt::BaseRestored);
    EXPECT_EQ(iFlash.GetBlockLength(1), 0u);
    ASSERT_TRUE(BuffersFreed());
    EXPECT_EQ(iTask.BaseSystemObject().GetStateNumber(), PG_BaseSystemObject::IDLE);
    // The connection is closed: a new open is taken.
    OpenConnection();
}

// The connection ends before master control grants the download: the
// announcement is refused and the next one, on a new connection, is taken.
TEST_F(PgBaseSystem, AnAnnouncementWaitingForMasterControlEndsWithItsConnection)
{
    iMc.Forget(PG_OutSig::McForwardStart);
    Announce(100);
    WaitFor(iMc.GetThreadId(), PG_OutSig::McForwardStart);
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
    Answer(PG_Padt::BaseRefused);
    EXPECT_EQ(iTask.BaseSystemObject().GetStateNumber(), PG_BaseSystemObject::IDLE);
    iMc.On(PG_OutSig::McForwardStart, PG_MgrSig::StartGranted);
    OpenConnection();
    Announce(100);
    Answer(PG_Padt::BaseReady);
}

// The check waits for a reader of the flash interface and retries every
// five seconds: run on the test thread, with the interface serving itself.
TEST(PgBaseSystemCheck, TheCheckRetriesWhileTheInterfaceIsHeld)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
    TaskTestClock::Install();
    std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE, 0xFF);
    PG_FlashIf flash(image.data());
    flash.LoadBaseConf();
    Sinks sinks;
    sinks.Start();
    {
        PG_Task task(flash);
        RouteLog log(task);
        auto route = [&task](OseBaseMessage* msg) {
            task.Route(&msg);
            Sys::FreeMsg(&msg);
        };
        auto answers = [&sinks] {
            std::vector<uint32_t> found;
            for (const Received& r : sinks.Drain()) {
                if (r.from == gOPCProcessId)
                    found.push_back(r.Signal());
            }
            return found;
        };
        route(Sys::AllocMsg(16, PG_MgrSig::Level1Complete));
        route(Padt(PG_Padt::Open, 36, kPipe, 7, kPid));
        OseBaseMessage* announce = Padt(PG_Padt::BaseAnnounce, 40, kPipe, 7, kPid);
        const std::vector<uint8_t> stream = Stream(BaseSystem(1000));
        PG_WriteConfMsgId(announce, static_cast<uint32_t>(stream.size()));
        route(announce);
        route(Sys::AllocMsg(16, PG_MgrSig::StartGranted)); // master control's answer
        EXPECT_EQ(answers(), (std::vector<uint32_t>{20002, 82107}));
        OseBaseMessage* segment = Padt(PG_Padt::BaseSegment, 44 + stream.size(), kPipe, 7, kPid);
        auto* bytes = reinterpret_cast<uint8_t*>(segment);
        bytes[40] = static_cast<uint8_t>(stream.size() >> 8);
        bytes[41] = static_cast<uint8_t>(stream.size());
        std::memcpy(bytes + 44, stream.data(), stream.size());
        route(segment);
        EXPECT_EQ(answers(), (std::vector<uint32_t>{82108}));
        route(Padt(PG_Padt::BaseEnd, 36, kPipe, 7, kPid));
        // The burn's completion, then the system block's.
        OseBaseMessage* burnt = Next();
        ASSERT_NE(burnt, nullptr);
        EXPECT_EQ(burnt->sig_no, PG_BaseSig::Burnt);
        route(burnt);
        OseBaseMessage* stored = Next();
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->sig_no, PG_BaseSig::SystemBlockStored);
        // A reader holds the interface when the check comes.
        ASSERT_EQ(flash.Open(1, PG_FlashIf::MODE_READ), PG_FlashIf::FL_OK);
        route(stored);
        EXPECT_TRUE(answers().empty());
        flash.Close(0);
        TaskTestClock::Advance(PG_BaseSystemObject::CHECK_RETRY_MS - 1);
        EXPECT_FALSE(WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 0)) << "no expiry yet";
        TaskTestClock::Advance(1);
        OseBaseMessage* expiry = Next();
        ASSERT_NE(expiry, nullptr);
        route(expiry);
        EXPECT_EQ(answers(), (std::vector<uint32_t>{82111}));
        EXPECT_EQ(std::vector<uint8_t>(image.begin() + kBlock1, image.begin() + kBlock1 + 1000),
                  BaseSystem(1000));
    }
    sinks.StopAll();
    TaskTestClock::Remove();
}

// The connection's end (20007) that comes while the store burns its last
// buffer or writes the system block waits for the store's answer, and ends
// the connection after it. Run on the test thread with the interface serving
// itself: the burn's and the system block's completions wait in the test's
// queue, so the end comes in between. The test plays the three components.
TEST(PgStoreHold, AnEndWhileBurningOrWritingTheSystemBlockWaitsForTheStoreAnswer)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
    const uint32_t sizes[NR_PG_CONF_OBJECTS] = {0, 24, 40};
    const uint32_t storeSignals[NR_PG_CONF_OBJECTS] = {10014, 40005, 50033};
    for (uint16_t holdIn : {PG_Manager::BURNING, PG_Manager::WRITING_BASE}) {
        SCOPED_TRACE(holdIn);
        std::vector<uint8_t> image(PG_FlashIf::IMAGE_SIZE, 0xFF);
        PG_FlashIf flash(image.data());
        flash.LoadBaseConf();
        Sinks sinks;
        sinks.Start();
        {
            PG_Task task(flash);
            for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo)
                task.ComponentObject(confNo).SetSizeQuery([size = sizes[confNo]] { return size; });
            auto route = [&task](OseBaseMessage* msg) {
                task.Route(&msg);
                Sys::FreeMsg(&msg);
            };
            // What reached the sinks, by receiver: the answers to vantor and
            // what master control got.
            // The flash interface's completions to the task are kept.
            std::vector<uint32_t> answers, master, stores;
            std::deque<Received> own;
            auto drain = [&] {
                for (Received& r : sinks.Drain()) {
                    if (r.from == Sys::CurrentThreadId())
                        own.push_back(std::move(r));
                    else if (r.from == gOPCProcessId)
                        answers.push_back(r.Signal());
                    else if (r.from == gMCMasterControlProcessId && r.Signal() != storeSignals[0])
                        master.push_back(r.Signal());
                    for (uint32_t signal : storeSignals)
                        stores.push_back(r.Signal() == signal ? signal : 0);
                }
                std::erase(stores, 0u);
            };
            route(Sys::AllocMsg(16, PG_MgrSig::Level1Complete));
            route(Padt(PG_Padt::Open, 36, kPipe, 7, kPid));
            route(Padt(PG_Padt::Store, 36, kPipe, 8, kPid));
            // Each component writes its object's bytes and confirms.
            for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo) {
                drain();
                ASSERT_EQ(stores, std::vector<uint32_t>(1, storeSignals[confNo]));
                stores.clear();
                const std::vector<uint8_t> bytes = PG_FakeComponent::Bytes(confNo, sizes[confNo]);
                ASSERT_TRUE(bytes.empty() ||
                            flash.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
                OseBaseMessage* done = Padt(PG_ObjSig::StoreDone, 40);
                static_cast<PG_PadtMsg*>(done)->confNo = static_cast<uint16_t>(confNo);
                route(done);
            }
            ASSERT_EQ(task.Manager().GetStateNumber(), PG_Manager::BURNING);
            auto completion = [&] {
                drain();
                if (own.empty())
                    return static_cast<OseBaseMessage*>(nullptr);
                OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(own.front().bytes.size()),
                                                    own.front().Signal());
                std::memcpy(msg, own.front().bytes.data(), own.front().bytes.size());
                own.pop_front();
                return msg;
            };
            if (holdIn == PG_Manager::WRITING_BASE) {
                OseBaseMessage* burnt = completion();
                ASSERT_NE(burnt, nullptr);
                ASSERT_EQ(burnt->sig_no, PG_MgrSig::BufferBurnt);
                route(burnt);
                ASSERT_EQ(task.Manager().GetStateNumber(), PG_Manager::WRITING_BASE);
            }
            answers.clear();
            master.clear();
            route(Sys::AllocMsg(16, PG_MgrSig::EndOfConnection));
            drain();
            EXPECT_EQ(task.Manager().GetStateNumber(), holdIn);
            EXPECT_TRUE(answers.empty());
            EXPECT_TRUE(master.empty());
            // The store completes: 82012, then the held end.
            auto storing = [&task] {
                const uint16_t state = task.Manager().GetStateNumber();
                return state == PG_Manager::BURNING || state == PG_Manager::WRITING_BASE;
            };
            while (storing()) {
                OseBaseMessage* next = completion();
                ASSERT_NE(next, nullptr);
                route(next);
            }
            drain();
            EXPECT_EQ(answers, std::vector<uint32_t>{PG_Padt::Stored});
            EXPECT_EQ(master, (std::vector<uint32_t>{PG_OutSig::McDone, PG_OutSig::McTakeoverDone}));
            EXPECT_EQ(task.Manager().GetStateNumber(), PG_Manager::CLOSED);
            PG_FlashIf::Partition entry;
            ASSERT_TRUE(flash.GetPartition(2, entry));
            EXPECT_EQ(entry.length, sizes[2]);
        }
        sinks.StopAll();
    }
}

} // namespace
