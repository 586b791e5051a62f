// The comma-separated list writer.
#include "KOF_CSVSerializer.h"

#include "Brand_Kit.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"
#include "WB_File.h"
#include "WB_LocalTime.h"

namespace {

// "<file> <code> <the system's text>", the detail of a logged failure.
TOM_String NameAndCode(const TOM_String& name, uint32_t code)
{
    TOM_String detail = name + " " + TOM_String(code);
    const std::string text = WB_FileErrorText(code);
    if (!text.empty())
        detail += " " + TOM_String(text.c_str());
    return detail;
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
    // Names come from configuration lists: a long one is an error, not a stop.
    uint32_t result = fileName.size() > KOF_FileHandler::kMaxNameLength
                          ? WB_FileError::kNameTooLong
                          : iFile.Begin(KOF_FileHandler::SystemName(fileName).constData());
    if (result != 0) {
        KO_LogError(Txt::FileCannotOpen, NameAndCode(fileName, result));
        return false;
    }
    iFileName = fileName;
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
    if (text.contains(u',') || text.contains(u';') || text.contains(Txt::FileComment))
        return "\"" + text + "\"";
    return text;
}

bool KOF_CSVSerializer::WriteField(const TOM_String& field)
{
    return WriteQuoted(field, Txt::FileFieldSeparator);
}

bool KOF_CSVSerializer::WriteLastField(const TOM_String& field)
{
    return WriteQuoted(field, "\n");
}

bool KOF_CSVSerializer::WriteQuoted(const TOM_String& field, const TOM_String& end)
{
    // A record is one line: a field with a line break would not come back
    // as written, so the list is not saved (note 2).
    if (iFile.IsOpen() && !iFailed && (field.contains(u'\n') || field.contains(u'\r'))) {
        iFailed = true;
        KO_LogError(Txt::FileLineBreakInField, iFileName + " " + field);
        return false;
    }
    return Write(Quote(field) + end);
}

bool KOF_CSVSerializer::Write(const TOM_String& text)
{
    // Builders write only after a successful Open.
    KO_ASSERT_AS(iFile.IsOpen(), "iFile.IsValid()", kErrNotOpen);
    if (iFailed)
        return false; // said at the first failure
    const QByteArray bytes = KOF_FileHandler::TextBytes(text);
    uint32_t result = iFile.Write(bytes.constData(), static_cast<size_t>(bytes.size()));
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
    bool placed = false;
    if (iFailed) {
        iFile.Abandon();
    } else {
        const uint32_t result = iFile.Commit();
        placed = result == 0;
        if (!placed)
            KO_LogError(Txt::FileCannotWrite, NameAndCode(iFileName, result));
    }
    iFileName.Clear();
    iFailed = false;
    return placed;
}

// Notes
// 1. Saving in place. The list is saved whole (WB_FileSave): written beside
//    the file as "<file>.saving" and renamed over it only when every write
//    and the sync worked, the previous file kept as "<file>.bak" at every
//    save. A failed write, a full disk or a kill part-way leave the file
//    and its ".bak" as they were.
// 2. Quoting. A field is quoted when it holds ",", ";" or "//": the reader
//    splits at ";" in a line's last field and cuts "//" as a comment unless
//    they stand between double quotes of the same line. A double quote
//    cannot be kept in any field (the format has no escape), so it is
//    removed and reported. A line break cannot be kept either (a record is
//    one line, and the reader drops carriage returns): a field that holds
//    one fails the save, logged with the file and the field, and the
//    previous list stays in place.
