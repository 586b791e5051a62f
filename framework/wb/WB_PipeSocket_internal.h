// The checks of the pipe folder and of the lock files in it, shared by the
// pipes (WB_PipeSocket.cpp) and the life locks (WB_LifeLock.cpp): both are
// the user's alone, or they are refused (note 2 in WB_PipeSocket.cpp).
#ifndef WB_PIPE_SOCKET_INTERNAL_H
#define WB_PIPE_SOCKET_INTERNAL_H

#include <string>

struct stat;

// Whether a file or folder belongs to the effective user and nobody else
// may write to it.
bool WB_PipeOnlyOurs(const struct stat& info);

// Creates the folder of `path` (owner only) when it is missing, and checks
// it: 0, or EACCES after a log line when it is not the user's alone.
int WB_PipeEnsureFolderOf(const std::string& path);

// Opens (or creates, mode 0600) the lock file `lockPath`, without following
// a symbolic link: 0 with `lockFd` open (closed on exec), EACCES after a log
// line when it is not a regular file that is the user's alone, else the
// error; `lockFd` is -1 on failure.
int WB_PipeOpenLockFile(const std::string& lockPath, int& lockFd);

#endif
