// Fuzz target of the text list readers: any bytes, written to a file and
// read as a comma-separated list, as a resource variable table and line by
// line, the way the builders read their files. Checks: no reader reads past
// its text, every line is free of line feeds and carriage returns, and the
// readers end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "KOF_BuscomFormat.h"
#include "KOF_CSVFormat.h"
#include "KOF_FileHandler.h"
#include "KO_Log.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// One file per process for the inputs, in the temporary folder.
const TOM_String& InputFile()
{
    static const TOM_String name(
        QDir::temp().filePath(QString("kova_fuzz_text_lists_%1").arg(QCoreApplication::applicationPid())));
    return name;
}

// Reads every line and field; the line count bounds the work.
void ReadList(KOF_FormatHandler& reader, size_t size)
{
    size_t lines = 0;
    while (reader.NextLine()) {
        Check(++lines <= size + 1);
        TOM_String field;
        size_t fields = 0;
        while (reader.NextField(field)) {
            Check(++fields <= size + 8);
            Check(!field.contains(u'\n') && !field.contains(u'\r'));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The readers log what they miss; the fuzzer has no use for it.
    static KO_LogMemorySink* log = new KO_LogMemorySink;
    KO_SetLogSink(log);
    log->Clear();
    {
        QFile file(InputFile());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    {
        KOF_CSVFormat csv(InputFile());
        Check(csv.ReadHeader());
        ReadList(csv, size);
    }
    {
        KOF_BuscomFormat buscom(InputFile());
        if (buscom.ReadHeader())
            ReadList(buscom, size);
    }
    {
        KOF_FileHandler file(InputFile(), KOF_FileHandler::kModeRead);
        TOM_String line;
        size_t lines = 0;
        uint32_t result = 0;
        while ((result = file.ReadLine(line)) == 0) {
            Check(++lines <= size);
            Check(!line.contains(u'\n') && !line.contains(u'\r'));
        }
        Check(result == 1 && line.isEmpty());
    }
    return 0;
}
