// What the fuzz targets that read files share: the check that stops the
// run, and one input file per process in the temporary folder, removed when
// the process ends.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>

#include "KO_Log.h"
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

// Drops the log lines: the readers log every bad line, and the fuzzer has no
// use for them. Nothing is kept from one input to the next: memory held
// past an input looks to libFuzzer like a leak, and it runs the input again
// to look for one.
inline void QuietLog()
{
    struct Drop : KO_LogSink
    {
        void Write(KO_LogCategory, const std::string&, const std::string&) override {}
    };
    static Drop* drop = new Drop;
    KO_SetLogSink(drop);
}

// Writes the run's bytes into the input file; false when it cannot.
inline bool WriteInput(const TOM_String& name, const uint8_t* data, size_t size)
{
    QFile file(name);
    // Unbuffered: one write of the bytes, no buffer allocated per input.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    return file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
           static_cast<qint64>(size);
}

#endif
