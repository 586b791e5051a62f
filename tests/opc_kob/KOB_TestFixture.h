// What the tests of the builders share: the Qt application that carries the
// feedback events, a receiver that records them, a fixture with a
// temporary folder, a log sink, a recording device strategy and the
// process's tree emptied before and after each test, and one with a small
// running configuration in that tree.
#ifndef KOB_TESTFIXTURE_H
#define KOB_TESTFIXTURE_H

#include "DTS_Filter.h"
#include "DTS_KKLink.h"
#include "DTS_Quern4Module.h"
#include "DTS_Resource.h"
#include "DTS_Tag.h"
#include "EV_Events.h"
#include "KOB_BuildStrategy.h"
#include "KOB_Quern4.h"
#include "KOB_Subscriber.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "TXT_Catalogue.h"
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
        bool operator==(const Feedback&) const = default;
        friend void PrintTo(const Feedback& feedback, std::ostream* out)
        {
            *out << "(" << feedback.number << ", " << feedback.value << ", "
                 << feedback.text.toStdString() << ")";
        }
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

// A running configuration: the rack "Rack1" (node 5) with the module
// "03_70510" in slot 3, whose tag "z22" has its properties, and the OPC
// server "Panel" (node 107).
class RunningConfiguration : public BuilderTest
{
public: // the tables' operations reach in
    void SetUp() override
    {
        BuilderTest::SetUp();
        KOC_DataTreeGuard guard;
        iRack_p = KOB_Subscriber::CreateSubscriber(Root(), "Rack1", 5, KOB_Builder::kFileTypeQuern4,
                                                   "", "", "", 0);
        ASSERT_NE(iRack_p, nullptr);
        KOB_Quern4 builder;
        iModule_p = builder.AddQuern4Module(iRack_p->Link(), 3, "70510", "", "");
        ASSERT_NE(iModule_p, nullptr);
        iTag_p = iModule_p->Child(41)->Tag();
        ASSERT_NE(iTag_p, nullptr);
        ASSERT_EQ(iTag_p->Name(), QString("z22"));
        ASSERT_NE(KOB_Subscriber::CreateSubscriber(Root(), "Panel", 107,
                                                   KOB_Builder::kFileTypeOpcServer, "", "", "", 0),
                  nullptr);
        Root()->UpdateMaps();
        iStrategy.Initialize(&gConfigManagerTask);
        Reset();
    }

    // Every node below the root, for "nothing changed".
    static DTS_TagList Nodes()
    {
        DTS_TagList nodes;
        gConfigManagerTask.Root()->Collect(nodes, DTS_Filter(Txt::Empty, DTS_Filter::KIND_ANY),
                                           true);
        return nodes;
    }

    std::vector<FeedbackRecorder::Feedback> Feedback()
    {
        QCoreApplication::sendPostedEvents();
        return iWindow.received;
    }

    KOB_BuildStrategy iStrategy;
    DTS_Resource* iRack_p = nullptr;
    DTS_Quern4Module* iModule_p = nullptr;
    DTS_Tag* iTag_p = nullptr;
};

#endif
