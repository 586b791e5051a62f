// Hidden task windows and their class registry.
#include "WB_Window.h"

#include <mutex>
#include <unordered_map>

#include "WB_ThreadQueue.h"

// Keeps one process-wide map from class name to window procedure, and makes each window a heap
// record that copies its procedure from the map. A class therefore has to be registered before a
// window of it is created. Sending runs the procedure at once on the calling thread, while posting
// goes to the queue of the thread recorded at creation. The lock covers the class map, not the
// window records.
struct WB_Window
{
    std::string className;
    std::string title;
    uint32_t threadId = 0;
    WB_WindowProc proc = WB_DefWindowProc;
};

namespace {

struct ClassRegistry
{
    std::mutex mutex;
    std::unordered_map<std::string, WB_WindowProc> classes;
};

ClassRegistry& Classes()
{
    // Never deleted, so the map stays usable while other static objects are destroyed at exit.
    static ClassRegistry* registry = new ClassRegistry;
    return *registry;
}

} // namespace

intptr_t WB_DefWindowProc(WB_HWND, uint32_t, uintptr_t, intptr_t)
{
    return 0;
}

bool WB_RegisterClass(const std::string& className, WB_WindowProc proc)
{
    std::lock_guard<std::mutex> guard(Classes().mutex);
    return Classes().classes.emplace(className, proc ? proc : WB_DefWindowProc).second;
}

WB_HWND WB_CreateWindow(const std::string& className, const std::string& title)
{
    WB_WindowProc proc;
    {
        // Released before the create call below: the mutex is not recursive, and a procedure may
        // itself register a class or create a window.
        std::lock_guard<std::mutex> guard(Classes().mutex);
        auto it = Classes().classes.find(className);
        if (it == Classes().classes.end())
            return nullptr;
        proc = it->second;
    }
    auto* window = new WB_Window;
    window->className = className;
    window->title = title;
    window->threadId = WB_GetCurrentThreadId();
    window->proc = proc;
    // The window starts its own business on its create call.
    if (proc(window, WB_WM_CREATE, 0, 0) == -1) {
        delete window;
        return nullptr;
    }
    return window;
}

void WB_DestroyWindow(WB_HWND window)
{
    delete window;
}

const std::string& WB_GetClassName(WB_HWND window)
{
    return window->className;
}

const std::string& WB_GetWindowText(WB_HWND window)
{
    return window->title;
}

uint32_t WB_GetWindowThreadId(WB_HWND window)
{
    return window ? window->threadId : 0;
}

intptr_t WB_SendMessage(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return window->proc(window, message, wParam, lParam);
}

bool WB_PostMessage(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return window && WB_PostThreadMessage(window->threadId, message, wParam, lParam);
}
