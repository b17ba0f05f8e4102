/*
 * Paints an owner-drawn push button from a bitmap chosen by the item state, or as a flat face with
 * an edge, then draws its window text and a focus rectangle on top. The mouse and key handlers
 * keep the kPressed bit in m_dwFlags and then pass the message on through Default().
 * PreTranslateMessage tracks hover in m_bHot, asking for one mouse-leave notice per hover.
 * DrawItem runs its steps in a fixed order inside a saved DC state: parent colours on the first
 * paint, then image or face, then label, then focus frame.
 */
#include "ControlLibrary/BmpButton.h"

#include "ControlLibrary/BaseDialog.h"
#include "ImageLib/ImageLib.h"
#include "Platform/Os/Trace.h"

// The face starts as the system button face colour. FetchColorsOnce may overwrite it with the
// parent's answer at the first paint.
CBmpButton::CBmpButton() : m_crFace(GetSysColor(COLOR_BTNFACE)) {}

CBmpButton::~CBmpButton() = default;

void CBmpButton::SetBitmaps(UINT nNormal, UINT nPressed, UINT nFocus, UINT nDisabled, UINT nToggled,
                            UINT nToggledFocus, UINT nToggledFocusPressed) {
    const UINT ids[7] = {
        nNormal, nPressed, nFocus, nDisabled, nToggled, nToggledFocus, nToggledFocusPressed};
    for (int i = 0; i < 7; ++i) {
        // Each id is narrowed to WORD, so only its low 16 bits are kept.
        m_nBitmapIds[i] = static_cast<WORD>(ids[i]);
    }
}

void CBmpButton::SizeToBitmap() {
    // A fresh object is made on each call, because LoadFromResource refuses an object that already
    // holds a bitmap.
    CDibBitmap bmp;
    if (FAILED(bmp.LoadFromResource(m_nBitmapIds[kNormal]))) {
        return;
    }
    CRect rc;
    bmp.GetRect(&rc);
    SetWindowPos(nullptr, 0, 0, rc.Width(), rc.Height(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOREDRAW | SWP_NOACTIVATE);
}

void CBmpButton::SetUseTheme(BOOL bUseTheme) {
    if (bUseTheme) {
        m_dwFlags |= kUseTheme;
    } else {
        m_dwFlags &= ~kUseTheme;
    }
}

// The point is in client coordinates, as mouse messages deliver it. By PtInRect's rule, a point on
// the right or bottom edge counts as outside.
bool CBmpButton::InsideClient(CPoint point) const {
    CRect rc;
    GetClientRect(&rc);
    return rc.PtInRect(point);
}

BOOL CBmpButton::OnEraseBkgnd(CDC*) {
    return TRUE;  // the paint covers the whole item
}

// A press on a disabled button, or outside the client area, returns without calling Default, so
// the base button never sees it.
void CBmpButton::OnLButtonDown(UINT, CPoint point) {
    if (!IsWindowEnabled() || !InsideClient(point)) {
        return;
    }
    m_dwFlags |= kPressed;
    Default();
}

// kPressed is cleared only for a release inside the client area. A release elsewhere leaves the
// bit set until OnKeyUp or OnKillFocus clears it, but the message still reaches Default.
void CBmpButton::OnLButtonUp(UINT, CPoint point) {
    if (!IsWindowEnabled()) {
        return;
    }
    if (InsideClient(point)) {
        m_dwFlags &= ~kPressed;
    } else {
        Trace("Bogus up click discarded\n");
    }
    Default();
}

// The click is re-sent as WM_LBUTTONDOWN, so it goes through the same enabled and inside checks as
// OnLButtonDown.
void CBmpButton::OnLButtonDblClk(UINT nFlags, CPoint point) {
    // A fast second click counts as a new press.
    SendMessage(WM_LBUTTONDOWN, nFlags, MAKELPARAM(point.x, point.y));
}

void CBmpButton::OnKeyDown(UINT nChar, UINT, UINT) {
    if (!IsWindowEnabled()) {
        return;
    }
    // Only Space and Enter set kPressed, while OnKeyUp clears it for any key.
    if (nChar == VK_SPACE || nChar == VK_RETURN) {
        m_dwFlags |= kPressed;
    }
    Default();
}

void CBmpButton::OnKeyUp(UINT, UINT, UINT) {
    if (!IsWindowEnabled()) {
        return;
    }
    m_dwFlags &= ~kPressed;
    Default();
}

void CBmpButton::OnKillFocus(CWnd*) {
    // Losing focus ends both a press and the hover state, so neither is kept while another window
    // has focus.
    m_dwFlags &= ~kPressed;
    m_bHot = FALSE;
    Default();
}

void CBmpButton::OnSetFocus(CWnd*) {
    Default();
}

// This is a hook for derived classes. PreTranslateMessage calls it for each mouse move on this
// button.
void CBmpButton::OnMouseMoved(UINT, int, int) {}

// The first move sets m_bHot, requests WM_MOUSELEAVE and repaints. Later moves only reach
// OnMouseMoved until the leave clears m_bHot and repaints again. Every message is then passed on
// to CButton.
BOOL CBmpButton::PreTranslateMessage(MSG* pMsg) {
    if (pMsg != nullptr && pMsg->hwnd == this) {
        if (pMsg->message == WM_MOUSEMOVE) {
            if (!m_bHot) {
                TrackMouseLeave(this);
                m_bHot = TRUE;
                Invalidate(TRUE);
            }
            OnMouseMoved(static_cast<UINT>(pMsg->wParam), GET_X_LPARAM(pMsg->lParam),
                         GET_Y_LPARAM(pMsg->lParam));
        } else if (pMsg->message == WM_MOUSELEAVE && m_bHot) {
            m_bHot = FALSE;
            Invalidate(TRUE);
        }
    }
    return CButton::PreTranslateMessage(pMsg);
}

void CBmpButton::DrawItem(DRAWITEMSTRUCT* lpDIS) {
    if (lpDIS == nullptr || lpDIS->hDC == nullptr) {
        return;
    }
    CDC* pDC = lpDIS->hDC;
    const UINT state = lpDIS->itemState;
    // The skin's protocol asks the parent at every paint whether visual styles are on. No dialog
    // here answers yes, so every button draws the same either way and the answer is not used.
    if (CWnd* parent = GetParent()) {
        parent->SendMessage(BDM_ISTHEMEACTIVE, 0, 0);
    }
    // The text colour and background mode set below stay within this paint, because the saved
    // state is restored at the end.
    const int saved = pDC->SaveDC();
    FetchColorsOnce();
    pDC->SetTextColor(m_crText);
    // kFocused records the focus state as of the last paint, which GetFlags reports.
    if (state & ODS_FOCUS) {
        m_dwFlags |= kFocused;
    } else {
        m_dwFlags &= ~kFocused;
    }
    pDC->SetBkMode(TRANSPARENT);

    // The label lies inside what the face leaves of the item (a drawn face gives up its frame
    // when focused).
    CRect rc = lpDIS->rcItem;
    // A nonzero normal bitmap id selects the image path for the whole paint. DrawLabel tests the
    // same id to decide whether the label sinks.
    if (m_nBitmapIds[kNormal] != 0) {
        DrawImage(pDC, rc, state);
    } else {
        DrawFace(pDC, rc, state);
    }
    DrawLabel(pDC, rc, state);
    // The untouched item rectangle is passed here, not the one DrawFace may have shrunk.
    DrawFocusFrame(pDC, lpDIS->rcItem, state);
    pDC->RestoreDC(saved);
}

void CBmpButton::FetchColorsOnce() {
    // The flag is set before asking, so a parent that does not answer is never asked again and the
    // initial colours stay.
    if (m_dwFlags & kColorsFetched) {
        return;
    }
    m_dwFlags |= kColorsFetched;
    if (CWnd* parent = GetParent()) {
        // The parent receives the member's address and writes the colour into it.
        parent->SendMessage(BDM_GETBUTTONFACECOLOR, reinterpret_cast<WPARAM>(&m_crFace), 0);
        parent->SendMessage(BDM_GETBUTTONTEXTCOLOR, reinterpret_cast<WPARAM>(&m_crText), 0);
    }
}

void CBmpButton::DrawImage(CDC* pDC, const CRect& rc, UINT state) {
    // The pressed, focus and disabled images are only looked at when a pressed image is set.
    UINT id = m_nBitmapIds[kNormal];
    // Example: with normal 100, pressed 101 and no disabled image, a disabled released button
    // draws 100. A disabled pressed one draws 101, because the disabled branch needs a nonzero id.
    if (m_nBitmapIds[kPressedImage] != 0) {
        if ((state & ODS_DISABLED) && m_nBitmapIds[kDisabledImage] != 0) {
            id = m_nBitmapIds[kDisabledImage];
        } else if (state & ODS_SELECTED) {
            id = m_nBitmapIds[kPressedImage];
        } else if ((state & ODS_FOCUS) && m_nBitmapIds[kFocusImage] != 0) {
            id = m_nBitmapIds[kFocusImage];
        }
    }
    CDibBitmap image;
    // If the image fails to load, this step paints nothing, but the label and focus frame are
    // still drawn.
    if (FAILED(image.LoadFromResource(id))) {
        return;
    }
    CDC mem;
    mem.CreateCompatibleDC(pDC);
    CBitmap* old = mem.SelectObject(&image);
    // The bitmap is copied at its own scale from its top-left corner, over the item's width and
    // height. Pixels of 0xFF00FF are skipped, so whatever is already on the DC shows through.
    pDC->TransparentBlt(rc.left, rc.top, rc.Width(), rc.Height(), &mem, 0, 0, rc.Width(),
                        rc.Height(), 0xFF00FF);
    mem.SelectObject(old);
}

void CBmpButton::DrawFace(CDC* pDC, CRect& rc, UINT state) {
    const CRect item = rc;
    const bool focused = (state & ODS_FOCUS) != 0;
    pDC->FillSolidRect(rc, m_crFace);
    CBrush black(0x000000);
    // Example: a focused 80x24 item is filled, rc shrinks to 78x22 for the edge or pressed frame,
    // and the full 80x24 gets the black frame. The label then lies in the 78x22 area.
    if (focused) {
        rc.DeflateRect(1, 1);
    }
    if (state & ODS_SELECTED) {
        pDC->FrameRect(&rc, &black);
    } else {
        CRect edge = rc;
        pDC->DrawEdge(&edge, EDGE_RAISED, BF_RECT);
    }
    if (focused) {
        pDC->FrameRect(&item, &black);
    }
}

void CBmpButton::DrawLabel(CDC* pDC, const CRect& rc, UINT state) {
    char text[257];
    // At most 255 characters plus the terminator are read. An empty title draws no label.
    GetWindowText(text, 256);
    if (text[0] == '\0') {
        return;
    }
    // Measured first, then placed by the format's alignment, a few pixels in from the edges.
    const UINT format = m_nTextFormat | DT_WORDBREAK;
    CRect measure(rc.left + 2 + m_nTextXOffset, rc.top, rc.right - 2, rc.bottom);
    // DT_CALCRECT only measures: it sets the size of measure for the wrapped text without drawing
    // it.
    pDC->DrawText(text, -1, &measure, (format & ~DT_VCENTER) | DT_CALCRECT);
    const int h = measure.Height();
    const int w = measure.Width() + 6;
    // Example: for a 24-pixel item, a 14-pixel label with no offsets gets top = rc.top + (24 - 14)
    // / 2 - 2 = rc.top + 3. With DT_BOTTOM, top is rc.bottom - 17.
    const int top = (format & DT_BOTTOM) ? rc.bottom - h - 3
                                         : rc.top + m_nTextYOffset + (rc.Height() - h) / 2 - 2;
    int left;
    // DT_CENTER is tested before DT_RIGHT, so it wins if both are set. An 80-wide item with text
    // measured 40 wide gives w = 46 and left = rc.left + 17.
    if (format & DT_CENTER) {
        left = rc.left + (rc.Width() - w) / 2;
    } else if (format & DT_RIGHT) {
        left = rc.left + rc.Width() - w - 8;
    } else {
        left = rc.left + 2 + m_nTextXOffset;
    }
    CRect textRect(left, top, left + w, top + h);
    // On a drawn face, a pressed label always sinks one pixel. On an image button it sinks only
    // when a pressed image is set.
    const bool bitmapMode = m_nBitmapIds[kNormal] != 0;
    if (state & ODS_DISABLED) {
        // Engraved: a white copy one pixel down and right under a grey one.
        CRect shadow = textRect;
        shadow.OffsetRect(1, 1);
        pDC->SetTextColor(0xFFFFFF);
        pDC->DrawText(text, -1, &shadow, format & ~DT_VCENTER);
        pDC->SetTextColor(0x7F7F7F);
        pDC->DrawText(text, -1, &textRect, format & ~DT_VCENTER);
    } else if ((state & ODS_SELECTED) && (!bitmapMode || m_nBitmapIds[kPressedImage] != 0)) {
        // Pressed: the label sinks with the face.
        textRect.OffsetRect(1, 1);
        pDC->DrawText(text, -1, &textRect, format);
    } else {
        pDC->DrawText(text, -1, &textRect, format & ~DT_VCENTER);
    }
}

void CBmpButton::DrawFocusFrame(CDC* pDC, const CRect& item, UINT state) {
    // The image buttons get it too: without it nothing on the bitmap shows where the keyboard
    // focus is (no dialog gives them a focus image).
    if (!(state & ODS_FOCUS) || (state & ODS_NOFOCUSRECT)) {
        return;
    }
    CRect focusRect = item;
    if (state & ODS_SELECTED) {
        focusRect.OffsetRect(1, 1);
    }
    // Example: an 80x24 item gives a 72x16 focus rectangle, moved one pixel right and down while
    // pressed.
    focusRect.DeflateRect(4, 4);
    pDC->DrawFocusRect(&focusRect);
}
