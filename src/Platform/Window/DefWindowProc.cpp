// The platform's own handling of messages: painting of the standard controls (static, progress,
// push button) and of the frame, dialog erasing, button presses by mouse and key, focus, close.
#include <algorithm>

#include "Platform/Window/Accessible.h"
#include "Platform/Window/WndHost.h"

using win::WndHost;
using win::WndKind;

namespace {

void PaintStatic(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    CWnd* parent = wnd->GetParent();
    CBrush* brush = nullptr;
    dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
    if (parent != nullptr) {
        brush = reinterpret_cast<CBrush*>(parent->SendMessage(
            WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(wnd)));
    }
    if (brush != nullptr) {
        dc.FillRect(&rc, brush);
    }
    const DWORD type = host->m_style & SS_TYPEMASK;
    if (type == SS_ICON) {
        dc.DrawIcon(0, 0, host->m_iconBig, 32);
        return;
    }
    UINT format = DT_WORDBREAK;
    if (type == SS_CENTER) {
        format |= DT_CENTER;
    } else if (type == SS_RIGHT) {
        format |= DT_RIGHT;
    }
    if (host->m_style & SS_CENTERIMAGE) {
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    }
    if (host->m_style & SS_NOPREFIX) {
        format |= DT_NOPREFIX;
    }
    if (!wnd->IsWindowEnabled()) {
        dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    }
    dc.DrawText(host->m_text, &rc, format);
}

void PaintProgress(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    dc.FillSolidRect(rc, GetSysColor(COLOR_WINDOW));
    const int span = host->m_rangeHigh - host->m_rangeLow;
    if (span > 0) {
        const int pos = std::clamp(host->m_pos, host->m_rangeLow, host->m_rangeHigh);
        const int w =
            static_cast<int>(static_cast<int64_t>(rc.Width()) * (pos - host->m_rangeLow) / span);
        dc.FillSolidRect(CRect(rc.left, rc.top, rc.left + w, rc.bottom), RGB(6, 176, 37));
    }
}

void PaintButton(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = host->m_id;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (host->m_pushed ? ODS_SELECTED : 0) | (host->hasFocus() ? ODS_FOCUS : 0) |
                    (wnd->IsWindowEnabled() ? 0 : ODS_DISABLED);
    // As the desktop's own widgets do, the focus rectangle shows once the keyboard has moved the
    // focus in this window, and goes again when the mouse takes it.
    const QWidget* window = host->window();
    if (window == nullptr || !window->testAttribute(Qt::WA_KeyboardFocusChange)) {
        dis.itemState |= ODS_NOFOCUSRECT;
    }
    dis.hwndItem = wnd;
    dis.hDC = &dc;
    dis.rcItem = rc;
    if ((host->m_style & BS_TYPEMASK) == BS_OWNERDRAW) {
        CWnd* parent = wnd->GetParent();
        if (parent != nullptr) {
            parent->SendMessage(WM_DRAWITEM, host->m_id, reinterpret_cast<LPARAM>(&dis));
        }
        return;
    }
    // A plain push button.
    dc.FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
    CRect edge = rc;
    dc.DrawEdge(&edge, host->m_pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    CRect text = rc;
    if (host->m_pushed) {
        text.OffsetRect(1, 1);
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(wnd->IsWindowEnabled() ? GetSysColor(COLOR_BTNTEXT)
                                           : GetSysColor(COLOR_GRAYTEXT));
    dc.DrawText(host->m_text, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if ((dis.itemState & ODS_FOCUS) && !(dis.itemState & ODS_NOFOCUSRECT)) {
        CRect focus = rc;
        focus.DeflateRect(4, 4);
        dc.DrawFocusRect(&focus);
    }
}

void SetPushed(WndHost* host, bool pushed) {
    if (host->m_pushed != pushed) {
        host->m_pushed = pushed;
        host->MarkInvalid();
        win::NotifyAccessiblePressed(host->m_pWnd);
    }
}

void Click(CWnd* wnd, WndHost* host) {
    CWnd* parent = wnd->GetParent();
    if (parent != nullptr) {
        parent->SendMessage(WM_COMMAND, (BN_CLICKED << 16) | (host->m_id & 0xFFFF),
                            reinterpret_cast<LPARAM>(wnd));
    }
}

}  // namespace

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WndHost* host = m_pHost;
    if (host == nullptr) {
        return 0;
    }
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    const bool button = host->m_kind == WndKind::Button;
    switch (message) {
        case WM_PAINT:
            if (host->m_kind == WndKind::Static) {
                PaintStatic(this, host);
            } else if (host->m_kind == WndKind::Progress) {
                PaintProgress(this, host);
            } else if (button) {
                PaintButton(this, host);
            }
            return 0;
        case WM_NCPAINT: {
            if (host->m_frame == 0) {
                return 0;
            }
            CWindowDC dc(this);
            CRect rc(0, 0, host->width(), host->height());
            if (host->m_frame >= 3) {
                dc.DrawEdge(&rc, EDGE_RAISED, BF_RECT);
                rc.DeflateRect(2, 2);
                CBrush face(GetSysColor(COLOR_BTNFACE));
                dc.FrameRect(&rc, &face);
            } else if (host->m_frame == 2) {
                dc.DrawEdge(&rc, EDGE_SUNKEN, BF_RECT);
            } else if (host->m_exStyle & WS_EX_STATICEDGE) {
                dc.DrawEdge(&rc, BDR_SUNKENOUTER, BF_RECT);
            } else {
                CBrush black(0x000000);
                dc.FrameRect(&rc, &black);
            }
            return 0;
        }
        case WM_ERASEBKGND: {
            auto* pDC = reinterpret_cast<CDC*>(wParam);
            if (host->m_kind == WndKind::Dialog && pDC != nullptr) {
                CRect rc;
                GetClientRect(&rc);
                auto* brush = reinterpret_cast<CBrush*>(
                    SendMessage(WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(this)));
                if (brush != nullptr) {
                    pDC->FillRect(&rc, brush);
                } else {
                    pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
                }
            } else if (host->m_kind == WndKind::Generic && !host->IsChild() && pDC != nullptr) {
                CRect rc;
                GetClientRect(&rc);
                pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
            }
            return 1;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            static CBrush s_face(GetSysColor(COLOR_BTNFACE));
            static CBrush s_window(GetSysColor(COLOR_WINDOW));
            if (auto* pDC = reinterpret_cast<CDC*>(wParam)) {
                pDC->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
                pDC->SetBkColor(message == WM_CTLCOLOREDIT ? GetSysColor(COLOR_WINDOW)
                                                           : GetSysColor(COLOR_BTNFACE));
            }
            return reinterpret_cast<LRESULT>(message == WM_CTLCOLOREDIT ? &s_window : &s_face);
        }
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            // Reflected to the control, which draws itself.
            if (dis != nullptr && dis->hwndItem != nullptr) {
                dis->hwndItem->DrawItem(dis);
            }
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (button && IsWindowEnabled()) {
                host->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
                SetFocus();
                SetCapture();
                host->m_tracking = true;
                SetPushed(host, true);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (button && host->m_tracking) {
                CRect rc;
                GetClientRect(&rc);
                SetPushed(host, rc.PtInRect(pt));
            }
            return 0;
        case WM_LBUTTONUP:
            if (button && host->m_tracking) {
                host->m_tracking = false;
                CRect rc;
                GetClientRect(&rc);
                const bool inside = rc.PtInRect(pt);
                SetPushed(host, false);
                ReleaseCapture();
                if (inside) {
                    Click(this, host);
                }
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_F1) {
                SendMessage(WM_HELP, 0, 0);
                return 0;
            }
            if (button && (wParam == VK_SPACE || wParam == VK_RETURN) && IsWindowEnabled() &&
                host->m_pressKey == 0) {
                host->m_pressKey = static_cast<UINT>(wParam);
                SetPushed(host, true);
            }
            return 0;
        case WM_KEYUP:
            if (button && wParam != 0 && wParam == host->m_pressKey) {
                host->m_pressKey = 0;
                SetPushed(host, false);
                Click(this, host);
            }
            return 0;
        case WM_KILLFOCUS:
            if (button) {
                host->m_pressKey = 0;
                if (host->m_tracking) {
                    host->m_tracking = false;
                    ReleaseCapture();
                }
                host->m_pushed = false;
            }
            // Every control repaints, so that its focus frame goes with the focus.
            host->MarkInvalid();
            return 0;
        case WM_SETFOCUS:
            host->MarkInvalid();
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                SendMessage(WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow();
            return 0;
        case WM_HELP:
            if (CWnd* parent = GetParent()) {
                return parent->SendMessage(WM_HELP, wParam, lParam);
            }
            return 0;
        case WM_NCACTIVATE:
            return TRUE;
        default:
            return 0;
    }
}
