// A redundant pair of built rilk processes, bus 1 and bus 2, in one pipe
// folder (the twin link's pipes and each bus's pipes to vantor), on
// 127.41.<20 + test>.1 and .2; the test thread plays vantor on both
// channels: it downloads each bus's configuration, asks for level 2, and
// sends the programming requests that work with the partner.
#include "OpcStubFixture.h"

#include <array>
#include <string>

#include "DiagReading.h"
#include "KOE_PadtMsg.h"
#include "RilkChild.h"
#include "Sys_ByteCursor.h"
#include "WB_IpAddress.h"

namespace koetest {
namespace {

constexpr uint32_t kLost[2] = {990411, 990412}; // each client pipe's disconnect signal

constexpr uint32_t Answer(uint32_t offset)
{
    return SysSig::RilkProgrammingLink + offset;
}

// What makes a configuration its own: the data size of its pool, and the
// configuration word of its base configuration.
struct Configuration
{
    uint16_t poolSize = 16;
    uint16_t configWord = 0;
};

class OpcRilkPair : public testing::Test
{
protected:
    void SetUp() override
    {
        // CTest runs the tests side by side: each its own addresses.
        const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        iNet = test.rfind("Checks", 0) == 0 ? "127.41.20" : "127.41.21";
        std::random_device random;
        iPipes = fs::temp_directory_path() / ("kova-rilk-pair-" + std::to_string(random()));
        fs::create_directories(iPipes);
        setenv("KOVA_PIPE_DIR", iPipes.c_str(), 1);
        for (uint8_t bus : {1, 2})
            Start(bus);
    }
    void TearDown() override
    {
        for (auto& client : iClient) {
            if (client && client->GetState() == WB_DuplexPipe::STATE_CONNECTED)
                client->Close(false);
        }
        if (HasFailure()) {
            for (auto& rilk : iRilk) {
                if (rilk)
                    std::cerr << "rilk stderr:\n" << rilk->Stderr() << "\n";
            }
        }
        for (auto& rilk : iRilk)
            rilk.reset();
        unsetenv("KOVA_PIPE_DIR");
        std::error_code ignored;
        fs::remove_all(iPipes, ignored);
    }

    // Starts the bus's rilk and connects its client pipe; rilk answers the
    // subscription once its level 1 is complete.
    void Start(uint8_t bus)
    {
        const std::string net = iNet;
        auto& rilk = iRilk[bus - 1];
        rilk = std::make_unique<rilktest::RilkChild>(
            std::vector<std::string>{net + ".1", net + ".2", std::to_string(bus)}, iPipes);
        ASSERT_TRUE(rilk->Started());
        iClient[bus - 1] = std::make_unique<WB_DuplexPipe>();
        WB_DuplexPipe& client = *iClient[bus - 1];
        client.Attach(Sys::CurrentThreadId(), 0, kLost[bus - 1]);
        const std::string b = std::to_string(bus);
        ASSERT_TRUE(childtest::ChildProgram::WaitFor([&] {
            return client.ClientOpen(("\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC" + b).c_str(),
                                     ("\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK" + b).c_str()) == 0;
        })) << rilk->Stderr();
        uint32_t answer = 0;
        ASSERT_TRUE(childtest::ChildProgram::WaitFor([&] {
            Send(bus, KOE_Encode(KOE_Subscribe{}));
            answer = Take(bus, [](uint32_t s) {
                return s == KOE_Sig::SubscribeOk || s == KOE_Sig::SubscribeNok ||
                       s == KOE_Sig::SubscribeNotReady;
            });
            return answer != KOE_Sig::SubscribeNotReady;
        }));
        ASSERT_EQ(answer, KOE_Sig::SubscribeOk);
    }

    void Send(uint8_t bus, WB_MsgPtr block)
    {
        OseBaseMessage* msg = block.release();
        ASSERT_EQ(iClient[bus - 1]->Send(&msg), 0);
    }

    // The signal of the first message from the bus that `wanted` takes,
    // within ten seconds (0: none); the others (in level 2 the runtime
    // reports as well) are kept aside.
    template <class Wanted>
    uint32_t Take(uint8_t bus, Wanted wanted)
    {
        return TakeGot(bus, wanted).Signal();
    }
    template <class Wanted>
    Got TakeGot(uint8_t bus, Wanted wanted)
    {
        const uint32_t from = iClient[bus - 1]->GetCycleThreadId();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        size_t looked = 0;
        for (;;) {
            for (; looked < iKept.size(); ++looked) {
                if (iKept[looked].from == from && wanted(iKept[looked].Signal())) {
                    Got got = std::move(iKept[looked]);
                    iKept.erase(iKept.begin() + static_cast<long>(looked));
                    return got;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 ||
                !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, static_cast<uint32_t>(left.count())))
                return Got{};
            OseBaseMessage* msg = Sys::Receive();
            Got got;
            got.from = msg->sender;
            const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
            got.bytes.assign(bytes, bytes + std::max<uint32_t>(msg->messageLength, 16));
            Sys::FreeMsg(&msg);
            iKept.push_back(std::move(got));
        }
    }

    // A programming request to the bus, and the signal of its answer.
    uint32_t Program(uint8_t bus, WB_MsgPtr block)
    {
        auto* msg = static_cast<PG_PadtMsg*>(block.release());
        EXPECT_EQ(iClient[bus - 1]->SendPadtMsg(&msg), 0);
        return Take(bus, [](uint32_t s) { return s < SysSig::VantorBase; });
    }

    // Opens a connection; the partner's connection may still be closing.
    void Connect(uint8_t bus)
    {
        uint32_t answer = 0;
        ASSERT_TRUE(childtest::ChildProgram::WaitFor([&] {
            answer = Program(bus, KOE_EncodePadtHead(KOE_Sig::PadtConnect));
            return answer != Answer(2);
        }));
        ASSERT_EQ(answer, SysSig::RilkProgramming + 2);
    }
    void Disconnect(uint8_t bus)
    {
        auto* close = static_cast<PG_PadtMsg*>(KOE_EncodePadtHead(KOE_Sig::PadtDisconnect).release());
        ASSERT_EQ(iClient[bus - 1]->SendPadtMsg(&close), 0);
    }

    // A configuration download as vantor sends it: the base records, a pool
    // of the configuration's size, the end that stores it; then the
    // connection closes.
    void Download(uint8_t bus, const Configuration& configuration)
    {
        SCOPED_TRACE(testing::Message() << "download into bus " << int(bus));
        Connect(bus);
        ASSERT_EQ(Program(bus, KOE_EncodePadtHead(KOE_Sig::PadtConfigStart)), Answer(5));
        ASSERT_EQ(Program(bus, KOE_Encode(MCM_SetMemSize{})), Answer(9));
        MCM_BaseConf base;
        WB_ParseIpAddress((iNet + ".1").c_str(), base.ipAddress1);
        WB_ParseIpAddress((iNet + ".2").c_str(), base.ipAddress2);
        base.busNumber = bus;
        base.configWord = configuration.configWord;
        ASSERT_EQ(Program(bus, KOE_Encode(base)), Answer(9));
        ASSERT_EQ(Program(bus, KOE_Encode(DD_SetMemSize{8, 64, 1024})), Answer(9));
        DD_AddPool pool;
        pool.name = DD_AddPool::PoolName(3);
        pool.poolId = 3;
        pool.dataSize = configuration.poolSize;
        pool.maxDescriptors = 4;
        ASSERT_EQ(Program(bus, KOE_Encode(pool)), Answer(9));
        ASSERT_EQ(Program(bus, KOE_Encode(KKC_SetMemSize{})), Answer(9));
        ASSERT_EQ(Program(bus, KOE_Encode(KKC_CtrlDataVersion{})), Answer(9));
        KKC_CtrlIdent ident;
        ident.linkId = 110;
        ident.name = "Own";
        ident.tokengroup = 2;
        ident.mode = 1;
        ident.possiblerole = 12;
        ASSERT_EQ(Program(bus, KOE_Encode(ident)), Answer(9));
        ASSERT_EQ(Program(bus, KOE_EncodePadtHead(KOE_Sig::PadtConfigEnd)), Answer(12));
    }

    // A compare (82016) through bus 1, run on the partner or (`routeFlags`
    // of vantor) on bus 1 itself: each uploaded record is answered, and the
    // data sizes of the uploaded pools are returned; `end` is the last
    // answer (82019 when complete).
    std::vector<uint16_t> Compare(uint16_t routeFlags, uint32_t& end)
    {
        auto* compare = static_cast<PG_PadtMsg*>(KOE_EncodePadtHead(82016, routeFlags).release());
        EXPECT_EQ(iClient[0]->SendPadtMsg(&compare), 0);
        std::vector<uint16_t> poolSizes;
        Got got;
        for (int records = 0; records < 32; ++records) {
            got = TakeGot(1, [](uint32_t s) { return s < SysSig::VantorBase; });
            if (got.Signal() != Answer(200) && got.Signal() != Answer(201))
                break;
            uint32_t record = 0;
            Sys_ReadCursor in(got.bytes.data(), got.bytes.size());
            in.Skip(36);
            in.ReadU32BE(record);
            uint16_t poolSize = 0;
            in.Skip(16); // the name and the pool index
            if (got.Signal() == Answer(200) && record == KOE_Sig::DdAddPool && in.ReadU16BE(poolSize))
                poolSizes.push_back(poolSize);
            auto* ack = static_cast<PG_PadtMsg*>(KOE_EncodePadtHead(Answer(9), routeFlags).release());
            EXPECT_EQ(iClient[0]->SendPadtMsg(&ack), 0);
        }
        end = got.Signal();
        return poolSizes;
    }

    // The diagnosis records of the bus's rilk with `eventId` and `severity`,
    // read from its port 6011 by a reader on address 10 + bus of the net.
    std::vector<DiagRecord> Diagnosis(uint8_t bus, uint32_t eventId, uint32_t severity)
    {
        uint32_t own = 0, rilk = 0;
        WB_ParseIpAddress((iNet + "." + std::to_string(10 + bus)).c_str(), own);
        WB_ParseIpAddress((iNet + "." + std::to_string(bus)).c_str(), rilk);
        std::vector<DiagRecord> found;
        for (const DiagRecord& record : ReadDiagnosis(WB_NetToHost(own), WB_NetToHost(rilk)))
            if (record.eventId == eventId && record.severity == severity)
                found.push_back(record);
        return found;
    }

    std::string iNet;
    fs::path iPipes;
    std::array<std::unique_ptr<rilktest::RilkChild>, 2> iRilk;
    std::array<std::unique_ptr<WB_DuplexPipe>, 2> iClient;
    std::deque<Got> iKept;
};

// One pair for the whole road, as each step builds on the one before: the
// transmit and the check before level 2, the re-check that makes the
// partner transmit, an online change taken over by both, the compare on
// each, the partner's end, and its restart.
TEST_F(OpcRilkPair, ChecksTransmitsTakesOverAndComparesWithThePartnerAndForgetsItWhenKilled)
{
    const Configuration a{16}, b{24};
    const auto raise = [] { return KOE_Encode(PG_Control{PG_Control::kRaiseToLevel2}); };
    const auto transmit = [] { return KOE_EncodePadtHead(KOE_Sig::PadtTransmitRed); };
    constexpr uint32_t kNotIdentical = 10008, kTransmitted = 20013, kMono = 10000;

    // Bus 1's transmit gives bus 2 its configuration: the check before
    // level 2 finds both equal (20046, 10025), nothing "not identical".
    // Each bus answers its subscription once its own level 1 is complete,
    // which may be before the two have found each other: until then a
    // transmit finds no partner (82022).
    Download(2, a);
    Disconnect(2);
    Download(1, b);
    uint32_t transmitted = 0;
    EXPECT_TRUE(childtest::ChildProgram::WaitFor([&] {
        transmitted = Program(1, transmit());
        return transmitted != Answer(22);
    }));
    EXPECT_EQ(transmitted, Answer(21));
    EXPECT_EQ(Program(1, raise()), Answer(205));
    EXPECT_TRUE(Diagnosis(1, kNotIdentical, DIAG_INFO).empty());
    Disconnect(1);

    // Bus 2 downloads its own again: its check finds the difference
    // (20047, 10026) with the partner in level 2, and the re-check (20043)
    // makes bus 1 transmit; then both are equal and bus 2 reaches level 2.
    Download(2, a);
    EXPECT_EQ(Program(2, raise()), Answer(205));
    const std::vector<DiagRecord> notIdentical = Diagnosis(2, kNotIdentical, DIAG_INFO);
    ASSERT_EQ(notIdentical.size(), 1u);
    EXPECT_EQ(notIdentical[0].param[1], 2u) << "the partner's phase: level 2";
    EXPECT_EQ(Diagnosis(1, kTransmitted, DIAG_INFO).size(), 2u);
    Disconnect(2);

    // An online change through bus 1, taken over by the pair (82024 ->
    // 82027): a new pool goes to the objects of both, and the end (82028)
    // stores it (82012).
    Connect(1);
    ASSERT_EQ(Program(1, KOE_EncodePadtHead(KOE_Sig::PadtOnlineStart)), Answer(27));
    DD_AddPool added;
    added.name = DD_AddPool::PoolName(4);
    added.poolId = 4;
    added.dataSize = 8;
    added.maxDescriptors = 2;
    EXPECT_EQ(Program(1, KOE_Encode(added)), Answer(9));
    EXPECT_EQ(Program(1, KOE_EncodePadtHead(KOE_Sig::PadtOnlineEnd)), Answer(12));

    // A compare uploads the stored configuration, answered record by record
    // and ended with 82019: bus 1's own, and through bus 1 the partner's,
    // both with bus 1's pool and the new one.
    const std::vector<uint16_t> pools{b.poolSize, added.dataSize};
    for (uint16_t route : {KOE_ROUTE_VANTOR, KOE_ROUTE_VANTOR_PARTNER}) {
        SCOPED_TRACE(route);
        uint32_t end = 0;
        EXPECT_EQ(Compare(route, end), pools);
        EXPECT_EQ(end, Answer(19));
    }
    Disconnect(1);

    // The partner killed: bus 1 runs alone and has forgotten the partner's
    // programming task, so a transmit finds none (82022).
    iRilk[1]->Kill();
    ASSERT_TRUE(childtest::ChildProgram::WaitFor(
        [&] { return !Diagnosis(1, kMono, DIAG_INFO).empty(); }));
    Connect(1);
    EXPECT_EQ(Program(1, transmit()), Answer(22));
    Disconnect(1);

    // The partner restarted: bus 1 finds it again while it is still
    // starting, and is not left waiting for it; a transmit reaches it.
    Start(2);
    uint32_t answer = 0;
    EXPECT_TRUE(childtest::ChildProgram::WaitFor([&] {
        if (Program(1, KOE_EncodePadtHead(KOE_Sig::PadtConnect)) != SysSig::RilkProgramming + 2)
            return false;
        answer = Program(1, transmit());
        Disconnect(1);
        return answer == Answer(21);
    })) << "last transmit answer " << answer;
}

// The same partitions under another base configuration: the check finds
// them not identical (20047, 10026) with the partner in level 1, and the
// instance starts level 2 all the same. Each bus answers its subscription
// once its own level 1 is complete, which may be before the two have found
// each other; a raise before then rightly starts level 2 alone, without a
// check, so the raise waits until bus 1 has found its partner (10001).
TEST_F(OpcRilkPair, TheCheckTellsADifferentBaseConfiguration)
{
    constexpr uint32_t kRedundant = 10001;
    Download(2, Configuration{16, 1});
    Disconnect(2);
    Download(1, Configuration{16, 0});
    ASSERT_TRUE(childtest::ChildProgram::WaitFor(
        [&] { return !Diagnosis(1, kRedundant, DIAG_INFO).empty(); }));
    EXPECT_EQ(Program(1, KOE_Encode(PG_Control{PG_Control::kRaiseToLevel2})), Answer(205));
    const std::vector<DiagRecord> notIdentical = Diagnosis(1, 10008, DIAG_INFO);
    ASSERT_EQ(notIdentical.size(), 1u);
    EXPECT_EQ(notIdentical[0].param[1], 1u) << "the partner's phase: level 1";
    Disconnect(1);
}

} // namespace
} // namespace koetest
