// What the fuzz targets that read files share: the check that stops the
// run, and one input file per process in the temporary folder, removed when
// the process ends.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include "TOM_String.h"

inline void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

// The input file of the target `target`: "kova_fuzz_<target>_<pid>".
struct FuzzInputFile
{
    explicit FuzzInputFile(const char* target)
        : name(QDir::temp().filePath(
              QString("kova_fuzz_%1_%2").arg(target).arg(QCoreApplication::applicationPid())))
    {
    }
    ~FuzzInputFile() { QFile::remove(name); }
    TOM_String name;
};

#endif
