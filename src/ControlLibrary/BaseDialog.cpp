/*
 * Implements the skinned dialog base. OnEraseBkgnd paints the background colour and stretches
 * optional top and bottom bitmaps across the dialog. The background brush and colours answer child
 * controls in OnCtlColor and the private BDM_ colour messages. PreTranslateMessage turns Ctrl/Alt
 * letter or digit keys and F2–F12 into posted BDM_SHORTCUTKEY messages; WindowProc passes any a
 * dialog leaves unhandled up to its enabled parent. A 100 ms hover timer runs from OnInitDialog
 * until OnDestroy. The shortcut latch is shared by every dialog in the process.
 */
#include "ControlLibrary/BaseDialog.h"

#include <QCursor>
#include <QWidget>

#include "ImageLib/ImageLib.h"

namespace {
// Set when a key-down is taken as a shortcut and cleared by any WM_KEYUP. While it is set, further
// key-downs, such as auto-repeat of a held key, are not turned into shortcuts again.
bool s_shortcutLatch = false;

// Stretches the bitmap to `width` at its own height. With fromBottom, its bottom edge sits on y: a
// 40-pixel bitmap with y = 300 is drawn from 260. Nothing is drawn if the resource fails to load
// or is empty.
void StretchAcross(CDC* pDC, CDC& mem, UINT id, int y, int width, bool fromBottom) {
    CDibBitmap bmp;
    if (FAILED(bmp.LoadFromResource(id))) {
        return;
    }
    CRect br;
    bmp.GetRect(&br);
    if (br.IsRectEmpty()) {
        return;
    }
    CBitmap* old = mem.SelectObject(&bmp);
    const int top = fromBottom ? y - br.Height() : y;
    pDC->StretchBlt(0, top, width, br.Height(), &mem, 0, 0, br.Width(), br.Height(), SRCCOPY);
    mem.SelectObject(old);
}
}  // namespace

// m_crButtonFace copies m_crBackground, which the header declares first, so both start as the
// system button-face colour.
CBaseDialog::CBaseDialog(UINT nIDTemplate, CWnd* pParent)
    : CDialog(nIDTemplate, pParent),
      m_crBackground(GetSysColor(COLOR_BTNFACE)),
      m_crButtonFace(m_crBackground) {
    m_brBackground.CreateSolidBrush(m_crBackground);
}

CBaseDialog::~CBaseDialog() = default;

// Only stores the ids; the bitmaps appear at the next OnEraseBkgnd.
void CBaseDialog::SetBackgroundBitmaps(UINT nTopId, UINT nBottomId) {
    m_bBitmaps = TRUE;
    m_nTopBitmapId = nTopId;
    m_nBottomBitmapId = nBottomId;
}

// The old brush is deleted before a new one is created in the same CBrush, which OnCtlColor hands
// to controls.
void CBaseDialog::SetBackgroundColor(COLORREF cr) {
    m_crBackground = cr;
    m_brBackground.DeleteObject();
    m_brBackground.CreateSolidBrush(cr);
}

bool CBaseDialog::ShortcutLatched() {
    return s_shortcutLatch;
}

void CBaseDialog::ClearShortcutLatch() {
    s_shortcutLatch = false;
}

// A code is the virtual key OR'd with the modifier bits: Ctrl+C is 'C' (0x43) | 0x400 = 0x443, and
// Alt+F4 is VK_F4 (0x73) | 0x800 = 0x873.
bool CBaseDialog::IsShortcutException(UINT code) {
    switch (code) {
        case 0x441:  // Ctrl+A
        case 0x443:  // Ctrl+C
        case 0x456:  // Ctrl+V
        case 0x458:  // Ctrl+X
        case 0x459:  // Ctrl+Y
        case 0x45A:  // Ctrl+Z
        case 0x873:  // Alt+F4
        case 0x473:  // Ctrl+F4
            return true;
        default:
            return false;
    }
}

BOOL CBaseDialog::OnInitDialog() {
    const BOOL result = CDialog::OnInitDialog();
    // The id is kept so that OnDestroy can kill the timer.
    m_nTimerId = static_cast<WORD>(SetTimer(HELP_HOVER_TIMER, HELP_HOVER_PERIOD_MS));
    return result;
}

void CBaseDialog::OnCancel() {
    CDialog::OnCancel();
}

void CBaseDialog::OnHelp() {}

BOOL CBaseDialog::PreTranslateKey(MSG*) {
    return FALSE;
}

BOOL CBaseDialog::PreTranslateMessage(MSG* pMsg) {
    if (pMsg == nullptr) {
        return FALSE;
    }
    switch (pMsg->message) {
        case WM_KEYDOWN: {
            // Only a dialog inside an enabled parent takes shortcuts; the main window has none.
            CWnd* parent = GetParent();
            if (!s_shortcutLatch && parent != nullptr && parent->IsWindowEnabled()) {
                UINT modifiers = 0;
                if (GetKeyState(VK_SHIFT) & 0x8000) {
                    modifiers |= 0x200;
                }
                if (GetKeyState(VK_CONTROL) & 0x8000) {
                    modifiers |= 0x400;
                }
                if (GetKeyState(VK_MENU) & 0x8000) {
                    modifiers |= 0x800;
                }
                const UINT key = static_cast<UINT>(pMsg->wParam);
                const bool letterOrDigit = (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9');
                // F2–F12 count with or without modifiers; letters and digits count only with Ctrl
                // or Alt. Shift+A stays typing, while Ctrl+Shift+S becomes 0x53 | 0x600 = 0x653.
                const bool shortcut =
                    (key >= VK_F2 && key <= VK_F12) || ((modifiers & 0xC00) != 0 && letterOrDigit);
                const UINT code = key | modifiers;
                if (shortcut && !IsShortcutException(code)) {
                    s_shortcutLatch = true;
                    PostMessage(BDM_SHORTCUTKEY, code, 0);
                    // Returning TRUE swallows the key-down, so the focused control never sees it.
                    return TRUE;
                }
            }
            break;
        }
        // Key-ups and characters also reach PreTranslateKey below; messages outside the keyboard
        // skip it.
        case WM_KEYUP:
            s_shortcutLatch = false;
            break;
        case WM_CHAR:
            break;
        default:
            return CDialog::PreTranslateMessage(pMsg);
    }
    if (PreTranslateKey(pMsg)) {
        return TRUE;
    }
    return CDialog::PreTranslateMessage(pMsg);
}

LRESULT CBaseDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACTIVATE: {
            auto* other = reinterpret_cast<CWnd*>(lParam);
            if (other == nullptr || !other->IsWindow()) {
                // Without a valid other window the focus is not restored to a control.
                return 1;
            }
            break;
        }
        // A dialog with neither border nor frame returns 1 and skips the default non-client
        // repaint.
        case WM_NCACTIVATE:
            if ((GetStyle() & (WS_BORDER | WS_DLGFRAME)) == 0) {
                return 1;
            }
            break;
        // A null wParam still gets 1 back, with nothing stored.
        case BDM_GETBUTTONTEXTCOLOR:
            if (wParam != 0) {
                *reinterpret_cast<COLORREF*>(wParam) = m_crButtonText;
            }
            return 1;
        case BDM_GETBUTTONFACECOLOR:
            if (wParam != 0) {
                *reinterpret_cast<COLORREF*>(wParam) = m_crButtonFace;
            }
            return 1;
        case BDM_ISTHEMEACTIVE:
            return 0;
        // The dialog's own handler runs first. A zero result means unhandled, and the code is
        // posted to an enabled parent, which repeats this step if it is a CBaseDialog.
        case BDM_SHORTCUTKEY: {
            const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
            CWnd* parent = GetParent();
            if (result == 0 && parent != nullptr && parent->IsWindowEnabled()) {
                parent->PostMessage(BDM_SHORTCUTKEY, wParam, lParam);
            }
            return result;
        }
        // F1 becomes WM_COMMAND ID_HELP, which OnCommand hands to OnHelp.
        case WM_HELP:
            SendMessage(WM_COMMAND, ID_HELP, 0);
            return TRUE;
        default:
            break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

BOOL CBaseDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Message-map handlers come first, then ID_HELP, then the dialog's defaults.
    if (CWnd::OnCommand(wParam, lParam)) {
        return TRUE;
    }
    if (LOWORD(wParam) == ID_HELP) {
        OnHelp();
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

void CBaseDialog::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != HELP_HOVER_TIMER) {
        return;  // not ours: no default handling either
    }
    OnHoverTick();
    CDialog::OnTimer(nIDEvent);
}

void CBaseDialog::OnHoverTick() {
    QWidget* widget = GetWidget();
    UINT id = 0;
    // Asking where the pointer is costs a round trip to the X server: only while it is over us.
    if (widget != nullptr && widget->isVisible() && widget->underMouse()) {
        QWidget* under = widget->childAt(widget->mapFromGlobal(QCursor::pos()));
        CWnd* control = under != nullptr ? CWnd::FromWidget(under) : nullptr;
        id = control != nullptr && control != this ? control->GetDlgCtrlID() : 0;
    }
    // Counts ticks on the same id and restarts at 0 on a change. Resting on control 1001 for five
    // ticks leaves 0, 1, 2, 3, 4. With the pointer outside, id 0 counts up the same way.
    m_nHoverTicks = id == m_nHoverId ? m_nHoverTicks + 1 : 0;
    m_nHoverId = id;
}

void CBaseDialog::OnDestroy() {
    if (m_nTimerId != 0) {
        KillTimer(m_nTimerId);
        m_nTimerId = 0;
    }
    CDialog::OnDestroy();
}

CBrush* CBaseDialog::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    switch (nCtlColor) {
        case CTLCOLOR_MSGBOX:
        case CTLCOLOR_DLG:
        case CTLCOLOR_BTN:
        case CTLCOLOR_SCROLLBAR:
            if (pDC != nullptr) {
                pDC->SetBkColor(m_crBackground);
            }
            return &m_brBackground;
        case CTLCOLOR_STATIC:
            if (pDC != nullptr) {
                pDC->SetBkColor(m_crBackground);
                pDC->SetTextColor(m_crStaticText);
            }
            // Transparent statics get a null brush and transparent mode, so the background bitmaps
            // show through.
            if (pWnd != nullptr && (pWnd->GetExStyle() & WS_EX_TRANSPARENT)) {
                if (pDC != nullptr) {
                    pDC->SetBkMode(TRANSPARENT);
                }
                return CBrush::NullBrush();
            }
            return &m_brBackground;
        default:
            return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
    }
}

BOOL CBaseDialog::OnEraseBkgnd(CDC* pDC) {
    // The default erase fills the background first; the bitmaps are then drawn over it.
    const BOOL result = CDialog::OnEraseBkgnd(pDC);
    if (m_bBitmaps && pDC != nullptr) {
        CRect client;
        GetClientRect(&client);
        CDC mem;
        mem.CreateCompatibleDC(pDC);
        if (m_nTopBitmapId != 0) {
            StretchAcross(pDC, mem, m_nTopBitmapId, 0, client.Width(), false);
        }
        if (m_nBottomBitmapId != 0) {
            StretchAcross(pDC, mem, m_nBottomBitmapId, client.bottom, client.Width(), true);
        }
    }
    return result;
}

void CBaseDialog::OnSize(UINT nType, int cx, int cy) {
    CDialog::OnSize(nType, cx, cy);
    const DWORD style = GetStyle();
    // Zero sizes are skipped, as are framed windows and child windows; only captionless top-level
    // pop-ups are reshaped.
    if (cx == 0 || cy == 0 || (style & (WS_BORDER | WS_DLGFRAME)) != 0 || (style & WS_CHILD)) {
        return;
    }
    // Rounded top corners, square bottom corners.
    CRect wr;
    GetWindowRect(&wr);
    const int w = wr.Width();
    const int h = wr.Height();
    CRgn top;
    // A 12-pixel rounded strip is joined with a rectangle starting at y = 6, which covers the
    // strip's lower corners, so only the top corners stay round.
    top.CreateRoundRectRgn(0, 0, w + 1, 12, 11, 12);
    CRgn body;
    body.CreateRectRgn(0, 6, w, h);
    CRgn shape;
    shape.CreateRectRgn(0, 0, 0, 0);
    shape.CombineRgn(&top, &body, RGN_OR);
    SetWindowRgn(&shape, TRUE);
}
