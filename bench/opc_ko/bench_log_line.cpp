// bench_opc_ko: one Info line through the log entry point into the log file
// (a limit that is never reached), beside the same bytes appended to a file
// with a bare open, write and close.
#include "KO_LogFile.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

// 27 characters: with the date, the category, the blank and the line feed
// the line is 60 characters long.
const char kText[] = "Configuration of R1 loaded.";
static_assert(sizeof kText - 1 == 27);

struct Settings : KO_LogFileSettings
{
    TOM_String LogFile() const override { return logFile; }
    TOM_String BackupFile() const override { return backupFile; }
    uint32_t LogFileSize() const override { return 4u * 1024 * 1024; } // 4 GiB

    TOM_String logFile;
    TOM_String backupFile;
};

void BM_LogLine(benchmark::State& state)
{
    QTemporaryDir dir;
    Settings settings;
    settings.logFile = TOM_String(dir.filePath("vantor.log"));
    settings.backupFile = TOM_String(dir.filePath("vantor.bak"));
    KO_LogFile writer(settings);
    writer.Install();
    const TOM_String text(kText);
    for (auto _ : state)
        KO_LogInfo(text, TOM_String());
    writer.Uninstall();
}
BENCHMARK(BM_LogLine);

void BM_LogLine_Baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    const QByteArray path = dir.filePath("vantor.log").toLocal8Bit();
    // The bytes the log writes for the same line: 60 characters and a
    // carriage return.
    const std::string line = "10/24/2008 14:03:07.415, Info: " + std::string(kText) + " \r\n";
    for (auto _ : state) {
        int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        benchmark::DoNotOptimize(::write(file, line.data(), line.size()));
        ::close(file);
    }
}
BENCHMARK(BM_LogLine_Baseline);

} // namespace
