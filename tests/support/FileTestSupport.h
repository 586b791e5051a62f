// Shared helpers of the tests of files and the log: a temporary folder per
// test, whole-file reads and writes, a log sink installed for one scope, and
// a fixed wall clock.
#ifndef FILE_TEST_SUPPORT_H
#define FILE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "KO_Log.h"
#include "TOM_String.h"
#include "WB_LocalTime.h"

namespace FileTest {

inline void WriteBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

inline std::string ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll().toStdString();
}

// Installs a sink for the life of the object.
class ScopedSink
{
public:
    explicit ScopedSink(KO_LogSink* sink) : iPrevious(KO_SetLogSink(sink)) {}
    ~ScopedSink() { KO_SetLogSink(iPrevious); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    KO_LogSink* iPrevious;
};

// 24 October 2008, 14:03:07.415.
inline void FixedClock(SYSTEMTIME& now)
{
    now = SYSTEMTIME{2008, 10, 5, 24, 14, 3, 7, 415};
}

// A temporary folder for each test, and the fixed clock.
class TempFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        WB_SetLocalTimeSource(&FixedClock);
    }
    void TearDown() override
    {
        WB_SetLocalTimeSource(nullptr);
        KO_LogTask::Instance().SetDebugMode(false);
    }

    QString Path(const QString& name) const { return iDir.filePath(name); }
    TOM_String Name(const QString& name) const { return TOM_String(Path(name)); }

    QTemporaryDir iDir;
};

// The same, with every log line kept in iLog.
class TempFolderWithLog : public TempFolder
{
protected:
    KO_LogMemorySink iLog;
    ScopedSink iSink{&iLog};
};

} // namespace FileTest

#endif
