// Input state: enabling, focus, mouse capture, the modifier keys and key codes.
#include <QApplication>
#include <QPointer>

#include "Platform/Window/WndHost.h"

using win::WndHost;

namespace win {

namespace {

// The last modifier state seen on any key or mouse event, set through SetKeyModifiers; it is
// shared by all windows, not kept per window.
bool g_shift = false;
bool g_ctrl = false;
bool g_alt = false;
// The host holding mouse capture. It is a weak pointer, so after that host is destroyed GetCapture
// returns null.
QPointer<WndHost> g_capture;

}  // namespace

void SetKeyModifiers(bool shift, bool ctrl, bool alt) {
    g_shift = shift;
    g_ctrl = ctrl;
    g_alt = alt;
}

// Letters and digits map to their uppercase ASCII codes, and F1 to F24 run on from VK_F1. Example:
// Key_C gives 'C' and Key_F3 gives VK_F1+2. Keys not listed give 0, which HandleKey leaves
// unhandled.
UINT VirtualKeyFromQt(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        default:
            return 0;
    }
}

}  // namespace win

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    // Returns the earlier disabled state. WA_ForceDisabled marks a widget disabled in its own
    // right, not through a disabled parent.
    const BOOL wasDisabled = m_pHost->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    m_pHost->setEnabled(bEnable != FALSE);
    // Disabling the window that holds capture releases the capture.
    if (!bEnable && win::g_capture == m_pHost) {
        ReleaseCapture();
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    // The window's own state, not its parents'.
    return m_pHost != nullptr && !m_pHost->testAttribute(Qt::WA_ForceDisabled);
}

CWnd* CWnd::SetFocus() {
    CWnd* previous = GetFocus();
    if (m_pHost != nullptr) {
        QWidget* window = m_pHost->window();
        // A visible top-level window that is not active is activated first so focus can land. The
        // window that had focus before is returned.
        if (window != nullptr && window->isVisible() && !window->isActiveWindow()) {
            window->activateWindow();
        }
        m_pHost->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

CWnd* CWnd::GetFocus() {
    return FromWidget(QApplication::focusWidget());
}

CWnd* CWnd::SetCapture() {
    CWnd* previous = GetCapture();
    if (m_pHost != nullptr) {
        // Capture is recorded even when the window is hidden or the platform is offscreen; only
        // the Qt grab is skipped.
        win::g_capture = m_pHost;
        // Qt already holds the mouse for the widget it was pressed on; an explicit grab keeps
        // it for drags that leave the window. The test platform has no grabs.
        if (m_pHost->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_pHost->grabMouse();
        }
    }
    return previous;
}

CWnd* CWnd::GetCapture() {
    return win::g_capture != nullptr ? win::g_capture->m_pWnd : nullptr;
}

BOOL ReleaseCapture() {
    // Always clears the capture and returns TRUE, even when nothing was captured.
    if (win::g_capture != nullptr &&
        QGuiApplication::platformName() != QLatin1String("offscreen")) {
        win::g_capture->releaseMouse();
    }
    win::g_capture = nullptr;
    return TRUE;
}

short GetKeyState(int nVirtKey) {
    bool down = false;
    switch (nVirtKey) {
        case VK_SHIFT:
            down = win::g_shift;
            break;
        case VK_CONTROL:
            down = win::g_ctrl;
            break;
        case VK_MENU:
            down = win::g_alt;
            break;
        default:
            break;
    }
    // Only Shift, Control and Alt can report down, through the high bit alone; every other key
    // returns 0.
    return down ? static_cast<short>(0x8000) : 0;
}

BOOL TrackMouseLeave(CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->GetWidget() == nullptr) {
        return FALSE;
    }
    // Arms one WM_MOUSELEAVE for the window, and leaveEvent clears it after sending.
    static_cast<WndHost*>(pWnd->GetWidget())->m_trackLeave = true;
    return TRUE;
}
