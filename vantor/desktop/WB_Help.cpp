// Opening pages of the online help.
#include "WB_Help.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "KOA_RegistryInterface.h"
#include "KO_Log.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

// The page's file and its anchor: "folder/file.chm::/page.htm#anchor" names
// the file "folder/file.chm/page.htm" (note 1).
QUrl PageUrl(const QString& path)
{
    QString file = path;
    QString anchor;
    int hash = file.indexOf('#');
    if (hash >= 0) {
        anchor = file.mid(hash + 1);
        file.truncate(hash);
    }
    int separator = file.indexOf("::");
    if (separator >= 0)
        file.remove(separator, 2);
    QFileInfo info(file);
    if (file.isEmpty() || !info.isFile())
        return QUrl();
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    return url;
}

} // namespace

WB_Help::WB_Help(const TOM_String& page)
{
    ShowHelp(page);
}

WB_Help::~WB_Help() = default;

bool WB_Help::ShowHelp(const TOM_String& page)
{
    TOM_String path = KOA_RegistryInterface::Instance().GetHelpDirectory() + page;
    QUrl url = PageUrl(path);
    bool shown = url.isValid() && QDesktopServices::openUrl(url);
    if (!shown) {
        KO_LogDebug(Txt::HelpInvokeFailed + ": " + path, TOM_String());
        DW_MessageBox::Information(nullptr, Brand_Kit::ProductName(), Txt::HelpInvokeFailed,
                                   DW_MessageBox::BUTTON_OK, TOM_String());
    }
    return shown;
}

// Note 1: help files as folders.
// The compiled help file of the original desktop ("vantor.chm") is here the
// folder of its pages, under the same name, in the help folder. A page name
// "vantor.chm::/intro.htm#start" thus opens
// "<help folder>vantor.chm/intro.htm" at the anchor "start" in the desktop's
// viewer. The help folder is joined with the page as it is stored: the
// setting carries its own trailing separator. A page that does not exist, or
// a desktop without a viewer, takes the failure path.
