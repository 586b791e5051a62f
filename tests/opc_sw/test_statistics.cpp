// The statistics window: the LED and token-time panes fed by events that
// other threads post to the command interface, the statistics-active flag,
// and the OPC object counts of a real in-process client, also while another
// thread adds and removes groups during the refresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Brand_Kit.h"
#include "DTS_Tag.h"
#include "DTS_TagGroup.h"
#include "EV_Events.h"
#include "FTB_OPCGroupBase.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KOG_LineEdit.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"
#include "KO_Log.h"
#include "OseBaseMessage.h"
#include "SW_Statistics.h"
#include "GuiTestSupport.h"
#include "../opc_dts/DTS_TestTree.h"
#include "../opc_kos/KOS_TestTags.h"
#include "../support/QtTestApplication.h"

// Checks the statistics window from the GUI thread, with one process-wide setup that the fixture
// builds on first use and the tests share. LED and time events are posted from a short-lived
// thread, delivered at once, and compared with strings that small helpers read out of the panes.
// The count tests act as an OPC client of the server in the same process and run the event loop
// until the pane's refresh timer shows the expected numbers. Because live objects are counted for
// the whole process, those tests compare with a starting count instead of with zero. Each test
// starts and ends with the default intervals.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this hook by its unmangled name, so it needs C linkage and must stay
    // outside the unnamed namespace. Leaks with a frame in fontconfig are then left out of the
    // report.
    return "leak:libfontconfig.so\n";
}

namespace {

// The process: its application, settings in a folder of its own, the
// receiver of posted events (the panes' signal source) and the OPC server's
// class object.
struct Process
{
    // The order matters: the registry folder is named in the environment before anything can read
    // settings, and the application exists before the receiver, a QObject whose events are
    // delivered on the thread that made it. That thread is the first caller of TheProcess().
    Process()
    {
        qputenv("KOVA_REGISTRY_DIR", registry.path().toUtf8());
        QtTestApplication<QApplication>("test_opc_sw");
        KO_SetLogSink(&log);
        receiver = new KOG_CommandInterface;
        registered = gMainTask.RegisterClassObject();
    }
    QTemporaryDir registry;
    KO_LogMemorySink log;
    KOG_CommandInterface* receiver = nullptr; // lives to the end of the process
    // Kept instead of checked here, so that only the tests that create a server object assert it;
    // the others run without it.
    HRESULT registered = E_FAIL;
};

// Built at the first call and never deleted, so the log sink and the receiver stay valid for other
// threads and for static destructors at exit.
Process& TheProcess()
{
    static Process* process = new Process;
    return *process;
}

// Runs the event loop, so timers fire and the panes refresh, until `done` holds or 10 s have
// passed. Call it on the GUI thread. The last call of `done` after the loop decides the result, so
// a condition met in the final pass still counts.
template <typename Predicate>
bool WaitUntil(Predicate done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Posts from another thread and delivers on this one.
void PostFromThread(const std::function<void()>& post)
{
    // The join guarantees that every event is queued before the delivery, so a caller can check
    // the panes right after this returns, without waiting.
    std::thread(post).join();
    QCoreApplication::sendPostedEvents(TheProcess().receiver);
}

// A token-time report as the channel sends it.
EV_RilkTokenTimes* Times(uint32_t bus, uint32_t min, uint32_t max, uint32_t mean)
{
    // Aligned because the raw bytes are read as an OseBaseMessage below; zeroed so that whatever
    // is not filled in has a defined value.
    alignas(OseBaseMessage) std::array<uint8_t, EV_RilkTokenTimes::kReportSize> report{};
    OseBaseMessage head{};
    head.messageLength = EV_RilkTokenTimes::kReportSize;
    std::memcpy(report.data(), &head, sizeof head);
    // The report holds the times in the order min, max, mean: Times(1, 3, 9, 5) shows as "3/9/5"
    // in TimesOf.
    const uint32_t times[3] = {min, max, mean};
    std::memcpy(report.data() + EV_RilkTokenTimes::kTimesOffset, times, sizeof times);
    return new EV_RilkTokenTimes(bus, reinterpret_cast<const OseBaseMessage*>(report.data()));
}

// One digit per button in the order Primary, Secondary, Mono, Redundant: "0100" means that only
// Secondary is checked.
std::string Leds(SW_RilkLeds* pane)
{
    std::string checked;
    for (QRadioButton* button : {pane->Primary(), pane->Secondary(), pane->Mono(), pane->Redundant()})
        checked += button->isChecked() ? '1' : '0';
    return checked;
}

// Minimum, maximum and average, joined by slashes; a pane that has had no times gives "//".
std::string TimesOf(SW_RilkTimes* pane)
{
    return (pane->MinEdit()->text() + "/" + pane->MaxEdit()->text() + "/" + pane->AverageEdit()->text())
        .toStdString();
}

// The text of the pane's labels other than Max, Min and Ave that the pane
// shows ("" when none).
std::string WhyNoTimes(SW_RilkTimes* pane)
{
    std::string text;
    // isVisibleTo asks whether the label would show if the pane did, so this works although the
    // window has not been shown.
    for (QLabel* label : pane->findChildren<QLabel*>())
        if (label->isVisibleTo(pane) && label->text() != "Max:" && label->text() != "Min:" &&
            label->text() != "Ave:")
            text += label->text().toStdString();
    return text;
}

// Servers, groups and items in the form that Expected() builds, so a whole pane is compared as one
// string.
std::string Counts(SW_OPC* pane)
{
    return (pane->ServersEdit()->text() + "/" + pane->GroupsEdit()->text() + "/" + pane->ItemsEdit()->text())
        .toStdString();
}

std::string Expected(uint32_t servers, uint32_t groups, uint32_t items)
{
    return std::to_string(servers) + "/" + std::to_string(groups) + "/" + std::to_string(items);
}

class Statistics : public testing::Test
{
protected:
    void SetUp() override
    {
        TheProcess();
        // Set back here as well as in TearDown, because the intervals are static and the count
        // tests shorten them; the first test relies on the default of 500 ms.
        KOG_CommandInterface::SetIntervals({});
        // A server object waits while the server has no configuration.
        gMainTask.SetStatus(KOS_MainTask::STATE_SUSPENDED);
    }
    void TearDown() override { KOG_CommandInterface::SetIntervals({}); }
};

} // namespace

TEST_F(Statistics, TheWindowHasItsPanesAndTitles)
{
    SW_Statistics window(nullptr, TheProcess().receiver);
    EXPECT_EQ(window.windowTitle(), QString(Brand_Kit::ProductName()) + " - Statistics");
    EXPECT_FALSE(window.isModal());
    EXPECT_EQ(window.Opc()->title(), "OPC Objects");
    EXPECT_EQ(window.Leds(1)->title(), "Ch1: Leds");
    EXPECT_EQ(window.Leds(2)->title(), "Ch2: Leds");
    EXPECT_EQ(window.Times(1)->title(), "Ch1: Times");
    EXPECT_EQ(window.Times(2)->title(), "Ch2: Times");
    QStringList labels;
    // The expected list depends on order: the OPC pane first, then the times pane, and within each
    // the order of its child labels.
    for (QWidget* pane : {static_cast<QWidget*>(window.Opc()), static_cast<QWidget*>(window.Times(1))})
        for (QLabel* label : pane->findChildren<QLabel*>())
            labels << label->text();
    // The times pane's last label says why its fields are empty (until the
    // first times come).
    EXPECT_EQ(labels, (QStringList{"OPC Server:", "OPC Groups:", "OPC Items:", "Max:", "Min:", "Ave:",
                                   "No times yet: only a token taken in a ring is timed (the lone-primary "
                                   "route takes none)."}));
    QStringList buttons;
    for (QRadioButton* button : window.Leds(1)->findChildren<QRadioButton*>()) {
        buttons << button->text();
        EXPECT_FALSE(button->isEnabled());
    }
    EXPECT_EQ(buttons, (QStringList{"Primary", "Secondary", "Mono", "Redundant"}));
    for (KOG_LineEdit* field : window.findChildren<KOG_LineEdit*>())
        EXPECT_FALSE(field->isEnabled());
    EXPECT_EQ(window.Opc()->Timer()->interval(), 500);
    EXPECT_TRUE(window.Opc()->Timer()->isActive());
}

TEST_F(Statistics, TheStatisticsActiveFlagIsSetWhileTheWindowExists)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // Cleared first, so that the 1 read below can only come from the window's constructor.
    settings.SetStatisticsActive(0);
    // On the heap, so that the test chooses when it ends: the flag follows the window's lifetime,
    // and hiding it changes nothing.
    auto* window = new SW_Statistics(nullptr, TheProcess().receiver);
    EXPECT_EQ(settings.StatisticsActive(), 1u);
    window->hide();
    EXPECT_EQ(settings.StatisticsActive(), 1u);
    delete window;
    EXPECT_EQ(settings.StatisticsActive(), 0u);
}

TEST_F(Statistics, LedBytesAndTokenTimesReachTheirChannelsPanes)
{
    SW_Statistics window(nullptr, TheProcess().receiver);
    struct Case
    {
        uint32_t led;
        const char* checked; // Primary, Secondary, Mono, Redundant
    };
    // 0x04 lights Primary, 0x20 Secondary and 0x80 Mono; 0x40, used alone further down, lights
    // Redundant. 0xE4 is the sum of the four. 0x120 is 0x100 + 0x20 and lights only Secondary, so
    // the bit above the byte has no effect.
    for (const Case& c : {Case{0xE4, "1111"}, Case{0x00, "0000"}, Case{0x04, "1000"}, Case{0x80, "0010"},
                          Case{0x120, "0100"}}) {
        SCOPED_TRACE(c.led);
        PostFromThread([&] { KOG_CommandInterface::PostEvent(new EV_RilkLed(1, c.led)); });
        EXPECT_EQ(Leds(window.Leds(1)), c.checked);
        EXPECT_EQ(Leds(window.Leds(2)), "0000");
    }
    // The last case left only Secondary lit. All four lit gives channel 1 a state that the 0x40
    // sent to channel 2 below would visibly change.
    PostFromThread([] { KOG_CommandInterface::PostEvent(new EV_RilkLed(1, 0xE4)); });
    // Before the first times a pane says why it has none; the times take
    // its place.
    for (int bus : {1, 2})
        EXPECT_EQ(WhyNoTimes(window.Times(bus)),
                  "No times yet: only a token taken in a ring is timed (the lone-primary route takes none).");
    PostFromThread([] { KOG_CommandInterface::PostEvent(Times(1, 3, 9, 5)); });
    EXPECT_EQ(TimesOf(window.Times(1)), "3/9/5");
    EXPECT_EQ(TimesOf(window.Times(2)), "//");
    EXPECT_EQ(WhyNoTimes(window.Times(1)), "");
    EXPECT_NE(WhyNoTimes(window.Times(2)), "");

    // Any bus other than 1 is channel 2; channel 1 keeps its values.
    for (uint32_t bus : {0u, 2u, 7u}) {
        SCOPED_TRACE(bus);
        // The times differ per bus, so each round proves that its own event arrived: bus 7 gives
        // "4294967295/4294967288/7". The largest 32-bit value would show as -1 if it were treated
        // as signed.
        PostFromThread([bus] {
            KOG_CommandInterface::PostEvent(new EV_RilkLed(bus, 0x40));
            KOG_CommandInterface::PostEvent(Times(bus, 4294967295u, 4294967295u - bus, bus));
        });
        EXPECT_EQ(Leds(window.Leds(2)), "0001");
        EXPECT_EQ(TimesOf(window.Times(2)),
                  "4294967295/" + std::to_string(4294967295u - bus) + "/" + std::to_string(bus));
        EXPECT_EQ(Leds(window.Leds(1)), "1111");
        EXPECT_EQ(TimesOf(window.Times(1)), "3/9/5");
    }
    // Ten digits in each field, so the screenshot shows the widest values.
    PostFromThread([] { KOG_CommandInterface::PostEvent(Times(2, 4294967295u, 4294967295u, 4294967295u)); });
    window.show();
    SaveScreenshot(&window, "statistics");
}

TEST_F(Statistics, TheCountsFollowAClientsGroupsAndItemsAtTheNextRefresh)
{
    ASSERT_EQ(TheProcess().registered, S_OK);
    KOG_CommandInterface::SetIntervals({1000, 5000, 20});
    DTS_TagGroup* plant = nullptr;
    {
        // The guard covers only the building of the tree; it is released before the window and the
        // client calls begin.
        KOC_DataTreeGuard guard;
        plant = DTS_TestTree::AddGroup(gConfigManagerTask.Root(), 77, "Plant", true);
        DTS_TagGroup* pool = DTS_TestTree::AddGroup(plant, 1, "Pool", true);
        Var value;
        SetI2(value, 7);
        for (uint32_t i = 1; i <= 3; ++i)
            AddTestTag<DTS_Tag>(pool, i, ("T" + std::to_string(i)).c_str(), value, DTS_Tag::RIGHTS_READ);
    }
    SW_Statistics window(nullptr, TheProcess().receiver);
    SW_OPC* counts = window.Opc();
    // No event has been processed since the window was made, so this checks that the pane fills
    // its counts on construction and not first at a timer tick.
    EXPECT_EQ(Counts(counts), Expected(KOS_Server::LiveCount(), OPCGroupBase::LiveCount(), OPCItemBase::LiveCount()));
    const uint32_t servers = KOS_Server::LiveCount();
    const uint32_t groups = OPCGroupBase::LiveCount();
    const uint32_t items = OPCItemBase::LiveCount();
    {
        Com_Ptr<IOPCServer> server;
        ASSERT_EQ(CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                   server.OutVoid()),
                  S_OK);
        EXPECT_TRUE(WaitUntil([&] { return Counts(counts) == Expected(servers + 1, groups, items); }))
            << Counts(counts);
        OPCHANDLE handles[2] = {};
        Com_Ptr<IOPCItemMgt> itemMgt;
        for (int g = 0; g < 2; ++g) {
            Com_Ptr<IUnknown> group;
            DWORD revised = 0;
            const std::u16string name = g == 0 ? u"G1" : u"G2";
            // G1 is asked for its item interface, which is kept for adding items. G2's only client
            // pointer is released at the end of its pass, yet it stays counted, since the server
            // holds a group until it is removed or its server object goes.
            ASSERT_EQ(server->AddGroup(name.c_str(), FALSE, 1000, 0, nullptr, nullptr, 0, &handles[g], &revised,
                                       g == 0 ? IID_IOPCItemMgt : IID_IUnknown,
                                       g == 0 ? reinterpret_cast<IUnknown**>(itemMgt.Out()) : group.Out()),
                      S_OK);
        }
        // The definitions below point into these strings, so `ids` must outlive them and must not
        // change before AddItems returns.
        std::vector<std::u16string> ids = {u"Plant.Pool.T1", u"Plant.Pool.T2", u"Plant.Pool.T3"};
        std::vector<OPCITEMDEF> defs;
        for (auto& id : ids)
            defs.push_back({nullptr, const_cast<LPOLESTR>(id.c_str()), TRUE, 0, 0, nullptr, VT_EMPTY, 0});
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        // S_OK means that all three items were accepted; a partial success would be S_FALSE. The
        // result arrays are allocated by the call and freed by the caller.
        ASSERT_EQ(itemMgt->AddItems(3, defs.data(), &results, &errors), S_OK);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        EXPECT_TRUE(WaitUntil([&] { return Counts(counts) == Expected(servers + 1, groups + 2, items + 3); }))
            << Counts(counts);
        // The client's last reference to G1 goes first, because the removal below is not forced
        // and a group still referenced would stay alive.
        itemMgt.Reset();
        // Removed at once, or once a running update round lets it go.
        ASSERT_TRUE(SUCCEEDED(server->RemoveGroup(handles[0], FALSE)));
        // The three items go together with G1; G2 remains.
        EXPECT_TRUE(WaitUntil([&] { return Counts(counts) == Expected(servers + 1, groups + 1, items); }))
            << Counts(counts);
    }
    // G2 was never removed by the client: releasing the server object at the end of the block
    // takes it along.
    EXPECT_TRUE(WaitUntil([&] { return Counts(counts) == Expected(servers, groups, items); })) << Counts(counts);
    // Only now, with the counts back at their start and no item left on the tags, is the branch
    // unhooked under the guard and deleted.
    KOC_DataTreeGuard guard;
    gConfigManagerTask.Root()->Remove(plant);
    delete plant;
}

// Under ThreadSanitizer: the refresh reads the counts while a client thread
// changes them.
TEST_F(Statistics, TheRefreshReadsTheCountsWhileAnotherThreadChangesThem)
{
    ASSERT_EQ(TheProcess().registered, S_OK);
    KOG_CommandInterface::SetIntervals({1000, 5000, 1});
    SW_Statistics window(nullptr, TheProcess().receiver);
    const std::string before = Counts(window.Opc());
    Com_Ptr<IOPCServer> server;
    ASSERT_EQ(CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                               server.OutVoid()),
              S_OK);
    // Both are shared by the client thread and this one, hence atomic. Failures are counted in the
    // thread and checked after the join.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread client([&] {
        for (int i = 0; i < 200; ++i) {
            Com_Ptr<IUnknown> group;
            OPCHANDLE handle = 0;
            DWORD revised = 0;
            // Without a name the server makes up a unique one, so the 200 passes need no names of
            // their own.
            if (server->AddGroup(nullptr, FALSE, 1000, 0, nullptr, nullptr, 0, &handle, &revised, IID_IUnknown,
                                 group.Out()) != S_OK)
                ++failures;
            // Released before the unforced removal, so that each group can go at once and they
            // don't pile up.
            group.Reset();
            if (FAILED(server->RemoveGroup(handle, FALSE)))
                ++failures;
        }
        done = true;
    });
    int refreshes = 0;
    QObject::connect(window.Opc()->Timer(), &QTimer::timeout, [&] { ++refreshes; });
    // At least one refresh (up to 10 s more): on a loaded machine the
    // client may have ended before the timer first came.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Runs the loop until the client has finished and a refresh has been seen. The deadline limits
    // only the wait for the refresh; a client still at work keeps the loop going past it.
    while (!done || (refreshes == 0 && std::chrono::steady_clock::now() < deadline))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // The thread uses `server` through a reference, so it must have ended before the pointer is
    // released.
    client.join();
    server.Reset();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(refreshes, 0);
    // Every group and the server object are gone once the pane shows its starting text again.
    EXPECT_TRUE(WaitUntil([&] { return Counts(window.Opc()) == before; })) << Counts(window.Opc());
}
