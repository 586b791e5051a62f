// bench_opc_kog: the operator window's refresh of the shown detail view.
//
// BM_DetailViewRefresh: the window of a BUSCOM controller whose read pool
// holds 12,288 variables (every word and bit address of both ranges), the
// controller selected, so its detail view has 12,288 rows of seven columns.
// Before each refresh (outside the timing) 0 or 256 of the variables,
// spread over the pool, take a new value and time stamp, as a data update
// leaves them; the measured run is one UpdateDetailView, which holds the
// data-tree lock that the OPC threads wait for.
// The baseline walks the same rows under the same lock, reads each row's
// changed flag and sets the changed rows' cell texts from ready strings:
// the refresh's own cost (asking the elements for their texts and leaving
// equal cells alone) is the ratio.
//
// The program runs on Qt's offscreen platform, whatever the display.
#include "DTS_KKLink.h"
#include "DTS_Resource.h"
#include "DTS_Tag.h"
#include "KOB_Buscom.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KOG_ListView.h"
#include "KOG_MainWindow.h"
#include "KO_Log.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 12288;
constexpr uint32_t kNodeId = 5;
constexpr int kColumns = 7;
// A FILETIME tick is 100 ns; the two time stamps a changed variable takes in
// turn lie one second apart.
constexpr uint64_t kStampA = 133000000000000000ull;
constexpr uint64_t kStampB = kStampA + 10000000ull;

// The list of the controller: a UINT and a BOOL at every address of
// 0-2047 and 4096-8191, all read-only.
void WriteList(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("FileType=BUSCOM\r\nTypeVersion=1.0\r\n");
    char line[64];
    int number = 0;
    for (const char* type : {"UINT", "BOOL"}) {
        for (int address = 0; address < 8192; ++address) {
            if (address > 2047 && address < 4096)
                continue;
            const int size =
                std::snprintf(line, sizeof line, "Var_%05d,%s,%d,,\r\n", number++, type, address);
            file.write(line, size);
        }
    }
}

// The operator window over the controller's tree, made once for the
// program; the command interface owns the application object.
class Window
{
public:
    static Window& Get()
    {
        static Window* window = new Window; // lives to the end of the process
        return *window;
    }

    // The detail view of the controller, or null when the set-up failed.
    QTreeWidget* view = nullptr;
    // The rows' variables in the rows' order.
    std::vector<DTS_Tag*> tags;
    // The state (0 or 1) each variable shows after the next refresh.
    int state = 0;

    // Gives the variables of every `every`-th row the value and time stamp
    // of the next state, which marks their rows changed.
    void ChangeRows(int every)
    {
        // The window paints what the last refresh changed, as its event
        // loop does between two refreshes.
        QCoreApplication::processEvents();
        state ^= 1;
        KOC_DataTreeGuard lock;
        for (size_t row = 0; row < tags.size(); row += static_cast<size_t>(every))
            SetState(tags[row], state);
    }

    KOG_CommandInterface* gui = nullptr;

private:
    Window()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toUtf8());
        KO_SetLogSink(&iLog);
        const QString list = iDir.filePath("plc.txt");
        WriteList(list);
        // The benchmark runs the refresh itself.
        KOG_CommandInterface::Intervals intervals;
        intervals.update = 3600 * 1000;
        KOG_CommandInterface::SetIntervals(intervals);
        gui = new KOG_CommandInterface(iArgc, iArgv);
        gui->Initialize();
        {
            KOC_DataTreeGuard lock;
            DTS_KKLink* link_p = nullptr;
            DTS_Resource* plc_p = KOB_Subscriber::CreateSubscriber(
                gConfigManagerTask.Root(), "Plc", kNodeId, KOB_Builder::kFileTypeBuscom,
                TOM_String(list), TOM_String(), TOM_String(), 0, &link_p);
            KOB_Buscom builder{TOM_String(list)};
            if (plc_p == nullptr || !builder.Build(link_p, TOM_String()))
                return;
            iPlc_p = plc_p;
        }
        gui->ConfigChanged();
        gui->MainWindow()->show();
        KOG_ListViewItem* entry_p = Entry();
        if (entry_p == nullptr)
            return;
        gui->MainWindow()->OverView()->setCurrentItem(entry_p);
        auto* view_p = qobject_cast<QTreeWidget*>(entry_p->DetailView());
        if (view_p == nullptr || view_p->topLevelItemCount() != kRows || view_p->columnCount() != kColumns)
            return;
        KOC_DataTreeGuard lock;
        for (int row = 0; row < kRows; ++row) {
            auto* item_p = static_cast<KOG_ListViewItem*>(view_p->topLevelItem(row));
            auto* tag_p = dynamic_cast<DTS_Tag*>(item_p->Context().Element());
            if (tag_p == nullptr)
                return;
            tags.push_back(tag_p);
            SetState(tag_p, state);
        }
        // Every row shows the state, every flag is clear, the view is laid out.
        gui->UpdateDetailView();
        QCoreApplication::processEvents();
        view = view_p;
    }

    // The controller's overview entry.
    KOG_ListViewItem* Entry() const
    {
        QTreeWidget* overView_p = gui->MainWindow()->OverView();
        for (QTreeWidgetItemIterator it(overView_p); *it != nullptr; ++it) {
            auto* entry_p = dynamic_cast<KOG_ListViewItem*>(*it);
            if (entry_p != nullptr && iPlc_p != nullptr && entry_p->Context().Element() == iPlc_p)
                return entry_p;
        }
        return nullptr;
    }

    static void SetState(DTS_Tag* tag_p, int state)
    {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = state;
        VariantChangeType(&value, &value, 0, tag_p->Value().vt);
        tag_p->SetValue(&value);
        VariantClear(&value);
        const uint64_t stamp = state != 0 ? kStampB : kStampA;
        tag_p->SetTimeStamp(FILETIME{static_cast<DWORD>(stamp), static_cast<DWORD>(stamp >> 32)});
    }

    QTemporaryDir iDir;
    QTemporaryDir iRegistry;
    KO_LogMemorySink iLog;
    int iArgc = 1;
    char iName[16] = "bench_opc_kog";
    char* iArgv[2] = {iName, nullptr};
    DTS_TagBase* iPlc_p = nullptr;
};

// The window, or null (the benchmark skipped) when it could not be set up.
Window* Ready(benchmark::State& state)
{
    Window& window = Window::Get();
    if (window.view != nullptr)
        return &window;
    state.SkipWithError("the controller's detail view was not set up");
    return nullptr;
}

// Runs `refresh` once per iteration, each time after the variables of
// `state.range(0)` rows (none, or 256 of the 12,288) changed outside the
// timing.
template <typename Refresh>
void RunRefreshes(benchmark::State& state, Window& window, Refresh refresh)
{
    const int every = state.range(0) == 0 ? 0 : kRows / static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (every != 0) {
            state.PauseTiming();
            window.ChangeRows(every);
            state.ResumeTiming();
        }
        refresh();
    }
    // The last refresh shows the last state.
    if (every != 0 && window.view->topLevelItem(0)->text(1) != QString::number(window.state))
        state.SkipWithError("the refresh did not show the changed value");
    state.counters["rows"] = kRows;
    state.counters["changed"] = static_cast<double>(state.range(0));
}

void BM_DetailViewRefresh(benchmark::State& state)
{
    if (Window* window_p = Ready(state))
        RunRefreshes(state, *window_p, [window_p] { window_p->gui->UpdateDetailView(); });
}
BENCHMARK(BM_DetailViewRefresh)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_DetailViewRefresh_Baseline(benchmark::State& state)
{
    Window* window_p = Ready(state);
    if (window_p == nullptr)
        return;
    // The texts of every row in both states, ready before the timing.
    std::array<std::vector<std::array<QString, kColumns>>, 2> ready;
    for (int s = 0; s < 2; ++s) {
        window_p->ChangeRows(1);
        window_p->gui->UpdateDetailView();
        for (int row = 0; row < kRows; ++row) {
            std::array<QString, kColumns> texts;
            for (int c = 0; c < kColumns; ++c)
                texts[static_cast<size_t>(c)] = window_p->view->topLevelItem(row)->text(c);
            ready[static_cast<size_t>(window_p->state)].push_back(texts);
        }
    }
    QTreeWidget* view_p = window_p->view;
    RunRefreshes(state, *window_p, [&] {
        KOC_DataTreeGuard lock;
        const auto& texts = ready[static_cast<size_t>(window_p->state)];
        for (int i = 0, rows = view_p->topLevelItemCount(); i < rows; ++i) {
            auto* row_p = static_cast<KOG_ListViewItem*>(view_p->topLevelItem(i));
            if (!row_p->Context().IsChanged())
                continue;
            row_p->Context().SetChanged(false);
            for (int c = 0; c < kColumns; ++c)
                row_p->setText(c, texts[static_cast<size_t>(i)][static_cast<size_t>(c)]);
        }
    });
}
BENCHMARK(BM_DetailViewRefresh_Baseline)->Arg(0)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace
