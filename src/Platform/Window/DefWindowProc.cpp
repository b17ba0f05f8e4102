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
    // The system colours are set first so that a parent answering WM_CTLCOLORSTATIC can change
    // them on the same DC; a null brush leaves the background unpainted.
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
        // An icon static shows the big icon from m_topLevel at the top left, 32 pixels, and no
        // text.
        dc.DrawIcon(0, 0, host->m_topLevel.iconBig, 32);
        return;
    }
    UINT format = DT_WORDBREAK;
    if (type == SS_CENTER) {
        format |= DT_CENTER;
    } else if (type == SS_RIGHT) {
        format |= DT_RIGHT;
    }
    if (host->m_style & SS_CENTERIMAGE) {
        // A centred image makes the text one line centred vertically, dropping word wrap.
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
    const win::ProgressState& progress = host->m_progress;
    const int span = progress.high - progress.low;
    // An empty or inverted range draws only the background.
    if (span > 0) {
        const int pos = std::clamp(progress.pos, progress.low, progress.high);
        // Computed in 64 bits so width times offset cannot overflow: a 200-pixel bar with range
        // 0..100 and pos 30 gives w = 200 * 30 / 100 = 60. The clamp keeps the bar inside its
        // edges.
        const int w =
            static_cast<int>(static_cast<int64_t>(rc.Width()) * (pos - progress.low) / span);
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
    dis.itemState = (host->m_button.pushed ? ODS_SELECTED : 0) |
                    (host->hasFocus() ? ODS_FOCUS : 0) |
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
    // An owner-drawn button is drawn by its parent through WM_DRAWITEM, whose default handling
    // below passes it back to the control's DrawItem.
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
    dc.DrawEdge(&edge, host->m_button.pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    CRect text = rc;
    if (host->m_button.pushed) {
        // The text moves one pixel down and right while pushed, matching the sunken edge.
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
    // Only a real change repaints and tells the screen reader, so mouse moves that stay inside
    // send nothing.
    if (host->m_button.pushed != pushed) {
        host->m_button.pushed = pushed;
        host->MarkInvalid();
        win::NotifyAccessiblePressed(host->m_pWnd);
    }
}

void Click(CWnd* wnd, WndHost* host) {
    CWnd* parent = wnd->GetParent();
    if (parent != nullptr) {
        // Sent, not posted: the parent's handler runs before the click returns. Here lParam
        // carries the control window.
        parent->SendMessage(WM_COMMAND, (BN_CLICKED << 16) | (host->m_id & 0xFFFF),
                            reinterpret_cast<LPARAM>(wnd));
    }
}

// The window's frame, by its kind: raised for dialog frames, sunken for client edges, a black
// line for borders.
void PaintFrame(CWnd* wnd, WndHost* host) {
    // m_frame 0 is no frame; 3 and above a dialog frame with a face-coloured inner ring; 2 a
    // client edge; below that WS_EX_STATICEDGE picks a thin sunken edge over the black line.
    if (host->m_frame == 0) {
        return;
    }
    // Drawn over the whole window, not the client area, so the rectangle starts at 0,0 with the
    // widget's full size.
    CWindowDC dc(wnd);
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
}

// Dialogs ask their owner for a brush (WM_CTLCOLORDLG), top-level plain windows take the face
// colour; controls leave erasing to their painting.
void EraseBackground(CWnd* wnd, WndHost* host, WPARAM wParam) {
    auto* pDC = reinterpret_cast<CDC*>(wParam);
    // Without a DC there is nothing to erase; the caller still gets 1.
    if (pDC == nullptr) {
        return;
    }
    CRect rc;
    wnd->GetClientRect(&rc);
    if (host->m_kind == WndKind::Dialog) {
        auto* brush = reinterpret_cast<CBrush*>(
            wnd->SendMessage(WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(wnd)));
        if (brush != nullptr) {
            pDC->FillRect(&rc, brush);
        } else {
            pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
        }
    } else if (host->m_kind == WndKind::Generic && !host->IsChild()) {
        // Child generic windows and all controls are left to their own painting.
        pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
    }
}

// The system colours for a control's text and background, and the brush to fill it with.
LRESULT DefaultColors(UINT message, WPARAM wParam) {
    // Made once, on the first call, from the colours of that moment; callers get a pointer to one
    // of these two statics.
    static CBrush s_face(GetSysColor(COLOR_BTNFACE));
    static CBrush s_window(GetSysColor(COLOR_WINDOW));
    if (auto* pDC = reinterpret_cast<CDC*>(wParam)) {
        pDC->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        // Edit controls get the window colour, every other kind the face colour.
        pDC->SetBkColor(message == WM_CTLCOLOREDIT ? GetSysColor(COLOR_WINDOW)
                                                   : GetSysColor(COLOR_BTNFACE));
    }
    return reinterpret_cast<LRESULT>(message == WM_CTLCOLOREDIT ? &s_window : &s_face);
}

// A push button's presses: by the left mouse button (pushed while the pointer is inside, clicked
// on release inside) and by Space or Enter (pushed while held, clicked on release). Losing the
// focus drops a press half made.
void ButtonInput(CWnd* wnd, WndHost* host, UINT message, WPARAM wParam, CPoint pt) {
    win::ButtonState& button = host->m_button;
    CRect rc;
    wnd->GetClientRect(&rc);
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (wnd->IsWindowEnabled()) {
                // A mouse press hides the focus rectangle until the keyboard moves the focus
                // again.
                host->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
                wnd->SetFocus();
                // The capture lets the button see moves and the release even outside its
                // rectangle.
                wnd->SetCapture();
                button.tracking = true;
                SetPushed(host, true);
            }
            return;
        case WM_MOUSEMOVE:
            if (button.tracking) {
                // Moving out while held raises the button, and moving back pushes it again.
                SetPushed(host, rc.PtInRect(pt));
            }
            return;
        case WM_LBUTTONUP:
            if (button.tracking) {
                button.tracking = false;
                // Read before the capture is released; releasing outside the button cancels the
                // click.
                const bool inside = rc.PtInRect(pt);
                SetPushed(host, false);
                ReleaseCapture();
                if (inside) {
                    Click(wnd, host);
                }
            }
            return;
        case WM_KEYDOWN:
            if ((wParam == VK_SPACE || wParam == VK_RETURN) && wnd->IsWindowEnabled() &&
                button.pressKey == 0) {
                button.pressKey = static_cast<UINT>(wParam);
                SetPushed(host, true);
            }
            return;
        case WM_KEYUP:
            // The wParam test keeps a key-up with code 0 from matching an empty pressKey of 0.
            if (wParam != 0 && wParam == button.pressKey) {
                button.pressKey = 0;
                SetPushed(host, false);
                Click(wnd, host);
            }
            return;
        case WM_KILLFOCUS:
            button.pressKey = 0;
            if (button.tracking) {
                button.tracking = false;
                ReleaseCapture();
            }
            // Set directly, without the repaint and accessibility notice SetPushed gives; the
            // WM_KILLFOCUS case in DefWindowProc marks the control for repaint right after.
            button.pushed = false;
            return;
        default:
            return;
    }
}

}  // namespace

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WndHost* host = m_pHost;
    // A window not yet hosted gets 0 for every message.
    if (host == nullptr) {
        return 0;
    }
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
        case WM_NCPAINT:
            PaintFrame(this, host);
            return 0;
        case WM_ERASEBKGND:
            EraseBackground(this, host, wParam);
            // Returning 1 tells the caller the background is erased, even for kinds
            // EraseBackground leaves alone.
            return 1;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return DefaultColors(message, wParam);
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            // Reflected to the control, which draws itself.
            if (dis != nullptr && dis->hwndItem != nullptr) {
                dis->hwndItem->DrawItem(dis);
            }
            // TRUE is returned whether or not there was a control to draw.
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_KEYUP:
            // Only push buttons use mouse and key input here; for other kinds these messages are
            // taken with 0.
            if (button) {
                ButtonInput(this, host, message, wParam,
                            CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
            }
            return 0;
        case WM_KEYDOWN:
            // F1 asks for help on any kind of window; the WM_HELP case passes it up the parent
            // chain.
            if (wParam == VK_F1) {
                SendMessage(WM_HELP, 0, 0);
            } else if (button) {
                ButtonInput(this, host, message, wParam, CPoint());
            }
            return 0;
        case WM_KILLFOCUS:
            if (button) {
                ButtonInput(this, host, message, wParam, CPoint());
            }
            // Every control repaints, so that its focus frame goes with the focus.
            host->MarkInvalid();
            return 0;
        case WM_SETFOCUS:
            host->MarkInvalid();
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of a system command are ignored when testing for SC_CLOSE.
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                SendMessage(WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow();
            return 0;
        case WM_HELP:
            if (CWnd* parent = GetParent()) {
                // Each level passes help to its parent, so the request climbs until a window
                // without a parent returns 0.
                return parent->SendMessage(WM_HELP, wParam, lParam);
            }
            return 0;
        case WM_NCACTIVATE:
            // TRUE lets the change of activation go ahead.
            return TRUE;
        default:
            return 0;
    }
}
