// The start of a link by operating mode, the link's order queues, and the
// table under adds and deletes from one thread while others look links up.
#include <atomic>
#include <chrono>
#include <thread>

#include "KK_Fixture.h"
#include "KK_Orders.h"

namespace {

using namespace kktest;
using KkLink = KkFixture;

std::vector<uint32_t> gTriggered;

// A pool of the test's own whose blocks start on 8 bytes, as the control
// object lays out its pools.
struct LocalPool
{
    LocalPool(uint32_t count, uint32_t size)
        : area(count * (size + 8) / 8 + 2),
          pool(reinterpret_cast<uint8_t*>(area.data()) + 4, count * (size + 8), size + 4, 0x7777)
    {
    }
    std::vector<uint64_t> area;
    TOM_FixMemoryBase pool;
};

void Spy(const KK_KovaLink&, uint32_t signal)
{
    gTriggered.push_back(signal);
}

// The Part's rows: flag, operating mode, address 2 set -> start signal.
TEST_F(KkLink, StartLinkByModeResetsThenSendsTheRowsStartSignal)
{
    struct Row
    {
        bool flag;
        uint32_t mode;
        bool second;
        uint32_t signal;
    };
    const Row rows[] = {
        {true, 2, true, KK_Sig::StartWatchedActive},    {true, 4, true, KK_Sig::StartWatchedActive},
        {true, 6, true, KK_Sig::StartWatchedActive},    {true, 10, true, KK_Sig::StartWatchedActive},
        {true, 8, false, KK_Sig::StartWatchedActive},   {true, 0x80, false, KK_Sig::StartWatchedActive},
        {true, 8, true, KK_Sig::StartWatchedStandby},   {true, 0x40, true, KK_Sig::StartWatchedActive},
        {true, 0x42, true, KK_Sig::StartWatchedActive}, {true, 0x82, true, KK_Sig::StartActive},
        {true, 0x80, true, KK_Sig::StartStandby},       {true, 1, true, KK_Sig::StartStandby},
        {false, 2, true, KK_Sig::StartWatchedActive},   {false, 6, false, KK_Sig::StartWatchedActive},
        {false, 10, true, KK_Sig::StartWatchedActive},  {false, 4, false, KK_Sig::StartWatchedActive},
        {false, 8, false, KK_Sig::StartWatchedActive},  {false, 4, true, KK_Sig::StartWatchedStandby},
        {false, 8, true, KK_Sig::StartWatchedStandby},  {false, 0x40, true, KK_Sig::StartActive},
        {false, 0x42, false, KK_Sig::StartActive},      {false, 0x82, true, KK_Sig::StartActive},
        {false, 0x80, false, KK_Sig::StartActive},      {false, 0x80, true, KK_Sig::StartStandby},
        {false, 1, false, KK_Sig::StartStandby},        {false, 0x81, true, KK_Sig::StartStandby},
    };
    KK_KovaLink::SetTriggerSpy(Spy);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.flag << " " << row.mode << " " << row.second);
        KK_KovaLink link;
        link.SetAddresses(nullptr, NL_NetAddress{0x0100000A, 0x7A17},
                          NL_NetAddress{row.second ? 0x0200000Au : 0u, 0x7A17});
        gTriggered.clear();
        iKk->StartLinkByMode(link, row.flag, row.mode);
        EXPECT_EQ(gTriggered, (std::vector<uint32_t>{KK_Sig::Reset, row.signal}));
        // Every start lands in a lost state of its family.
        const KK_LinkState lost[] = {KK_LinkState::StandbyLost, KK_LinkState::ActiveLost,
                                     KK_LinkState::WatchedStandbyLost,
                                     KK_LinkState::WatchedActiveLost};
        EXPECT_EQ(link.GetState(), lost[row.signal - KK_Sig::StartStandby]);
    }
    // Without an address on the own network only the reset.
    KK_KovaLink link;
    gTriggered.clear();
    iKk->StartLinkByMode(link, true, 2);
    EXPECT_EQ(gTriggered, (std::vector<uint32_t>{KK_Sig::Reset}));
    KK_KovaLink::SetTriggerSpy(nullptr);
}

// A link's queues: adding, finding, removing the first of an id; an order
// not in the queue and a queue without memory are reported.
TEST_F(KkLink, OrdersAreQueuedFoundAndRemovedAndMovedWithTheirLink)
{
    LocalPool orderPool(8, KK_ORDER_BLOCK_SIZE);
    LocalPool cellPool(8, KK_ORDER_CELL_SIZE);
    TOM_FixMemoryBase& orders = orderPool.pool;
    KK_KovaLink link;
    link.SetIdent(12, "L", 0, 1, 8);
    // Without memory: the order is given back, 55003.
    DiagSysLog::Instance().Clear();
    const uint32_t free = orders.GetFreeCount();
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_AckOrder>(orders, 1, 0), true), 0u);
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_ProbeAnswerOrder>(orders, 2), false), 0u);
    ASSERT_EQ(Events(KK_Event::OrderNotMade).size(), 2u);
    EXPECT_EQ(Events(KK_Event::OrderNotMade)[0].param[0], 980u);
    EXPECT_EQ(Events(KK_Event::OrderNotMade)[1].param[0], 991u);
    EXPECT_EQ(orders.GetFreeCount(), free);

    link.SetOrderPool(&cellPool.pool);
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_AckOrder>(orders, 5, 0), true), 1u);
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_AckOrder>(orders, 6, 0), true), 2u);
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_AckOrder>(orders, 5, 7), true), 3u);
    EXPECT_EQ(link.AddOrder(KK_OrderBase::Make<KK_DataOrder>(orders, 5, 1, 2, 0, 4, 1), false), 1u);
    EXPECT_EQ(link.FindClientOrder(6)->GetKind(), KK_OrderKind::Ack);
    EXPECT_EQ(link.FindAnswerOrder(5)->GetKind(), KK_OrderKind::Data);
    EXPECT_EQ(link.FindAnswerOrder(6), nullptr);
    EXPECT_TRUE(link.RemoveOrder(5, true));
    EXPECT_EQ(static_cast<const KK_AckOrder*>(link.FindClientOrder(5))->GetStatus(), 7u);
    DiagSysLog::Instance().Clear();
    EXPECT_FALSE(link.RemoveOrder(9, false));
    ASSERT_EQ(Events(KK_Event::OrderNotFound).size(), 1u);
    EXPECT_EQ(Events(KK_Event::OrderNotFound)[0].param[0], 1049u);

    // Moving a link hands its orders over: each is given back once.
    {
        KK_KovaLink moved;
        moved = std::move(link);
        EXPECT_EQ(moved.ClientQueue().GetCount(), 2u);
        EXPECT_EQ(link.ClientQueue().GetCount(), 0u);
        EXPECT_EQ(moved.GetNodeId(), 12u);
    }
    EXPECT_EQ(orders.GetFreeCount(), free);
}

// One thread adds and deletes links while others look them up and read
// them under the read hold: no reader meets a half-built index or a
// destroyed link (the ThreadSanitizer run of the tests watches this).
TEST_F(KkLink, LookupsRunCleanAgainstAddsAndDeletes)
{
    ASSERT_TRUE(iKk->AssignRessources(40, 16, 4));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> found{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            uint32_t id = 1 + r;
            while (!stop.load()) {
                auto guard = iKk->ReadGuard();
                if (KK_KovaLink* link = iKk->FindLink(id)) {
                    EXPECT_EQ(link->GetNodeId(), id);
                    EXPECT_EQ(link->GetOwnLimit(), 20u);
                    found.fetch_add(1);
                }
                id = id % 40 + 1;
            }
        });
    }
    // The rounds go on until the readers have found links (up to 10 s
    // more): on a loaded machine they may not have run at all before.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int round = 0; round < 300 || (found.load() < 100 && std::chrono::steady_clock::now() < deadline);
         ++round) {
        for (uint32_t id = 1 + round % 2; id <= 40; id += 2) {
            KK_KovaLink link;
            link.SetIdent(id, "S", 0, 1, 8);
            iKk->AddLink(link);
        }
        for (uint32_t id = 1 + round % 3; id <= 40; id += 3)
            iKk->DeleteLink(id);
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_GT(found.load(), 0u);
}

} // namespace
