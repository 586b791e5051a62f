// bench_opc_kob: an all-in-one XML configuration file of 50,000 tags (50
// stations, 4 pools of 250 tags each, one property on every tenth tag)
// built into a fresh root, beside parsing the same bytes into a document
// alone.
//
// BM_PlantMemory: the memory per tag that the process keeps once the same
// file is opened as the configuration (KOB_BuildStrategy::Open, as vantor
// opens its plant): the growth of the resident set, counter bytes_per_tag.
// The baseline is the heap that the same open leaves in use (the
// allocator's bytes in use): what the tags need. The ratio of the two
// counters is what the process holds beyond that. Both come from one open,
// made before any other benchmark has touched the heap; run them alone
// (--benchmark_filter=BM_PlantMemory) for a clean figure.
#include "BenchHeap.h"
#include "DTS_Root.h"
#include "KOA_RegistryInterface.h"
#include "KOB_AllXml.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KO_Log.h"
#include "WB_Registry.h"

#include <benchmark/benchmark.h>

#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

namespace {

constexpr int kStations = 50;
constexpr int kPoolsPerStation = 4;
constexpr int kTagsPerPool = 250;
constexpr int kTags = kStations * kPoolsPerStation * kTagsPerPool;

// The file, written once per process, and a settings store of its own.
class PlantFile
{
public:
    PlantFile()
    {
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey("Rilk"));
        iPath = iDir.filePath("plant.xml");
        QByteArray bytes("<!-- FileType=allxml -->\n"
                         "<plant id='1' channels='1' intertokentimeout='30' tokenalivetimeout='40'>\n");
        static const char* const kTypes[] = {"DD_INT", "DD_DINT", "DD_REAL", "DD_BOOL"};
        char line[200];
        for (int s = 1; s <= kStations; ++s) {
            std::snprintf(line, sizeof line,
                          "<am name='Station%d' id='%d' tokengroup='1' ip1='10.0.0.%d'>\n", s, s, s);
            bytes += line;
            for (int p = 0; p < kPoolsPerStation; ++p) {
                std::snprintf(line, sizeof line, "<pool id='%d' dir='%s' name='Pool%d'>\n",
                              s * kPoolsPerStation + p, p == 3 ? "w" : "r", p);
                bytes += line;
                for (int t = 0; t < kTagsPerPool; ++t) {
                    std::snprintf(line, sizeof line,
                                  "<entag id='%d' name='Tag_%03d' ddtype='%s' description='tag %d'",
                                  t, t, kTypes[t % 4], t);
                    bytes += line;
                    bytes += t % 10 == 0 ? "><property pid='UNIT' value='bar'/></entag>\n" : "/>\n";
                }
                bytes += "</pool>\n";
            }
            bytes += "</am>\n";
        }
        bytes += "</plant>\n";
        QFile file(iPath);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        iBytes = bytes;
    }
    const QString& Path() const { return iPath; }
    const QByteArray& Bytes() const { return iBytes; }

private:
    QTemporaryDir iDir;
    QString iPath;
    QByteArray iBytes;
};

const PlantFile& Plant()
{
    static PlantFile plant;
    return plant;
}

// One build into a fresh root; false when it failed.
bool BuildOnce(const TOM_String& name, benchmark::State* state_p)
{
    auto root = std::make_unique<DTS_Root>();
    if (state_p != nullptr) {
        state_p->ResumeTiming();
    }
    KOB_AllXml builder(name);
    const bool built = builder.Build(root.get(), "*");
    if (state_p != nullptr) {
        state_p->PauseTiming();
    }
    return built;
}

// The resident set of the process in bytes (VmRSS), 0 when unknown.
double ResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmRSS:") {
            double kilobytes = 0;
            status >> kilobytes;
            return kilobytes * 1024.0;
        }
    }
    return 0;
}

// What one open of the plant as the configuration added, per tag: to the
// resident set and to the heap in use. Measured once, by whichever of the
// two benchmarks comes first, so that both count the same open.
struct PlantGrowth {
    bool opened = false;
    double residentPerTag = 0;
    double heapPerTag = 0;
};

const PlantGrowth& OpenPlantOnce()
{
    static const PlantGrowth growth = [] {
        PlantGrowth result;
        KO_LogMemorySink log;
        KO_LogSink* previous = KO_SetLogSink(&log);
        const double resident = ResidentBytes();
        const double heap = BenchHeapInUse();
        result.opened = KOB_BuildStrategy::Open(TOM_String(Plant().Path()));
        result.residentPerTag = (ResidentBytes() - resident) / kTags;
        result.heapPerTag = (BenchHeapInUse() - heap) / kTags;
        KOB_BuildStrategy::Close();
        KO_SetLogSink(previous);
        return result;
    }();
    return growth;
}

void ReportGrowth(benchmark::State& state, double perTag)
{
    const PlantGrowth& growth = OpenPlantOnce();
    if (!growth.opened)
        state.SkipWithError("open failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(growth);
    state.counters["bytes_per_tag"] = perTag;
    state.counters["tags"] = kTags;
}

void BM_PlantMemory(benchmark::State& state)
{
    ReportGrowth(state, OpenPlantOnce().residentPerTag);
}
BENCHMARK(BM_PlantMemory)->Iterations(1);

void BM_PlantMemory_Baseline(benchmark::State& state)
{
    ReportGrowth(state, OpenPlantOnce().heapPerTag);
}
BENCHMARK(BM_PlantMemory_Baseline)->Iterations(1);

// The first pass in a process pays for memory the process never touched
// before, which takes a lot longer than the pass itself on a virtual
// machine; both benchmarks make one pass before they measure (note 1).
void BM_LoadAllXml(benchmark::State& state)
{
    const TOM_String name(Plant().Path());
    KO_LogMemorySink log; // an error would show here
    KO_LogSink* previous = KO_SetLogSink(&log);
    KOC_DataTreeGuard guard;
    if (!BuildOnce(name, nullptr))
        state.SkipWithError("build failed");
    for (auto _ : state) {
        state.PauseTiming();
        if (!BuildOnce(name, &state))
            state.SkipWithError("build failed");
        state.ResumeTiming();
    }
    KO_SetLogSink(previous);
    for (const auto& line : log.Lines()) {
        if (line.category == KO_LogCategory::Error) {
            state.SkipWithError(line.text.c_str());
            break;
        }
    }
    state.counters["tags"] = kTags;
}
BENCHMARK(BM_LoadAllXml)->Unit(benchmark::kMillisecond);

void BM_LoadAllXml_Baseline(benchmark::State& state)
{
    const QByteArray& bytes = Plant().Bytes();
    {
        QDomDocument document;
        document.setContent(bytes);
    }
    for (auto _ : state) {
        QDomDocument document;
        if (!document.setContent(bytes))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(document);
    }
    state.counters["tags"] = kTags;
}
BENCHMARK(BM_LoadAllXml_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

// Notes
// 1. Measured alone, the first pass of either benchmark took some ten times
//    as long as the next ones, nearly all of it in the allocator's first
//    writes to fresh pages. Google Benchmark stops after one pass that
//    outlasts its minimum time, so the build was measured cold and its
//    baseline warm.
