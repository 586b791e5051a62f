// The file and folder choosers: what reaches the dialog, the answers of the
// chooser that takes the operator's place, the modal dialog itself, and the
// empty result on cancel or on a path longer than the name buffer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DW_FileDialog.h"
#include "GuiTestSupport.h"
#include "KO_Log.h"
#include "../support/QtTestApplication.h"

namespace {

class FileDialog : public testing::Test
{
protected:
    void SetUp() override
    {
        // Has to run before the window below is made: Qt aborts when a QWidget is constructed
        // without a QApplication.
        QtTestApplication<QApplication>("test_opc_dw");
        ASSERT_TRUE(iFolder.isValid());
        // Opening for writing creates the file. Nothing is written to it and it closes when SetUp
        // returns, so an empty Root.txt is left for the dialogs to select.
        QFile file(iFolder.filePath("Root.txt"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The sink is a member and dies with the fixture, so the one it replaces is kept for
        // TearDown to put back.
        iPreviousSink = KO_SetLogSink(&iLog);
        KO_LogTask::Instance().SetDebugMode(true);
        iWindowObject = std::make_unique<QMainWindow>();
        iWindowObject->resize(400, 300);
    }
    void TearDown() override
    {
        // A chooser made by Answer holds a reference to a Seen on the test's stack, which is gone
        // by now, so it must not stay installed for the next test.
        DW_FileDialog::SetChooser(nullptr);
        KO_LogTask::Instance().SetDebugMode(false);
        KO_SetLogSink(iPreviousSink);
    }
    // Keeps the text of the debug lines in the order they were logged and leaves out other
    // categories.
    std::vector<std::string> DebugLines() const
    {
        std::vector<std::string> lines;
        for (const auto& line : iLog.Lines())
            if (line.category == KO_LogCategory::Debug)
                lines.push_back(line.text);
        return lines;
    }

    QTemporaryDir iFolder;
    // Made once the application exists.
    std::unique_ptr<QMainWindow> iWindowObject;
    // Dereferences the pointer, so it may be called only after SetUp has made the window.
    QMainWindow& iWindow() { return *iWindowObject; }
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
};

// What a chooser saw of the dialog.
struct Seen
{
    QString title;
    QStringList selected;
    QString directory;
    QWidget* parent = nullptr;
    bool modal = false;
    // Starts at the opposite of the expected value, as modal does, so a chooser that never ran
    // fails the checks.
    bool native = true;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode accept = QFileDialog::AcceptOpen;
};

// The chooser copies the dialog's state into seen and returns the answer without running the
// dialog. It holds seen by reference, so seen must outlive its use, while answer and screenshot
// are copied and may be temporaries. An empty optional is the operator's cancel.
DW_FileDialog::Chooser Answer(Seen& seen, std::optional<QString> answer, const QString& screenshot = {})
{
    return [&seen, answer, screenshot](QFileDialog& dialog) {
        seen.title = dialog.windowTitle();
        seen.selected = dialog.selectedFiles();
        seen.directory = dialog.directory().absolutePath();
        seen.parent = dialog.parentWidget();
        // Window modal and application modal both count.
        seen.modal = dialog.windowModality() != Qt::NonModal;
        seen.native = !dialog.testOption(QFileDialog::DontUseNativeDialog);
        seen.mode = dialog.fileMode();
        seen.accept = dialog.acceptMode();
        if (!screenshot.isEmpty())
            SaveScreenshot(&dialog, screenshot);
        return answer;
    };
}

} // namespace

TEST_F(FileDialog, TheTitleAndTheInitialNameReachTheModalDialogOfTheParentsWindow)
{
    const QString initial = iFolder.filePath("Root.txt");
    Seen seen;
    DW_FileDialog::SetChooser(Answer(seen, initial, "file-dialog"));
    // A plain child inside the window, deleted with it. The dialog's parent is expected to be the
    // window and not this widget, so the chooser has to look up the window of the parent it is
    // given.
    auto* inner = new QWidget(&iWindow());
    EXPECT_EQ(DW_FileDialog::OpenFileName(inner, "Open Configuration", TOM_String(initial), TOM_String()),
              initial);
    EXPECT_EQ(seen.title, "Open Configuration");
    EXPECT_EQ(seen.selected, QStringList{initial});
    EXPECT_EQ(seen.directory, QDir(iFolder.path()).absolutePath());
    EXPECT_EQ(seen.parent, &iWindow());
    EXPECT_TRUE(seen.modal);
    EXPECT_FALSE(seen.native);
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);
    EXPECT_EQ(seen.accept, QFileDialog::AcceptOpen);
    EXPECT_TRUE(DebugLines().empty());

    // The save dialog; an empty title leaves the dialog's own.
    DW_FileDialog::SetChooser(Answer(seen, iFolder.filePath("New.txt")));
    EXPECT_EQ(DW_FileDialog::SaveFileName(&iWindow(), TOM_String(), TOM_String(), TOM_String()),
              iFolder.filePath("New.txt"));
    EXPECT_FALSE(seen.title.isEmpty());
    EXPECT_EQ(seen.accept, QFileDialog::AcceptSave);
    // New.txt does not exist in the folder, so saving has to accept names of missing files, where
    // the open dialog asks for an existing one.
    EXPECT_EQ(seen.mode, QFileDialog::AnyFile);
}

TEST_F(FileDialog, CancelAndAPathLongerThanTheBufferGiveAnEmptyTextAndTheDebugLine)
{
    struct Case
    {
        const char* what;
        std::optional<QString> answer;
        QString result;
        std::vector<std::string> debug;
    };
    // The slash and 998 letters make 999 characters, the longest path that comes back. The case
    // with one more letter reaches 1000 and gives an empty text.
    const QString longest = "/" + QString(998, 'a');
    const std::vector<Case> cases = {
        {"cancel", std::nullopt, {}, {"FileDialog CommDlgExtendedError(): 0"}},
        {"999 characters", longest, longest, {}},
        {"1000 characters", longest + "b", {}, {"FileDialog CommDlgExtendedError(): 12291"}},
    };
    for (bool save : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (save ? " (save)" : " (open)"));
            // The sink lives as long as the fixture, so without this the lines of earlier cases
            // would be compared too.
            iLog.Clear();
            Seen seen;
            // Each round installs a new chooser, because the one before refers to a Seen that has
            // gone out of scope.
            DW_FileDialog::SetChooser(Answer(seen, c.answer));
            const TOM_String result =
                save ? DW_FileDialog::SaveFileName(&iWindow(), "Save", TOM_String(), TOM_String())
                     : DW_FileDialog::OpenFileName(&iWindow(), "Open", TOM_String(), TOM_String());
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(DebugLines(), c.debug);
        }
    }
}

TEST_F(FileDialog, TheRealDialogRunsModallyUntilTheOperatorAnswers)
{
    const QString path = iFolder.filePath("Root.txt");
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        iLog.Clear();
        QTimer poll;
        // No chooser is set here, so OpenFileName blocks in the dialog's own event loop. That loop
        // delivers the timer's ticks, and the answer has to come from inside one.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible())
                return;
            // Stopped before the answer, so that no later tick acts on the dialog again.
            poll.stop();
            if (accept) {
                dialog->selectFile(path);
                // QFileDialog declares accept as protected, so it is called by name through the
                // meta-object.
                QMetaObject::invokeMethod(dialog, "accept");
            } else {
                dialog->reject();
            }
        });
        poll.start(5);
        const TOM_String result = DW_FileDialog::OpenFileName(&iWindow(), "Open", TOM_String(), TOM_String());
        EXPECT_EQ(result, accept ? path : QString());
        EXPECT_EQ(DebugLines(), accept ? std::vector<std::string>{}
                                       : std::vector<std::string>{"FileDialog CommDlgExtendedError(): 0"});
    }
}

TEST_F(FileDialog, TheFolderChooserGivesAFolder)
{
    Seen seen;
    DW_FileDialog::SetChooser(Answer(seen, iFolder.path()));
    EXPECT_EQ(DW_FileDialog::BrowseForFolder(&iWindow(), "Folder to save configuration in:"), iFolder.path());
    EXPECT_EQ(seen.title, "Folder to save configuration in:");
    EXPECT_EQ(seen.mode, QFileDialog::Directory);
    EXPECT_EQ(seen.parent, &iWindow());
    EXPECT_TRUE(seen.modal);

    // With no answer the folder chooser gives an empty text, as the file choosers do on cancel.
    DW_FileDialog::SetChooser(Answer(seen, std::nullopt));
    EXPECT_TRUE(DW_FileDialog::BrowseForFolder(&iWindow(), "Folder").isEmpty());
}
