// The diagnosis reader service ("DiagnoseProcess") on its own thread with its
// real port 6011, read by DiagReaderClient sockets: the answers byte for
// byte, the slot machine row by row, registration and take-over under a
// clock the test moves, the walk through the records, the log's changes under
// the readers, and the requests it drops.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DiagServiceFixture.h"
#include "NL_MsgHead.h"
#include "NL_NetAddress.h"
#include "WB_SocketNotify.h"

namespace {

using namespace diagtest;

// Stands in the status column of a row that raises a log event. The read answers in the table use
// 0 to 3, so no real status can be mistaken for it.
constexpr uint16_t kNone = 0xFFFF;

// A socket of the test's own that sends request bytes and reads the
// service's answers as they arrive.
class RawReader
{
public:
    RawReader(uint32_t hostAddress, uint16_t hostPort, uint32_t serviceAddress)
    {
        // Addresses and ports are passed in host order and converted here, since the socket takes
        // them in the form NL_NetAddress keeps. The service's port is always
        // DiagFrame::ServicePort, so only its address is a parameter.
        const NL_NetAddress own = NL_NetAddress::FromHostOrder(hostAddress, hostPort);
        EXPECT_EQ(iSocket.Bind(own.address, own.port), 0);
        iService = NL_NetAddress::FromHostOrder(serviceAddress, DiagFrame::ServicePort);
    }

    void Send(const std::vector<uint8_t>& wire)
    {
        // ASSERT_EQ can only be used in a function returning void, and it leaves this function
        // alone: after a failed send, Ask still goes on to Next.
        ASSERT_EQ(iSocket.SendTo(iService.address, iService.port, wire.data(), wire.size()), 0);
    }
    // The wire bytes of a request.
    static std::vector<uint8_t> Wire(const DiagRequest& request)
    {
        uint8_t block[64];
        // The encoder writes a block whose first four bytes are not part of the datagram. Offsets
        // into the returned vector are therefore four less than offsets into the block: the frame
        // type at wire byte 12 stands at block byte 16.
        const uint32_t length = DiagEncodeRequest(request, block, sizeof block);
        EXPECT_NE(length, 0u);
        return std::vector<uint8_t>(block + 4, block + length);
    }
    // Fills the body with this socket's own address and port, because the service drops a request
    // whose body names another port or address than it came from. Tests that want such a request
    // change the fields of the returned value before calling Wire.
    DiagRequest Request(uint32_t frameType, uint32_t readerId, uint32_t source = 0) const
    {
        DiagRequest request;
        request.frameType = frameType;
        request.source = source;
        request.readerId = readerId;
        // Each conversion needs only one half of an NL_NetAddress, so the other half is set to 0
        // and not used.
        request.address = NL_NetAddress{iSocket.GetAddress(), 0}.HostAddress();
        request.port = NL_NetAddress{0, iSocket.GetPort()}.HostPort();
        return request;
    }
    // The next datagram's bytes; empty when none came.
    std::vector<uint8_t> Next()
    {
        uint8_t buffer[1200];
        WB_SocketSource from;
        int error = 0;
        const long length = iSocket.ReceiveFrom(buffer, sizeof buffer, 5000, from, error);
        // A failed receive yields an empty vector, so a test comparing bytes or size fails on its
        // own comparison and needs no separate error path.
        if (length < 0)
            return {};
        return std::vector<uint8_t>(buffer, buffer + length);
    }
    // Returns whatever datagram arrives next, without matching it to the request. An answer left
    // unread by an earlier Send would be taken for this one, so a test must read each answer or
    // know that none comes.
    std::vector<uint8_t> Ask(const DiagRequest& request)
    {
        Send(Wire(request));
        return Next();
    }

private:
    WB_NetSocket iSocket;
    NL_NetAddress iService;
};

// Two hex digits a byte, with a space after every fourth, so that a mismatch can be read in words.
// Both sides of a comparison go through here, which makes the trailing space after a full last
// group harmless.
std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char digits[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
        text += digits;
        text += (i % 4 == 3) ? " " : "";
    }
    return text;
}

// --- answers byte for byte

TEST_F(DiagService, EveryAnswerByteForByte)
{
    // The number given to Start is also the first argument of HostAddress in the test: the service
    // started with 1 is reached at HostAddress(1, 1). Each test uses a number of its own.
    Start(1);
    RawReader raw(HostAddress(1, 10), 40001, HostAddress(1, 1));
    // Four different bytes, so that an answer returning the field in the wrong byte order shows up
    // in bytes 20 to 23.
    const uint32_t source = 0x01020304;

    // 90008, registered: reader id 1.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::Register, 0, source))),
              Hex({0, 0, 0, 0,          0, 0, 0, 0,          0x24, 0, 0, 0,
                   0, 0x01, 0x5F, 0x98, 0, 0, 0x17, 0x7B,    0x01, 0x02, 0x03, 0x04,
                   0, 0x24, 0, 0,       0, 0, 0, 0,          0, 0, 0, 1}));

    // The 28 bytes common to the 90007 answers. The length 0x44 = 68 stands twice, low byte first
    // at 8 and high byte first at 24, and covers 28 of head, 4 with the status, 32 of record and 4
    // of counter.
    const std::vector<uint8_t> readHead = {0, 0, 0, 0, 0, 0, 0, 0, 0x44, 0, 0, 0,
                                           0, 0x01, 0x5F, 0x97, 0, 0, 0x17, 0x7B,
                                           0x01, 0x02, 0x03, 0x04, 0, 0x44, 0, 0};
    // Puts the expected answer together from the three parts that vary. Status and counter are
    // given as their lowest byte only, which is enough for the small values used here.
    auto readAnswer = [&](uint8_t status, const std::vector<uint8_t>& record, uint8_t counter) {
        std::vector<uint8_t> bytes = readHead;
        bytes.insert(bytes.end(), {0, status, 0, 0});
        bytes.insert(bytes.end(), record.begin(), record.end());
        bytes.insert(bytes.end(), {0, 0, 0, counter});
        return Hex(bytes);
    };
    // A record takes 32 bytes: eight fields of four bytes each. Answers without a record still
    // carry this space, so the length stays 68 whatever the status.
    const std::vector<uint8_t> zeros(32, 0);

    // 90007 status 1: the log is empty; no record bytes, zeros.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::ReadFirst, 1, source))), readAnswer(1, zeros, 1));
    // The clock is set before the record is added, since the record takes its time from it:
    // 1700000000123 ms splits into 1700000000 s, which is 0x6553F100, and 123 ms, which is 0x7B.
    gWallMs = 1700000000123ull;
    // Four different parameters, so that a swapped pair would show. Adding the first record also
    // takes the registered reader out of the empty-log state, which is why the next read is
    // answered with 2 and no longer with 1.
    iLog->Add(40017, DIAG_ERR, 0x11, 0x22, 0x33, 0x44);
    // 90007 status 2: no position since the record came.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::ReadNext, 1, source))), readAnswer(2, zeros, 2));
    // 90007 status 0: the record in the order seconds, milliseconds, event
    // id, severity, four parameters.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::ReadFirst, 1, source))),
              readAnswer(0,
                         {0x65, 0x53, 0xF1, 0x00, 0, 0, 0, 0x7B, 0, 0, 0x9C, 0x51, 0, 0, 0, 2,
                          0, 0, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0, 0x33, 0, 0, 0, 0x44},
                         3));
    // 90007 status 3: no record before the first; zeros, not the record.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::ReadPrevious, 1, source))),
              readAnswer(3, zeros, 4));

    // 90008, busy: status 1 and id 0.
    for (uint8_t n = 1; n <= 4; ++n)
        Register(Client(n));
    // The raw reader holds slot 1 and the four clients slots 2 to 5. The test does not move the
    // monotonic clock, so none of them has been silent long enough to give way to this one.
    RawReader sixth(HostAddress(1, 30), 40002, HostAddress(1, 1));
    EXPECT_EQ(Hex(sixth.Ask(sixth.Request(DiagFrame::Register, 0, 7))),
              Hex({0, 0, 0, 0,          0, 0, 0, 0,          0x24, 0, 0, 0,
                   0, 0x01, 0x5F, 0x98, 0, 0, 0x17, 0x7B,    0, 0, 0, 7,
                   0, 0x24, 0, 0,       0, 1, 0, 0,          0, 0, 0, 0}));

    // 90009: head only, the request's source field at 20.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::Release, 1, source))),
              Hex({0, 0, 0, 0,          0, 0, 0, 0,          0x20, 0, 0, 0,
                   0, 0x01, 0x5F, 0x99, 0, 0, 0x17, 0x7B,    0x01, 0x02, 0x03, 0x04,
                   0, 0x20, 0, 0,       0, 0, 0, 0}));
    // 90010: head only, the requester's port 40001 as a 32-bit number at 20.
    EXPECT_EQ(Hex(raw.Ask(raw.Request(DiagFrame::ReadCurrent, 1, source))),
              Hex({0, 0, 0, 0,          0, 0, 0, 0,          0x20, 0, 0, 0,
                   0, 0x01, 0x5F, 0x9A, 0, 0, 0x17, 0x7B,    0, 0, 0x9C, 0x41,
                   0, 0x20, 0, 0,       0, 0, 0, 0}));
}

// --- the slot machine

TEST_F(DiagService, TheSlotMachineRowByRow)
{
    using namespace DiagReaderState;
    using namespace DiagFrame;
    // One row: bring a freshly registered reader to `from`, apply one event, then compare the
    // answer, if there is one, and the state after it.
    struct Case
    {
        // Names the row in a failure message through SCOPED_TRACE.
        const char* row;
        bool emptyLog;                 // else the records 101, 102, 103
        std::vector<uint32_t> prepare; // reads before the event
        // Checked after the prepare reads and before the event, so that a wrong start is reported
        // as such and not as a wrong transition.
        uint16_t from;
        uint32_t event;
        uint16_t status; // of the read answer; kNone for a log event
        // Stays 0 in rows with another status: an answer without a record must not carry an event
        // id.
        uint32_t record; // event id of a status-0 answer
        uint16_t next;
    };
    // Short names that keep the table readable. These are the events passed to LogEvent together
    // with the reader's id, as opposed to the frame types that go through Ask.
    const uint32_t empty = DiagEvent::LogEmpty, lost = DiagEvent::PositionLost,
                   news = DiagEvent::NewRecord, firstGoes = DiagEvent::OldestGone,
                   twoGo = DiagEvent::TwoOldestGone;
    // The prepare reads fix which of the records 101, 102 and 103 the reader stands on. For
    // example, ReadLast then ReadPrevious leads to 103 and then 102, the second record; when the
    // first goes, that record is still there and the reader stays positioned.
    const Case cases[] = {
        {"no position, read first", false, {}, NoPosition, ReadFirst, 0, 101, Positioned},
        {"no position, read last", false, {}, NoPosition, ReadLast, 0, 103, Positioned},
        {"no position, read next", false, {}, NoPosition, ReadNext, 2, 0, NoPosition},
        {"no position, read previous", false, {}, NoPosition, ReadPrevious, 2, 0, NoPosition},
        {"no position, read current", false, {}, NoPosition, ReadCurrent, 2, 0, NoPosition},
        {"no position, log empty", false, {}, NoPosition, empty, kNone, 0, EmptyLog},
        {"positioned, read first", false, {ReadLast}, Positioned, ReadFirst, 0, 101, Positioned},
        {"positioned, read last", false, {ReadFirst}, Positioned, ReadLast, 0, 103, Positioned},
        {"positioned, read next", false, {ReadFirst}, Positioned, ReadNext, 0, 102, Positioned},
        {"positioned at the last, read next", false, {ReadLast}, Positioned, ReadNext, 3, 0,
         Positioned},
        {"positioned, read previous", false, {ReadLast}, Positioned, ReadPrevious, 0, 102,
         Positioned},
        {"positioned at the first, read previous", false, {ReadFirst}, Positioned, ReadPrevious,
         3, 0, Positioned},
        {"positioned, read current", false, {ReadFirst, ReadNext}, Positioned, ReadCurrent, 0,
         102, Positioned},
        {"on the first, the first goes", false, {ReadFirst}, Positioned, firstGoes, kNone, 0,
         NoPosition},
        {"on the second, the first goes", false, {ReadLast, ReadPrevious}, Positioned, firstGoes,
         kNone, 0, Positioned},
        {"on the first, two go", false, {ReadFirst}, Positioned, twoGo, kNone, 0, NoPosition},
        {"on the second, two go", false, {ReadFirst, ReadNext}, Positioned, twoGo, kNone, 0,
         NoPosition},
        {"on the third, two go", false, {ReadLast}, Positioned, twoGo, kNone, 0, Positioned},
        {"positioned, position lost", false, {ReadFirst}, Positioned, lost, kNone, 0, NoPosition},
        {"empty log, read first", true, {}, EmptyLog, ReadFirst, 1, 0, EmptyLog},
        {"empty log, read next", true, {}, EmptyLog, ReadNext, 1, 0, EmptyLog},
        {"empty log, read last", true, {}, EmptyLog, ReadLast, 1, 0, EmptyLog},
        {"empty log, read previous", true, {}, EmptyLog, ReadPrevious, 1, 0, EmptyLog},
        {"empty log, read current", true, {}, EmptyLog, ReadCurrent, 1, 0, EmptyLog},
        {"empty log, new record", true, {}, EmptyLog, news, kNone, 0, NoPosition},
        // A registration's 90012 leaves an empty-log slot as well.
        {"empty log, position lost", true, {}, EmptyLog, lost, kNone, 0, NoPosition},
    };
    Start(2);
    // One client serves all rows. That works because each row registers anew and releases at its
    // end, which gives the slot back and starts the answer counter again.
    DiagReaderClient& reader = Client(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // The log must be in its final form before the registration: the reader begins in EmptyLog
        // or NoPosition depending on whether the log holds records at that moment.
        iLog->Clear();
        if (!c.emptyLog)
            Log(101, 3);
        const uint32_t id = Register(reader);
        ASSERT_NE(id, 0u);
        // Each preparing read has to deliver a record; otherwise the reader would not stand where
        // the row's name says.
        for (uint32_t read : c.prepare)
            EXPECT_EQ(Ask(reader, read).status, DiagReadStatus::Record);
        EXPECT_EQ(iTask.ReaderState(id), c.from);
        // A log event sends the reader no answer, so for these rows only the state afterwards can
        // be checked.
        if (c.status == kNone) {
            LogEvent(id, c.event);
        } else {
            const DiagAnswer answer = Ask(reader, c.event);
            EXPECT_EQ(answer.frameType, DiagFrame::ReadAnswer);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.record.eventId, c.record);
            // Answers are counted from 1 since the registration, whatever their status. With
            // ReadFirst and ReadNext as preparation, the answer to the event is number 3.
            EXPECT_EQ(answer.counter, c.prepare.size() + 1);
        }
        EXPECT_EQ(iTask.ReaderState(id), c.next);
        EXPECT_EQ(Ask(reader, Release).frameType, DiagFrame::ReleaseAnswer);
    }
}

// --- registration and take-over

TEST_F(DiagService, SixReadersWithinAMinuteTheSixthFindsAllBusy)
{
    Start(3);
    for (uint8_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(Register(Client(n)), n);
        // Moving the clock after each registration gives the slots different ages. At the sixth
        // attempt they are 55, 44, 33, 22 and 11 s old, all below the 60 s limit.
        gMonotonicMs += 11000;
    }
    // Reader 1 was active 55 s ago, at most.
    DiagAnswer answer;
    // Calls the client directly, since the status is needed here and the fixture's Register gives
    // only the id.
    ASSERT_TRUE(Client(6).Register(answer));
    EXPECT_EQ(answer.frameType, DiagFrame::RegisterAnswer);
    EXPECT_EQ(answer.status, DiagRegisterStatus::AllBusy);
    EXPECT_EQ(answer.readerId, 0u);
    // A refused registration leaves the client without an id.
    EXPECT_EQ(Client(6).ReaderId(), 0u);
}

TEST_F(DiagService, ASilentReaderGivesWayAfterMoreThan60Seconds)
{
    Start(4);
    Log(1, 2);
    for (uint8_t n = 1; n <= 5; ++n)
        ASSERT_EQ(Register(Client(n)), n);
    // Reader 2's last request falls at the start of the time counted below, and leaves it
    // positioned on the first record with its counter at 1. Both must be gone when the slot
    // changes hands.
    EXPECT_EQ(Ask(Client(2), DiagFrame::ReadFirst).counter, 1u);
    // Half way, the other four readers ask again, which renews their slots. After the second 30 s
    // reader 2 has been silent for 60 s and the others for 30 s, so only slot 2 can come free.
    gMonotonicMs += 30000;
    for (uint8_t n : {1, 3, 4, 5})
        Ask(Client(n), DiagFrame::ReadFirst);

    // Exactly 60 s after reader 2's last request no slot is taken over.
    gMonotonicMs += 30000;
    DiagAnswer answer;
    ASSERT_TRUE(Client(6).Register(answer));
    EXPECT_EQ(answer.status, DiagRegisterStatus::AllBusy);

    // One millisecond more makes 60001 ms, the first value above the limit. The earlier refusal
    // does not count against client 6, which simply asks again.
    gMonotonicMs += 1;
    ASSERT_TRUE(Client(6).Register(answer));
    EXPECT_EQ(answer.status, DiagRegisterStatus::Registered);
    EXPECT_EQ(answer.readerId, 2u);
    // The new reader starts afresh: no position, counter from 1.
    answer = Ask(Client(6), DiagFrame::ReadNext);
    // The old reader was positioned, so a state left in the slot would have answered this ReadNext
    // with record 2 instead.
    EXPECT_EQ(answer.status, DiagReadStatus::NoPosition);
    EXPECT_EQ(answer.counter, 1u);

    // The old reader 2 must register again, told at its own port.
    answer = Ask(Client(2), DiagFrame::ReadCurrent);
    EXPECT_EQ(answer.frameType, DiagFrame::RegisterAgain);
    EXPECT_EQ(answer.destination, Client(2).OwnPort());
    // Turning away the old holder must not disturb the new one, which still reads under the same
    // id 2.
    EXPECT_EQ(Ask(Client(6), DiagFrame::ReadFirst).status, DiagReadStatus::Record);
}

TEST_F(DiagService, AmongEquallyOldSlotsTheLowestNumberGoes)
{
    Start(5);
    for (uint8_t n = 1; n <= 5; ++n)
        ASSERT_EQ(Register(Client(n)), n);
    // All five registered at the same clock value and are now one millisecond past the limit, so
    // age cannot decide between them.
    gMonotonicMs += 60001;
    EXPECT_EQ(Register(Client(6)), 1u);
    // Slot 1 became fresh again when client 6 took it, so the lowest of the remaining old slots is
    // 2.
    EXPECT_EQ(Register(Client(7)), 2u);
    EXPECT_EQ(Ask(Client(1), DiagFrame::ReadFirst).frameType, DiagFrame::RegisterAgain);
    // Client 3 has been silent just as long, but silence alone does not end a registration: the
    // slot stays its own until another reader takes it. The log is empty, so only the frame type
    // is compared.
    EXPECT_EQ(Ask(Client(3), DiagFrame::ReadFirst).frameType, DiagFrame::ReadAnswer);
}

TEST_F(DiagService, UnknownReadersAreToldToRegisterAgain)
{
    Start(6);
    DiagReaderClient& reader = Client(1);
    ASSERT_EQ(Register(reader), 1u);
    DiagAnswer answer = Ask(reader, DiagFrame::Release);
    EXPECT_EQ(answer.frameType, DiagFrame::ReleaseAnswer);
    // Released: reads and releases are a stranger's now.
    EXPECT_EQ(Ask(reader, DiagFrame::ReadFirst).frameType, DiagFrame::RegisterAgain);
    // A second release is refused like a read, and not confirmed again.
    EXPECT_EQ(Ask(reader, DiagFrame::Release).frameType, DiagFrame::RegisterAgain);

    // Client 1 takes slot 1 again, so that the cases below have an occupied slot to ask for as
    // well as free ones.
    ASSERT_EQ(Register(reader), 1u);
    struct Case
    {
        const char* what;
        uint8_t client;
        uint32_t readerId;
    };
    // Ids 0 and 6 lie just outside the valid range 1 to 5, and 3 lies inside it but is not
    // registered. The last case uses a valid, occupied id from client 2: knowing the number is not
    // enough, the request must come from the reader that registered.
    for (const Case& c : {Case{"id 0", 1, 0}, Case{"id 6", 1, 6}, Case{"id 0xFFFFFFFF", 1, ~0u},
                          Case{"a free slot", 1, 3}, Case{"another reader's slot", 2, 1}}) {
        SCOPED_TRACE(c.what);
        DiagReaderClient& asker = Client(c.client);
        // Overwrites the id the client keeps from its registration, which is how a request with a
        // foreign id is made.
        asker.SetReaderId(c.readerId);
        // Reads and releases are both tried, since a release accepted from a stranger would free
        // another reader's slot.
        for (uint32_t type : {DiagFrame::ReadNext, DiagFrame::Release}) {
            answer = Ask(asker, type);
            EXPECT_EQ(answer.frameType, DiagFrame::RegisterAgain);
            EXPECT_EQ(answer.destination, asker.OwnPort());
        }
    }
    // Reader 1 kept its slot through all of it.
    reader.SetReaderId(1);
    // Client 1 was itself the asker in four of the cases and ended with id 3, so its true id is
    // put back before this read.
    EXPECT_EQ(Ask(reader, DiagFrame::ReadFirst).frameType, DiagFrame::ReadAnswer);
}

TEST_F(DiagService, ASlotReleasedOnAnEmptyLogServesRecordsToItsNextReader)
{
    Start(7);
    ASSERT_EQ(Register(Client(1)), 1u);
    EXPECT_EQ(iTask.ReaderState(1), DiagReaderState::EmptyLog);
    EXPECT_EQ(Ask(Client(1), DiagFrame::Release).frameType, DiagFrame::ReleaseAnswer);
    // The record arrives while the slot is free. Its last holder left it in EmptyLog, and in that
    // state reads are answered with status 1.
    Log(500, 2);
    ASSERT_EQ(Register(Client(2)), 1u);
    // Registration sets the state from the log as it is now. Had the old state been kept, record
    // 500 would stay hidden from this reader.
    EXPECT_EQ(iTask.ReaderState(1), DiagReaderState::NoPosition);
    DiagAnswer answer = Ask(Client(2), DiagFrame::ReadFirst);
    EXPECT_EQ(answer.status, DiagReadStatus::Record);
    EXPECT_EQ(answer.record.eventId, 500u);
}

// --- walking

TEST_F(DiagService, AReaderWalksBothWaysAndCountsItsAnswers)
{
    Start(8);
    // Five records with the event ids 10 to 14.
    Log(10, 5);
    DiagReaderClient& reader = Client(1);
    ASSERT_EQ(Register(reader), 1u);
    // Lives outside the lambda, which captures it by reference, so the count runs on through both
    // walks: 12 answers in the first, then 13 and 14.
    uint32_t counter = 0;
    // Each step: the request, the status, the record's event id.
    struct Step
    {
        uint32_t request;
        uint16_t status;
        uint32_t record;
    };
    auto walk = [&](const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(std::to_string(s.request) + " as answer " + std::to_string(counter + 1));
            const DiagAnswer answer = Ask(reader, s.request);
            EXPECT_EQ(answer.status, s.status);
            EXPECT_EQ(answer.record.eventId, s.record);
            // Raised for every step, because answers with status 2 or 3 are counted too.
            EXPECT_EQ(answer.counter, ++counter);
        }
    };
    using namespace DiagFrame;
    // Running off either end gives status 3 and leaves the position alone: after the failed
    // ReadPrevious, ReadCurrent still delivers 10 and ReadNext goes on to 11.
    walk({{ReadNext, 2, 0},
          {ReadLast, 0, 14},
          {ReadPrevious, 0, 13},
          {ReadPrevious, 0, 12},
          {ReadPrevious, 0, 11},
          {ReadPrevious, 0, 10},
          {ReadPrevious, 3, 0},
          {ReadCurrent, 0, 10},
          {ReadNext, 0, 11},
          {ReadLast, 0, 14},
          {ReadNext, 3, 0},
          {ReadCurrent, 0, 14}});
    // At the end the position stays: the next record is the new one.
    Log(15);
    // The reader still stands on 14, where ReadNext had found nothing, so the same request now
    // finds 15 without a new ReadFirst or ReadLast.
    walk({{ReadNext, 0, 15}, {ReadNext, 3, 0}});
    const DiagAnswer answer = Ask(reader, ReadCurrent);
    // The walk compares only event ids; this answer also shows that parameter, time and severity
    // reach the client.
    EXPECT_EQ(answer.record.param[0], 0u);
    EXPECT_EQ(answer.record.time.seconds, 1700000000u);
    EXPECT_EQ(answer.record.time.millis, 5u);
    EXPECT_EQ(answer.record.severity, DIAG_WARN);
}

// --- the log under the readers

TEST_F(DiagService, AnEmptyLogAnswersStatus1UntilItsFirstRecord)
{
    Start(9);
    ASSERT_EQ(Register(Client(1)), 1u);
    ASSERT_EQ(Register(Client(2)), 2u);
    // Counts through the frame types, which relies on the read requests having consecutive numbers
    // from ReadFirst to ReadCurrent.
    for (uint32_t type = DiagFrame::ReadFirst; type <= DiagFrame::ReadCurrent; ++type)
        EXPECT_EQ(Ask(Client(1), type).status, DiagReadStatus::LogEmpty) << type;
    Log(77);
    // Both readers stand at no position now.
    EXPECT_EQ(iTask.ReaderState(1), DiagReaderState::NoPosition);
    // Neither reader has sent anything since the record was added, so the change comes from the
    // log to every registered slot and not from a reader's next request.
    EXPECT_EQ(iTask.ReaderState(2), DiagReaderState::NoPosition);
    EXPECT_EQ(Ask(Client(2), DiagFrame::ReadNext).status, DiagReadStatus::NoPosition);
    // ReadFirst and ReadLast need no position, so they are the way out of this state.
    EXPECT_EQ(Ask(Client(1), DiagFrame::ReadLast).record.eventId, 77u);
}

TEST_F(DiagService, ReadersOnRecordsThatGoLoseTheirPosition)
{
    struct Case
    {
        const char* what;
        bool full;      // the log holds 500 records (the last the overflow marker)
        uint32_t lost;  // readers on records 1 .. lost lose their position
    };
    // The service is started once for both cases; the releases at the end of the first free the
    // slots, so the readers get the ids 1 to 3 again.
    Start(10);
    for (const Case& c : {Case{"the first goes (90014)", false, 1},
                          Case{"the first two go (90015)", true, 2}}) {
        SCOPED_TRACE(c.what);
        iLog->Clear();
        // Event ids 1000 to 1498, one record short of the 500 the log can hold.
        Log(1000, 499);
        if (c.full)
            Log(2000); // a burst: the overflow marker takes the last place
        // Guards the starting point: how many records go with the next one depends on whether the
        // log holds 499 or 500.
        ASSERT_EQ(iLog->RecordCount(), c.full ? 500u : 499u);
        // Readers 1, 2, 3 on the first, second and third record.
        for (uint8_t n = 1; n <= 3; ++n) {
            DiagReaderClient& reader = Client(n);
            ASSERT_EQ(Register(reader), n);
            // Reader n reads the first record and then n - 1 further ones; reader 3 ends on the
            // third, event id 1002.
            Ask(reader, DiagFrame::ReadFirst);
            for (uint8_t step = 1; step < n; ++step)
                Ask(reader, DiagFrame::ReadNext);
        }
        // The oldest records may make room only once they are more than 10 s old, so the clock
        // moves 11 s before the record that pushes them out.
        gWallMs += 11000;
        Log(3000);
        for (uint8_t n = 1; n <= 3; ++n) {
            SCOPED_TRACE(n);
            const DiagAnswer answer = Ask(Client(n), DiagFrame::ReadCurrent);
            // With two records gone, readers 1 and 2 lose their place while reader 3 still reads
            // 1002. A position belongs to a record and not to an index, which would now point
            // further on.
            if (n <= c.lost) {
                EXPECT_EQ(answer.status, DiagReadStatus::NoPosition);
                // The loss is not reported just once: the reader stays without a position until it
                // reads first or last.
                EXPECT_EQ(Ask(Client(n), DiagFrame::ReadNext).status, DiagReadStatus::NoPosition);
            } else {
                EXPECT_EQ(answer.status, DiagReadStatus::Record);
                EXPECT_EQ(answer.record.eventId, 1000u + n - 1);
            }
            Ask(Client(n), DiagFrame::Release);
        }
    }
}

TEST_F(DiagService, ReportsFromFourThreadsWhileTwoReadersWalk)
{
    Start(11);
    Log(1);
    // Tells the walkers that reports are still coming. It is atomic because the test's thread
    // clears it while both walkers read it.
    std::atomic<bool> reporting{true};
    std::vector<std::thread> walkers;
    // Each walker writes only its own element, here and in `answers`, and the test reads them
    // after the joins, so no lock is needed.
    std::vector<std::string> faults[2];
    uint32_t answers[2] = {};
    // Both readers are made and registered before either walks.
    DiagReaderClient* readers[2] = {&Client(1), &Client(2)};
    for (int w = 0; w < 2; ++w)
        ASSERT_EQ(Register(*readers[w]), static_cast<uint32_t>(w + 1));
    for (int w = 0; w < 2; ++w) {
        // `w` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined below.
        walkers.emplace_back([&, w] {
            DiagReaderClient& me = *readers[w];
            // One reader walks from the oldest record up and the other from the newest down, so
            // both ends of the log are read while it changes.
            uint32_t request = w == 0 ? DiagFrame::ReadFirst : DiagFrame::ReadLast;
            uint32_t counter = 0;
            // At least 50 answers are taken even if the reporters finish first.
            while (reporting || counter < 50) {
                DiagAnswer answer;
                // Without an answer the thread ends early and `answers` keeps its 0, so the final
                // check fails as well.
                if (!me.Ask(request, answer)) {
                    faults[w].push_back("no answer to " + std::to_string(request));
                    return;
                }
                ++counter;
                const DiagRecord& r = answer.record;
                // The ids that can exist: 1 from before the threads, 1000 to 1599 from the
                // reporters, and the overflow marker. Anything else would be a torn or mixed-up
                // record.
                const bool known = r.eventId == 1 || (r.eventId >= 1000 && r.eventId < 1600) ||
                                   r.eventId == DiagEvent::Overflow;
                // LogEmpty counts as a fault since record 1 was there before either reader
                // registered. The counter must match exactly, which reveals a lost or doubled
                // answer.
                if (answer.frameType != DiagFrame::ReadAnswer || answer.counter != counter ||
                    answer.destination != 0 || answer.status == DiagReadStatus::LogEmpty ||
                    answer.status > DiagReadStatus::NoFurther ||
                    (answer.status == DiagReadStatus::Record && !known) ||
                    (answer.status != DiagReadStatus::Record && r.eventId != 0))
                    faults[w].push_back("answer " + std::to_string(counter) + ": type " +
                                        std::to_string(answer.frameType) + " status " +
                                        std::to_string(answer.status) + " event " +
                                        std::to_string(r.eventId));
                // Walk on; start again where the position was lost or ran out.
                const uint32_t onward = w == 0 ? DiagFrame::ReadNext : DiagFrame::ReadPrevious;
                request = answer.status == DiagReadStatus::Record
                              ? onward
                              : (w == 0 ? DiagFrame::ReadFirst : DiagFrame::ReadLast);
            }
            answers[w] = counter;
        });
    }
    std::vector<std::thread> reporters;
    for (uint32_t t = 0; t < 4; ++t) {
        reporters.emplace_back([&, t] {
            for (uint32_t i = 0; i < 150; ++i) {
                // 25 ms apart: the oldest records make room after 10 s.
                gWallMs += 25;
                // Gives every report its own id: thread 3 with i = 149 writes 1000 + 450 + 149 =
                // 1599, the highest one.
                iLog->Add(1000 + t * 150 + i, DIAG_INFO, t, i, 0, 0);
            }
        });
    }
    // The order matters: the walkers loop for as long as `reporting` is set, so joining them
    // before it is cleared would never return, and clearing it before the reporters are done would
    // cut the overlap short.
    for (std::thread& reporter : reporters)
        reporter.join();
    reporting = false;
    for (std::thread& walker : walkers)
        walker.join();
    for (int w = 0; w < 2; ++w) {
        // Compared with an empty list instead of calling empty(), so that a failure prints the
        // collected texts.
        EXPECT_EQ(faults[w], std::vector<std::string>{}) << "reader " << w + 1;
        EXPECT_GE(answers[w], 50u);
    }
    EXPECT_EQ(iTask.DroppedRequests(), 0u);
    // 601 records, the oldest gone to make room.
    EXPECT_EQ(iLog->RecordCount(), 499u);
}

// --- what the service drops

TEST_F(DiagService, BadRequestsAreDroppedWithoutAnswerOrRecord)
{
    Start(12);
    // This reader never registers. Its well-formed requests are therefore answered with 90010,
    // which is all the test needs to see that the service is still working.
    RawReader raw(HostAddress(12, 20), 40020, HostAddress(12, 1));
    // The first `length` bytes, the length fields telling the truth.
    auto cut = [](std::vector<uint8_t> wire, size_t length) {
        wire.resize(length);
        // Both length fields follow the new size, so a cut request is wrong only in being too
        // short or too long for its type. The second field lies at 24 and 25 and is left out when
        // the datagram ends before it.
        wire[8] = static_cast<uint8_t>(length);
        if (length >= 26) {
            wire[24] = static_cast<uint8_t>(length >> 8);
            wire[25] = static_cast<uint8_t>(length);
        }
        return wire;
    };
    auto typed = [](std::vector<uint8_t> wire, uint32_t type) {
        // Replaces the frame type, four bytes with the highest first, and leaves the length as it
        // was.
        wire[12] = static_cast<uint8_t>(type >> 24);
        wire[13] = static_cast<uint8_t>(type >> 16);
        wire[14] = static_cast<uint8_t>(type >> 8);
        wire[15] = static_cast<uint8_t>(type);
        return wire;
    };
    DiagRequest otherPort = raw.Request(DiagFrame::Register, 0);
    // Names a port where a real client listens, so that an answer sent by the body instead of the
    // source would be noticed there.
    otherPort.port = Client(1).OwnPort();
    DiagRequest otherAddress = raw.Request(DiagFrame::Register, 0);
    otherAddress.address = HostAddress(12, 99);
    std::vector<uint8_t> lengthField = RawReader::Wire(raw.Request(DiagFrame::ReadFirst, 1));
    // Only the field changes; the datagram keeps its size, so the two disagree.
    lengthField[25] = 40;
    const std::vector<uint8_t> read = RawReader::Wire(raw.Request(DiagFrame::ReadFirst, 1));
    const std::vector<uint8_t> reg = RawReader::Wire(raw.Request(DiagFrame::Register, 0));
    const std::vector<uint8_t> release = RawReader::Wire(raw.Request(DiagFrame::Release, 1));
    struct Case
    {
        const char* what;
        std::vector<uint8_t> wire;
    };
    const Case cases[] = {
        {"read first of 40 bytes", cut(read, 40)},
        {"read current of 43 bytes", cut(typed(read, DiagFrame::ReadCurrent), 43)},
        {"register of 38 bytes", cut(reg, 38)},
        {"release of 40 bytes", cut(release, 40)},
        {"a head alone", cut(read, 32)},
        {"less than a head", cut(read, 20)},
        {"a frame length field other than the datagram's length", lengthField},
        {"an answer's frame type", typed(read, DiagFrame::ReadAnswer)},
        {"frame type 89999", typed(read, 89999)},
        {"frame type 90011", typed(read, DiagFrame::RegisterAgain + 1)},
        {"the body names another port", RawReader::Wire(otherPort)},
        {"the body names another address", RawReader::Wire(otherAddress)},
    };
    uint32_t dropped = 0;
    // The process-wide log is separate from the fixture's. Its count is taken before the first bad
    // request, so that a record written there would show too.
    const uint32_t processRecords = DiagSysLog::Instance().RecordCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent without waiting for an answer. If the service did answer, that datagram would come
        // first in the Ask below and be checked in place of the expected one.
        raw.Send(c.wire);
        // The next answer is that to the good request behind it.
        const std::vector<uint8_t> answer = raw.Ask(raw.Request(DiagFrame::ReadLast, 4));
        ASSERT_EQ(answer.size(), 32u);
        EXPECT_EQ(answer[15], 0x9A); // 90010
        // Rises by exactly one each round: the bad request counts, the good one behind it does
        // not.
        EXPECT_EQ(iTask.DroppedRequests(), ++dropped);
    }
    // The third party named in a body heard nothing: its own request's
    // answer is the first it gets.
    DiagAnswer answer;
    ASSERT_TRUE(Client(1).Ask(DiagFrame::ReadFirst, answer));
    EXPECT_EQ(answer.frameType, DiagFrame::RegisterAgain);
    EXPECT_EQ(Client(1).Ignored(), 0u);
    // No slot was taken, and no record written.
    for (uint32_t id = 1; id <= DiagSysLog::READER_SLOTS; ++id)
        EXPECT_EQ(iTask.ReaderState(id), -1);
    // Dropping leaves no trace in the log, only in the counter, so a stream of bad requests cannot
    // push out real records.
    EXPECT_EQ(iLog->RecordCount(), 0u);
    EXPECT_EQ(DiagSysLog::Instance().RecordCount(), processRecords);
}

TEST_F(DiagService, AReaderOnTheAnyAddressIsAnsweredAtItsSource)
{
    Start(13);
    Log(5);
    DiagReaderClient anywhere;
    // Opened on address 0, the client is bound to no particular address, so the service has to
    // answer to where the datagram came from. The check that drops a body naming another address
    // must let this reader through.
    ASSERT_EQ(anywhere.Open(0), 0);
    anywhere.SetService(HostAddress(13, 1));
    DiagAnswer answer;
    ASSERT_TRUE(anywhere.Register(answer));
    EXPECT_EQ(answer.readerId, 1u);
    ASSERT_TRUE(anywhere.Ask(DiagFrame::ReadFirst, answer));
    EXPECT_EQ(answer.record.eventId, 5u);
}

TEST_F(DiagService, AnAnswerToAClosedPortIsLostAndTheServiceGoesOn)
{
    Start(14);
    Log(5);
    {
        // The block limits the client's life: its socket goes at the closing brace, with three
        // requests sent and no answer read. It does not release its slot either.
        DiagReaderClient gone;
        ASSERT_EQ(gone.Open(HostAddress(14, 40)), 0);
        gone.SetService(HostAddress(14, 1));
        DiagAnswer answer;
        ASSERT_TRUE(gone.Register(answer));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(gone.Send(gone.Request(DiagFrame::ReadFirst)));
    }
    for (uint8_t n = 1; n <= 2; ++n) {
        DiagAnswer answer;
        ASSERT_TRUE(Client(n).Register(answer));
        // The vanished reader still holds slot 1, as the clock has not moved, so the next two get
        // 2 and 3. Their answers show that the service's socket outlived the undeliverable ones.
        EXPECT_EQ(answer.readerId, n + 1u);
        EXPECT_EQ(Ask(Client(n), DiagFrame::ReadFirst).record.eventId, 5u);
    }
}

} // namespace
