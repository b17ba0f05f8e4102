// Geometry and visibility: window and client rectangles, coordinate mapping, placement, showing,
// invalidating and repainting.
#include <QGuiApplication>
#include <algorithm>

#include "Platform/Window/WndHost.h"

using win::WndHost;

// Builds the window rectangle in screen coordinates. A child host maps its top-left corner through
// Qt to global coordinates, and a top-level host uses the position from its geometry. The size is
// the widget's size, so it includes the frame that this layer draws.
void CWnd::GetWindowRect(CRect* lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    // Without a host the rectangle is set to empty rather than left unchanged.
    if (m_pHost == nullptr) {
        *lpRect = CRect();
        return;
    }
    const QPoint origin =
        m_pHost->IsChild() ? m_pHost->mapToGlobal(QPoint(0, 0)) : m_pHost->geometry().topLeft();
    *lpRect = CRect(origin.x(), origin.y(), origin.x() + m_pHost->width(),
                    origin.y() + m_pHost->height());
}

void CWnd::GetClientRect(CRect* lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    if (m_pHost == nullptr) {
        *lpRect = CRect();
        return;
    }
    // m_frame is the border width drawn inside the widget on each side, so the client size is the
    // widget size less two frames, clamped at zero. Example: a 100x50 widget with frame 2 gives
    // (0,0,96,46), and a 3-wide widget with frame 2 gives width 0.
    const int f = m_pHost->m_frame;
    *lpRect =
        CRect(0, 0, std::max(m_pHost->width() - 2 * f, 0), std::max(m_pHost->height() - 2 * f, 0));
}

void CWnd::ClientToScreen(CPoint* p) const {
    if (p == nullptr || m_pHost == nullptr) {
        return;
    }
    CRect wr;
    GetWindowRect(&wr);
    // The client origin sits m_frame pixels inside the window rectangle's top-left. Example: a
    // window at (200,100) with frame 1 maps client point (5,5) to (206,106).
    p->x += wr.left + m_pHost->m_frame;
    p->y += wr.top + m_pHost->m_frame;
}

void CWnd::ScreenToClient(CPoint* p) const {
    if (p == nullptr || m_pHost == nullptr) {
        return;
    }
    CRect wr;
    GetWindowRect(&wr);
    // Exact inverse of the point version of ClientToScreen.
    p->x -= wr.left + m_pHost->m_frame;
    p->y -= wr.top + m_pHost->m_frame;
}

void CWnd::ClientToScreen(CRect* r) const {
    if (r == nullptr) {
        return;
    }
    CPoint tl(r->left, r->top);
    ClientToScreen(&tl);
    // Only the top-left corner is mapped, and the rectangle is then shifted by the same offset, so
    // its width and height are kept.
    r->OffsetRect(tl.x - r->left, tl.y - r->top);
}

void CWnd::ScreenToClient(CRect* r) const {
    if (r == nullptr) {
        return;
    }
    CPoint tl(r->left, r->top);
    ScreenToClient(&tl);
    r->OffsetRect(tl.x - r->left, tl.y - r->top);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    WndHost* host = m_pHost;
    if (host == nullptr) {
        return FALSE;
    }
    if (!(nFlags & SWP_NOMOVE)) {
        // x and y are in the parent's client coordinates, so the parent's frame is added to get
        // the widget position. Example: parent frame 2 and (10,10) gives widget position (12,12).
        if (WndHost* parent = host->ParentHost()) {
            host->move(x + parent->m_frame, y + parent->m_frame);
        } else {
            host->move(x, y);
        }
    }
    if (!(nFlags & SWP_NOSIZE)) {
        // Negative sizes are clamped to zero.
        host->resize(std::max(cx, 0), std::max(cy, 0));
    }
    // When both flags are given, SWP_SHOWWINDOW wins over SWP_HIDEWINDOW.
    if (nFlags & SWP_SHOWWINDOW) {
        host->show();
    } else if (nFlags & SWP_HIDEWINDOW) {
        host->hide();
    }
    return TRUE;
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    // Neither SWP_NOMOVE nor SWP_NOSIZE is passed, so position and size are both applied.
    SetWindowPos(nullptr, x, y, nWidth, nHeight, SWP_NOZORDER | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    // The return value is the visibility before the call; isHidden reflects the widget's own
    // hidden flag, not its parents'.
    const BOOL wasVisible = !m_pHost->isHidden();
    if (nCmdShow == SW_HIDE) {
        m_pHost->hide();
    } else {
        m_pHost->show();
        // Shown top-level windows are also raised to the front, except on the offscreen platform.
        if (!m_pHost->IsChild() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_pHost->raise();
        }
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_pHost != nullptr && m_pHost->isVisible();
}

// The erase flag is ignored: MarkInvalid forces a full Render, background included, on the next
// paint.
void CWnd::Invalidate(BOOL) {
    if (m_pHost != nullptr) {
        m_pHost->MarkInvalid();
    }
}

void CWnd::UpdateWindow() {
    // repaint paints at once. Hidden windows are skipped and stay marked invalid for their next
    // paint.
    if (m_pHost != nullptr && m_pHost->isVisible()) {
        m_pHost->repaint();
    }
}
