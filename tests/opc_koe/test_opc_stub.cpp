// rilk's OPC task in-process: subscription, reads, writes, write orders,
// times, the metering of data updates, the programming answers, bad input
// from the pipe and the loss of the pipe. See OpcStubFixture.h.
#include "OpcStubFixture.h"

#include "KK_KovaProto.h"
#include "KK_Times.h"
#include "KOE_OPCStub.h"
#include "KOE_OrderMsg.h"
#include "KOE_PadtMsg.h"
#include "KO_Log.h"

namespace koetest {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kInitial = {0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x30, 0x31,
                        0x32, 0x33, 0x34, 0x35, 0x36, 0x37};

// A block of `size` bytes under `signal` whose body is `body` (zeros after it).
WB_MsgPtr RawBlock(uint32_t signal, uint32_t size, const Bytes& body = {})
{
    WB_MsgPtr block = KOE_NewMsg(size, signal);
    if (!body.empty())
        std::memcpy(reinterpret_cast<uint8_t*>(block.get()) + 16, body.data(),
                    std::min<size_t>(body.size(), size - 16));
    return block;
}

// An add-order message: link 0x01020304, order 0x0506, the ranges, and the
// values behind them.
WB_MsgPtr AddOrder(const std::vector<RangeDef>& ranges, const Bytes& values)
{
    KOE_LinkOrder record;
    record.linkId = 0x01020304;
    record.orderId = 0x0506;
    record.orderType = KOE_LinkOrder::kDynWriteOrderType;
    record.ranges = ranges;
    WB_MsgPtr block = KOE_NewMsg(KOE_OrderMsg::AddOrderSize(ranges.size()), KOE_Sig::AddOrder);
    Sys_WriteCursor out = KOE_WriteAddOrder(block.get(), record);
    out.WriteBytes(values.data(), std::min(values.size(), out.Remaining()));
    return block;
}

TEST(OpcStubReadiness, Level1IsCompleteInLevel1AndEveryPhaseOfLevel2)
{
    for (uint8_t phase : {1, 0x40, 2, 0x80})
        EXPECT_TRUE(KOE_OPCStub::IsLevel1Complete(phase)) << int(phase);
    for (uint8_t phase : {0, 4, 8, 16, 0x20, 0xFF})
        EXPECT_FALSE(KOE_OPCStub::IsLevel1Complete(phase)) << int(phase);
}

TEST_F(OpcStubTest, SubscriptionWaitsForLevel1ThenIsAcceptedOnce)
{
    Start(MC_BaseConfig::PHASE_TASKS_STARTED);
    // Before level 1: the bare value, and the stub stays where it is, poll
    // after poll.
    for (uint32_t polls = 1; polls <= 3; ++polls) {
        TaskTestClock::Advance(KOE_OPCStub::READY_POLL_MS);
        Send(KOE_Encode(KOE_Subscribe{}));
        EXPECT_EQ(Take(KOE_Sig::SubscribeNotReady).Signal(), KOE_Sig::SubscribeNotReady);
        EXPECT_EQ(DiagEvents(KOE_Event::NotReady).size(), polls);
        EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_WAITING);
    }
    EXPECT_TRUE(DiagEvents(KOE_Event::ReadyMsec).empty());

    // Master control moves on past phase 1 before the next poll.
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.phase = 0x40; });
    ASSERT_TRUE(WaitUntil([] {
        TaskTestClock::Advance(KOE_OPCStub::READY_POLL_MS);
        return !DiagEvents(KOE_Event::ReadyDate).empty();
    }));
    EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_READY);
    for (uint32_t event : {KOE_Event::ReadyMsec, KOE_Event::ReadyTime, KOE_Event::ReadyDate})
        EXPECT_EQ(DiagEvents(event).size(), 1u) << event;

    Send(KOE_Encode(KOE_Subscribe{}));
    Got ok = Take(KOE_Sig::SubscribeOk);
    ASSERT_EQ(ok.bytes.size(), 22u);
    EXPECT_EQ(ok.U16(16), KOE_ProtocolWords::INTERFACE_VERSION);
    EXPECT_EQ(ok.U16(18), 56);
    EXPECT_EQ(ok.U16(20), 4);
    std::vector<DiagRecord> accepted = DiagEvents(KOE_Event::SubscribeOk);
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted[0].param[0], KOE_ProtocolWords::INTERFACE_VERSION);
    EXPECT_EQ(accepted[0].param[1], 56u);
    EXPECT_EQ(accepted[0].param[2], 4u);
    ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_CONNECTED));

    // A second subscription: the bare value, and nothing else changes.
    Send(KOE_Encode(KOE_Subscribe{}));
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::AlreadyConnected});
    EXPECT_EQ(DiagEvents(KOE_Event::AlreadyConnected).size(), 1u);
    EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_CONNECTED);
    EXPECT_EQ(iClient->GetState(), WB_DuplexPipe::STATE_CONNECTED);
}

TEST_F(OpcStubTest, WrongSubscriptionIsRefusedWithOwnWordsAndEndsRilk)
{
    struct Case
    {
        const char* what;
        Bytes body;     // behind the head
        uint32_t size;  // of the block
        uint16_t words[3]; // reported as received
    };
    const Case cases[] = {
        {"third word 5", {5, 0, 56, 0, 5, 0}, 22, {5, 56, 5}},
        {"version 4, a vantor that does not watch for the keep-alive", {4, 0, 56, 0, 4, 0}, 22, {4, 56, 4}},
        {"version 3, records without the write's number", {3, 0, 56, 0, 4, 0}, 22, {3, 56, 4}},
        {"20 bytes", {4, 0, 56, 0}, 20, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Start(MC_BaseConfig::PHASE_LEVEL1);
        ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_READY));
        Send(RawBlock(KOE_Sig::Subscribe, c.size, c.body));
        Got nok = Take(KOE_Sig::SubscribeNok);
        ASSERT_EQ(nok.bytes.size(), 22u);
        EXPECT_EQ(nok.U16(16), KOE_ProtocolWords::INTERFACE_VERSION);
        EXPECT_EQ(nok.U16(18), 56);
        EXPECT_EQ(nok.U16(20), 4);
        std::vector<DiagRecord> refused = DiagEvents(KOE_Event::SubscribeNok);
        ASSERT_EQ(refused.size(), 1u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(refused[0].param[i], c.words[i]);
        // The pipe closes, and rilk is asked to end in order.
        EXPECT_EQ(Take(kClientLost).Signal(), kClientLost);
        ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_CLOSED));
        EXPECT_TRUE(StopRequested());
        EXPECT_EQ(DiagEvents(KOE_Event::PipeLost).size(), 1u);
        TearDown();
        SetUp();
    }
}

// vantor knows its rilk runs by what arrives of it: the stub says it is
// alive once a period from the moment vantor has connected, in every
// state, with nothing on the bus.
TEST_F(OpcStubTest, SaysItIsAliveOnceAPeriodToAConnectedVantorInEveryState)
{
    Start(MC_BaseConfig::PHASE_TASKS_STARTED);
    ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_WAITING));
    // Only a connected vantor is told: a period may pass before the stub's
    // pipe has taken the test's connection.
    ASSERT_TRUE(WaitUntil([&] {
        TaskTestClock::Advance(KOE_Sig::KEEP_ALIVE_MS);
        return Take(KOE_Sig::RilkAlive, 50).Signal() == KOE_Sig::RilkAlive;
    }));
    for (int i = 0; i < 3; ++i) {
        TaskTestClock::Advance(KOE_Sig::KEEP_ALIVE_MS);
        EXPECT_EQ(Take(KOE_Sig::RilkAlive).Signal(), KOE_Sig::RilkAlive);
    }

    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.phase = MC_BaseConfig::PHASE_LEVEL1; });
    ASSERT_TRUE(WaitUntil([&] {
        TaskTestClock::Advance(KOE_OPCStub::READY_POLL_MS);
        return iTask->GetStubState() == KOE_OPCStub::STATE_READY;
    }));
    Send(KOE_Encode(KOE_Subscribe{}));
    ASSERT_EQ(Take(KOE_Sig::SubscribeOk).Signal(), KOE_Sig::SubscribeOk);
    SignalsUpToMarker();
    iAlives = 0;
    for (int i = 0; i < 3; ++i)
        TaskTestClock::Advance(KOE_Sig::KEEP_ALIVE_MS);
    EXPECT_TRUE(SignalsUpToMarker().empty());
    EXPECT_EQ(iAlives, 3u);
}

TEST_F(OpcStubTest, LossOfThePipeEndsRilkInEveryState)
{
    for (uint8_t phase : {MC_BaseConfig::PHASE_TASKS_STARTED, MC_BaseConfig::PHASE_LEVEL1}) {
        for (bool subscribe : {false, true}) {
            if (subscribe && phase != MC_BaseConfig::PHASE_LEVEL1)
                continue;
            SCOPED_TRACE(testing::Message() << "phase " << int(phase) << " subscribed " << subscribe);
            Start(phase);
            const uint16_t state = phase == MC_BaseConfig::PHASE_LEVEL1 ? KOE_OPCStub::STATE_READY
                                                                         : KOE_OPCStub::STATE_WAITING;
            ASSERT_TRUE(WaitForState(state));
            if (subscribe) {
                Send(KOE_Encode(KOE_Subscribe{}));
                ASSERT_EQ(Take(KOE_Sig::SubscribeOk).Signal(), KOE_Sig::SubscribeOk);
            }
            iClient->Close(false);
            ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_CLOSED));
            EXPECT_TRUE(StopRequested());
            EXPECT_EQ(DiagEvents(KOE_Event::PipeLost).size(), 1u);
            // The pipes' names are gone (their lock files stay).
            for (const auto& entry : fs::directory_iterator(iDir)) {
                if (entry.path().extension() != ".lock")
                    ADD_FAILURE() << "left in the pipe folder: " << entry.path().filename();
            }
            // Nothing more reaches vantor: each failed send is reported.
            Post(KOE_Sig::TokenTimes);
            PG_PadtMsg* answer = static_cast<PG_PadtMsg*>(
                Sys::AllocMsg(40, SysSig::RilkProgrammingLink + 12));
            answer->hdlcLen = 40;
            Post(answer);
            ASSERT_TRUE(WaitUntil([] {
                return !DiagEvents(KOE_Event::SendPadtFailed).empty() &&
                       !DiagEvents(KOE_Event::SendFailed).empty();
            }));
            EXPECT_EQ(DiagEvents(KOE_Event::SendFailed)[0].param[0], KOE_Sig::TokenTimes);
            EXPECT_EQ(DiagEvents(KOE_Event::SendPadtFailed)[0].param[0],
                      SysSig::RilkProgrammingLink + 12);
            TearDown();
            SetUp();
        }
    }
}

TEST_F(OpcStubTest, ReadRequestsAnswerWithWholePoolsWhenChangedOrAskedFor)
{
    Connect();
    // Written since the last read, as the controller network writes it.
    const uint8_t fresh[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(iDd.Write(fresh, kPool, 0, 4));
    Bytes expected = kInitial;
    std::copy(fresh, fresh + 4, expected.begin());

    struct Case
    {
        const char* what;
        uint16_t pool;
        uint8_t readAll;
        uint8_t result;
        uint8_t included;
        Bytes data;
    };
    const Case cases[] = {
        {"changed", kPool, 0, 1, 1, expected},
        {"unchanged", kPool, 0, 1, 0, {}},
        {"read-all", kPool, 1, 1, 1, expected},
        {"unchanged after read-all", kPool, 0, 1, 0, {}},
        {"unknown pool", kUnknownPool, 0, 0, 0, {}},
        {"unknown pool, read-all", kUnknownPool, 1, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(KOE_Encode(KOE_ReadRequest{c.pool, c.readAll}));
        Got got = Take(KOE_Sig::ReadResponse);
        EXPECT_EQ(got.bytes.size(), 25u + c.data.size());
        EXPECT_EQ(Decoded(got), (KOD_ReadResponse{c.pool, c.result, c.included, c.readAll, c.data}));
    }
    std::vector<DiagRecord> failed = DiagEvents(KOE_Event::ReadFailed);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].param[0], kUnknownPool);
}

// Read answers are held while the task has more messages queued, but never
// longer than HOLD_LIMIT_MS: a queue that does not run empty does not keep
// them from vantor. The task is held by the locks of pools it is asked to
// read (the test holds them), so its queue stays busy; the clock is moved
// only while it is held, and no timer fires from it.
TEST_F(OpcStubTest, ReadAnswersLeaveWithinTheHoldLimitWhileTheQueueStaysBusy)
{
    constexpr uint16_t kFirst = 2, kThen = 3, kLast = 4;
    for (uint16_t pool : {kFirst, kThen, kLast})
        ASSERT_TRUE(iDd.AddPool(pool, "P", 8, 1, 0));
    Connect();
    for (uint16_t pool : {kFirst, kThen, kLast})
        ASSERT_NE(iDd.LockPool(pool), nullptr);
    auto read = [&](uint16_t pool) { Post(KOE_Encode(KOE_ReadRequest{pool, 1}).release()); };
    // The task stops at the first pool; then it answers kPool and takes
    // the times (the sign that it got so far) and stops at the second
    // with the last queued, while the clock moves on by the limit.
    read(kFirst);
    read(kPool);
    Post(KOE_Encode(KOE_PrimSecTimes{4711, 1, 2}).release());
    read(kThen);
    read(kLast);
    iDd.UnlockPool(kFirst);
    ASSERT_TRUE(WaitUntil([] { return KK_GetPrimaryTime() == 4711; }));
    TaskTestClock::Now() += KOE_OPCStub::HOLD_LIMIT_MS;
    iDd.UnlockPool(kThen);

    // The answers held since before the clock moved leave while the task
    // waits at the last pool (the second pool's may go with them, or wait
    // for the next round if the task took the times after the move).
    auto answered = [&](int count) {
        std::vector<uint16_t> pools;
        for (int i = 0; i < count; ++i)
            pools.push_back(Decoded(Take(KOE_Sig::ReadResponse)).poolId);
        return pools;
    };
    EXPECT_EQ(answered(2), (std::vector<uint16_t>{kFirst, kPool}));
    iDd.UnlockPool(kLast);
    EXPECT_EQ(answered(2), (std::vector<uint16_t>{kThen, kLast}));
}

// A pool that holds only its initial values (none of it read from the
// controller yet, or put back by the data-dictionary time-out) gives no data
// and the result 0, even when asked for all: those values are not the
// controller's.
TEST_F(OpcStubTest, ReadRequestsOfAPoolWithOnlyItsInitialValuesGiveNoData)
{
    Connect();
    const KOD_ReadResponse noData{kPool, 0, 0, 0, {}};
    Send(KOE_Encode(KOE_ReadRequest{kPool, 0}));
    EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)), noData);
    Send(KOE_Encode(KOE_ReadRequest{kPool, 1}));
    EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)), (KOD_ReadResponse{kPool, 0, 0, 1, {}}));

    const uint8_t fresh[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    ASSERT_TRUE(iDd.Write(fresh, kPool, 0, 4));
    Send(KOE_Encode(KOE_ReadRequest{kPool, 0}));
    EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)).dataIncluded, 1);

    // The time-out puts the initial values back and marks the pool changed.
    DD_Pool* pool = iDd.LockPool(kPool);
    ASSERT_NE(pool, nullptr);
    pool->RestoreInitialValuesHeld();
    iDd.UnlockPool(kPool);
    Send(KOE_Encode(KOE_ReadRequest{kPool, 0}));
    EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)), noData);
    EXPECT_TRUE(DiagEvents(KOE_Event::ReadFailed).empty());
}

TEST_F(OpcStubTest, WriteDataLandsRecordByRecordAndReportsEachFailure)
{
    Connect();
    KOE_WriteData write;
    write.records = {
        {kPool, 0, {0xB0, 0xB1, 0xB2, 0xB3}}, // range 0
        {kPool, 0, {0xEE, 0xEE, 0xEE}},       // not whole ranges: refused
        {kPool, 1, {0xC0, 0xC1}},             // range 1, after the refused one
    };
    Send(KOE_Encode(write));
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::WriteDataError});
    Send(KOE_Encode(KOE_ReadRequest{kPool, 0}));
    Bytes expected = kInitial;
    std::copy_n(Bytes{0xB0, 0xB1, 0xB2, 0xB3, 0xC0, 0xC1}.begin(), 6, expected.begin());
    EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)).data, expected);

    // A record that runs past the block ends the walk; those before it stay
    // written. The count claims a fourth record, and the third's length
    // runs past the end.
    write.records = {{kPool, 2, Bytes(8, 0xD8)}, {kPool, 0, {1, 2, 3, 4}}, {kPool, 1, {5, 6}}};
    WB_MsgPtr block = KOE_Encode(write);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
    bytes[16] = 4;
    const uint32_t third = 20 + (12 + 8) + (12 + 4);
    bytes[third + 4] = 0x40; // length 0x40 behind the block's end
    Send(std::move(block));
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::WriteDataError});
    EXPECT_EQ(PoolBytes(kPool), (Bytes{1, 2, 3, 4, 0xC0, 0xC1, 0xD8, 0xD8, 0xD8, 0xD8, 0xD8, 0xD8,
                                       0xD8, 0xD8}));

    // Too short for its count: nothing written, refused, and vantor learns it.
    Send(RawBlock(KOE_Sig::WriteData, 18));
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::WriteDataError});
    EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), 1u);
}

// Each record's number goes with its image into the pool: what the
// controller took last is named by the write's number.
TEST_F(OpcStubTest, WriteDataHandsEachWritesNumberToThePool)
{
    Connect();
    KOE_WriteData write;
    write.records = {{kPool, 0, Bytes(14, 0xA1), 0, 7}};
    Send(KOE_Encode(write));
    write.records = {{kPool, 0, Bytes(14, 0xB2), 0, 8}};
    Send(KOE_Encode(write));
    EXPECT_TRUE(SignalsUpToMarker().empty());
    uint8_t sent[14];
    ASSERT_TRUE(iDd.ReadToSend(sent, kPool, 0, 14, 1));
    EXPECT_EQ(sent[0], 0xB2);
    iDd.Taken(kPool, 1);
    uint32_t taken = 0;
    EXPECT_TRUE(iDd.EndTurn(kPool, taken));
    EXPECT_EQ(taken, 8u);
}

TEST_F(OpcStubTest, AddOrderWritesItsDataThenGoesToTheControl)
{
    Connect();
    WB_MsgPtr order = AddOrder({{kPool, 0, 4, 1, 9}, {kPool, 2, 8, 1, 9}},
                               {0xE0, 0xE1, 0xE2, 0xE3, 1, 2, 3, 4, 5, 6, 7, 8});
    const uint8_t* sent = reinterpret_cast<const uint8_t*>(order.get());
    const Bytes body(sent + 16, sent + order->messageLength);
    Send(std::move(order));
    Got atControl = Take(KOE_StubSig::KkAddOrder);
    EXPECT_EQ(atControl.from, gKKKovaControlProcessId);
    EXPECT_EQ(atControl.From(16), body);
    EXPECT_EQ(PoolBytes(kPool), (Bytes{0xE0, 0xE1, 0xE2, 0xE3, 0x20, 0x21, 1, 2, 3, 4, 5, 6, 7, 8}));

    WB_MsgPtr del = KOE_NewMsg(KOE_OrderMsg::kOrderIdMsgSize, KOE_Sig::DeleteOrder);
    KOE_WriteDeleteOrder(del.get(), KOE_DeleteOrder{0x01020304, 0x0506});
    const uint8_t* delBytes = reinterpret_cast<const uint8_t*>(del.get());
    const Bytes delBody(delBytes + 16, delBytes + 48);
    Send(std::move(del));
    Got deleted = Take(KOE_StubSig::KkDelOrder);
    EXPECT_EQ(deleted.bytes.size(), 48u);
    EXPECT_EQ(deleted.From(16), delBody);
}

TEST_F(OpcStubTest, BrokenOrdersWriteNothingReachNoControlAndFail)
{
    Connect();
    struct Case
    {
        const char* what;
        std::function<WB_MsgPtr()> make;
    };
    const Case cases[] = {
        {"no range", [] { return AddOrder({}, {}); }},
        {"data past the block",
         [] { return AddOrder({{kPool, 0, 4, 1, 9}, {kPool, 2, 2000, 1, 9}}, Bytes(12, 0xEE)); }},
        {"block ends in the ranges",
         [] {
             WB_MsgPtr full = AddOrder({{kPool, 0, 4, 1, 9}}, {0xEE, 0xEE, 0xEE, 0xEE});
             WB_MsgPtr cut = KOE_NewMsg(66, KOE_Sig::AddOrder);
             std::memcpy(reinterpret_cast<uint8_t*>(cut.get()) + 16,
                         reinterpret_cast<uint8_t*>(full.get()) + 16, 50);
             return cut;
         }},
        {"block ends in the record", [] { return RawBlock(KOE_Sig::AddOrder, 44); }},
    };
    uint32_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Send(c.make());
        EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::OrderFailed});
        EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), ++refused);
        EXPECT_EQ(PoolBytes(kPool), kInitial);
    }
    // The failure message itself, once more for its fields.
    Send(AddOrder({}, {}));
    Got failed = Take(KOE_Sig::OrderFailed);
    KOD_OrderFailed fields;
    ASSERT_EQ(KOE_DecodeMsg(failed.bytes.data(), failed.bytes.size(), fields), KOE_Decode::Ok);
    EXPECT_EQ(fields, (KOD_OrderFailed{0x01020304, 0x0506, 0, 1, 0xFFFF}));

    // A short delete order is refused and reaches no control either.
    Send(RawBlock(KOE_Sig::DeleteOrder, 40));
    EXPECT_TRUE(SignalsUpToMarker().empty());
    EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), refused + 2);
}

TEST_F(OpcStubTest, TimesAreHandedOnInEveryState)
{
    uint32_t base = 100;
    auto sendTimes = [&] {
        ++base;
        Send(KOE_Encode(KOE_PrimSecTimes{base, base + 1000, base + 2000}));
        return WaitUntil([&] {
            return KK_GetPrimaryTime() == base && KK_GetSecondaryTime() == base + 1000 &&
                   KK_KovaProto::Instance().GetStartupDistance() == base + 2000;
        });
    };
    Start(MC_BaseConfig::PHASE_TASKS_STARTED);
    ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_WAITING));
    EXPECT_TRUE(sendTimes()) << "waiting";
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        config.phase = MC_BaseConfig::PHASE_LEVEL1;
    });
    ASSERT_TRUE(WaitUntil([&] {
        TaskTestClock::Advance(KOE_OPCStub::READY_POLL_MS);
        return iTask->GetStubState() == KOE_OPCStub::STATE_READY;
    }));
    EXPECT_TRUE(sendTimes()) << "ready";
    Send(KOE_Encode(KOE_Subscribe{}));
    ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_CONNECTED));
    EXPECT_TRUE(sendTimes()) << "connected";

    // A short message sets nothing.
    Send(RawBlock(KOE_Sig::PrimSecTimes, 24, {1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::SubscribeOk});
    EXPECT_EQ(KK_GetPrimaryTime(), base);
    EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), 1u);
}

TEST_F(OpcStubTest, ShortMessagesAreRefused)
{
    Connect();
    // A read request as a bare value, and one cut short.
    ASSERT_EQ(iClient->SendValue(KOE_Sig::ReadRequest), 0);
    Send(RawBlock(KOE_Sig::ReadRequest, 19, {kPool, 0, 1}));
    EXPECT_TRUE(SignalsUpToMarker().empty());
    EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), 2u);
    EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_CONNECTED);
}

// vantor sends the stub its requests; what the process raises itself (the
// stub's start and readiness events, timer expiries, reports to vantor) is
// refused when it comes over the pipe, and the pipe stays.
TEST_F(OpcStubTest, EventsOnlyTheProcessRaisesAreRefusedFromThePipe)
{
    Start(MC_BaseConfig::PHASE_TASKS_STARTED);
    ASSERT_TRUE(WaitForState(KOE_OPCStub::STATE_WAITING));
    uint32_t refused = 0;
    for (uint32_t event : {KOE_StubSig::Start, KOE_StubSig::Ready, KOE_StubSig::CheckReady,
                           KOE_Sig::DataUpdate}) {
        SCOPED_TRACE(event);
        ASSERT_EQ(iClient->SendValue(event), 0);
        Send(RawBlock(event, 16));
        refused += 2;
    }
    // An expiry that names the readiness poll's event.
    WB_MsgPtr expiry = KOE_NewMsg(sizeof(WB_TimerExpiryMsg), SysSig::TimerExpiry);
    reinterpret_cast<WB_TimerExpiryMsg*>(expiry.get())->timerId = KOE_StubSig::Ready;
    Send(std::move(expiry));
    ++refused;

    // Level 1 is still awaited, and nothing else came back.
    Send(KOE_Encode(KOE_Subscribe{}));
    EXPECT_EQ(Take(KOE_Sig::SubscribeNotReady).Signal(), KOE_Sig::SubscribeNotReady);
    EXPECT_TRUE(iKept.empty());
    EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_WAITING);
    EXPECT_TRUE(DiagEvents(KOE_Event::ReadyMsec).empty());
    std::vector<DiagRecord> refusals = DiagEvents(KOE_Event::RefusedMessage);
    ASSERT_EQ(refusals.size(), refused);
    EXPECT_EQ(refusals[0].param[0], KOE_StubSig::Start);
    EXPECT_EQ(refusals.back().param[0], SysSig::TimerExpiry);
    EXPECT_EQ(iClient->GetState(), WB_DuplexPipe::STATE_CONNECTED);
    EXPECT_EQ(KOE_OPCTask::GetWithheldUpdates(), 0u);
}

// Only the process's own tasks start and stop the OPC task: a request from
// the pipe is refused, and the stub goes on serving on the same pipe.
TEST_F(OpcStubTest, TaskRequestsFromThePipeAreRefused)
{
    for (uint32_t request : {SysSig::InitRequest, SysSig::ShutdownRequest}) {
        SCOPED_TRACE(request);
        Connect();
        ASSERT_EQ(iClient->SendValue(request), 0);
        Send(RawBlock(request, 16));
        EXPECT_TRUE(SignalsUpToMarker().empty());
        EXPECT_EQ(iTask->GetStubState(), KOE_OPCStub::STATE_CONNECTED);
        EXPECT_EQ(iClient->GetState(), WB_DuplexPipe::STATE_CONNECTED);
        EXPECT_EQ(DiagEvents(KOE_Event::RefusedMessage).size(), 2u);
        // The stub still answers: a pool that no controller wrote yet gives
        // no data.
        Send(KOE_Encode(KOE_ReadRequest{kPool, 1}));
        EXPECT_EQ(Decoded(Take(KOE_Sig::ReadResponse)), (KOD_ReadResponse{kPool, 0, 0, 1, {}}));
        TearDown();
        SetUp();
    }
}

TEST_F(OpcStubTest, DataUpdatesAreMeteredUntilVantorHasCaughtUp)
{
    Connect();
    Post(KOE_Sig::DataUpdate);
    EXPECT_EQ(Take(KOE_Sig::DataUpdate).Signal(), KOE_Sig::DataUpdate);
    // Fifteen more are withheld; the fifteenth is reported.
    for (int i = 0; i < 15; ++i)
        Post(KOE_Sig::DataUpdate);
    // Other reports pass at once (each a marker for what was posted before).
    Post(KOE_Sig::TokenTimes);
    EXPECT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::TokenTimes});
    std::vector<DiagRecord> withheld = DiagEvents(KOE_Event::UpdatesWithheld);
    ASSERT_EQ(withheld.size(), 1u);
    EXPECT_EQ(withheld[0].param[0], 15u);
    EXPECT_EQ(withheld[0].param[1], 5u);
    EXPECT_EQ(withheld[0].param[2], 10u);
    for (int i = 0; i < 10; ++i)
        Post(KOE_Sig::DataUpdate);
    Post(KOE_Sig::DynOrderDone);
    Post(150 + SysSig::VantorFromRilk);
    EXPECT_EQ(SignalsUpToMarker(),
              (std::vector<uint32_t>{KOE_Sig::DynOrderDone, SysSig::VantorFromRilk + 150}));
    withheld = DiagEvents(KOE_Event::UpdatesWithheld);
    ASSERT_EQ(withheld.size(), 2u);
    EXPECT_EQ(withheld[1].param[0], 25u);
    EXPECT_EQ(KOE_OPCTask::GetWithheldUpdates(), 25u);

    // vantor has processed the cycle: the next update passes.
    ASSERT_EQ(iClient->SendValue(KOE_Sig::ReadCycleDone), 0);
    ASSERT_TRUE(WaitUntil([&] { return iTask->IsUpdatePermitted(); }));
    Post(KOE_Sig::DataUpdate);
    Post(KOE_Sig::DataUpdate);
    Post(KOE_Sig::TokenTimes);
    EXPECT_EQ(SignalsUpToMarker(), (std::vector<uint32_t>{KOE_Sig::DataUpdate, KOE_Sig::TokenTimes}));
    EXPECT_EQ(KOE_OPCTask::GetWithheldUpdates(), 1u);
}

// A read cycle of vantor's that keeps the bus's updates waiting half a
// second or more stands still in vantor's values: its end says how long and
// how many updates waited. A quicker one, or one that kept none waiting,
// says nothing. The stall is the driven clock's.
TEST_F(OpcStubTest, AReadCycleThatHeldUpdatesHalfASecondOrMoreIsLogged)
{
    struct Case
    {
        uint64_t tookMs;
        int withheld;
        bool logged;
    };
    const Case cases[] = {{1200, 11, true}, {500, 4, true}, {499, 4, false}, {2000, 0, false}};
    Connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tookMs) + " ms, " + std::to_string(c.withheld) + " withheld");
        Post(KOE_Sig::DataUpdate);
        Post(KOE_Sig::TokenTimes);
        ASSERT_EQ(SignalsUpToMarker(), (std::vector<uint32_t>{KOE_Sig::DataUpdate, KOE_Sig::TokenTimes}));
        for (int i = 0; i < c.withheld; ++i)
            Post(KOE_Sig::DataUpdate);
        Post(KOE_Sig::TokenTimes);
        ASSERT_EQ(SignalsUpToMarker(), std::vector<uint32_t>{KOE_Sig::TokenTimes});
        TaskTestClock::Advance(c.tookMs);
        KO_LogMemorySink log;
        KO_LogSink* before = KO_SetLogSink(&log);
        ASSERT_EQ(iClient->SendValue(KOE_Sig::ReadCycleDone), 0);
        const bool permitted = WaitUntil([&] { return iTask->IsUpdatePermitted(); });
        KO_SetLogSink(before);
        ASSERT_TRUE(permitted);
        const std::vector<KO_LogMemorySink::Line> lines = log.Lines();
        if (!c.logged) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].category, KO_LogCategory::Error);
        EXPECT_EQ(lines[0].text, "Data updates held for vantor's read cycle,");
        EXPECT_EQ(lines[0].detail, "bus 1, the cycle ended " + std::to_string(c.tookMs) + " ms after its update, " +
                                       std::to_string(c.withheld) +
                                       " updates withheld: the bus's values stood still in vantor that long");
    }
}

TEST_F(OpcStubTest, ProgrammingMessagesGoToTheProgrammingTaskAndItsAnswersToVantor)
{
    Connect();
    WB_MsgPtr request = KOE_NewMsg(40, KOE_Sig::PadtConnect);
    static_cast<PG_PadtMsg*>(request.get())->hdlcLen = 40;
    PG_PadtMsg* padt = static_cast<PG_PadtMsg*>(request.release());
    ASSERT_EQ(iClient->SendPadtMsg(&padt), 0);
    Got atProgramming = Take(KOE_Sig::PadtConnect);
    EXPECT_EQ(atProgramming.from, gPGProgrammingProcessId);

    for (uint32_t answer : {SysSig::RilkProgrammingLink + 12, SysSig::RilkProgrammingLink + 207,
                            SysSig::RilkProgramming + 64}) {
        SCOPED_TRACE(answer);
        PG_PadtMsg* msg = static_cast<PG_PadtMsg*>(Sys::AllocMsg(48, answer));
        msg->hdlcLen = 44;
        msg->routeFlags = 0x100;
        Post(msg);
        Got got = Take(answer);
        EXPECT_EQ(got.bytes.size(), 44u); // hdlcLen bytes, as a kind-3 frame
        EXPECT_EQ(got.U16(28), 0x100);
    }
}

} // namespace
} // namespace koetest
