// The file calls of the platform: open in one of the four open modes, read,
// write, append, size, and the file-system operations (copy without
// overwriting, move without replacing, replace, delete, create a directory,
// change the current directory).
//
// Every call answers a result code in the numbers of the Windows file API,
// which the callers test and log: 0 success and the WB_FileError codes
// below. One mapping turns an errno into such a code (WB_FileErrorFromErrno).
// Paths are bytes in the file-system's encoding; file handles are
// descriptors, WB_kNoFile when none is open. Files are created with mode
// WB_kFileMode and directories with WB_kDirectoryMode, whatever the umask
// allows beyond them: nothing this process creates is writable by other
// users.
#ifndef WB_FILE_H
#define WB_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace WB_FileError {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kEndOfFile = 1;       // a line read found the end of the file
constexpr uint32_t kFileNotFound = 2;    // ENOENT
constexpr uint32_t kPathNotFound = 3;    // ENOTDIR
constexpr uint32_t kAccessDenied = 5;    // EACCES, EPERM
constexpr uint32_t kInvalidHandle = 6;   // no file open
constexpr uint32_t kFileExists = 80;     // existing target of a copy or an exclusive create
constexpr uint32_t kDiskFull = 112;      // ENOSPC
constexpr uint32_t kAlreadyExists = 183; // existing target of a move or a new directory
constexpr uint32_t kNameTooLong = 206;   // ENAMETOOLONG, and names beyond the name limit
constexpr uint32_t kFileTooLarge = 223;  // a size that does not fit 32 bits
// Any other errno e is answered as kErrnoFlag | e, never 0, 1 or 6.
constexpr uint32_t kErrnoFlag = 0x20000000;
} // namespace WB_FileError

// The code of errno value `error`; `existsCode` is the code of EEXIST, which
// depends on the operation (kFileExists or kAlreadyExists). 0 gives 0.
uint32_t WB_FileErrorFromErrno(int error, uint32_t existsCode = WB_FileError::kFileExists);

// The system's text of the errno behind result code `code` (the platform's
// FormatMessageA): without carriage returns, at most 200 characters
// (Latin-1 bytes as the system gives them); empty for 0, 1 and 6, which
// stand for no errno, and for a code the system has no text of.
std::string WB_FileErrorText(uint32_t code);

// The open modes: read an existing file; write a new file, discarding an old
// one; write a new file, failing when one exists (kFileExists); append,
// creating the file when missing (every write goes to the end of the file).
// Sharing is not enforced.
enum class WB_FileMode { Read = 0, CreateAlways = 1, CreateNew = 2, OpenAlways = 3 };

constexpr int WB_kNoFile = -1;

// The modes of created files and directories; a umask may narrow them.
constexpr unsigned WB_kFileMode = 0644;
constexpr unsigned WB_kDirectoryMode = 0755;

// Opens `path`; `file` is the descriptor, or WB_kNoFile on failure. A
// directory cannot be opened as a file.
uint32_t WB_FileOpen(const char* path, WB_FileMode mode, int& file);
uint32_t WB_FileClose(int file);

// One read of at most `count` bytes; `done` 0 at the end of the file.
uint32_t WB_FileRead(int file, void* buffer, size_t count, size_t& done);
// Writes `count` bytes at the current position; `done` counts what reached
// the file, also on failure.
uint32_t WB_FileWrite(int file, const void* buffer, size_t count, size_t& done);
// Writes `count` bytes at the end of the file. (A file opened in OpenAlways
// mode writes there with WB_FileWrite already.)
uint32_t WB_FileAppend(int file, const void* buffer, size_t count, size_t& done);
// The size in bytes.
uint32_t WB_FileSize(int file, uint64_t& size);
// The size in bytes of a file opened in OpenAlways mode, whose position
// nothing reads: found by moving to its end, which costs less than a status.
uint32_t WB_FileSizeByEnd(int file, uint64_t& size);

// Copies `source` to a new file `target`; an existing target stays as it is
// (kFileExists). A copy that fails part-way removes its target.
uint32_t WB_FileCopyNew(const char* source, const char* target);
// Renames `source` to `target`, which must not exist (kAlreadyExists); a
// file on another file system is copied and its source deleted.
uint32_t WB_FileMoveNew(const char* source, const char* target);
// Renames `source` to `target` in one step, replacing a target file.
uint32_t WB_FileReplace(const char* source, const char* target);
uint32_t WB_FileDelete(const char* path);
// Creates the one directory `path` (its parent must exist); an existing one
// gives kAlreadyExists.
uint32_t WB_MakeDirectory(const char* path);
// Creates the directory `path` and its missing parents; an existing one is
// success.
uint32_t WB_MakePath(const char* path);
uint32_t WB_ChangeDirectory(const char* path);

// Writes `count` bytes at the end of `file` (opened in OpenAlways mode) as
// one piece: when not every byte got there, what did is cut off again, so
// the file never ends in a part of them.
uint32_t WB_FileAppendWhole(int file, const void* buffer, size_t count);

// A whole-file save: `path` is at every moment either its old whole
// contents or the new whole contents, also when the disk fills or the
// process is killed part-way (note 1 of the .cpp). The new contents go to
// a temporary of this save's own beside it, "<path>.saving.<pid>.<number>",
// created new (never a name that is there, nor through a link); Commit checks that every write got there,
// syncs it, refreshes "<path>.bak" from the old file (a link, or a copy
// where the file system has none) and renames the new file over `path` in
// one step. A save that failed, or was never committed, leaves `path` and
// its ".bak" as they were and deletes its temporary; the temporaries of
// saves whose process is gone are removed by the next save. The new file keeps the
// permissions of the one it replaces, without write permission for the group
// and others; a first one is created with WB_kFileMode.
class WB_FileSave
{
public:
    WB_FileSave() = default;
    // Abandons a save not committed.
    ~WB_FileSave();
    WB_FileSave(const WB_FileSave&) = delete;
    WB_FileSave& operator=(const WB_FileSave&) = delete;

    // Starts the new contents of `path` (abandoning a save begun before).
    uint32_t Begin(const char* path);
    // Appends to the new contents. The first failure is kept: Commit answers it.
    uint32_t Write(const void* buffer, size_t count);
    // Puts the new contents in place; 0 when they are. The save is over
    // either way.
    uint32_t Commit();
    // Drops the new contents.
    void Abandon();
    bool IsOpen() const { return iFile != WB_kNoFile; }

    // A step of a save that failed: what the step did, the path it worked
    // on and the result code of the system's error.
    struct Failure
    {
        const char* step;
        std::string path;
        uint32_t code;
    };
    // The steps that failed in the save last begun, in their order (a
    // ".bak" that could not be refreshed among them, though the save goes
    // on without it), so that the caller can say each with its path and
    // cause. Begin starts the list anew.
    const std::vector<Failure>& Failures() const { return iFailures; }

    // A test seam: called after each step of a save with the step's number
    // (WB_FileSaveStep), so that a test can stop a save between two steps.
    using StepHook = void (*)(int step);
    static void SetStepHook(StepHook hook);

private:
    std::string iPath;
    std::string iTemporary; // "<path>.saving.<pid>.<number>"
    int iFile = WB_kNoFile;
    uint32_t iFailure = 0;
    std::vector<Failure> iFailures;

    // Notes a failed step; answers `code`.
    uint32_t Failed(const char* step, const std::string& path, uint32_t code);
};

// The steps of a save, in their order.
namespace WB_FileSaveStep {
constexpr int kBegun = 0;       // the temporary created, empty
constexpr int kWritten = 1;     // after each Write
constexpr int kSynced = 2;      // the new file synced and closed
constexpr int kBackupMade = 3;  // the old file linked or copied beside the ".bak"
constexpr int kBackupPlaced = 4; // the ".bak" replaced
constexpr int kRenamed = 5;     // the new file in place
constexpr int kFolderSynced = 6;
} // namespace WB_FileSaveStep

// Saves `count` bytes as the whole contents of `path` with a WB_FileSave.
uint32_t WB_FileSaveWhole(const char* path, const void* buffer, size_t count);

#endif
