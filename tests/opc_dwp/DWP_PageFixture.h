// What the property pages' tests share: the Qt application, a settings store
// in a temporary folder with the settings keys in it, the sample text
// configuration opened from a folder of the test's own with a recording
// device side, a recorder of every message box and of every file chooser,
// and a stacked dialog to show a page.
#ifndef DWP_PAGEFIXTURE_H
#define DWP_PAGEFIXTURE_H

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DTS_Resource.h"
#include "DW_DataWidget.h"
#include "DW_FileDialog.h"
#include "DW_MessageBox.h"
#include "DW_StackedDialog.h"
#include "KOB_BuildStrategy.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOG_Context.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "WB_Registry.h"
#include "DTS_FakeDeviceStrategy.h"
#include "QtTestApplication.h"
#include "DialogRecorders.h"

class PageTest : public testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApplication<QApplication>("test_opc_dwp");
        ASSERT_TRUE(iRegistry.isValid());
        ASSERT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toLocal8Bit());
        // The settings keys as an installation leaves them: a write never
        // creates its key, so without them every value a page saves would
        // stay in memory only (and be logged as a corrupt setup).
        for (const char* subKey : {"Rilk", "Files", "Window"})
            ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, KOA_RegistryInterface::SettingsKey(subKey)));
        iPreviousSink = KO_SetLogSink(&iLog);
        KOB_BuildStrategy::Close();
        iStrategy.Initialize(&gConfigManagerTask);
        gMainTask.SetStatus(KOS_MainTask::STATE_NO_CONFIG);
    }
    void TearDown() override
    {
        iDialog.reset();
        KOB_BuildStrategy::Close();
        gMainTask.SetStatus(KOS_MainTask::STATE_NO_CONFIG);
        KO_SetLogSink(iPreviousSink);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // Copies the sample text configuration into the test's folder and opens it.
    void OpenSample()
    {
        const QDir samples(DWP_SAMPLE_DIR "/text");
        for (const QString& name : samples.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(samples.filePath(name), iDir.filePath(name)));
        ASSERT_TRUE(KOB_BuildStrategy::Open(TOM_String(iDir.filePath("Root.txt"))));
        iDevice.calls.clear();
    }

    static DTS_Root* Root() { return gConfigManagerTask.Root(); }
    static DTS_Resource* Station(const char* name)
    {
        return dynamic_cast<DTS_Resource*>(Root()->FindByName(name));
    }
    static std::string Text(DTS_TagBase* node_p, DetailColumn column)
    {
        TOM_String text;
        if (!node_p->DetailText(column, text))
            return "<none>";
        return text.toStdString();
    }

    // Hands `page` its node (none: a context without node) and shows it in a stacked dialog under `caption`.
    template <class Page>
    Page* Show(std::unique_ptr<Page> page, DTS_TagBase* node_p, const QString& caption)
    {
        std::unique_ptr<KOG_Context> context = node_p != nullptr
                                                   ? std::make_unique<KOG_Context>(node_p)
                                                   : std::make_unique<KOG_Context>();
        page->Initialize(*context);
        page->setObjectName(caption);
        iDialog = std::make_unique<DW_StackedDialog>(nullptr);
        iDialog->Initialize();
        Page* shown = page.release();
        iDialog->Take(shown);
        iDialog->show();
        iDialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(iDialog.get()));
        return shown;
    }

    QTemporaryDir iRegistry;
    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
    DTS_FakeDeviceStrategy iDevice;
    KOB_BuildStrategy iStrategy;
    std::unique_ptr<DW_StackedDialog> iDialog;
};

#endif
