// The window object: creation, destruction, binding to an existing window, and the window tree
// (parent, owner, children by id or by point, styles).
#include "Platform/Window/Wnd.h"

#include "Platform/Window/WndHost.h"

namespace win {

namespace {

// Binds CWnd objects to WndHost widgets and answers questions about the window tree through those
// hosts. The object reaches its host through m_pHost, and the host points back through m_pWnd.
// Attach sets both links, SubclassWindow moves a host from one object to another, and
// DestroyWindow clears them. The tree queries read the host and its children and map them back to
// objects, giving null or 0 when there is no host. A host flagged m_destroying refuses a second
// DestroyWindow and is skipped by GetDlgItem. The main window is a plain pointer stored by
// SetMainWnd and read by GetMainWnd.
CWnd* g_mainWnd = nullptr;

}  // namespace

void SetMainWnd(CWnd* pWnd) {
    g_mainWnd = pWnd;
}
CWnd* GetMainWnd() {
    return g_mainWnd;
}

}  // namespace win

using win::WndHost;
using win::WndKind;

CWnd::CWnd() = default;

// Teardown runs only while a host is still bound, so an object already destroyed or emptied by
// SubclassWindow does nothing here.
CWnd::~CWnd() {
    if (m_pHost != nullptr) {
        DestroyWindow();
    }
}

// FromWidget, GetParent and the child lookups all find this object through the host's back link.
void CWnd::Attach(WndHost* host) {
    m_pHost = host;
    host->m_pWnd = this;
}

BOOL CWnd::SubclassWindow(CWnd* pExisting) {
    if (m_pHost != nullptr || pExisting == nullptr || pExisting->m_pHost == nullptr) {
        return FALSE;
    }
    WndHost* host = pExisting->m_pHost;
    // Clearing the old object's pointer first leaves it without a window, so its destructor and
    // later calls no longer reach the host this object now holds.
    pExisting->m_pHost = nullptr;
    Attach(host);
    // These run after Attach, so they act with this object already bound as the host's owner.
    host->ApplyFont();
    host->MarkInvalid();
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, const char*, const char* lpszWindowName, DWORD dwStyle,
                    const CRect& rect, CWnd* pParentWnd, UINT nID) {
    if (m_pHost != nullptr) {
        return FALSE;
    }
    WndHost* host =
        WndHost::Create(this, WndKind::Generic, dwStyle, dwExStyle,
                        lpszWindowName != nullptr ? lpszWindowName : "", rect, pParentWnd, nID);
    if (host == nullptr) {
        return FALSE;
    }
    // WM_CREATE goes through WindowProc only once the host exists, so its handler sees a live
    // window; its result is ignored and creation still reports TRUE.
    SendMessage(WM_CREATE, 0, 0);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    WndHost* host = m_pHost;
    // The flag set just below makes a re-entrant call, for example from an OnDestroy handler,
    // return FALSE instead of running the teardown twice.
    if (host == nullptr || host->m_destroying) {
        return FALSE;
    }
    host->m_destroying = true;
    // Timers and capture are dropped before WM_DESTROY, so no tick or captured mouse input reaches
    // the window while it comes down.
    win::CurrentTimerDriver().StopAll(host);
    if (GetCapture() == this) {
        ReleaseCapture();
    }
    // The window first, then its children, as the platform orders WM_DESTROY.
    SendMessage(WM_DESTROY, 0, 0);
    const auto children = win::ChildHosts(host);
    for (WndHost* child : children) {
        // A child with no object of its own gets no WM_DESTROY; it is only flagged, which makes
        // GetDlgItem pass over it until the deferred deletion.
        if (child->m_pWnd != nullptr) {
            child->m_pWnd->DestroyWindow();
        } else {
            child->m_destroying = true;
        }
    }
    host->hide();
    if (host->m_pWnd != nullptr) {
        host->m_pWnd = nullptr;
    }
    // IsWindow becomes false here, and the destructor will not call DestroyWindow again.
    m_pHost = nullptr;
    // Deferred: the widget may be inside one of its own event handlers right now.
    host->deleteLater();
    return TRUE;
}

QWidget* CWnd::GetWidget() const {
    return m_pHost;
}

// Climbs from the widget through its parents to the nearest WndHost, so a plain Qt widget inside a
// window maps to that window; null when no ancestor is a host or that host has no object.
CWnd* CWnd::FromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<const WndHost*>(w)) {
            return host->m_pWnd;
        }
    }
    return nullptr;
}

CWnd* CWnd::GetParent() const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    if (WndHost* parent = m_pHost->ParentHost()) {
        return parent->m_pWnd;
    }
    // A pop-up's parent is its owner, as on the original platform.
    return m_pHost->m_owner != nullptr ? m_pHost->m_owner->m_pWnd : nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    return m_pHost->TopLevelHost()->m_pWnd;
}

UINT CWnd::GetDlgCtrlID() const {
    return m_pHost != nullptr ? m_pHost->m_id : 0;
}

// The first match in ChildHosts order wins; children being destroyed or without an object are
// passed over, and nID is compared as UINT.
CWnd* CWnd::GetDlgItem(int nID) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    for (WndHost* child : win::ChildHosts(m_pHost)) {
        if (child->m_pWnd != nullptr && !child->m_destroying &&
            child->m_id == static_cast<UINT>(nID)) {
            return child->m_pWnd;
        }
    }
    return nullptr;
}

CWnd* CWnd::ChildWindowFromPoint(CPoint point, UINT nFlags) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point)) {
        return nullptr;
    }
    // Child geometry includes the frame the window draws, so a client point is shifted by m_frame:
    // with a 2-pixel frame, client (10, 5) is tested at (12, 7).
    const QPoint at(point.x + m_pHost->m_frame, point.y + m_pHost->m_frame);
    const auto children = win::ChildHosts(m_pHost);
    for (WndHost* child : children) {
        if ((nFlags & 1) && child->isHidden()) {
            continue;  // CWP_SKIPINVISIBLE
        }
        if (child->m_pWnd != nullptr && child->geometry().contains(at)) {
            return child->m_pWnd;
        }
    }
    // The point is inside the client area but on no matching child.
    return const_cast<CWnd*>(this);
}

DWORD CWnd::GetStyle() const {
    if (m_pHost == nullptr) {
        return 0;
    }
    // WS_VISIBLE and WS_DISABLED come from the widget's current state, not the stored style.
    // WA_ForceDisabled is set only when the widget itself was disabled, so a window greyed out
    // only by a disabled parent keeps WS_DISABLED clear.
    DWORD style = m_pHost->m_style & ~(WS_VISIBLE | WS_DISABLED);
    if (m_pHost->isVisibleTo(m_pHost->parentWidget()) && !m_pHost->isHidden()) {
        style |= WS_VISIBLE;
    }
    if (m_pHost->testAttribute(Qt::WA_ForceDisabled)) {
        style |= WS_DISABLED;
    }
    return style;
}

DWORD CWnd::GetExStyle() const {
    return m_pHost != nullptr ? m_pHost->m_exStyle : 0;
}
