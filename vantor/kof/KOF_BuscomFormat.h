// KOF_BuscomFormat: the reader of a controller resource's variable table as
// the programming tool exports it: a marker line ("RES-Doku generiert" for
// German titles, "RES docu generated" for English ones), a title line, then
// one variable per line in fixed columns placed by the titles.
//
// NextField delivers six fields per line: variable, data type, read
// address, write address, event, and the text from column 32767 on; the
// read and write columns themselves are stepped over.
#ifndef KOF_BUSCOMFORMAT_H
#define KOF_BUSCOMFORMAT_H

#include <array>

#include "KOF_FormatHandler.h"

class KOF_BuscomFormat : public KOF_FormatHandler
{
public:
    static constexpr int kColumns = 8;
    // The fixed start of the last column.
    static constexpr int32_t kLastColumnStart = 32767;

    explicit KOF_BuscomFormat(const TOM_String& fileName);
    ~KOF_BuscomFormat() override;

    // Reads the whole file and closes it, finds the marker line and the
    // title line and places the columns. False when no title line follows a
    // marker line; a missing title is logged and its column stays empty.
    bool ReadHeader() override;
    // The next field of the current line; false after the last column.
    bool NextField(TOM_String& field) override;
    // The next line; false at the end of the file.
    bool NextLine() override;

private:
    // Places the columns by the titles in the current line.
    void FindColumns(bool german);

    TOM_String iCurrentLine;
    std::array<int32_t, kColumns> iColumnStart{};
    uint32_t iColumnIndex = 0;
    TOM_String iFileText;
    qsizetype iReadPosition = 0;
};

#endif
