// The server's icon in the notification area, and the notification area
// over the desktop's system tray.
#include "WB_TaskBarIcon.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "Brand_Kit.h"
#include "EV_Events.h"
#include "KOG_CommandInterface.h"
#include "KO_Log.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {

using IconKey = std::pair<WB_HWND, uint32_t>;

// The desktop's system tray. Its icons are widgets of the GUI thread: each
// change runs there (at once when called on it, else queued); the answer is
// given at once from what is known (note 1).
class SystemTrayShell : public WB_NotifyShell
{
public:
    bool Notify(uint32_t message, const WB_NotifyIconData& data) override
    {
        QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (app == nullptr)
            return false;
        IconKey key{data.hWnd, data.uID};
        {
            std::lock_guard<std::mutex> guard(iLock);
            if (message == WB_NIM_ADD) {
                if (iKeys.count(key) != 0 || !QSystemTrayIcon::isSystemTrayAvailable())
                    return false;
                iKeys.insert(key);
            } else if (iKeys.count(key) == 0) {
                return false;
            } else if (message == WB_NIM_DELETE) {
                iKeys.erase(key);
            }
        }
        QMetaObject::invokeMethod(app, [this, message, data] { Apply(message, data); });
        return true;
    }

private:
    // On the GUI thread.
    void Apply(uint32_t message, const WB_NotifyIconData& data)
    {
        IconKey key{data.hWnd, data.uID};
        if (message == WB_NIM_DELETE) {
            auto it = iIcons.find(key);
            if (it != iIcons.end()) {
                delete it->second;
                iIcons.erase(it);
            }
            return;
        }
        QSystemTrayIcon*& icon = iIcons[key];
        if (icon == nullptr) {
            icon = new QSystemTrayIcon;
            QObject::connect(icon, &QSystemTrayIcon::activated,
                             [this, data](QSystemTrayIcon::ActivationReason reason) {
                                 Activated(data, reason);
                             });
        }
        if (data.uFlags & WB_NIF_ICON)
            icon->setIcon(QIcon(QPixmap::fromImage(data.icon)));
        if (data.uFlags & WB_NIF_TIP)
            icon->setToolTip(QString::fromLatin1(data.szTip));
        icon->show();
    }

    // A click on an icon reaches its owner as the mouse message it stands for.
    void Activated(const WB_NotifyIconData& data, QSystemTrayIcon::ActivationReason reason)
    {
        intptr_t mouse = 0;
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            mouse = WB_WM_LBUTTONUP;
            break;
        case QSystemTrayIcon::DoubleClick:
            mouse = WB_WM_LBUTTONDBLCLK;
            break;
        case QSystemTrayIcon::Context:
            mouse = WB_WM_RBUTTONUP;
            break;
        case QSystemTrayIcon::MiddleClick:
            mouse = WB_WM_MBUTTONUP;
            break;
        default:
            return;
        }
        {
            std::lock_guard<std::mutex> guard(iLock);
            if (iKeys.count(IconKey{data.hWnd, data.uID}) == 0)
                return; // deleted meanwhile
        }
        WB_SendMessage(data.hWnd, data.uCallbackMessage, data.uID, mouse);
    }

    std::mutex iLock;
    std::set<IconKey> iKeys;                    // icons added, as callers see them
    std::map<IconKey, QSystemTrayIcon*> iIcons; // GUI thread only
};

struct ShellSlot
{
    std::mutex lock;
    WB_NotifyShell* installed = nullptr;
};

ShellSlot& Slot()
{
    static ShellSlot* slot = new ShellSlot;
    return *slot;
}

WB_NotifyShell& SystemTray()
{
    static SystemTrayShell* shell = new SystemTrayShell;
    return *shell;
}

} // namespace

WB_NotifyShell::~WB_NotifyShell() = default;

WB_NotifyShell* WB_SetNotifyShell(WB_NotifyShell* shell)
{
    std::lock_guard<std::mutex> guard(Slot().lock);
    return std::exchange(Slot().installed, shell);
}

bool WB_ShellNotifyIcon(uint32_t message, const WB_NotifyIconData& data)
{
    WB_NotifyShell* shell;
    {
        std::lock_guard<std::mutex> guard(Slot().lock);
        shell = Slot().installed;
    }
    return (shell ? *shell : SystemTray()).Notify(message, data);
}

QImage WB_LoadIcon(uint32_t resId)
{
    if ((resId & 0xFFFF) != (Brand_Kit::IconResId() & 0xFFFF))
        return QImage();
    return QImage(Brand_Kit::Icon());
}

WB_TaskBarIcon::WB_TaskBarIcon(uint32_t iconId) : iIconId(iconId) {}

WB_TaskBarIcon::~WB_TaskBarIcon()
{
    if (IsShown())
        WB_ShellNotifyIcon(WB_NIM_DELETE, MakeData(0, 0, TOM_String()));
}

WB_NotifyIconData WB_TaskBarIcon::MakeData(uint32_t flags, uint32_t iconResId,
                                           const TOM_String& tip) const
{
    WB_NotifyIconData data;
    data.hWnd = ihWnd;
    data.uID = iIconId;
    data.uFlags = flags;
    if (flags & WB_NIF_MESSAGE)
        data.uCallbackMessage = WB_WM_TRAYNOTIFY;
    if (flags & WB_NIF_ICON) {
        data.icon = WB_LoadIcon(iconResId);
        if (data.icon.isNull())
            KO_LogDebug(TOM_String::Arg("LoadIcon Error:@@1 Id: @@2", TOM_String(int32_t{ENOENT}),
                                        TOM_String(iconResId)),
                        TOM_String());
    }
    if (flags & WB_NIF_TIP) {
        QByteArray latin1 = tip.toLatin1().left(sizeof data.szTip - 1);
        memcpy(data.szTip, latin1.constData(), static_cast<size_t>(latin1.size()));
    }
    return data;
}

bool WB_TaskBarIcon::Show(WB_HWND window, uint32_t iconResId, const TOM_String& tip)
{
    if (!IsShown()) {
        // Not shown means no resource id either; the notifications need a window.
        KO_ASSERT_AS(iIconResId == 0, "iIconResId==0", kErrShownState);
        KO_ASSERT(window != nullptr, kErrShownState);
        ihWnd = window;
        iIconResId = iconResId;
        if (WB_ShellNotifyIcon(WB_NIM_ADD,
                               MakeData(WB_NIF_MESSAGE | WB_NIF_ICON | WB_NIF_TIP, iconResId, tip)))
            return true;
        // Refused: the icon is not there, so it is not shown.
        ihWnd = nullptr;
        iIconResId = 0;
        return false;
    }
    // Shown means with a resource id (note 2).
    KO_ASSERT_AS(iIconResId != 0, "ihWnd==0", kErrShownState);
    iIconResId = iconResId;
    return WB_ShellNotifyIcon(WB_NIM_MODIFY, MakeData(WB_NIF_ICON | WB_NIF_TIP, iconResId, tip));
}

bool WB_TaskBarIcon::ChangeIcon(uint32_t iconResId, const TOM_String& tip)
{
    if (!IsShown())
        return false;
    iIconResId = iconResId;
    return WB_ShellNotifyIcon(WB_NIM_MODIFY, MakeData(WB_NIF_ICON | WB_NIF_TIP, iconResId, tip));
}

bool WB_TaskBarIcon::SetTip(const TOM_String& tip)
{
    if (!IsShown())
        return false;
    return WB_ShellNotifyIcon(WB_NIM_MODIFY, MakeData(WB_NIF_TIP, 0, tip));
}

bool WB_TaskBarIcon::Hide()
{
    if (!IsShown())
        return false;
    WB_NotifyIconData data = MakeData(0, 0, TOM_String());
    ihWnd = nullptr;
    iIconResId = 0;
    return WB_ShellNotifyIcon(WB_NIM_DELETE, data);
}

intptr_t WB_TaskBarIcon::WindowProc(WB_HWND window, uint32_t message, uintptr_t wParam,
                                    intptr_t lParam)
{
    if (message != WB_WM_TRAYNOTIFY)
        return WB_DefWindowProc(window, message, wParam, lParam);
    switch (lParam) {
    case WB_WM_LBUTTONUP:
    case WB_WM_LBUTTONDBLCLK:
    case WB_WM_RBUTTONUP:
    case WB_WM_RBUTTONDBLCLK:
    case WB_WM_MBUTTONUP:
    case WB_WM_MBUTTONDBLCLK:
        KOG_CommandInterface::PostEvent(new EV_BaseEvent(kClickEventNumber));
        break;
    default:
        break;
    }
    return 0;
}

// Note 1: answering from the caller's thread.
// The icon's owner may run on another thread than the GUI (the log task
// does), and the GUI thread may at that moment wait for the owner (the task
// start does). So the owner never waits for the GUI thread: the tray keeps
// the set of icons it has accepted under its own lock and answers from it at
// once; the widgets follow on the GUI thread in the order of the calls. An
// add is refused where the desktop has no system tray (or no GUI runs).

// Note 2: the shown state.
// The icon is shown with a resource id: the first Show stores one and Hide
// clears both. A second Show that finds the icon shown without a resource id
// (shown with id 0, or changed to 0) meets a broken state and stops; its
// report keeps the condition text the system has always given it.
