// Fuzz target of the text list readers: any bytes, written to a file and
// read as a comma-separated list, as a resource variable table and line by
// line, the way the builders read their files. Checks: no reader reads past
// its text, every line is free of line feeds and carriage returns, the
// readers end, and a list without header keys gives the fields (and the
// quote left open) that the format's rules, applied one by one, give
// (ExpectedFields).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "KOF_BuscomFormat.h"
#include "KOF_CSVFormat.h"
#include "KOF_FileHandler.h"
#include "FuzzSupport.h"
#include "KO_Log.h"

namespace {

const TOM_String& InputFile()
{
    static const FuzzInputFile file("text_lists");
    return file.name;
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

// The fields of one line by the rules of the format, step by step: the cut
// at the next "," of the rest (else ";", else the end), a quoted field up to
// the quote that closes its first one, each field trimmed. `openColumn`
// becomes the first field whose quote closes nowhere on the line, or -1.
std::vector<QString> ExpectedFields(const QString& line, int& openColumn)
{
    openColumn = -1;
    std::vector<QString> fields;
    qsizetype pos = 0;
    const qsizetype size = line.size();
    auto separatorFrom = [&](qsizetype from) {
        qsizetype at = line.indexOf(u',', from);
        return at >= 0 ? at : line.indexOf(u';', from);
    };
    while (pos < size) {
        qsizetype separator = separatorFrom(pos);
        qsizetype end = separator >= 0 ? separator : size;
        QString field = line.mid(pos, end - pos);
        qsizetype next = end + 1;
        qsizetype quote = field.indexOf(u'"');
        qsizetype close = quote >= 0 ? line.indexOf(u'"', pos + quote + 1) : -1;
        if (close >= 0) {
            field = line.mid(pos, close - pos);
            field.remove(u'"');
            qsizetype after = separatorFrom(close + 1);
            next = after >= 0 ? after + 1 : size;
        } else if (quote >= 0 && openColumn < 0) {
            openColumn = static_cast<int>(fields.size());
        }
        fields.push_back(field.trimmed());
        pos = next;
    }
    return fields;
}

// The data lines of a text without header keys: comments and carriage
// returns removed.
std::vector<QString> ExpectedLines(const QString& text)
{
    std::vector<QString> lines;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0)
            end = text.size();
        QString line = text.mid(pos, end - pos);
        qsizetype comment = KOF_FormatHandler::CommentStart(line);
        if (comment >= 0)
            line.truncate(comment);
        line.remove(u'\r');
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

void CheckAgainstRules(const uint8_t* data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data),
                                             static_cast<qsizetype>(size));
    if (text.contains(u"FileType", Qt::CaseInsensitive) ||
        text.contains(u"TypeVersion", Qt::CaseInsensitive))
        return;
    KOF_CSVFormat csv(InputFile());
    Check(csv.ReadHeader());
    for (const QString& line : ExpectedLines(text)) {
        Check(csv.NextLine());
        TOM_String field;
        int openColumn = -1;
        for (const QString& expected : ExpectedFields(line, openColumn)) {
            Check(csv.NextField(field));
            Check(static_cast<const QString&>(field) == expected);
        }
        Check(!csv.NextField(field));
        Check(csv.OpenQuoteColumn() == openColumn);
    }
    Check(!csv.NextLine());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QuietLog();
    if (!WriteInput(InputFile(), data, size))
        return 0;
    {
        KOF_CSVFormat csv(InputFile());
        Check(csv.ReadHeader());
        ReadList(csv, size);
    }
    CheckAgainstRules(data, size);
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
