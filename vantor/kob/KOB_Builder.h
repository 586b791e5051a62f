// KOB_Builder: the base of the configuration-file builders. A builder is
// made for one file; it reads that file into a part of the data tree
// (Build), writes a part of the tree back into it (Save), names the kind of
// file it handles (FileType) and reports errors in the file's content with
// their position (ReportError).
#ifndef KOB_BUILDER_H
#define KOB_BUILDER_H

#include "TOM_String.h"

#include <cstdint>

class DTS_TagGroup;
class KOF_FormatHandler;

class KOB_Builder
{
public:
    // File type codes; a resource's kind uses the same codes (5: a resource
    // without description file, an OPC server station).
    static constexpr uint32_t kFileTypeNone = 0;
    static constexpr uint32_t kFileTypeSubscriber = 1;
    static constexpr uint32_t kFileTypeBuscom = 2;
    static constexpr uint32_t kFileTypeQuern4 = 3;
    static constexpr uint32_t kFileTypeProperties = 4;
    static constexpr uint32_t kFileTypeOpcServer = 5;
    static constexpr uint32_t kFileTypePassiveNode = 6;
    static constexpr uint32_t kFileTypeAllXml = 7;

    explicit KOB_Builder(const TOM_String& fileName);
    // Deletes the format handler, if any.
    virtual ~KOB_Builder();
    KOB_Builder() = delete;
    KOB_Builder(const KOB_Builder&) = delete;
    KOB_Builder& operator=(const KOB_Builder&) = delete;

    // Reads the file into the tree below `hook_p`; `selection` is "*" for
    // everything, a resource's name for one resource, or empty for an
    // update file read into a temporary link. The base refuses: false.
    virtual bool Build(DTS_TagGroup* hook_p, const TOM_String& selection);
    // The file type code; the base has 0.
    virtual uint32_t FileType() const;
    // Writes the tree below `hook_p` into the file. The base refuses: false.
    virtual bool Save(DTS_TagGroup* hook_p);

    // One Error line. With a format handler: "File: <file>,Line: <n>, Cell:
    // <column+1>, "<context>",<message>", a negative column standing for
    // the handler's field counter. Without one: the context followed by
    // the message.
    void ReportError(const TOM_String& message, const TOM_String& context, int column = -1) const;

    const TOM_String& FileName() const { return iFileName; }

    // `name` in the folder `folder`: joined by one '/' unless the folder is
    // empty or ends with '/' or '\'.
    static TOM_String InFolder(const TOM_String& folder, const TOM_String& name);
    // The folder part of a file name: everything before its last '/' or
    // '\'; empty when it has none.
    static TOM_String FolderOf(const TOM_String& fileName);
    // Whether the name starts at the root ('/' or '\').
    static bool IsAbsolute(const TOM_String& fileName);
    // The folder in which the relative names of the configuration's lists
    // are taken: that of the subscriber list built last, made absolute when
    // it was built; empty (the current folder) before one. The process's
    // current folder never changes for it.
    static TOM_String ListFolder();
    static void SetListFolder(const TOM_String& folder);
    // `name` in ListFolder(), unless it is empty or absolute.
    static TOM_String InListFolder(const TOM_String& name);

protected:
    // Takes `handler_p` as the builder's reader (owned from now on),
    // deleting one held before.
    void SetFormatHandler(KOF_FormatHandler* handler_p);
    KOF_FormatHandler* FormatHandler() const { return iFormatHandler_p; }

    // The next line of the format handler's file as `count` fields, each
    // trimmed; missing fields are empty, further ones are not read. A field
    // whose double quote does not close on its line is reported (the line
    // is still given as read). False at the end of the file.
    bool NextRecord(TOM_String fields[], int count);
    // The file a Save writes: `current` when it is set; otherwise
    // "<item id><extension>" in the builder's folder, the name kept by the
    // group through `store`. A relative `current` is taken in the builder's
    // folder; the current folder of the process does not change.
    TOM_String SaveFileName(const TOM_String& current, DTS_TagGroup* group_p,
                            const TOM_String& extension,
                            void (DTS_TagGroup::*store)(const TOM_String&)) const;

private:
    const TOM_String iFileName;
    KOF_FormatHandler* iFormatHandler_p = nullptr;
};

#endif
