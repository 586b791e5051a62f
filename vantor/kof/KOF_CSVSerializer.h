// KOF_CSVSerializer: the writer of the server's comma-separated lists. A
// builder's Save opens it over the list's file name, writes the fields line
// by line and closes it.
//
// The new list is written beside the file and takes the file's place only
// when Close finds every write done; the previous file is then kept as the
// file name followed by ".bak". A save that fails leaves the previous file
// and its ".bak" as they were (note 1 of the .cpp).
#ifndef KOF_CSVSERIALIZER_H
#define KOF_CSVSERIALIZER_H

#include <cstdint>

#include "KOF_FileHandler.h"
#include "WB_File.h"
#include "TOM_String.h"

class KOF_CSVSerializer
{
public:
    // Exit code of the stop raised by a write without an open file.
    static constexpr int kErrNotOpen = 0x74;

    KOF_CSVSerializer();
    // Closes the file as Close does.
    virtual ~KOF_CSVSerializer();

    KOF_CSVSerializer(const KOF_CSVSerializer&) = delete;
    KOF_CSVSerializer& operator=(const KOF_CSVSerializer&) = delete;

    // Starts the list `fileName` and writes its three header lines: the
    // generator comment, "FileType=<fileType>" and "TypeVersion=<major>.<minor>".
    // False (logged) when the file cannot be created or the first line not written.
    bool Open(const TOM_String& fileName, const TOM_String& fileType, uint32_t major,
              uint32_t minor);

    // A field and ","; the last field of a line and a line feed. A field
    // holding ",", ";" or "//" is written between double quotes; double
    // quotes in a field are removed (logged as an Error line). A field that
    // holds a line feed or a carriage return is not written: logged with the
    // file and the field, and the list is not put in place (false).
    bool WriteField(const TOM_String& field);
    bool WriteLastField(const TOM_String& field);

    // Appends `text` (line feeds become carriage return and line feed).
    // False (logged) when the write failed.
    bool Write(const TOM_String& text);

    // Ends the list: puts it in place when every write worked, else drops
    // it. True when the new list is in place.
    bool Close();

private:
    // The field as it is written, quoted where needed.
    TOM_String Quote(const TOM_String& field);
    // Writes the field, quoted, and `end`; refuses a line break.
    bool WriteQuoted(const TOM_String& field, const TOM_String& end);

    WB_FileSave iFile; // the new list until it takes the file's place
    TOM_String iFileName;
    bool iFailed = false;
};

#endif
