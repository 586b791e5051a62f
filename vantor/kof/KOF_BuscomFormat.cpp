// The resource variable table reader.
#include "KOF_BuscomFormat.h"

#include "KO_Log.h"
#include "TXT_Catalogue.h"

namespace {

// Titles of columns 0..6 in German and English; column 7 has none.
const TOM_String* const kGermanTitles[] = {
    &Txt::BuscomVariableGerman,     &Txt::BuscomDataTypeGerman, &Txt::BuscomReadGerman,
    &Txt::BuscomReadAddressGerman,  &Txt::BuscomWriteGerman,    &Txt::BuscomWriteAddressGerman,
    &Txt::BuscomEventGerman,
};
const TOM_String* const kEnglishTitles[] = {
    &Txt::BuscomVariableEnglish,    &Txt::BuscomDataTypeEnglish, &Txt::BuscomReadEnglish,
    &Txt::BuscomReadAddressEnglish, &Txt::BuscomWriteEnglish,    &Txt::BuscomWriteAddressEnglish,
    &Txt::BuscomEventEnglish,
};
constexpr int kTitledColumns = 7;
// Both tables are indexed by the same column number in FindColumns, so a title added to one
// language alone stops the build instead of shifting or overrunning the other.
static_assert(std::size(kGermanTitles) == kTitledColumns);
static_assert(std::size(kEnglishTitles) == kTitledColumns);

// The columns NextField steps over: read and write.
constexpr uint32_t kReadColumn = 2;
constexpr uint32_t kWriteColumn = 4;
constexpr uint32_t kEventColumn = 6;

} // namespace

KOF_BuscomFormat::KOF_BuscomFormat(const TOM_String& fileName) : KOF_FormatHandler(fileName) {}

KOF_BuscomFormat::~KOF_BuscomFormat() = default;

// On success the title line is still the current line, so the caller needs a NextLine before the
// first NextField; otherwise the titles themselves come back as fields.
bool KOF_BuscomFormat::ReadHeader()
{
    iReadPosition = 0;
    ReadAll(iFileText);
    iFile.Close();
    bool german = false;
    for (;;) {
        if (!NextLine())
            return false;
        // The German marker is looked for first on each line.
        if (iCurrentLine.Find(Txt::BuscomMarkerGerman) >= 0) {
            german = true;
            break;
        }
        if (iCurrentLine.Find(Txt::BuscomMarkerEnglish) >= 0)
            break;
    }
    const TOM_String& variableTitle = german ? Txt::BuscomVariableGerman
                                             : Txt::BuscomVariableEnglish;
    do {
        if (!NextLine())
            return false;
    } while (iCurrentLine.Find(variableTitle) < 0);
    FindColumns(german);
    return true;
}

// Searches left to right, each title from one character past the start of the last one found
// (found at 20, next from 21), so the found starts rise strictly and a column's end lies beyond
// its start.
void KOF_BuscomFormat::FindColumns(bool german)
{
    const TOM_String* const* titles = german ? kGermanTitles : kEnglishTitles;
    int from = 0;
    for (int column = 0; column < kTitledColumns; ++column) {
        int start = iCurrentLine.Find(*titles[column], from);
        iColumnStart[column] = start;
        if (start < 0) {
            KO_LogError(Txt::BuscomColumnNotFound + *titles[column], Txt::Empty);
            continue; // the next title is searched from the same place
        }
        from = start + 1;
    }
    iColumnStart[kColumns - 1] = kLastColumnStart;
}

bool KOF_BuscomFormat::NextLine()
{
    ++iLineCounter;
    iFieldCounter = 1;
    iColumnIndex = 0;
    return GetLine(iFileText, iReadPosition, iCurrentLine);
}

// The index walks 0, 1, 3, 5, 6, 7 and then answers false. True does not mean there is text: a
// column without a title, or one beyond the line's end, gives an empty field, which keeps the
// later fields in their places.
bool KOF_BuscomFormat::NextField(TOM_String& field)
{
    field.Clear();
    if (iColumnIndex == kReadColumn || iColumnIndex == kWriteColumn)
        ++iColumnIndex;
    if (iColumnIndex >= kColumns)
        return false;
    const uint32_t column = iColumnIndex;
    const int32_t start = iColumnStart[column];
    if (start >= 0) {
        const qsizetype size = iCurrentLine.size();
        qsizetype end = size;
        // The event column, and a column followed by one without a title,
        // run to the end of the line.
        if (column < kEventColumn && iColumnStart[column + 1] >= 0)
            end = iColumnStart[column + 1];
        // The starts come from the title line, and a variable's line may be shorter. With starts
        // 30 and 45, the field is the 15 characters from 30; on a 25-character line it stays
        // empty.
        if (start < size && end > start)
            field = iCurrentLine.Mid(start, static_cast<int>(end - start));
    }
    ++iColumnIndex;
    // Counts table columns from 1, including those stepped over: after the read address (column 3)
    // it is 4.
    iFieldCounter = iColumnIndex;
    return true;
}
