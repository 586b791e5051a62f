// The comma-separated list reader.
#include "KOF_CSVFormat.h"

#include <algorithm>

#include "TXT_Catalogue.h"

namespace {

// The position just behind the separator that ends a field running from
// `from`: the next "," in the rest of the line, else the next ";", else the
// end of the line. `end` is where the field's text stops.
qsizetype SeparatorEnd(QStringView line, qsizetype from, qsizetype& end)
{
    end = line.indexOf(u',', from);
    if (end < 0)
        end = line.indexOf(u';', from);
    if (end < 0) {
        end = line.size();
        return end;
    }
    return end + 1;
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
    ReadAll(iFileText);
    iFile.Close();
    uint32_t keyLine = 0;
    qsizetype headerEnd = FindHeaderEnd(keyLine);
    iCurrentLine.Clear();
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
    return GetLine(iFileText, iReadPosition, iCurrentLine);
}

bool KOF_CSVFormat::NextField(TOM_String& field)
{
    field.Clear();
    const QStringView line(iCurrentLine);
    if (iLinePosition >= line.size())
        return false;
    qsizetype cut = 0;
    qsizetype next = SeparatorEnd(line, iLinePosition, cut);
    QStringView text = line.mid(iLinePosition, cut - iLinePosition);
    qsizetype quote = text.indexOf(u'"');
    if (quote >= 0) {
        // The field runs to the quote that closes the first one, wherever
        // the separators stand; without one it stays as cut.
        qsizetype close = line.indexOf(u'"', iLinePosition + quote + 1);
        if (close >= 0) {
            QString quoted = line.mid(iLinePosition, close - iLinePosition).toString();
            quoted.remove(u'"');
            field = TOM_String(quoted);
            qsizetype unused = 0;
            next = SeparatorEnd(line, close + 1, unused);
        } else {
            field = TOM_String(text.toString());
        }
    } else {
        field = TOM_String(text.toString());
    }
    iLinePosition = next;
    field.Trimm(TOM_String::TRIMM_ALL);
    ++iFieldCounter;
    return true;
}

// Notes
// 1. Line numbers. The line counter is the number of the current line in
//    the file, counted from 1, so that an error report names the line an
//    operator finds in an editor: the header's last key line while the
//    header is read, the first data line after it, and line 1 for a file
//    without header keys.
