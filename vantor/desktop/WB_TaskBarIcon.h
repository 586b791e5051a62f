// WB_TaskBarIcon: the server's icon in the notification area of the
// desktop. Mouse clicks on it reach the owner's window procedure as the
// notification message WB_WM_TRAYNOTIFY; WindowProc turns them into event 9
// for the GUI thread.
//
// The notification area is reached through WB_ShellNotifyIcon, which adds,
// modifies and deletes one icon by its window and id. By default it is the
// desktop's system tray (QSystemTrayIcon); where the desktop has none, every
// add is refused. Tests replace it with WB_SetNotifyShell.
#ifndef WB_TASKBARICON_H
#define WB_TASKBARICON_H

#include <QImage>

#include <cstdint>

#include "TOM_String.h"
#include "WB_ThreadQueue.h"
#include "WB_Window.h"

// The notification message of the icon: lParam carries the mouse message.
constexpr uint32_t WB_WM_TRAYNOTIFY = WB_WM_APP + 100;

// Mouse messages, with the values they have always had.
constexpr uint32_t WB_WM_MOUSEMOVE = 0x0200;
constexpr uint32_t WB_WM_LBUTTONDOWN = 0x0201;
constexpr uint32_t WB_WM_LBUTTONUP = 0x0202;
constexpr uint32_t WB_WM_LBUTTONDBLCLK = 0x0203;
constexpr uint32_t WB_WM_RBUTTONDOWN = 0x0204;
constexpr uint32_t WB_WM_RBUTTONUP = 0x0205;
constexpr uint32_t WB_WM_RBUTTONDBLCLK = 0x0206;
constexpr uint32_t WB_WM_MBUTTONDOWN = 0x0207;
constexpr uint32_t WB_WM_MBUTTONUP = 0x0208;
constexpr uint32_t WB_WM_MBUTTONDBLCLK = 0x0209;

// Operations on the notification area and the parts of the data they use.
constexpr uint32_t WB_NIM_ADD = 0;
constexpr uint32_t WB_NIM_MODIFY = 1;
constexpr uint32_t WB_NIM_DELETE = 2;
constexpr uint32_t WB_NIF_MESSAGE = 1;
constexpr uint32_t WB_NIF_ICON = 2;
constexpr uint32_t WB_NIF_TIP = 4;

struct WB_NotifyIconData
{
    WB_HWND hWnd = nullptr;     // receives the notifications
    uint32_t uID = 0;           // the icon's id towards the notification area
    uint32_t uFlags = 0;        // WB_NIF_*: which of the parts below count
    uint32_t uCallbackMessage = 0;
    QImage icon;                // null: no picture
    char szTip[64] = {};        // Latin-1, NUL-terminated
};

// The notification area. Notify answers whether it accepted the operation.
class WB_NotifyShell
{
public:
    virtual ~WB_NotifyShell();
    virtual bool Notify(uint32_t message, const WB_NotifyIconData& data) = 0;
};

// Installs `shell` (not owned; null: the desktop's system tray) and returns
// the one installed before.
WB_NotifyShell* WB_SetNotifyShell(WB_NotifyShell* shell);
// Passes the operation to the installed notification area.
bool WB_ShellNotifyIcon(uint32_t message, const WB_NotifyIconData& data);

// The icon resource `resId` (low 16 bits) of the program; a null image when
// the program has no such icon.
QImage WB_LoadIcon(uint32_t resId);

class WB_TaskBarIcon
{
public:
    // Exit code of the stop raised by a broken shown state or a missing window.
    static constexpr int kErrShownState = 0x70;

    // Not shown.
    explicit WB_TaskBarIcon(uint32_t iconId);
    // Removes the icon when it is shown.
    virtual ~WB_TaskBarIcon();

    WB_TaskBarIcon(const WB_TaskBarIcon&) = delete;
    WB_TaskBarIcon& operator=(const WB_TaskBarIcon&) = delete;

    // Adds the icon with picture and tool tip, notifications going to
    // `window` (not null), or, when it is shown, replaces picture and tip.
    // A tip is cut to 63 characters. An icon that cannot be loaded is logged
    // ("LoadIcon Error:", Debug) and the icon added without a picture. True
    // when the notification area accepted; a refused add leaves it not shown.
    bool Show(WB_HWND window, uint32_t iconResId, const TOM_String& tip);
    // Replaces picture and tip; false when not shown.
    bool ChangeIcon(uint32_t iconResId, const TOM_String& tip);
    // Replaces the tip; false when not shown.
    bool SetTip(const TOM_String& tip);
    // Removes the icon; false, and nothing asked of the notification area,
    // when not shown.
    bool Hide();

    bool IsShown() const { return ihWnd != nullptr; }

    // The window procedure the owner registers for the window it passes to
    // Show: a button release or double click on the icon posts event 9 to
    // the GUI thread; everything else goes to the default procedure.
    static intptr_t WindowProc(WB_HWND window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);

    // The event number that a click posts.
    static constexpr int32_t kClickEventNumber = 9;

private:
    WB_NotifyIconData MakeData(uint32_t flags, uint32_t iconResId, const TOM_String& tip) const;

    WB_HWND ihWnd = nullptr;
    uint32_t iIconId;
    uint32_t iIconResId = 0;
};

#endif
