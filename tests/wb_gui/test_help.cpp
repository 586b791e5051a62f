// Opening help pages from the help folder of the settings.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "KOA_RegistryInterface.h"
#include "KO_Log.h"
#include "WB_Help.h"
#include "WB_Registry.h"
#include "WbGuiTestSupport.h"

namespace {

// Takes the desktop's place for file URLs and keeps what it was asked to open.
class Viewer : public QObject
{
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public slots:
    // Qt finds this slot by its name, given as the string "Open" in setUrlHandler, so renaming it
    // means changing that string too.
    void Open(const QUrl& url) { opened.push_back(url); }
};

class Help : public testing::Test
{
protected:
    void SetUp() override
    {
        TestApplication();
        ASSERT_TRUE(iDir.isValid());
        // Named as the registry folder before SetHelpDirectory writes its key, and taken away
        // again in TearDown.
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        iPreviousLog = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
        // Answers each box at once, so that no test waits for a click, and keeps it for the
        // checks. The lambda holds `this`, which is why TearDown has to remove it before the
        // fixture goes.
        DW_MessageBox::SetAnswerer([this](const DW_MessageBox::Box& box) {
            iBoxes.push_back(box);
            return DW_MessageBox::BUTTON_OK;
        });
    }
    void TearDown() override
    {
        // Comes first, while the registry variable still names the temporary folder that the key
        // is written to.
        SetHelpDirectory(QString());
        QDesktopServices::unsetUrlHandler("file");
        DW_MessageBox::SetAnswerer(nullptr);
        KO_LogTask::Instance().SetDebugMode(false);
        // iLog dies with the fixture, so the earlier sink has to be back in place by then.
        KO_SetLogSink(iPreviousLog);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    void SetHelpDirectory(const QString& directory)
    {
        TOM_String key = KOA_RegistryInterface::SettingsKey("Help");
        // A failing ASSERT leaves only this helper; the test that called it runs on.
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper registry;
        ASSERT_TRUE(registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Directory",
                                         TOM_String(directory)));
        // Loading comes after writing, so that the settings object takes up the new folder.
        KOA_RegistryInterface::Instance().Load();
    }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    std::vector<DW_MessageBox::Box> iBoxes;
};

TEST_F(Help, FailureLogsThePathAsJoinedAndTellsTheOperator)
{
    // No separator is put between the folder and the page.
    QString folder = iDir.path() + "/doc";
    SetHelpDirectory(folder);
    // Drops lines from the preparation, so that the two counted below come from the two failed
    // calls.
    iLog.Clear();
    EXPECT_FALSE(WB_Help::ShowHelp("vantor.chm::/intro.htm#start"));
    { WB_Help showsAtOnce("missing.htm"); }

    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].category, KO_LogCategory::Debug);
    // The folder has no closing slash, so the logged path runs together as
    // "/docvantor.chm::/intro.htm#start". The "::" and the anchor appear as they were passed in.
    EXPECT_EQ(QString::fromStdString(lines[0].text),
              "Help Invoke failed: " + folder + "vantor.chm::/intro.htm#start");
    EXPECT_EQ(QString::fromStdString(lines[1].text), "Help Invoke failed: " + folder + "missing.htm");
    ASSERT_EQ(iBoxes.size(), 2u);
    EXPECT_EQ(iBoxes[0].kind, DW_MessageBox::KIND_INFORMATION);
    EXPECT_EQ(iBoxes[0].caption, Brand_Kit::ProductName());
    // The operator's box leaves the path out; that is found in the log alone.
    EXPECT_EQ(iBoxes[0].text.toStdString(), "Help Invoke failed");
    EXPECT_EQ(iBoxes[0].buttons, DW_MessageBox::BUTTON_OK);
    EXPECT_TRUE(iBoxes[0].helpContext.isEmpty());
}

TEST_F(Help, ExistingPageOpensInTheViewerAtItsAnchor)
{
    // The closing slash matters, because folder and page are joined as they are.
    QString folder = iDir.path() + "/doc/";
    // The help file is a plain folder here: "vantor.chm::/intro.htm" is looked up as
    // "vantor.chm/intro.htm".
    ASSERT_TRUE(QDir().mkpath(folder + "vantor.chm"));
    QFile page(folder + "vantor.chm/intro.htm");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    // The page stays empty; it has only to exist, since the viewer records the URL without reading
    // the file.
    page.close();
    SetHelpDirectory(folder);
    Viewer viewer;
    QDesktopServices::setUrlHandler("file", &viewer, "Open");
    iLog.Clear();

    EXPECT_TRUE(WB_Help::ShowHelp("vantor.chm::/intro.htm#start"));
    QUrl expected = QUrl::fromLocalFile(folder + "vantor.chm/intro.htm");
    // The part behind "#" must arrive as the fragment of the URL. Left in the path it would name a
    // file that does not exist.
    expected.setFragment("start");
    ASSERT_EQ(viewer.opened.size(), 1u);
    EXPECT_EQ(viewer.opened[0], expected);
    EXPECT_TRUE(iLog.Lines().empty());
    EXPECT_TRUE(iBoxes.empty());

    // A viewer that is there cannot show a page that is not.
    EXPECT_FALSE(WB_Help::ShowHelp("vantor.chm::/other.htm"));
    // Still 1: the request for the absent page was stopped before the desktop was asked, and the
    // operator got a box for it.
    EXPECT_EQ(viewer.opened.size(), 1u);
    EXPECT_EQ(iBoxes.size(), 1u);
}

} // namespace

#include "test_help.moc"
