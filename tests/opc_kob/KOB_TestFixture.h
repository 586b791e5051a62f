// What the tests of the builders share: the Qt application that carries the
// feedback events, a receiver that records them, and a fixture with a
// temporary folder, a log sink, a recording device strategy and the
// process's tree emptied before and after each test.
#ifndef KOB_TESTFIXTURE_H
#define KOB_TESTFIXTURE_H

#include "EV_Events.h"
#include "KOB_BuildStrategy.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "../support/DTS_FakeDeviceStrategy.h"
#include "../support/FileTestSupport.h"
#include "../support/QtTestApplication.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline QCoreApplication& TestApplication()
{
    return QtTestApplication<QCoreApplication>("test_opc_kob");
}

// The operator window's receiver: keeps number, value and text of every
// feedback event it is handed.
class FeedbackRecorder : public KOG_CommandInterface
{
public:
    struct Feedback
    {
        int32_t number;
        int32_t value;
        QString text;
    };
    std::vector<Feedback> received;

protected:
    void HandleEvent(QEvent* event) override
    {
        if (auto* feedback = dynamic_cast<EV_Feedback*>(event)) {
            received.push_back({feedback->GetEventNumber(), feedback->GetValue(), feedback->GetText()});
        }
    }
};

class BuilderTest : public testing::Test
{
protected:
    BuilderTest() : iSink(&iLog) { TestApplication(); }

    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        KOB_BuildStrategy::Close();
        QCoreApplication::sendPostedEvents();
        Reset();
    }
    void TearDown() override { KOB_BuildStrategy::Close(); }

    // Forgets what the log, the device side and the window received so far.
    void Reset()
    {
        iLog.Clear();
        iDevice.calls.clear();
        iDevice.groups.clear();
        iDevice.named.clear();
        iWindow.received.clear();
    }

    // A file of the test's folder with `bytes` in it; its path.
    QString WriteFile(const char* name, const std::string& bytes)
    {
        const QString path = iDir.filePath(name);
        FileTest::WriteBytes(path, bytes);
        return path;
    }

    // The texts of the log lines of `category`.
    std::vector<std::string> Lines(KO_LogCategory category = KO_LogCategory::Error) const
    {
        std::vector<std::string> texts;
        for (const auto& line : iLog.Lines()) {
            if (line.category == category) {
                texts.push_back(line.text);
            }
        }
        return texts;
    }

    DTS_Root* Root() const { return gConfigManagerTask.Root(); }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    FileTest::ScopedSink iSink;
    DTS_FakeDeviceStrategy iDevice;
    FeedbackRecorder iWindow;
};

#endif
