// bench_to: TOM_String's placeholder substitution and date format, each
// beside a baseline doing the same job with plain QString operations. After
// the runs the ratio measured / baseline of every pair is printed to stderr
// ("ratio BM_Arg/0 1.08"), so JSON output on stdout stays intact.
#include "TOM_String.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Argument 0: a short log text with three placeholders; 1: a long one with four.
const char* Pattern(int64_t which)
{
    // Any value other than 0 selects the long pattern, in which @@1 and @@2 each occur twice.
    return which == 0 ? "Remove Item, ServerH= @@1, ClientH= @@2 refc=@@3"
                      : "Configuration of resource @@1 on channel @@2 loaded: @@3 pools, @@4 "
                        "descriptors, link state of resource @@1 is now online, channel @@2 "
                        "answered within the time-out of the token cycle";
}

void BM_Arg(benchmark::State& state)
{
    // Built before the loop, so the conversion from the character array is not timed.
    const TOM_String pattern(Pattern(state.range(0)));
    int32_t n = 0;
    for (auto _ : state) {
        // All four values are passed for both patterns; the short one has no @@4, so "xyz" finds
        // no place there.
        TOM_String text = TOM_String::Arg(pattern, TOM_String(n), TOM_String(int32_t{12}),
                                          TOM_String(int32_t{1}), TOM_String("xyz"));
        benchmark::DoNotOptimize(text);
        ++n;
    }
}
BENCHMARK(BM_Arg)->Arg(0)->Arg(1);

void BM_Arg_Baseline(benchmark::State& state)
{
    const QString pattern = QString::fromLatin1(Pattern(state.range(0)));
    int32_t n = 0;
    for (auto _ : state) {
        // The copy shares its data with the pattern until the first replace that changes it, so
        // the pattern stays intact and the real copying is timed.
        QString text(pattern);
        // Each replace scans the whole text and changes every occurrence; the inserted values
        // contain no "@@", so a later pass cannot hit them.
        text.replace(QLatin1String("@@1"), QString::number(n));
        text.replace(QLatin1String("@@2"), QString::number(12));
        text.replace(QLatin1String("@@3"), QString::number(1));
        text.replace(QLatin1String("@@4"), QString::fromLatin1("xyz"));
        benchmark::DoNotOptimize(text);
        ++n;
    }
}
BENCHMARK(BM_Arg_Baseline)->Arg(0)->Arg(1);

void BM_FormatDateTime(benchmark::State& state)
{
    TOM_String text;
    uint16_t ms = 0;
    for (auto _ : state) {
        text.FormatDateTime(5, 3, 2003, 14, 7, 9, ms);
        benchmark::DoNotOptimize(text);
        // Runs from 0 to 999 and wraps, so the milliseconds always fit the three digits of the
        // format.
        ms = static_cast<uint16_t>((ms + 1) % 1000);
    }
}
BENCHMARK(BM_FormatDateTime);

void BM_FormatDateTime_Baseline(benchmark::State& state)
{
    QString text;
    uint16_t ms = 0;
    for (auto _ : state) {
        // With ms = 7 this gives "03/05/2003 14:07:09.007".
        text = QString::asprintf("%02d/%02d/%04d %02d:%02d:%02d.%03d", 3, 5, 2003, 14, 7, 9, ms);
        benchmark::DoNotOptimize(text);
        ms = static_cast<uint16_t>((ms + 1) % 1000);
    }
}
BENCHMARK(BM_FormatDateTime_Baseline);

// Passes everything to the reporter chosen by --benchmark_format and keeps
// the time of every run, to print the ratios at the end.
class RatioReporter : public benchmark::BenchmarkReporter
{
public:
    // Takes ownership of the display reporter, which is deleted together with this object.
    explicit RatioReporter(benchmark::BenchmarkReporter* display) : iDisplay(display) {}

    bool ReportContext(const Context& context) override
    {
        return iDisplay->ReportContext(context);
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            // A failed run has no usable time; leaving it out means its pair gets no ratio.
            if (!run.error_occurred) {
                // The time is in the run's own time unit, so both halves of a pair must be
                // registered with the same unit for the ratio to hold.
                iTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
                iOrder.push_back(run.benchmark_name());
            }
        }
        iDisplay->ReportRuns(runs);
    }

    void Finalize() override
    {
        iDisplay->Finalize();
        const std::string mark = "_Baseline";
        for (const std::string& name : iOrder) {
            const auto at = name.find(mark);
            if (at == std::string::npos) {
                continue;
            }
            // Cuts the mark out of the middle, since the argument follows it: "BM_Arg_Baseline/0"
            // becomes "BM_Arg" + "/0".
            const std::string measured = name.substr(0, at) + name.substr(at + mark.size());
            const auto found = iTimes.find(measured);
            // The measured half can be absent, for example when a filter selected only the
            // baseline; the second test prevents a division by zero.
            if (found != iTimes.end() && iTimes[name] > 0) {
                std::fprintf(stderr, "ratio %s %.2f\n", measured.c_str(),
                             found->second / iTimes[name]);
            }
        }
    }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> iDisplay;
    std::map<std::string, double> iTimes;
    // The map sorts by name; this keeps the order of the runs for the printout.
    std::vector<std::string> iOrder;
};

}  // namespace

int main(int argc, char** argv)
{
    // Removes the flags it knows from argv, so whatever remains is reported as unrecognized. It
    // must also precede the creation of the display reporter, which depends on the parsed format
    // flag.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(benchmark::CreateDefaultDisplayReporter());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
