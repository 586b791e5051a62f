// KOF_CSVFormat: the reader of the server's own comma-separated lists (the
// lists that KOF_CSVSerializer writes).
//
// Header: the keys "FileType" and "TypeVersion" (any case, outside
// comments); data lines start on the line after the later of the two, or on
// the first line when neither is there. Fields: separated by ","; a line
// whose rest holds no "," is split at ";". Each field is trimmed; a field
// with a double quote runs to the next double quote of its line, quotes
// removed, so a quoted field may hold "," and ";"; a double quote without a
// partner on its line is noted (OpenQuoteColumn, note 3 of the .cpp). A
// separator at the end of a line adds no empty field.
#ifndef KOF_CSVFORMAT_H
#define KOF_CSVFORMAT_H

#include "KOF_FormatHandler.h"

class KOF_CSVFormat : public KOF_FormatHandler
{
public:
    explicit KOF_CSVFormat(const TOM_String& fileName);
    ~KOF_CSVFormat() override;

    // Reads the whole file and closes it; places the reader on the line
    // after the header. Always true.
    bool ReadHeader() override;
    // The next field of the current line; false when it has no more.
    bool NextField(TOM_String& field) override;
    // The next data line; false at the end of the file.
    bool NextLine() override;

private:
    // The position of the later header key outside comments, and the
    // number of its line; -1 when neither key is there.
    qsizetype FindHeaderEnd(uint32_t& lineNumber) const;

    TOM_String iFileText;
    qsizetype iReadPosition = 0;
    TOM_String iCurrentLine;
    qsizetype iLinePosition = 0;
    // The current line's text: a view into the file text, or into
    // iCurrentLine when carriage returns had to be taken out (note 2).
    QStringView iLine;
};

#endif
