// Screenshots and the help catcher of the GUI tests.
#include "GuiTestSupport.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QWidget>

#include "KOA_RegistryInterface.h"
#include "WB_Registry.h"

// Saves widget images as PNG files, and stands in as Qt's handler for file URLs, so that help
// pages the GUI opens are recorded instead of shown.
QString SaveScreenshot(QWidget* widget, const QString& name)
{
    QString root = qEnvironmentVariable("KOVA_TEST_BINARY_DIR");
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath();
    QDir dir(root);
    if (!dir.mkpath("screenshots"))
        return QString();
    QString path = dir.filePath("screenshots/" + name + ".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

HelpCatcher::HelpCatcher()
{
    TOM_String key = KOA_RegistryInterface::SettingsKey("Help");
    WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key);
    WB_RegistryWrapper registry;
    registry.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Directory", TOM_String(iDir.path() + "/"));
    // Comes after the write, so that the load can find the new directory.
    KOA_RegistryInterface::Instance().Load();
    QDesktopServices::setUrlHandler("file", this, "Open");
}

// Only the URL handler is undone here; the "Directory" setting stays written.
HelpCatcher::~HelpCatcher()
{
    QDesktopServices::unsetUrlHandler("file");
}

void HelpCatcher::AddPage(const QString& page)
{
    QString file = page;
    // "file.chm::/page.htm" becomes "file.chm/page.htm", so the part before the colons turns into
    // a folder.
    file.remove("::");
    QString path = iDir.path() + "/" + file;
    QDir().mkpath(QFileInfo(path).path());
    // Opening for writing creates the page empty; the temporary QFile closes it at once.
    QFile(path).open(QIODevice::WriteOnly);
}

// Qt invokes this by the name given to setUrlHandler, so it must stay a slot called "Open" taking
// a QUrl.
void HelpCatcher::Open(const QUrl& url)
{
    opened.push_back(url);
}
