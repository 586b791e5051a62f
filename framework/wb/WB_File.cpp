// File calls over POSIX descriptors, with the Windows result codes.
#include "WB_File.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// The call's errno as a result code.
uint32_t LastError(uint32_t existsCode = WB_FileError::kFileExists)
{
    return WB_FileErrorFromErrno(errno, existsCode);
}

int OpenFlags(WB_FileMode mode)
{
    switch (mode) {
    case WB_FileMode::Read:
        return O_RDONLY;
    case WB_FileMode::CreateAlways:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case WB_FileMode::CreateNew:
        return O_WRONLY | O_CREAT | O_EXCL;
    case WB_FileMode::OpenAlways:
        return O_WRONLY | O_CREAT | O_APPEND;
    }
    return O_RDONLY;
}

// Copies the rest of `from` into `to`.
uint32_t CopyContents(int from, int to)
{
    char buffer[kCopyChunk];
    for (;;) {
        size_t got = 0;
        uint32_t result = WB_FileRead(from, buffer, sizeof buffer, got);
        if (result != 0 || got == 0)
            return result;
        size_t written = 0;
        result = WB_FileWrite(to, buffer, got, written);
        if (result != 0)
            return result;
    }
}

std::atomic<WB_FileSave::StepHook> gStepHook{nullptr};

void Step(int step)
{
    if (WB_FileSave::StepHook hook = gStepHook.load())
        hook(step);
}

// Syncs the folder that holds `path`, so that a rename in it lasts.
uint32_t SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return LastError();
    uint32_t result = ::fsync(descriptor) == 0 ? WB_FileError::kSuccess : LastError();
    ::close(descriptor);
    return result;
}

// `target` (which must not exist) as a synced copy of `source`.
uint32_t CopySynced(const char* source, const char* target, mode_t mode)
{
    int from = WB_kNoFile;
    uint32_t result = WB_FileOpen(source, WB_FileMode::Read, from);
    if (result != 0)
        return result;
    int to = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (to < 0) {
        result = LastError();
    } else {
        result = CopyContents(from, to);
        if (result == 0 && ::fsync(to) != 0)
            result = LastError();
        if (::close(to) != 0 && result == 0)
            result = LastError();
        if (result != 0)
            ::unlink(target);
    }
    WB_FileClose(from);
    return result;
}

} // namespace

uint32_t WB_FileErrorFromErrno(int error, uint32_t existsCode)
{
    using namespace WB_FileError;
    switch (error) {
    case 0:
        return kSuccess;
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
        return kPathNotFound;
    case EACCES:
    case EPERM:
        return kAccessDenied;
    case EEXIST:
        return existsCode;
    case ENOSPC:
        return kDiskFull;
    case ENAMETOOLONG:
        return kNameTooLong;
    default:
        return kErrnoFlag | static_cast<uint32_t>(error);
    }
}

std::string WB_FileErrorText(uint32_t code)
{
    using namespace WB_FileError;
    int error = 0;
    switch (code) {
    case kFileNotFound:
        error = ENOENT;
        break;
    case kPathNotFound:
        error = ENOTDIR;
        break;
    case kAccessDenied:
        error = EACCES;
        break;
    case kFileExists:
    case kAlreadyExists:
        error = EEXIST;
        break;
    case kDiskFull:
        error = ENOSPC;
        break;
    case kNameTooLong:
        error = ENAMETOOLONG;
        break;
    case kFileTooLarge:
        error = EFBIG;
        break;
    default:
        if ((code & kErrnoFlag) != 0)
            error = static_cast<int>(code & ~kErrnoFlag);
        break;
    }
    if (error <= 0)
        return {};
    char buffer[256] = {};
    // The GNU strerror_r answers its text, in the buffer or a static one.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    std::string result;
    for (const char* c = text; c != nullptr && *c != '\0' && result.size() < 200; ++c) {
        if (*c != '\r')
            result.push_back(*c);
    }
    return result;
}

uint32_t WB_FileOpen(const char* path, WB_FileMode mode, int& file)
{
    file = WB_kNoFile;
    int descriptor;
    do {
        descriptor = ::open(path, OpenFlags(mode) | O_CLOEXEC, WB_kFileMode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0)
        return LastError();
    if (mode == WB_FileMode::Read) {
        // A directory opens for reading only; the write modes refuse it
        // themselves (EISDIR).
        struct stat status {};
        if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode)) {
            int error = S_ISDIR(status.st_mode) ? EISDIR : errno;
            ::close(descriptor);
            return WB_FileErrorFromErrno(error);
        }
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    file = descriptor;
    return WB_FileError::kSuccess;
}

uint32_t WB_FileClose(int file)
{
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    // The descriptor is gone after close, whatever it answers (also EINTR).
    return ::close(file) == 0 ? WB_FileError::kSuccess : LastError();
}

uint32_t WB_FileRead(int file, void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    ssize_t got;
    do {
        got = ::read(file, buffer, count);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return LastError();
    done = static_cast<size_t>(got);
    return WB_FileError::kSuccess;
}

uint32_t WB_FileWrite(int file, const void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    const char* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t put = ::write(file, bytes + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        done += static_cast<size_t>(put);
    }
    return WB_FileError::kSuccess;
}

uint32_t WB_FileAppend(int file, const void* buffer, size_t count, size_t& done)
{
    done = 0;
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    if (::lseek(file, 0, SEEK_END) < 0)
        return LastError();
    return WB_FileWrite(file, buffer, count, done);
}

uint32_t WB_FileSize(int file, uint64_t& size)
{
    size = 0;
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    struct stat status {};
    if (::fstat(file, &status) != 0)
        return LastError();
    size = static_cast<uint64_t>(status.st_size);
    return WB_FileError::kSuccess;
}

uint32_t WB_FileSizeByEnd(int file, uint64_t& size)
{
    size = 0;
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0)
        return LastError();
    size = static_cast<uint64_t>(end);
    return WB_FileError::kSuccess;
}

uint32_t WB_FileCopyNew(const char* source, const char* target)
{
    int from = WB_kNoFile;
    uint32_t result = WB_FileOpen(source, WB_FileMode::Read, from);
    if (result != 0)
        return result;
    int to = WB_kNoFile;
    result = WB_FileOpen(target, WB_FileMode::CreateNew, to);
    if (result == 0) {
        result = CopyContents(from, to);
        uint32_t closed = WB_FileClose(to);
        if (result == 0)
            result = closed;
        if (result != 0)
            ::unlink(target); // the target is ours: it did not exist before
    }
    WB_FileClose(from);
    return result;
}

uint32_t WB_FileMoveNew(const char* source, const char* target)
{
    using WB_FileError::kAlreadyExists;
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return WB_FileError::kSuccess;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the exclusive rename: link refuses an
        // existing target as well.
        if (::link(source, target) != 0)
            return LastError(kAlreadyExists);
        if (::unlink(source) != 0) {
            uint32_t result = LastError(kAlreadyExists);
            ::unlink(target);
            return result;
        }
        return WB_FileError::kSuccess;
    }
    if (errno != EXDEV)
        return LastError(kAlreadyExists);
    // Another file system: copy, then delete the source.
    uint32_t result = WB_FileCopyNew(source, target);
    if (result == WB_FileError::kFileExists)
        return kAlreadyExists;
    if (result != 0)
        return result;
    if (::unlink(source) != 0) {
        result = LastError(kAlreadyExists);
        ::unlink(target);
    }
    return result;
}

uint32_t WB_FileReplace(const char* source, const char* target)
{
    return std::rename(source, target) == 0 ? WB_FileError::kSuccess : LastError();
}

uint32_t WB_FileDelete(const char* path)
{
    return ::unlink(path) == 0 ? WB_FileError::kSuccess : LastError();
}

uint32_t WB_MakeDirectory(const char* path)
{
    return ::mkdir(path, WB_kDirectoryMode) == 0 ? WB_FileError::kSuccess
                                                 : LastError(WB_FileError::kAlreadyExists);
}

uint32_t WB_MakePath(const char* path)
{
    const std::string whole = path;
    // Each parent in turn, from the root on; one that exists is passed.
    for (size_t slash = whole.find('/', 1); ; slash = whole.find('/', slash + 1)) {
        const std::string part = whole.substr(0, slash);
        if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), WB_kDirectoryMode) != 0) {
            struct stat status {};
            if (errno != EEXIST || ::stat(part.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
                return LastError(WB_FileError::kAlreadyExists);
        }
        if (slash == std::string::npos)
            return WB_FileError::kSuccess;
    }
}

uint32_t WB_ChangeDirectory(const char* path)
{
    return ::chdir(path) == 0 ? WB_FileError::kSuccess : LastError();
}

uint32_t WB_FileAppendWhole(int file, const void* buffer, size_t count)
{
    if (file == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    const off_t end = ::lseek(file, 0, SEEK_END);
    if (end < 0)
        return LastError();
    size_t done = 0;
    uint32_t result = WB_FileWrite(file, buffer, count, done);
    if (result != 0 && done > 0) {
        // Best effort: a cut that fails leaves the part, which the next
        // line follows as before.
        (void)::ftruncate(file, end);
    }
    return result;
}

WB_FileSave::~WB_FileSave()
{
    Abandon();
}

void WB_FileSave::SetStepHook(StepHook hook)
{
    gStepHook.store(hook);
}

namespace {

std::atomic<unsigned> gSaveNumber{0};

// A name of this process's own beside `base`: "<base>.<pid>.<number>".
std::string OwnName(const std::string& base)
{
    return base + "." + std::to_string(::getpid()) + "." + std::to_string(gSaveNumber.fetch_add(1));
}

// Creates a new file at a name of this process's own beside `base`
// (O_EXCL and O_NOFOLLOW: a name that is there, a link planted there
// included, is never opened, and the next number is tried).
int CreateOwn(const std::string& base, mode_t mode, std::string& name)
{
    for (int tries = 0; tries < 100; ++tries) {
        name = OwnName(base);
        int descriptor;
        do {
            descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        } while (descriptor < 0 && errno == EINTR);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

// Removes what saves of `path` that were stopped left beside it: the
// temporaries "<path>.saving.<pid>.<number>" (and "<path>.bak.saving...")
// of processes that are gone, and the fixed "<path>.saving" of older saves.
// Never follows a link: unlink removes the name only.
void RemoveLeftovers(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    ::unlink((path + ".saving").c_str());
    ::unlink((path + ".bak.saving").c_str());
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    for (const std::string& prefix : {file + ".saving.", file + ".bak.saving."}) {
        ::rewinddir(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string rest = name.substr(prefix.size());
            const size_t dot = rest.find('.');
            char* end = nullptr;
            const long pid = std::strtol(rest.c_str(), &end, 10);
            if (dot == std::string::npos || end != rest.c_str() + dot || pid <= 0)
                continue;
            if (pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                ::unlinkat(::dirfd(dir), name.c_str(), 0);
        }
    }
    ::closedir(dir);
}

} // namespace

uint32_t WB_FileSave::Begin(const char* path)
{
    Abandon();
    iPath = path;
    iFailure = 0;
    iFailures.clear();
    RemoveLeftovers(iPath);
    // A temporary of this save's own: two saves of one file at once never
    // write into one file (note 1).
    const int descriptor = CreateOwn(iPath + ".saving", WB_kFileMode, iTemporary);
    if (descriptor < 0) {
        const uint32_t result = Failed("creating the temporary", iTemporary, LastError());
        iPath.clear();
        iTemporary.clear();
        return result;
    }
    struct stat old {};
    if (::stat(path, &old) == 0 && S_ISREG(old.st_mode)) {
        // The permissions of the file replaced, never writable by others.
        (void)::fchmod(descriptor, old.st_mode & 07777 & ~(S_IWGRP | S_IWOTH));
    }
    iFile = descriptor;
    Step(WB_FileSaveStep::kBegun);
    return WB_FileError::kSuccess;
}

uint32_t WB_FileSave::Write(const void* buffer, size_t count)
{
    if (iFile == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    if (iFailure != 0)
        return iFailure;
    size_t done = 0;
    iFailure = WB_FileWrite(iFile, buffer, count, done);
    if (iFailure != 0)
        Failed("writing the temporary", iTemporary, iFailure);
    Step(WB_FileSaveStep::kWritten);
    return iFailure;
}

uint32_t WB_FileSave::Commit()
{
    if (iFile == WB_kNoFile)
        return WB_FileError::kInvalidHandle;
    uint32_t result = iFailure;
    // The data are on the disk before the name points to them.
    if (result == 0 && ::fsync(iFile) != 0)
        result = Failed("syncing the temporary", iTemporary, LastError());
    if (::close(iFile) != 0 && result == 0)
        result = Failed("closing the temporary", iTemporary, LastError());
    iFile = WB_kNoFile;
    const std::string temporary = iTemporary;
    iTemporary.clear();
    if (result == 0) {
        Step(WB_FileSaveStep::kSynced);
        struct stat old {};
        if (::stat(iPath.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            // The ".bak" is the file as it was before this save: made beside
            // and renamed over the old one, so there is always one whole.
            const std::string backup = iPath + ".bak";
            const std::string backupTemporary = OwnName(backup + ".saving");
            uint32_t made = ::link(iPath.c_str(), backupTemporary.c_str()) == 0
                                ? WB_FileError::kSuccess
                                : CopySynced(iPath.c_str(), backupTemporary.c_str(),
                                             old.st_mode & 0777 & ~(S_IWGRP | S_IWOTH));
            Step(WB_FileSaveStep::kBackupMade);
            if (made != 0) {
                Failed("making the backup", backupTemporary, made);
            } else {
                // A ".bak" that is a link to the file already (a save
                // stopped after its ".bak" was placed) leaves the rename
                // nothing to do and the temporary name in place: it goes.
                if (std::rename(backupTemporary.c_str(), backup.c_str()) != 0)
                    Failed("placing the backup", backup, LastError());
                ::unlink(backupTemporary.c_str());
                Step(WB_FileSaveStep::kBackupPlaced);
            }
            // A ".bak" that could not be refreshed does not stop the save:
            // the old one stays, and the file itself is whole either way.
        }
        if (std::rename(temporary.c_str(), iPath.c_str()) != 0)
            result = Failed("renaming the temporary into place", iPath, LastError());
    }
    if (result != 0) {
        ::unlink(temporary.c_str());
        iPath.clear();
        return result;
    }
    Step(WB_FileSaveStep::kRenamed);
    // The new file is in place, whole, either way: no failure of the save.
    if (const uint32_t synced = SyncFolderOf(iPath); synced != 0)
        Failed("syncing the folder of", iPath, synced);
    Step(WB_FileSaveStep::kFolderSynced);
    iPath.clear();
    return WB_FileError::kSuccess;
}

uint32_t WB_FileSave::Failed(const char* step, const std::string& path, uint32_t code)
{
    iFailures.push_back(Failure{step, path, code});
    return code;
}

void WB_FileSave::Abandon()
{
    if (iFile == WB_kNoFile)
        return;
    ::close(iFile);
    iFile = WB_kNoFile;
    ::unlink(iTemporary.c_str());
    iTemporary.clear();
    iPath.clear();
}

uint32_t WB_FileSaveWhole(const char* path, const void* buffer, size_t count)
{
    WB_FileSave save;
    uint32_t result = save.Begin(path);
    if (result == 0)
        result = save.Write(buffer, count);
    return result == 0 ? save.Commit() : result;
}

// Notes
// 1. Whole-file saves. Writing a file over itself leaves a cut one when the
//    disk fills or the process is killed part-way; Qt's QSaveFile even
//    renamed an empty file into place when the error of its buffered writes
//    came only at its commit. Each write here is checked as it is made, the
//    data are synced before the rename, and the rename is the only step
//    that changes what `path` names. The folder is synced after the rename
//    so that it outlasts a power loss; a failure of that sync is no failure
//    of the save, whose new file is in place and whole. The ".bak" is refreshed at every save from the file being
//    replaced, by a link where the file system allows, so it costs no copy.
//    Each save writes a temporary of its own: with one fixed "<path>.saving",
//    opened with O_TRUNC, two saves of one file at once wrote into the same
//    file and the first to commit renamed a mix of both into place, and a
//    link planted at that name sent the write elsewhere. The temporary is
//    created new (O_EXCL, O_NOFOLLOW) under a name with the process id and
//    a number; a save removes the temporaries of processes that are gone.
