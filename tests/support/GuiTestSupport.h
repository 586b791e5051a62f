// Shared pieces of the operator GUI's tests: screenshots of what a test shows,
// and a catcher of the help pages the GUI opens.
#ifndef GUI_TEST_SUPPORT_H
#define GUI_TEST_SUPPORT_H

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

class QWidget;

// Saves `widget->grab()` as screenshots/<name>.png in the build folder
// (KOVA_TEST_BINARY_DIR, else the test binary's folder), so that a person can
// look at it after a run; answers the file's path, empty when not written.
QString SaveScreenshot(QWidget* widget, const QString& name);

// Takes the desktop's place for file URLs while it lives, with a help folder
// of its own in the settings (the test's KOVA_REGISTRY_DIR must be set), and
// keeps the URLs it was asked to open.
class HelpCatcher : public QObject
{
    Q_OBJECT

public:
    HelpCatcher();
    ~HelpCatcher() override;

    // Makes the page named as the GUI names it ("file.chm::/page.htm") exist.
    void AddPage(const QString& page);
    // The help folder, without a trailing separator.
    QString Folder() const { return iDir.path(); }

    std::vector<QUrl> opened;

public Q_SLOTS:
    void Open(const QUrl& url);

private:
    QTemporaryDir iDir;
};

#endif
