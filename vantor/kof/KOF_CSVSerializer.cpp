// The comma-separated list writer.
#include "KOF_CSVSerializer.h"

#include "Brand_Kit.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_LocalTime.h"

namespace {

// "<file> <code>", the detail of a logged failure.
TOM_String NameAndCode(const TOM_String& name, uint32_t code)
{
    return name + " " + TOM_String(code);
}

TOM_String DateText()
{
    SYSTEMTIME now{};
    WB_GetLocalTime(now);
    TOM_String text;
    text.FormatDateTime(now.wDay, now.wMonth, now.wYear, now.wHour, now.wMinute, now.wSecond,
                        now.wMilliseconds);
    return text;
}

} // namespace

KOF_CSVSerializer::KOF_CSVSerializer() = default;

KOF_CSVSerializer::~KOF_CSVSerializer()
{
    Close();
}

bool KOF_CSVSerializer::Open(const TOM_String& fileName, const TOM_String& fileType,
                             uint32_t major, uint32_t minor)
{
    Close();
    KO_LogDebug(Txt::FileSerializer, fileName);
    TOM_String saveName = fileName + Txt::FileSaveSuffix;
    uint32_t result = iFile.Open(saveName, KOF_FileHandler::kModeCreateAlways);
    if (result != 0) {
        KO_LogError(Txt::FileCannotOpen, NameAndCode(fileName, result));
        return false;
    }
    iFileName = fileName;
    iSaveName = saveName;
    iFailed = false;
    bool written = Write(Txt::FileComment + " " + Txt::FileGeneratedBy + " " +
                         Brand_Kit::ProductName() + " " + DateText() + "\n");
    Write(Txt::FileTypeKey + Txt::FileKeySeparator + fileType + "\n");
    Write(Txt::FileTypeVersionKey + Txt::FileKeySeparator + TOM_String(major) +
          Txt::FileVersionSeparator + TOM_String(minor) + "\n");
    return written;
}

TOM_String KOF_CSVSerializer::Quote(const TOM_String& field)
{
    TOM_String text(field);
    if (text.contains(u'"')) {
        // No quoting rule can keep a double quote: it goes, and the operator
        // learns which field lost it.
        text.RemoveChar('"');
        KO_LogError(Txt::FileQuotesRemoved, iFileName + " " + field);
    }
    if (text.contains(u',') || text.contains(u';') || text.contains(Txt::FileComment) ||
        text.contains(u'\n'))
        return "\"" + text + "\"";
    return text;
}

bool KOF_CSVSerializer::WriteField(const TOM_String& field)
{
    return Write(Quote(field) + Txt::FileFieldSeparator);
}

bool KOF_CSVSerializer::WriteLastField(const TOM_String& field)
{
    return Write(Quote(field) + "\n");
}

bool KOF_CSVSerializer::Write(const TOM_String& text)
{
    // Builders write only after a successful Open.
    KO_ASSERT_AS(iFile.IsOpen(), "iFile.IsValid()", kErrNotOpen);
    uint32_t result = iFile.WriteText(text);
    if (result != 0) {
        iFailed = true;
        KO_LogError(Txt::FileCannotWrite, NameAndCode(iFileName, result));
        return false;
    }
    return true;
}

bool KOF_CSVSerializer::Close()
{
    if (!iFile.IsOpen())
        return false;
    uint32_t result = iFile.Close();
    if (result != 0 && !iFailed) {
        iFailed = true;
        KO_LogError(Txt::FileCannotWrite, NameAndCode(iFileName, result));
    }
    bool placed = false;
    if (!iFailed) {
        if (KOF_FileHandler::Exists(iFileName))
            KOF_FileHandler::Move(iFileName, iFileName + Txt::FileBackupSuffix); // may fail: an old .bak stays
        result = KOF_FileHandler::Replace(iSaveName, iFileName);
        placed = result == 0;
        if (!placed)
            KO_LogError(Txt::FileCannotWrite, NameAndCode(iFileName, result));
    }
    if (!placed)
        KOF_FileHandler::Delete(iSaveName);
    iFileName.Clear();
    iSaveName.Clear();
    iFailed = false;
    return placed;
}

// Notes
// 1. Saving in place. Writing the list straight over the file left a cut
//    file behind when a write failed part-way, with the previous contents
//    perhaps only in an older ".bak". The list is written to the file name
//    followed by ".saving" instead; Close moves the previous file to ".bak"
//    (when no ".bak" exists) and renames the new list over the file name in
//    one step. A failed write or close deletes the new list, so the file
//    and its ".bak" stay as they were.
// 2. Quoting. A field is quoted when it holds ",", ";", "//" or a line
//    feed: the reader splits at ";" in a line's last field, cuts "//" as a
//    comment and ends a record at a line feed unless they stand between
//    double quotes. A double quote cannot be kept in any
//    field (the format has no escape), so it is removed and reported.
