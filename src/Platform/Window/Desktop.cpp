/*
 * Answers whether this client positions its own top-level windows and hands a drag to the
 * compositor's interactive move. Once a test hook is set, it overrides both answers.
 */
#include "Platform/Window/Desktop.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include "Platform/Window/Wnd.h"

namespace win {
namespace {

// A function-local static, so the hook exists before any caller uses it and all three functions
// share the same one.
std::function<bool(CWnd*)>& SystemMoveForTest() {
    static std::function<bool(CWnd*)> handler;
    return handler;
}

}  // namespace

bool ClientPlacesWindows() {
    if (SystemMoveForTest()) {
        return false;
    }
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool StartSystemMove(CWnd* pWnd) {
    if (SystemMoveForTest()) {
        return SystemMoveForTest()(pWnd);
    }
    QWidget* widget = pWnd != nullptr ? pWnd->GetWidget() : nullptr;
    QWindow* window = widget != nullptr ? widget->window()->windowHandle() : nullptr;
    return window != nullptr && window->startSystemMove();
}

void SetSystemMoveForTest(std::function<bool(CWnd*)> handler) {
    SystemMoveForTest() = std::move(handler);
}

}  // namespace win
