// The comma-separated list reader.
#include "KOF_CSVFormat.h"

#include "TXT_Catalogue.h"

namespace {

// Where the field running from `from` is cut (note 2): at the next "," in the
// rest of the line, else at the next ";", else at the end of the line.
struct Cut
{
    qsizetype end;   // where the field's text stops
    qsizetype next;  // just behind the separator, or the end of the line
    qsizetype quote; // the first double quote before `end`, or -1
};

Cut CutField(QStringView line, qsizetype from)
{
    const qsizetype size = line.size();
    qsizetype semicolon = -1;
    qsizetype quote = -1;
    qsizetype quoteBeforeSemicolon = -1;
    for (qsizetype i = from; i < size; ++i) {
        const char16_t c = line[i].unicode();
        if (c == u',')
            return Cut{i, i + 1, quote};
        if (c == u';' && semicolon < 0) {
            semicolon = i;
            quoteBeforeSemicolon = quote;
        } else if (c == u'"' && quote < 0) {
            quote = i;
        }
    }
    if (semicolon >= 0)
        return Cut{semicolon, semicolon + 1, quoteBeforeSemicolon};
    return Cut{size, size, quote};
}

// Makes `field` a copy of `text` in the buffer it has (note 2).
void CopyInto(TOM_String& field, QStringView text)
{
    const qsizetype size = text.size();
    field.resize(size);
    QChar* out = field.data();
    for (qsizetype i = 0; i < size; ++i) // fields are short: no library call
        out[i] = text[i];
}

// `text` without white space at both ends; most fields have none.
inline QStringView Trimmed(QStringView text)
{
    if (text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace()))
        return text;
    return text.trimmed();
}

} // namespace

KOF_CSVFormat::KOF_CSVFormat(const TOM_String& fileName) : KOF_FormatHandler(fileName) {}

KOF_CSVFormat::~KOF_CSVFormat() = default;

qsizetype KOF_CSVFormat::FindHeaderEnd(uint32_t& lineNumber) const
{
    qsizetype fileType = -1;
    qsizetype typeVersion = -1;
    uint32_t fileTypeLine = 0;
    uint32_t typeVersionLine = 0;
    const QStringView text(iFileText);
    qsizetype position = 0;
    uint32_t number = 0;
    while (position < text.size() && (fileType < 0 || typeVersion < 0)) {
        ++number;
        qsizetype end = text.indexOf(u'\n', position);
        if (end < 0)
            end = text.size();
        QStringView line = text.mid(position, end - position);
        qsizetype comment = KOF_FormatHandler::CommentStart(line);
        if (comment >= 0)
            line.truncate(comment);
        if (fileType < 0) {
            qsizetype at = line.indexOf(Txt::FileTypeKey, 0, Qt::CaseInsensitive);
            if (at >= 0) {
                fileType = position + at;
                fileTypeLine = number;
            }
        }
        if (typeVersion < 0) {
            qsizetype at = line.indexOf(Txt::FileTypeVersionKey, 0, Qt::CaseInsensitive);
            if (at >= 0) {
                typeVersion = position + at;
                typeVersionLine = number;
            }
        }
        position = end + 1;
    }
    if (fileType > typeVersion) {
        lineNumber = fileTypeLine;
        return fileType;
    }
    lineNumber = typeVersionLine;
    return typeVersion;
}

bool KOF_CSVFormat::ReadHeader()
{
    iLine = QStringView();
    ReadAll(iFileText);
    iFile.Close();
    uint32_t keyLine = 0;
    qsizetype headerEnd = FindHeaderEnd(keyLine);
    iCurrentLine.Clear();
    iOpenQuoteColumn = -1;
    iLinePosition = 0;
    if (headerEnd < 0) {
        // The whole file is data.
        iReadPosition = 0;
        iLineCounter = 0;
        return true;
    }
    // The rest of the key's line becomes the current line, counted as the
    // key's line (note 1).
    iReadPosition = headerEnd;
    iLineCounter = keyLine - 1;
    NextLine();
    return true;
}

bool KOF_CSVFormat::NextLine()
{
    ++iLineCounter;
    iFieldCounter = 1;
    iLinePosition = 0;
    iOpenQuoteColumn = -1;
    QStringView text;
    bool found = NextLineText(iFileText, iReadPosition, text);
    if (text.contains(u'\r')) {
        CopyLine(text, iCurrentLine);
        iLine = iCurrentLine;
    } else {
        iLine = text;
    }
    return found;
}

bool KOF_CSVFormat::NextField(TOM_String& field)
{
    const QStringView line = iLine;
    if (iLinePosition >= line.size()) {
        field.resize(0); // emptied, keeping its buffer for the next line
        return false;
    }
    Cut cut = CutField(line, iLinePosition);
    qsizetype close = cut.quote < 0 ? -1 : line.indexOf(u'"', cut.quote + 1);
    if (close >= 0) {
        // The field runs to the quote that closes the first one, wherever
        // the separators stand, and reading goes on behind the separator
        // after that quote; without a closing quote it stays as cut.
        QString quoted = line.mid(iLinePosition, close - iLinePosition).toString();
        quoted.remove(u'"');
        CopyInto(field, Trimmed(quoted));
        cut.next = CutField(line, close + 1).next;
    } else {
        CopyInto(field, Trimmed(line.mid(iLinePosition, cut.end - iLinePosition)));
        // A double quote that closes nowhere on the line (note 3).
        if (cut.quote >= 0 && iOpenQuoteColumn < 0)
            iOpenQuoteColumn = static_cast<int>(iFieldCounter) - 1;
    }
    iLinePosition = cut.next;
    ++iFieldCounter;
    return true;
}

// Notes
// 1. Line numbers. The line counter is the number of the current line in
//    the file, counted from 1, so that an error report names the line an
//    operator finds in an editor: the header's last key line while the
//    header is read, the first data line after it, and line 1 for a file
//    without header keys.
// 2. Speed. A line is cut from the file text in place: only a line with a
//    carriage return inside is copied (without it) into iCurrentLine. A
//    list is read field by field into the same TOM_String, so a field is
//    copied into the buffer of the one before instead of a new string,
//    trimmed before it is copied. One pass over the field finds its
//    separator and its first double quote.
// 3. Line breaks in a field. A record is one line of the file: a double
//    quote closes on its own line or opens nothing, and the field stays as
//    cut, its quote included. The writer never leaves a quote open and
//    writes no field that holds a line break, so such a quote is a fault of
//    the file: the reader notes the first field that has one
//    (OpenQuoteColumn) and the builder reports it with the file and line.
