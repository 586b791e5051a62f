// The simulator's controllers on their own: the sample plant as they read
// it, their answers to every order and ring frame (built and read with the
// station's codecs), faults, the process image, bad datagrams and commands.
#include "KS_TestSupport.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <regex>
#include <set>

#include <QCoreApplication>
#include <QFile>

#include "Sys_Signals.h"

namespace {

using namespace kstest;

constexpr uint32_t kStation = 110;
// The low byte is the first octet: 7F 00 01 64 in memory on a little-endian host.
constexpr uint32_t kFrom = 0x6401007F; // 127.0.1.100
// The simulator is handed ports as plain numbers, while its addresses are in network order.
constexpr uint16_t kFromPort = 6010;

// A report's time ("2026-12-12T10:11:12.345Z"): false when the text is none.
bool WallTime(const std::string& text, std::chrono::system_clock::time_point& at)
{
    // The pattern insists on three digits of milliseconds and the closing Z, which strptime below
    // is not asked to check. Impossible values such as month 13 pass the pattern and are refused
    // by strptime.
    std::smatch m;
    if (!std::regex_match(text, m, std::regex("(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\\.(\\d{3})Z")))
        return false;
    std::tm utc{};
    if (strptime(m[1].str().c_str(), "%Y-%m-%dT%H:%M:%S", &utc) == nullptr)
        return false;
    // timegm reads the fields as UTC, where mktime would apply the local time zone. time_t holds
    // whole seconds, so the milliseconds are added apart: ".345" adds 345.
    at = std::chrono::system_clock::from_time_t(timegm(&utc)) + std::chrono::milliseconds(std::stoi(m[2]));
    return true;
}

// Runs one simulator in the test's own process, with no sockets: Send hands it a datagram and gets
// the answers back as values, Ask also checks the one answer's addressing, and the report lines
// collect in iReports. Each test gets a new fixture, so the process image and the faults start
// afresh.
class KsSimulator : public testing::Test
{
protected:
    // A write line's time goes apart (iWriteTimes), so that the cases
    // compare the rest of the line; a write line without a time is kept
    // whole and fails them.
    KsSimulator()
        : iSim(SamplePlant(), KS_Route::LonePrimary, [this](const std::string& line) {
              // The time is what follows the last space: "write 1 2 0 2 1234 1
              // 2026-12-12T10:11:12.345Z" is kept as "write 1 2 0 2 1234 1". Lines that do not
              // begin with "write " stay whole, count lines with their time included.
              const size_t last = line.rfind(' ');
              std::chrono::system_clock::time_point at;
              if (line.rfind("write ", 0) == 0 && last != std::string::npos && WallTime(line.substr(last + 1), at)) {
                  iReports.push_back(line.substr(0, last));
                  iWriteTimes.push_back(at);
              } else {
                  iReports.push_back(line);
              }
          })
    {
    }

    // The datagrams controller `node` (1-3) answers to `wire`, received on
    // `bus` at port 6010.
    std::vector<KS_Datagram> Send(uint32_t node, const std::vector<uint8_t>& wire, int bus = 1)
    {
        // Receive takes the controller's index from 0, while the commands and Value take the node
        // id, so node 3 is index 2 here. The sender is kFrom on either bus.
        return iSim.Receive(node - 1, bus, 6010, kFrom, kFromPort, wire.data(), wire.size());
    }
    // The one answer, as a station block.
    std::vector<uint8_t> Ask(uint32_t node, const WB_MsgPtr& frame, int bus = 1)
    {
        // With no answer or several, the check fails and an empty block comes back, which the
        // caller's decode then has to cope with. Tests that expect silence or copies call Send
        // instead.
        std::vector<KS_Datagram> out = Send(node, Wire(frame), bus);
        EXPECT_EQ(out.size(), 1u);
        if (out.size() != 1)
            return {};
        // The answer goes back to the address and port the request came from, and leaves from the
        // port it came in at.
        EXPECT_EQ(out[0].toAddress, kFrom);
        EXPECT_EQ(out[0].toPort, kFromPort);
        EXPECT_EQ(out[0].fromPort, 6010);
        std::vector<uint8_t> block = Block(out[0].wire);
        MsgHead head = HeadOf(block);
        // Source and destination are swapped against the request, and the head's own length has to
        // match the datagram's.
        EXPECT_EQ(head.source, node);
        EXPECT_EQ(head.destination, kStation);
        EXPECT_EQ(head.frameLength, out[0].wire.size());
        return block;
    }
    static KK_Route To(uint32_t node) { return KK_Route{kStation, node}; }

    // Builds a multi read with order id 11. The answer repeats the id, which is how the tests know
    // it belongs to this order; major is the data version asked for, 1 in the sample plant.
    static WB_MsgPtr MultiRead(uint16_t major, std::vector<KK_FrameStretch> stretches, uint32_t node = 1)
    {
        auto frame = std::make_unique<KK_MultiFrame>();
        frame->type = KK_Frame::MultiRead;
        frame->orderId = 11;
        frame->kind = 1;
        frame->major = major;
        frame->count = static_cast<uint16_t>(stretches.size());
        for (size_t i = 0; i < stretches.size(); ++i)
            frame->stretches[i] = stretches[i];
        return KK_Encode(To(node), *frame);
    }
    // Builds a multi write of one stretch for controller 1. Its order id 12 differs from the 21 of
    // the plain writes, and the order test tells the two kinds of answer apart by it. Kind and
    // count are passed through unchecked, so that refused combinations can be sent too.
    static WB_MsgPtr MultiWrite(uint16_t major, uint16_t kind, uint16_t pool, uint16_t range, uint16_t count,
                                const std::vector<uint8_t>& data)
    {
        auto frame = std::make_unique<KK_MultiFrame>();
        frame->type = KK_Frame::MultiWrite;
        frame->orderId = 12;
        frame->kind = kind;
        frame->major = major;
        frame->count = 1;
        frame->stretches[0] = KK_FrameStretch{2, pool, range, count, 0,
                                              KK_Bytes{data.data(), static_cast<uint16_t>(data.size())}};
        return KK_Encode(To(1), *frame);
    }
    // The stretches of the sample's multi read order of controller 1.
    static std::vector<KK_FrameStretch> SampleStretches()
    {
        // Ranges 0 and 1 make 4 + 4 = 8 bytes, ranges 2 and 3 make 2 + 1 = 3 bytes; together they
        // cover the input pool.
        return {KK_FrameStretch{1, 1, 0, 2, 0, {}}, KK_FrameStretch{1, 1, 2, 2, 0, {}}};
    }
    // Reads the process image directly, without a frame, so a test can check what an order really
    // changed.
    std::vector<uint8_t> Value(uint32_t node, uint16_t pool, uint16_t range)
    {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(iSim.Value(node, pool, range, bytes));
        return bytes;
    }

    // Declared before iSim, since members are built in this order and destroyed in reverse: the
    // report callback writes into both vectors, so they have to exist for as long as the simulator
    // does.
    std::vector<std::string> iReports;
    std::vector<std::chrono::system_clock::time_point> iWriteTimes;
    KS_Simulator iSim;
};

TEST_F(KsSimulator, theSamplePlantGivesTheStationAndThreeControllersWithTheirPools)
{
    const KS_Plant& plant = iSim.Plant();
    EXPECT_EQ(plant.stationId, kStation);
    EXPECT_EQ(plant.stationIp1, 0x6401007Fu);
    EXPECT_EQ(plant.stationIp2, 0x6402007Fu);
    ASSERT_EQ(plant.controllers.size(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const KS_Controller& c = plant.controllers[n - 1];
        EXPECT_EQ(c.nodeId, n);
        // The node id goes into the top byte, the last octet: n = 2 gives 0x0201007F, which is
        // 127.0.1.2.
        EXPECT_EQ(c.ip1, 0x0001007Fu | n << 24);
        EXPECT_EQ(c.ip2, 0x0002007Fu | n << 24);
        EXPECT_EQ(c.port1, 6010);
        EXPECT_EQ(c.major, 1);
        ASSERT_EQ(c.pools.size(), 2u);
        // The input pool: counter, analog value, setpoint echo, status
        // byte; the station's pool ids differ per controller, the
        // controller's are 1 and 2.
        const KS_Pool& in = c.pools.at(1);
        EXPECT_TRUE(in.readable);
        // The station's ids are odd for the input pools and even for the output pools: controller
        // 3 has 5 and 6.
        EXPECT_EQ(in.stationPool, 2 * n - 1);
        ASSERT_EQ(in.ranges.size(), 4u);
        const uint16_t sizes[] = {4, 4, 2, 1};
        // Each offset is the sum of the sizes before it (4, 4 + 4, 4 + 4 + 2); the last range of 1
        // byte ends the pool at 11.
        const uint32_t offsets[] = {0, 4, 8, 10};
        for (size_t r = 0; r < 4; ++r) {
            EXPECT_EQ(in.ranges[r].size, sizes[r]);
            EXPECT_EQ(in.ranges[r].offset, offsets[r]);
        }
        EXPECT_EQ(in.bytes.size(), 11u);
        const KS_Pool& out = c.pools.at(2);
        EXPECT_FALSE(out.readable);
        EXPECT_EQ(out.stationPool, 2 * n);
        EXPECT_EQ(out.bytes.size(), 2u);
    }
}

TEST_F(KsSimulator, aPlantThatDoesNotBuildTellsTheBuildersError)
{
    // The process id keeps test processes that run at the same time from writing each other's
    // file.
    const QString path = QDir::temp().filePath(QString("kksim-bad-plant-%1.xml").arg(QCoreApplication::applicationPid()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // "rw" is the one value meant to fail here: the error has to name dir.
    file.write("<!-- FileType=allxml -->\n<plant id='7' intertokentimeout='1' tokenalivetimeout='1'>"
               "<am name='S' id='2' tokengroup='1' ip1='10.0.0.2'><pool id='1' dir='rw'/></am></plant>\n");
    // Closing flushes the text, so that the loader, which opens the path itself, sees all of it.
    file.close();
    KS_Plant plant;
    std::string error;
    EXPECT_FALSE(KS_LoadPlant(path.toStdString(), plant, error));
    EXPECT_NE(error.find("Value for dir is not valid"), std::string::npos) << error;
    // For a missing file the wording of the error is left open; it just must not be empty.
    EXPECT_FALSE(KS_LoadPlant(path.toStdString() + ".missing", plant, error));
    EXPECT_FALSE(error.empty());
    // Without an OPC station there is no one to answer.
    file.open(QIODevice::WriteOnly);
    // Opening with WriteOnly has emptied the file, so nothing of the first plant is left. This one
    // has a valid dir, and the missing station is the error that remains.
    file.write("<!-- FileType=allxml -->\n<plant id='7' channels='1' intertokentimeout='1' tokenalivetimeout='1'>"
               "<am name='S' id='2' tokengroup='1' ip1='10.0.0.2'><pool id='1' dir='r'/></am></plant>\n");
    file.close();
    EXPECT_FALSE(KS_LoadPlant(path.toStdString(), plant, error));
    EXPECT_EQ(error, "the plant has no OPC station");
    QFile::remove(path);
}

TEST_F(KsSimulator, aMultiReadIsAnsweredWithEveryStretchInTheStationsStride)
{
    // 8 bytes (a multiple of 4, whose area takes 4 bytes more) and 3 bytes.
    ASSERT_TRUE(iSim.SetValue(1, 1, 0, {0x01, 0x02, 0x03, 0x04}));
    ASSERT_TRUE(iSim.SetValue(1, 1, 1, {0x41, 0x20, 0x00, 0x00}));
    ASSERT_TRUE(iSim.SetValue(1, 1, 2, {0x05, 0x06}));
    ASSERT_TRUE(iSim.SetValue(1, 1, 3, {0x07}));
    const std::vector<uint8_t> block = Ask(1, MultiRead(1, SampleStretches()));
    auto answer = std::make_unique<KK_MultiFrame>();
    ASSERT_EQ(KK_Decode(block.data(), block.size(), *answer), KOE_Decode::Ok);
    EXPECT_EQ(answer->type, KK_Frame::MultiData);
    EXPECT_EQ(answer->status, 0);
    EXPECT_EQ(answer->orderId, 11);
    EXPECT_EQ(answer->major, 1);
    ASSERT_EQ(answer->count, 2);
    // The block's length is the sum of the strides, not of the 8 and 3 data bytes, so a reader
    // that steps by data length would miss the second stretch.
    EXPECT_EQ(answer->blockLength, KK_MultiDataStride(8) + KK_MultiDataStride(3));
    // A stretch over several ranges comes back as their bytes joined in range order, without gaps.
    const std::vector<std::vector<uint8_t>> expected = {{1, 2, 3, 4, 0x41, 0x20, 0, 0}, {5, 6, 7}};
    for (size_t i = 0; i < 2; ++i) {
        const KK_FrameStretch& s = answer->stretches[i];
        EXPECT_EQ(s.pool, 1);
        EXPECT_EQ(s.secondPool, 1);
        EXPECT_EQ(s.firstRange, i == 0 ? 0 : 2);
        EXPECT_EQ(s.status, 0);
        EXPECT_EQ(std::vector<uint8_t>(s.data.data, s.data.data + s.data.length), expected[i]);
    }
    // Reads leave no report line; in a good exchange only the writes do.
    EXPECT_TRUE(iReports.empty());
}

TEST_F(KsSimulator, aStretchBeyondThePoolIsRefusedAloneAndAWrongVersionGetsStatus7)
{
    auto answer = std::make_unique<KK_MultiFrame>();
    // Range 3 is the pool's last, so 2 ranges from there go one too far, while 1 range fits. The
    // third stretch names pool 9, which the controller does not have.
    std::vector<uint8_t> block =
        Ask(1, MultiRead(1, {KK_FrameStretch{1, 1, 3, 2, 0, {}}, KK_FrameStretch{1, 1, 3, 1, 0, {}},
                             KK_FrameStretch{1, 9, 0, 1, 0, {}}}));
    ASSERT_EQ(KK_Decode(block.data(), block.size(), *answer), KOE_Decode::Ok);
    ASSERT_EQ(answer->count, 3);
    EXPECT_EQ(answer->stretches[0].status, 2);
    // A refused stretch keeps its place in the answer but carries no data, so the ones after it
    // can still be matched by index.
    EXPECT_EQ(answer->stretches[0].data.length, 0);
    EXPECT_EQ(answer->stretches[1].status, 0);
    EXPECT_EQ(answer->stretches[1].data.length, 1);
    EXPECT_EQ(answer->stretches[2].status, 2);

    // The controller's data version is 1. A wrong version is judged for the whole frame: the
    // status stands in the frame itself, and no stretches come back.
    block = Ask(1, MultiRead(2, SampleStretches()));
    ASSERT_EQ(KK_Decode(block.data(), block.size(), *answer), KOE_Decode::Ok);
    EXPECT_EQ(answer->status, 7);
    EXPECT_EQ(answer->count, 0);
}

// One order frame and the answer it gets.
struct OrderCase
{
    const char* what;
    // A maker and not a finished frame, because the loop needs the frame twice: once to send it
    // and once to read its type from the head.
    std::function<WB_MsgPtr()> frame;
    uint32_t answerType;
    uint16_t status;
    // The bytes of controller 1's pool 2 range 0 afterwards, and the line
    // reported (empty: none).
    std::vector<uint8_t> setpoint;
    // Without the time, which the fixture has cut off. In "write 1 2 0 2 1234 1" stand the
    // controller, the pool, the start, the length in bytes, the data in hex and the bus.
    std::string report;
};

TEST_F(KsSimulator, ordersAreAnsweredWithTheirStatus)
{
    const std::vector<uint8_t> two = {0x12, 0x34};
    auto write = [](uint16_t major, uint16_t kind, uint16_t pool, uint16_t range, uint16_t count,
                    std::vector<uint8_t> data) {
        // Captures by value: write() has returned by the time a case runs, so the frame has to
        // take its data from the closure's own copy. The multi write cases can capture two by
        // reference, as it lives to the end of the test.
        return [=] {
            KK_WriteFrame w;
            w.orderId = 21;
            w.destPool = pool;
            w.destRange = range;
            w.rangeCount = count;
            w.kind = kind;
            w.major = major;
            w.data = KK_Bytes{data.data(), static_cast<uint16_t>(data.size())};
            return KK_Encode(To(1), w);
        };
    };
    // The statuses are 0 for done, 2 for a pool, range or length that does not fit, 3 for an
    // unknown kind and 7 for another data version. A refused write must leave both setpoint bytes
    // at 0 and report nothing, so the last two columns matter as much as the status.
    const std::vector<OrderCase> cases = {
        {"multi write of the setpoint", [&] { return MultiWrite(1, 1, 2, 0, 1, two); }, KK_Frame::Ack, 0, two,
         "write 1 2 0 2 1234 1"},
        {"multi write of whole ranges", [&] { return MultiWrite(1, 3, 2, 0, 1, {0xAB, 0xCD}); }, KK_Frame::Ack,
         0, {0xAB, 0xCD}, "write 1 2 0 2 abcd 1"},
        {"multi write, another data version", [&] { return MultiWrite(3, 1, 2, 0, 1, two); }, KK_Frame::Ack, 7,
         {0, 0}, ""},
        {"multi write past the pool", [&] { return MultiWrite(1, 1, 2, 0, 1, {1, 2, 3}); }, KK_Frame::Ack, 2,
         {0, 0}, ""},
        {"multi write of ranges of another length", [&] { return MultiWrite(1, 3, 2, 0, 1, {1}); },
         KK_Frame::Ack, 2, {0, 0}, ""},
        {"multi write of an unknown kind", [&] { return MultiWrite(1, 5, 2, 0, 1, two); }, KK_Frame::Ack, 3,
         {0, 0}, ""},
        {"write of a byte stretch", write(1, 2, 2, 0, 0, {0x77, 0x01}), KK_Frame::Ack, 0, {0x77, 0x01},
         "write 1 2 0 2 7701 1"},
        {"write, another data version", write(0, 1, 2, 0, 0, two), KK_Frame::Ack, 7, {0, 0}, ""},
        {"write into an unknown pool", write(1, 1, 5, 0, 0, two), KK_Frame::Ack, 2, {0, 0}, ""},
        {"write of an unknown kind", write(1, 9, 2, 0, 0, two), KK_Frame::Ack, 3, {0, 0}, ""},
        {"probe", [] { return KK_Encode(To(1), KK_ShortFrame{KK_Frame::Probe, 0, 0xFFFF}); },
         KK_Frame::ProbeAnswer, 0, {0, 0}, ""},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to zero before each case; otherwise the bytes of an earlier good write would hide
        // that a refused one changed something.
        ASSERT_TRUE(iSim.SetValue(1, 2, 0, {0, 0}));
        iReports.clear();
        const std::vector<uint8_t> block = Ask(1, c.frame());
        KK_ShortFrame answer;
        ASSERT_EQ(KK_Decode(block.data(), block.size(), answer), KOE_Decode::Ok);
        EXPECT_EQ(answer.type, c.answerType);
        EXPECT_EQ(answer.status, c.status);
        const uint32_t asked = HeadOf(Block(Wire(c.frame()))).frameType;
        // The answer carries the order's own id: 12 from MultiWrite, 21 from the write lambda, and
        // 0xFFFF as the probe sent it.
        EXPECT_EQ(answer.id, asked == KK_Frame::Probe ? 0xFFFF : asked == KK_Frame::MultiWrite ? 12 : 21);
        EXPECT_EQ(Value(1, 2, 0), c.setpoint);
        EXPECT_EQ(iReports, c.report.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.report});
    }
}

TEST_F(KsSimulator, readRequestsAreAnsweredWithDataOrAShortRefusal)
{
    ASSERT_TRUE(iSim.SetValue(1, 1, 2, {0x05, 0x06}));
    ASSERT_TRUE(iSim.SetValue(1, 1, 3, {0x07}));
    struct Case
    {
        const char* what;
        KK_ReadRequestFrame request;
        uint16_t status;
        std::vector<uint8_t> data;
    };
    // The fields run order id, pool, first range, count, kind, major and minor. The count goes by
    // the kind: from range 2, kind 3 takes 2 whole ranges and kind 2 takes 3 bytes, and both give
    // the bytes 5, 6, 7. A count of 4 from range 2 leaves the pool either way, as 2 ranges with 3
    // bytes are left there. A refusal decodes as four zero bytes, so the status has to be looked
    // at before the data.
    const std::vector<Case> cases = {
        {"whole ranges", {31, 1, 2, 2, 3, 1, 0}, 0, {5, 6, 7}},
        {"a byte stretch", {31, 1, 2, 3, 2, 1, 0}, 0, {5, 6, 7}},
        {"past the pool", {31, 1, 2, 4, 1, 1, 0}, 2, {0, 0, 0, 0}},
        {"an unknown pool", {31, 4, 0, 1, 3, 1, 0}, 2, {0, 0, 0, 0}},
        {"another data version", {31, 1, 2, 2, 3, 4, 0}, 7, {0, 0, 0, 0}},
        {"an unknown kind", {31, 1, 2, 2, 6, 1, 0}, 3, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same order id goes into each request, so the check on 31 below holds for refusals as
        // well as for data.
        const std::vector<uint8_t> block = Ask(1, KK_Encode(To(1), c.request));
        KK_DataFrame answer;
        ASSERT_EQ(KK_Decode(block.data(), block.size(), answer), KOE_Decode::Ok);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.orderId, 31);
        EXPECT_EQ(std::vector<uint8_t>(answer.data.data, answer.data.data + answer.data.length), c.data);
    }
}

TEST_F(KsSimulator, aWrittenSetpointIsEchoedIntoTheInputPoolByTagName)
{
    // Sets up the rules that copy pool 2 range 0 of a controller into its pool 1 range 2, the
    // setpoint echo. They have to be there before the write that is to be echoed.
    iSim.AddEchoesByName();
    // The 40 is the size of the answer as a station block, with the offset that Block puts before
    // the wire bytes.
    ASSERT_EQ(Ask(2, [] {
                  auto frame = std::make_unique<KK_MultiFrame>();
                  static const uint8_t data[] = {0xBE, 0xEF};
                  frame->type = KK_Frame::MultiWrite;
                  frame->orderId = 22;
                  frame->kind = 1;
                  frame->major = 1;
                  frame->count = 1;
                  frame->stretches[0] = KK_FrameStretch{4, 2, 0, 1, 0, KK_Bytes{data, 2}};
                  return KK_Encode(KK_Route{kStation, 2}, *frame);
              }(), 2).size(),
              40u);
    // The echo stays within the controller that was written: controller 2 shows the new value and
    // controller 1 still zeros.
    EXPECT_EQ(Value(2, 1, 2), (std::vector<uint8_t>{0xBE, 0xEF}));
    EXPECT_EQ(Value(1, 1, 2), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(iReports, std::vector<std::string>{"write 2 2 0 2 beef 2"});
    // A rule given by command works the same: into the status byte, whose
    // one byte takes the low-order byte.
    EXPECT_TRUE(iSim.Command("echo 2 2 0 1 3"));
    ASSERT_EQ(Ask(2, [] {
                  KK_WriteFrame w;
                  static const uint8_t data[] = {0x01, 0x02};
                  w.orderId = 5;
                  w.destPool = 2;
                  w.kind = 1;
                  w.major = 1;
                  w.data = KK_Bytes{data, 2};
                  return KK_Encode(KK_Route{kStation, 2}, w);
              }()).size(),
              40u);
    // The rule found by name still works beside the new one, so one write now feeds two input
    // ranges.
    EXPECT_EQ(Value(2, 1, 2), (std::vector<uint8_t>{0x01, 0x02}));
    EXPECT_EQ(Value(2, 1, 3), (std::vector<uint8_t>{0x02}));
}

TEST_F(KsSimulator, theFirstTagOfEveryReadPoolCountsUpInItsByteOrder)
{
    // 0x01FE is chosen so that two counts carry into the next byte: 0x01FF, then 0x0200. With the
    // bytes taken in the other order the result would differ.
    ASSERT_TRUE(iSim.SetValue(3, 1, 0, {0x00, 0x00, 0x01, 0xFE}));
    iSim.Tick();
    iSim.Tick();
    EXPECT_EQ(Value(3, 1, 0), (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x00}));
    // Each tick counts in the pools of all three controllers, so this counter, which began at 0,
    // stands at 2.
    EXPECT_EQ(Value(1, 1, 0), (std::vector<uint8_t>{0, 0, 0, 2}));
    // Nothing else counts.
    EXPECT_EQ(Value(1, 1, 1), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(Value(1, 2, 0), (std::vector<uint8_t>{0, 0}));
    // The largest 32-bit value, to show that the next count wraps to 0 and does not touch the
    // range behind it by a carry.
    ASSERT_TRUE(iSim.SetValue(2, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF}));
    iSim.Tick();
    EXPECT_EQ(Value(2, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A load run matches each counter value with the time its count happened:
// the count's number is the counter's value (from a zero image), and the
// time is the wall clock's, in UTC.
TEST_F(KsSimulator, eachCountIsReportedWithItsNumberAndTimeOnlyWhenAsked)
{
    // Counts but is not reported, so the counter is at 1 when reporting begins and the two
    // reported counts are 2 and 3.
    iSim.Tick();
    EXPECT_TRUE(iReports.empty());
    iSim.ReportCounts(true);
    const auto before = std::chrono::system_clock::now();
    iSim.Tick();
    iSim.Tick();
    const auto after = std::chrono::system_clock::now();
    // One line for each tick, although three controllers count.
    ASSERT_EQ(iReports.size(), 2u);
    EXPECT_EQ(Value(1, 1, 0), (std::vector<uint8_t>{0, 0, 0, 3}));
    for (size_t i = 0; i < iReports.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(iReports[i], m, std::regex("count (\\d+) (.*)"))) << iReports[i];
        EXPECT_EQ(m[1], std::to_string(i + 2));
        std::chrono::system_clock::time_point at;
        ASSERT_TRUE(WallTime(m[2], at)) << iReports[i];
        // The report has whole milliseconds, so the lower limit is rounded down too: a count at
        // 12.3458 s is told as 12.345, which would lie before a start taken at 12.3456.
        EXPECT_GE(at, std::chrono::floor<std::chrono::milliseconds>(before)) << iReports[i];
        EXPECT_LE(at, after) << iReports[i];
    }
    // Switching off stops the lines, not the counting.
    iSim.ReportCounts(false);
    iSim.Tick();
    EXPECT_EQ(iReports.size(), 2u);
}

// A soak tells from the write lines when both buses wrote one pool: each
// line says the bus and the wall clock's time (UTC) the write came at.
TEST_F(KsSimulator, eachWriteIsReportedWithItsBusAndTime)
{
    const auto before = std::chrono::system_clock::now();
    // The same pool and range twice, with different data and on different buses, so that neither
    // line can be taken for the other.
    Ask(1, MultiWrite(1, 1, 2, 0, 1, {0x00, 0x01}), 2);
    Ask(1, MultiWrite(1, 1, 2, 0, 1, {0x00, 0x02}), 1);
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(iReports, (std::vector<std::string>{"write 1 2 0 2 0001 2", "write 1 2 0 2 0002 1"}));
    ASSERT_EQ(iWriteTimes.size(), 2u);
    for (const auto& at : iWriteTimes) {
        EXPECT_GE(at, std::chrono::floor<std::chrono::milliseconds>(before));
        EXPECT_LE(at, after);
    }
    // Equal times are allowed, as both writes can fall into one millisecond.
    EXPECT_LE(iWriteTimes[0], iWriteTimes[1]);
}

TEST_F(KsSimulator, ringFramesAreAnsweredAsAMemberAnswers)
{
    // Values unlike each other, so that a mixed-up word in the echo shows in SameWords.
    KK_TokenRecord record;
    record.generation = 3;
    record.sequence = 17;
    record.addressee = kStation;
    // A token handed over with Startup comes back as an echo of the same record; that is the
    // receipt for it.
    std::vector<uint8_t> block = Ask(2, KK_Encode(To(2), KK_TokenFrame{KK_ProtoFrame::Startup, record}));
    KK_TokenFrame echo;
    ASSERT_EQ(KK_Decode(block.data(), block.size(), echo), KOE_Decode::Ok);
    EXPECT_EQ(echo.type, KK_ProtoFrame::TokenEcho);
    EXPECT_TRUE(echo.record.SameWords(record));

    block = Ask(2, KK_Encode(To(2), KK_HeadFrame{KK_ProtoFrame::StartRequest}));
    KK_HeadFrame started;
    ASSERT_EQ(KK_Decode(block.data(), block.size(), started), KOE_Decode::Ok);
    EXPECT_EQ(started.type, KK_ProtoFrame::StartStarted);

    KK_WordFrame word;
    // The request says 1 and 0, the answer 1 and 1: the value is given back, while active is the
    // controller's own word.
    block = Ask(2, KK_Encode(To(2), KK_WordFrame{KK_ProtoFrame::AliveRequest, 1, 0}));
    ASSERT_EQ(KK_Decode(block.data(), block.size(), word), KOE_Decode::Ok);
    EXPECT_EQ(word.type, KK_ProtoFrame::AliveAnswer);
    EXPECT_EQ(word.value, 1);
    EXPECT_EQ(word.active, 1);
    block = Ask(2, KK_Encode(To(2), KK_HeadFrame{KK_ProtoFrame::DiagRequest}));
    ASSERT_EQ(KK_Decode(block.data(), block.size(), word), KOE_Decode::Ok);
    EXPECT_EQ(word.type, KK_ProtoFrame::DiagAnswer);
    EXPECT_EQ(word.value, KK_ProtoFrame::DiagValue);

    // Token passes and ring probes are taken without answer or report.
    for (uint32_t type : {KK_ProtoFrame::TokenPass, KK_ProtoFrame::RingProbe, KK_ProtoFrame::TokenEcho})
        EXPECT_TRUE(Send(2, Wire(KK_Encode(To(2), KK_TokenFrame{type, record}))).empty()) << type;
    // Covers the whole test: neither the frames that were answered nor those taken silently are
    // reported.
    EXPECT_TRUE(iReports.empty());
}

TEST_F(KsSimulator, theRingRouteHandsTheStationTheTokenOfTheRingsPrimary)
{
    // A simulator of its own, since the fixture's one runs the lone-primary route, which hands out
    // no token.
    KS_Simulator ring(SamplePlant(), KS_Route::Ring, nullptr);
    std::vector<KS_Datagram> round = ring.TokenRound();
    // The same token once on each bus.
    ASSERT_EQ(round.size(), 2u);
    uint32_t sequence = 0;
    for (const KS_Datagram& d : round) {
        // Index 0 is node 1, which is also the source and the addressee of the token checked
        // below.
        EXPECT_EQ(d.controller, 0u);
        EXPECT_EQ(d.fromPort, KK_ProtoFrame::ControllerPort);
        EXPECT_EQ(d.toPort, 6010);
        EXPECT_EQ(d.toAddress, d.bus == 1 ? 0x6401007Fu : 0x6402007Fu);
        const std::vector<uint8_t> block = Block(d.wire);
        KK_TokenFrame token;
        ASSERT_EQ(KK_Decode(block.data(), block.size(), token), KOE_Decode::Ok);
        EXPECT_EQ(token.type, KK_ProtoFrame::Startup);
        EXPECT_EQ(token.record.addressee, 1u);
        EXPECT_EQ(HeadOf(block).source, 1u);
        EXPECT_EQ(HeadOf(block).destination, kStation);
        // Kept for the second half, where the sequence to expect is worked out from it.
        sequence = token.record.sequence;
    }
    // The next round's token is newer, also after the station passed one on.
    KK_TokenRecord passed;
    passed.generation = 1;
    // Moves the sequence on by more than one step, so that a simulator counting just its own
    // rounds would be caught: from sequence s the station returns s + 5, and the next round has to
    // carry s + 6.
    passed.sequence = sequence + 5;
    passed.addressee = 1;
    const std::vector<uint8_t> wire = Wire(KK_Encode(To(1), KK_TokenFrame{KK_ProtoFrame::Startup, passed}));
    // Index 0, bus 1, ring port 6005; the one datagram back is the answer to the token.
    ASSERT_EQ(ring.Receive(0, 1, 6005, kFrom, kFromPort, wire.data(), wire.size()).size(), 1u);
    round = ring.TokenRound();
    ASSERT_FALSE(round.empty());
    const std::vector<uint8_t> block = Block(round[0].wire);
    KK_TokenFrame token;
    ASSERT_EQ(KK_Decode(block.data(), block.size(), token), KOE_Decode::Ok);
    // The ring's members go by which token is newer, so the one handed out must not be older than
    // the one just passed in.
    EXPECT_TRUE(passed.IsNewerThan(token.record) == false);
    EXPECT_EQ(token.record.sequence, sequence + 6);
    // The lone-primary route hands out none.
    EXPECT_TRUE(iSim.TokenRound().empty());
}

TEST_F(KsSimulator, faultsSilenceRefuseChangeTheVersionOrDropFrames)
{
    const std::vector<uint8_t> read = Wire(MultiRead(1, SampleStretches()));
    // Sends one multi read and gives the status of the answer, or -1 when none came, so that
    // silence and drops can be compared like any other status.
    auto status = [&](uint32_t node) -> int {
        std::vector<KS_Datagram> out = Send(node, node == 1 ? read : Wire(MultiRead(1, SampleStretches(), node)));
        if (out.empty())
            return -1;
        const std::vector<uint8_t> block = Block(out[0].wire);
        auto answer = std::make_unique<KK_MultiFrame>();
        EXPECT_EQ(KK_Decode(block.data(), block.size(), *answer), KOE_Decode::Ok);
        return answer->status;
    };
    EXPECT_TRUE(iSim.Command("fault 1 silent on"));
    EXPECT_EQ(status(1), -1);
    // A fault belongs to one controller; the others answer as before.
    EXPECT_EQ(status(2), 0);
    EXPECT_TRUE(iSim.Command("fault 1 silent off"));
    EXPECT_EQ(status(1), 0);
    EXPECT_TRUE(iSim.Command("fault 1 refuse on"));
    // Refusing still answers, with status 2, where silence sends nothing.
    EXPECT_EQ(status(1), 2);
    EXPECT_TRUE(iSim.Command("fault 1 refuse off"));
    EXPECT_TRUE(iSim.Command("fault 3 version on"));
    // The request asks for the right version 1; the fault makes the controller act as if its data
    // were of another one.
    EXPECT_EQ(status(3), 7);
    EXPECT_TRUE(iSim.Command("fault 3 version off"));
    EXPECT_EQ(status(3), 0);
    EXPECT_TRUE(iSim.Command("fault 2 drop every 3"));
    std::vector<int> got;
    for (int i = 0; i < 6; ++i)
        got.push_back(status(2));
    // Requests 3 and 6 are lost. The count begins with the command: the read that controller 2
    // answered earlier in this test is not included, or the first loss would come one request
    // sooner.
    EXPECT_EQ(got, (std::vector<int>{0, 0, -1, 0, 0, -1}));
    EXPECT_TRUE(iSim.Command("fault 2 drop next 2"));
    got.clear();
    for (int i = 0; i < 3; ++i)
        got.push_back(status(2));
    // The two requests right after the command are lost, and the third is answered again.
    EXPECT_EQ(got, (std::vector<int>{-1, -1, 0}));
    EXPECT_TRUE(iSim.Command("fault 2 drop off"));
    // An accepted fault command is repeated as a report line, so whoever drives the simulator
    // knows when it has taken hold.
    EXPECT_EQ(iReports, (std::vector<std::string>{"fault 1 silent on", "fault 1 silent off", "fault 1 refuse on",
                                                  "fault 1 refuse off", "fault 3 version on",
                                                  "fault 3 version off", "fault 2 drop every 3",
                                                  "fault 2 drop next 2", "fault 2 drop off"}));
}

// The network delivering a controller's answers a second time, late: every
// k-th answer to an order frame comes again as the same bytes, its delays
// stepping through the span given; ring frames are not copied.
TEST_F(KsSimulator, aCopyFaultSendsEveryKthAnswerAgainLate)
{
    const std::vector<uint8_t> read = Wire(MultiRead(1, SampleStretches()));
    EXPECT_TRUE(iSim.Command("fault 1 copy every 3 after 50-400"));
    std::vector<size_t> sizes;
    std::set<uint32_t> delays;
    for (int i = 0; i < 9; ++i) {
        std::vector<KS_Datagram> out = Send(1, read);
        sizes.push_back(out.size());
        ASSERT_FALSE(out.empty());
        // The first datagram is the answer itself and goes out at once; the copy, if there is one,
        // follows it in the list with its delay.
        EXPECT_EQ(out[0].delayMs, 0u);
        if (out.size() == 2) {
            EXPECT_EQ(out[1].wire, out[0].wire);
            EXPECT_EQ(out[1].toAddress, out[0].toAddress);
            EXPECT_EQ(out[1].toPort, out[0].toPort);
            EXPECT_GE(out[1].delayMs, 50u);
            EXPECT_LE(out[1].delayMs, 400u);
            delays.insert(out[1].delayMs);
        }
    }
    // Copies come with answers 3, 6 and 9.
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 1, 2, 1, 1, 2, 1, 1, 2}));
    // delays is a set, so equal delays would fall together; three entries mean the three copies
    // were each late by a different time.
    EXPECT_EQ(delays.size(), 3u);
    // The other controllers answer once.
    EXPECT_EQ(Send(2, Wire(MultiRead(1, SampleStretches(), 2))).size(), 1u);

    // Takes the place of the rule before. A single number instead of a span gives a fixed delay.
    EXPECT_TRUE(iSim.Command("fault 1 copy every 1 after 100"));
    const std::vector<KS_Datagram> probe =
        Send(1, Wire(KK_Encode(To(1), KK_ShortFrame{KK_Frame::Probe, 0, 0xFFFF})));
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1].delayMs, 100u);
    // A ring frame gets its one answer even while each answer to an order is doubled.
    EXPECT_EQ(Send(1, Wire(KK_Encode(To(1), KK_HeadFrame{KK_ProtoFrame::StartRequest}))).size(), 1u);
    EXPECT_TRUE(iSim.Command("fault 1 copy off"));
    EXPECT_EQ(Send(1, read).size(), 1u);
    EXPECT_EQ(iReports, (std::vector<std::string>{"fault 1 copy every 3 after 50-400", "fault 1 copy every 1 after 100",
                                                  "fault 1 copy off"}));
}

TEST_F(KsSimulator, badDatagramsAreReportedAndDropped)
{
    std::vector<uint8_t> good = Wire(MultiRead(1, SampleStretches()));
    std::vector<uint8_t> wrongLength = good;
    // Bytes 24 and 25 hold the frame length, high byte first. One more in the low byte and the
    // head no longer agrees with the datagram's size.
    wrongLength[25] = static_cast<uint8_t>(wrongLength[25] + 1);
    std::vector<uint8_t> pastBlock = good;
    // The low byte of the stretch count. The length in the head still fits, so the error comes to
    // light in decoding.
    pastBlock[41] = 40; // 40 stretches in a block of two
    std::vector<uint8_t> otherNode = Wire(MultiRead(1, SampleStretches(), 3));
    // A body of 1025 bytes, one past the limit, behind 36 bytes of head. The whole is 1061 =
    // 0x0425, so bytes 24 and 25 become 04 and 25 and the length check is passed. The frame type
    // stays 0, which no order has, yet the reason told is the body: its size is judged before the
    // type.
    std::vector<uint8_t> big(36 + 1025, 0);
    big[8 + 3] = 0; // frame type 0, frame length set below
    big[24] = static_cast<uint8_t>(big.size() >> 8);
    big[25] = static_cast<uint8_t>(big.size());
    big[20 + 3] = 1;
    std::vector<uint8_t> unknown = Wire(KK_Encode(To(1), KK_HeadFrame{KK_ProtoFrame::StartRequest}));
    // The last byte of the frame type. 51020 is 0xC74C, so the type becomes 0xC799 and the report
    // says 51097.
    unknown[15] = 0x99;
    // A well-formed frame of a known type, but one that goes from a controller to the station, so
    // a controller has no use for it.
    std::vector<uint8_t> ack = Wire(KK_Encode(To(1), KK_ShortFrame{KK_Frame::Ack, 0, 3}));
    // One byte over the largest datagram. Its zero length field would be wrong as well, so the
    // expected reason also fixes that the size is checked first.
    std::vector<uint8_t> tooLong(SysSig::NetMaxDatagram + 1, 0);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> wire;
        std::string reason;
    };
    // The reason is the second part of the report line. Two cases share "short" and two share
    // "wrong-length": the cut frame loses 4 bytes while its head still tells the old length.
    const std::vector<Case> cases = {
        {"empty", {}, "short"},
        {"below the head", std::vector<uint8_t>(good.begin(), good.begin() + 20), "short"},
        {"a wrong frame length", wrongLength, "wrong-length"},
        {"cut", std::vector<uint8_t>(good.begin(), good.end() - 4), "wrong-length"},
        {"stretches past the block", pastBlock, "undecodable-51047"},
        {"a body beyond 1024 bytes", big, "body-too-long"},
        {"for another node", otherNode, "destination-3"},
        {"an unknown type", unknown, "unknown-" + std::to_string((51020 & ~0xFF) | 0x99)},
        {"an answer to no order", ack, "unexpected-51040"},
        {"longer than any frame", tooLong, "too-long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iReports.clear();
        EXPECT_TRUE(Send(1, c.wire).empty());
        ASSERT_EQ(iReports.size(), 1u);
        // Compares the beginning of the line up to "length ", as the number behind it differs from
        // case to case.
        EXPECT_EQ(iReports[0].rfind("bad 1 " + c.reason + " from 127.0.1.100:6010 length ", 0), 0u) << iReports[0];
    }
    // The controller goes on.
    EXPECT_EQ(Send(1, good).size(), 1u);
}

TEST_F(KsSimulator, malformedCommandsGiveAnErrorLineAndChangeNothing)
{
    // Each line breaks one rule: a missing or extra word, a node, pool or range that does not
    // exist, a data length other than the range's, a number out of its limits, or a span that is
    // reversed or left open. Dropping every 1st frame is refused, while copying every 1st answer
    // is allowed.
    const std::vector<std::string> bad = {
        "jump 1",
        "set",
        "set x 1 0 00",
        "set 9 1 0 00000000",
        "set 1 1 0 0102",      // a 4-byte range
        "set 1 1 0 0102030",   // odd hex
        "set 1 1 0 010203zz",
        "set 1 1 99 00",
        "set 1 1 0 01020304 5",
        "fault 1",
        "fault 1 silent maybe",
        "fault 1 drop every 1",
        "fault 1 drop sometimes 3",
        "fault 1 drop every -2",
        "fault 1 copy every 0 after 10",
        "fault 1 copy every 2 after 0",
        "fault 1 copy every 2 after 400-50",
        "fault 1 copy every 2 after 20000",
        "fault 1 copy every 2 after 10-",
        "fault 1 copy every 2",
        "fault 99999999999 silent on",
        "echo 1 2 0 1",
        "echo 1 2 0 7 0",
    };
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        iReports.clear();
        // The result says whether to go on, not whether the command was good: a malformed line
        // gives true and an error report.
        EXPECT_TRUE(iSim.Command(line));
        ASSERT_EQ(iReports.size(), 1u);
        EXPECT_EQ(iReports[0].rfind("error ", 0), 0u) << iReports[0];
        // The error line repeats the command as it was typed, so that it can be matched to its
        // cause.
        EXPECT_NE(iReports[0].find(": " + line), std::string::npos) << iReports[0];
    }
    // None of the broken set commands wrote part of its data: bytes such as 01 02 03 before the
    // bad digits must not arrive.
    EXPECT_EQ(Value(1, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(iSim.Faults(1).silent);
    iReports.clear();
    // An empty line is passed over, without an error.
    EXPECT_TRUE(iSim.Command(""));
    // Hex digits may be upper or lower case. A good set leaves no report, which is why the
    // program's test has to send a second command to know that it is done.
    EXPECT_TRUE(iSim.Command("set 1 1 0 0A0b0C0d"));
    EXPECT_EQ(Value(1, 1, 0), (std::vector<uint8_t>{0x0A, 0x0B, 0x0C, 0x0D}));
    EXPECT_TRUE(iReports.empty());
    // quit is the command that gives false, and so ends the caller's loop.
    EXPECT_FALSE(iSim.Command("quit"));
}

} // namespace
