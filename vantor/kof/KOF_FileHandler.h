// KOF_FileHandler: the one class through which vantor reads and writes its
// own files (the log, the text configuration lists), one file at a time, and
// the file-system operations the builders need.
//
// Every operation answers a result code: 0 success, otherwise the code of
// the failure in the numbers of WB_FileError (6 when no file is open;
// ReadLine answers 1 at the end of the file). Names are TOM_Strings, passed
// to the file system in its own encoding, '\' taken as a folder separator
// as '/' is.
#ifndef KOF_FILEHANDLER_H
#define KOF_FILEHANDLER_H

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <string>

#include "TOM_String.h"

class KOF_FileHandler
{
public:
    // Open modes: read an existing file; write a new file, discarding an old
    // one; write a new file, failing when one exists; append, creating the
    // file when missing.
    static constexpr uint32_t kModeRead = 0;
    static constexpr uint32_t kModeCreateAlways = 1;
    static constexpr uint32_t kModeCreateNew = 2;
    static constexpr uint32_t kModeOpenAlways = 3;

    // The longest name Open accepts; a longer one gives 206.
    static constexpr int kMaxNameLength = 260;

    // Exit code of the stop raised by an open mode above 3.
    static constexpr int kErrOpenMode = 0x73;

    KOF_FileHandler();
    // As the default constructor followed by Open; IsOpen tells whether it worked.
    KOF_FileHandler(const TOM_String& name, uint32_t mode);
    // Closes the file; the result of the close is dropped.
    ~KOF_FileHandler();

    KOF_FileHandler(const KOF_FileHandler&) = delete;
    KOF_FileHandler& operator=(const KOF_FileHandler&) = delete;

    // Closes a file still open (ignoring a failure of that), then opens
    // `name` in `mode` (0..3; another mode stops the process).
    uint32_t Open(const TOM_String& name, uint32_t mode);
    // 0 when no file was open or the close worked; no file is open afterwards.
    uint32_t Close();
    bool IsOpen() const;

    // One read of at most `count` bytes; `countRead` 0 at the end of the file.
    uint32_t Read(uint32_t count, void* buffer, uint32_t* countRead);
    // Writes `count` bytes at the current position (in mode 3 at the end).
    uint32_t Write(uint32_t count, const void* buffer, uint32_t* countWritten);

    // The next text line, without its line feed and without any carriage
    // return; lines of any length. 1 at the end of the file when nothing was
    // left for this line, so a last line without a line feed still comes
    // back with 0.
    uint32_t ReadLine(TOM_String& line);

    // Appends `text` at the end of the file, Latin-1, with a carriage return
    // put before every line feed. In mode 3 the text goes whole or not at
    // all: a failed write leaves no part of it in the file.
    uint32_t WriteText(const TOM_String& text);

    // The size in bytes; 0 with the result code on failure, and 223 for a
    // file of 4 GiB or more.
    uint32_t GetSize(uint32_t& size);

    // True when `name` can be opened for reading.
    static bool Exists(const TOM_String& name);
    // Copies `source` to `target`; an existing target stays as it is (80).
    static uint32_t Copy(const TOM_String& source, const TOM_String& target);
    // Renames `source` to `target`; an existing target stays as it is (183).
    static uint32_t Move(const TOM_String& source, const TOM_String& target);
    // Renames `source` to `target` in one step, replacing a target file.
    static uint32_t Replace(const TOM_String& source, const TOM_String& target);
    static uint32_t Delete(const TOM_String& name);
    // Creates the last directory of `path`; an existing one gives 183. A
    // failure is logged as a Debug line "CreateDirectory: " with the path
    // and the code.
    static uint32_t CreateDirectory(const TOM_String& path);
    // Makes `path` the current directory of the process. A failure is
    // logged as an Error line "SetCurrentDirectory: " with the path and the code.
    static uint32_t SetCurrentDirectory(const TOM_String& path);
    // `name` as the file system takes it ('\' a folder separator, the
    // file system's encoding).
    static QByteArray SystemName(const TOM_String& name);
    // `text` as WriteText writes it: Latin-1, a carriage return before every
    // line feed.
    static QByteArray TextBytes(const TOM_String& text);
    // The folder that holds the file `name` as the file system names it
    // ("." for a bare name).
    static std::string FolderOf(const TOM_String& name);

private:
    struct ReadBuffer;

    // The next byte for ReadLine; false at the end of the file or on a
    // failure (`result` its code).
    bool NextByte(char& byte, uint32_t& result);

    int iFile;
    bool iAppending = false; // open in mode 3: every write goes to the end
    std::unique_ptr<ReadBuffer> iReadBuffer; // bytes read ahead for ReadLine
};

#endif
