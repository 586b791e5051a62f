// KOF_FormatHandler: the reader of a text configuration list. A builder makes
// one over the list's file name, calls ReadHeader once, then NextLine for
// each line and NextField for each field of it until it answers false;
// NextLine answering false ends the file. ReadHeader reads the whole file
// into memory and closes it.
//
// Shared syntax: Latin-1 lines ending with a line feed; carriage returns are
// ignored; "//" and the rest of its line are a comment, except inside a span
// of double quotes that closes on the same line (note 1 of the .cpp).
#ifndef KOF_FORMATHANDLER_H
#define KOF_FORMATHANDLER_H

#include <QtGlobal>

#include <cstdint>

#include "KOF_FileHandler.h"
#include "TOM_String.h"

class KOF_FormatHandler
{
public:
    // Opens `fileName` for reading; a file that cannot be opened reads as empty.
    explicit KOF_FormatHandler(const TOM_String& fileName);
    // Closes the file.
    virtual ~KOF_FormatHandler();

    KOF_FormatHandler(const KOF_FormatHandler&) = delete;
    KOF_FormatHandler& operator=(const KOF_FormatHandler&) = delete;

    // The reader's operations; a reader that leaves one open answers false.
    virtual bool ReadHeader();
    virtual bool NextField(TOM_String& field);
    virtual bool NextLine();

    // The whole open file as Latin-1 text (empty when none is open); always true.
    bool ReadAll(TOM_String& text);

    // False when `readPosition` is at or after the end of `fileText`;
    // otherwise `line` is the text up to the next line feed (or the end)
    // without its comment and without carriage returns, and `readPosition`
    // moves past the line feed.
    static bool GetLine(const TOM_String& fileText, qsizetype& readPosition, TOM_String& line);

    // The next line of `fileText` as GetLine cuts it, as a view into the
    // text: carriage returns inside the line are still there.
    static bool NextLineText(const TOM_String& fileText, qsizetype& readPosition,
                             QStringView& text);
    // Copies `text` into `line` without its carriage returns.
    static void CopyLine(QStringView text, TOM_String& line);

    // Removes the comment from `text`; true when there was one.
    static bool StripComment(TOM_String& text);

    // Where a comment starts in `line`, or -1 when it has none.
    static qsizetype CommentStart(QStringView line);

    // The number of the current line and field, for error reports.
    uint32_t LineNumber() const { return iLineCounter; }
    uint32_t FieldNumber() const { return iFieldCounter; }
    // The column (from 0) of the first field read from the current line
    // whose double quote has no partner on the line; -1 when none has.
    int OpenQuoteColumn() const { return iOpenQuoteColumn; }

protected:
    KOF_FileHandler iFile;
    uint32_t iLineCounter = 0;
    uint32_t iFieldCounter = 0;
    int iOpenQuoteColumn = -1;
};

#endif
