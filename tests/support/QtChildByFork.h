// The tests' QProcess children start by fork. Without a child modifier Qt
// starts them by a clone that shares the parent's memory until the exec
// (vfork); ThreadSanitizer takes that clone for a fork and marks the shared
// memory as that of a forked child, so the test process afterwards ignores
// its own threads and dies at the next one it starts. A modifier (empty
// here) makes Qt fork.
#ifndef QT_CHILD_BY_FORK_H
#define QT_CHILD_BY_FORK_H

#include <QProcess>

inline void StartChildByFork(QProcess& process) { process.setChildProcessModifier([] {}); }

#endif
