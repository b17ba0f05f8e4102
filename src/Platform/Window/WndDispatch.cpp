// Message dispatch: sending and posting, WindowProc's calls of the On... handlers and their
// defaults, command handlers by control id.
#include <QTimer>

#include "Platform/Window/WndHost.h"

using win::WndHost;

// Routes messages to handlers. SendMessage calls WindowProc at once, giving 0 when there is no
// window. PostMessage defers delivery to the Qt event loop and turns WM_QUIT into PostQuitMessage.
// WindowProc keeps the message on m_messages for the length of the call and decodes wParam and
// lParam into each On... handler's arguments. Each default handler calls Default, which passes
// that innermost message to DefWindowProc, so nested sends each forward their own message.
// Commands are looked up by control id in m_commands.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pHost == nullptr) {
        return 0;
    }
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUIT) {
        // WM_QUIT is checked before the host, so it is queued even from an object without a
        // window; wParam carries the exit code.
        QTimer::singleShot(0, [code = static_cast<int>(wParam)] { PostQuitMessage(code); });
        return TRUE;
    }
    if (m_pHost == nullptr) {
        return FALSE;
    }
    // At delivery the lambda rechecks the guard, the bound object and m_destroying, and looks up
    // m_pWnd only then. A message posted before SubclassWindow therefore goes to whichever object
    // holds the host when it runs, and one posted before DestroyWindow is dropped.
    QPointer<WndHost> guard(m_pHost);
    QTimer::singleShot(0, m_pHost, [guard, message, wParam, lParam] {
        if (guard != nullptr && guard->m_pWnd != nullptr && !guard->m_destroying) {
            guard->m_pWnd->SendMessage(message, wParam, lParam);
        }
    });
    return TRUE;
}

LRESULT CWnd::Default() {
    // Outside any WindowProc call there is no current message and 0 is returned.
    if (m_messages.empty()) {
        return 0;
    }
    // back() is the innermost message. If OnSize sends WM_PAINT, OnPaint's Default forwards
    // WM_PAINT; once that returns and its entry is popped, OnSize's Default forwards WM_SIZE.
    const CurrentMessage m = m_messages.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    m_messages.push_back({message, wParam, lParam});
    // Pop removes the entry on every return path, including a handler throwing, so m_messages
    // always matches the nesting depth.
    struct Pop {
        std::vector<CurrentMessage>& v;
        ~Pop() { v.pop_back(); }
    } pop{m_messages};
    // Decoded for every message but meaningful only for mouse messages. The signed macros keep
    // coordinates left of or above the client area negative while the mouse is captured.
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_COMMAND:
            // A command with no registered handler falls through to the platform's own handling.
            if (!OnCommand(wParam, lParam)) {
                return DefWindowProc(message, wParam, lParam);
            }
            return 0;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_NCPAINT:
            OnNcPaint();
            return 0;
        case WM_ERASEBKGND:
            return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(OnCtlColor(reinterpret_cast<CDC*>(wParam),
                                                        reinterpret_cast<CWnd*>(lParam),
                                                        message - WM_CTLCOLORMSGBOX));
        case WM_DRAWITEM:
            OnDrawItem(static_cast<int>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
            // TRUE tells the sender the item has been drawn.
            return TRUE;
        case WM_LBUTTONDOWN:
            OnLButtonDown(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            return 0;
        case WM_KEYDOWN:
            // lParam's low word is the repeat count and its high word the key flags.
            OnKeyDown(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                      HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_KEYUP:
            OnKeyUp(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                    HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_CHAR:
            OnChar(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                   HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_SETFOCUS:
            OnSetFocus(reinterpret_cast<CWnd*>(wParam));
            return 0;
        case WM_KILLFOCUS:
            OnKillFocus(reinterpret_cast<CWnd*>(wParam));
            return 0;
        case WM_SIZE:
            OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_ACTIVATE:
            // The low word of wParam is the activation state, the high word the minimized flag,
            // and lParam the other window.
            OnActivate(LOWORD(wParam), reinterpret_cast<CWnd*>(lParam), HIWORD(wParam));
            return 0;
        case WM_NCACTIVATE:
            return OnNcActivate(static_cast<BOOL>(wParam));
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return DefWindowProc(message, wParam, lParam);
    }
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    auto it = m_commands.find(LOWORD(wParam));
    if (it == m_commands.end() || !it->second) {
        return FALSE;
    }
    auto handler = it->second;  // a copy: the handler may replace its own entry
    handler();
    return TRUE;
}

void CWnd::OnCommandId(UINT nID, std::function<void()> handler) {
    // A later registration for the same id replaces the earlier one. An empty function stays in
    // the map, but OnCommand treats it as unregistered.
    m_commands[nID] = std::move(handler);
}

void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnNcPaint() {
    Default();
}
CBrush* CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
    return reinterpret_cast<CBrush*>(Default());
}
void CWnd::OnDrawItem(int, DRAWITEMSTRUCT*) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseLeave() {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSetFocus(CWnd*) {
    Default();
}
void CWnd::OnKillFocus(CWnd*) {
    Default();
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {
    Default();
}
BOOL CWnd::OnNcActivate(BOOL) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
// Draws nothing unless an owner-drawn control overrides it.
void CWnd::DrawItem(DRAWITEMSTRUCT*) {}
