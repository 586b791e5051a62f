// The reader base: reading the whole file, cutting lines and comments.
#include "KOF_FormatHandler.h"

#include <QByteArray>

#include <algorithm>

KOF_FormatHandler::KOF_FormatHandler(const TOM_String& fileName)
{
    iFile.Open(fileName, KOF_FileHandler::kModeRead);
}

KOF_FormatHandler::~KOF_FormatHandler() = default;

bool KOF_FormatHandler::ReadHeader()
{
    return false;
}

bool KOF_FormatHandler::NextField(TOM_String& field)
{
    field.Clear();
    return false;
}

bool KOF_FormatHandler::NextLine()
{
    return false;
}

bool KOF_FormatHandler::ReadAll(TOM_String& text)
{
    text.Clear();
    uint32_t size = 0;
    if (iFile.GetSize(size) != 0)
        return true;
    // The size is a hint: a file that shrinks or grows meanwhile gives the
    // bytes that were there, never more than `size`.
    QByteArray bytes(size, Qt::Uninitialized);
    size_t have = 0;
    while (have < static_cast<size_t>(bytes.size())) {
        uint32_t got = 0;
        uint32_t chunk = static_cast<uint32_t>(bytes.size() - have);
        if (iFile.Read(chunk, bytes.data() + have, &got) != 0 || got == 0)
            break;
        have += got;
    }
    text = TOM_String(QString::fromLatin1(bytes.constData(), static_cast<qsizetype>(have)));
    return true;
}

qsizetype KOF_FormatHandler::CommentStart(QStringView line)
{
    // Most lines hold no "/" at all: one fast search tells.
    qsizetype slash = line.indexOf(u'/');
    if (slash < 0)
        return -1;
    const qsizetype size = line.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = line[i].unicode();
        if (c == u'"') {
            // A quoted span hides its "//" only when it closes on this line.
            qsizetype close = line.indexOf(u'"', i + 1);
            if (close >= 0)
                i = close;
        } else if (c == u'/' && i + 1 < size && line[i + 1] == u'/') {
            return i;
        }
    }
    return -1;
}

bool KOF_FormatHandler::StripComment(TOM_String& text)
{
    qsizetype start = CommentStart(text);
    if (start < 0)
        return false;
    text.truncate(start);
    return true;
}

bool KOF_FormatHandler::NextLineText(const TOM_String& fileText, qsizetype& readPosition,
                                     QStringView& text)
{
    text = QStringView();
    const qsizetype size = fileText.size();
    if (readPosition < 0 || readPosition >= size)
        return false;
    qsizetype end = fileText.indexOf(u'\n', readPosition);
    if (end < 0)
        end = size;
    text = QStringView(fileText).mid(readPosition, end - readPosition);
    readPosition = end + 1;
    // The usual carriage return ends the line.
    if (text.endsWith(u'\r'))
        text.chop(1);
    qsizetype comment = CommentStart(text);
    if (comment >= 0)
        text.truncate(comment);
    return true;
}

void KOF_FormatHandler::CopyLine(QStringView text, TOM_String& line)
{
    // Into the line's own buffer, which the line before left behind.
    line.resize(text.size());
    if (text.indexOf(u'\r') < 0) {
        std::copy(text.begin(), text.end(), line.data());
        return;
    }
    QChar* out = line.data();
    for (QChar c : text) {
        if (c != QLatin1Char('\r'))
            *out++ = c;
    }
    line.truncate(out - line.constData());
}

bool KOF_FormatHandler::GetLine(const TOM_String& fileText, qsizetype& readPosition,
                                TOM_String& line)
{
    QStringView text;
    bool found = NextLineText(fileText, readPosition, text);
    CopyLine(text, line);
    return found;
}

// Notes
// 1. Comments and quotes. A comment runs from "//" to the end of the line.
//    A field that holds "//" (a path, a URL, a description) is written
//    between double quotes, so a "//" inside a pair of double quotes on one
//    line is text, not a comment. A double quote without a partner later on
//    the line opens no span, so a line with a stray quote is cut at its
//    first "//" as before.
