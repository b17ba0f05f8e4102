// The skinned owner-drawn push button: drawn from bitmap resources with magenta as the transparent
// colour, or as a flat face with a raised edge, with its window text on top. Colours come from the
// parent dialog through the private messages of the skinned dialog base.
#pragma once

#include "Platform/Window/Dialog.h"

class CBmpButton : public CButton {
  public:
    // Bits of GetFlags().
    static constexpr DWORD kPressed = 0x01;
    static constexpr DWORD kFocused = 0x02;
    static constexpr DWORD kColorsFetched = 0x04;
    static constexpr DWORD kUseTheme = 0x08;
    static constexpr DWORD kToggle = 0x10;  // no operation sets the two toggle options
    static constexpr DWORD kToggled = 0x20;

    CBmpButton();
    ~CBmpButton() override;

    static const char* RuntimeClassName() { return "CBmpButton"; }

    // Normal, pressed, focus, disabled and three ids for a toggled state (stored, not used).
    void SetBitmaps(UINT nNormal, UINT nPressed = 0, UINT nFocus = 0, UINT nDisabled = 0,
                    UINT nToggled = 0, UINT nToggledFocus = 0, UINT nToggledFocusPressed = 0);
    // Resizes the button to its normal bitmap without moving or redrawing it; a bitmap that does
    // not load leaves the size as it is.
    void SizeToBitmap();
    void SetUseTheme(BOOL bUseTheme);
    void SetTextFormat(UINT nFormat) { m_nTextFormat = nFormat; }
    void SetTextOffsets(BYTE x, BYTE y) {
        m_nTextXOffset = x;
        m_nTextYOffset = y;
    }

    DWORD GetFlags() const { return m_dwFlags; }
    BOOL IsHot() const { return m_bHot; }
    COLORREF GetFaceColor() const { return m_crFace; }
    COLORREF GetTextColor() const { return m_crText; }

    BOOL PreTranslateMessage(MSG* pMsg) override;
    void DrawItem(DRAWITEMSTRUCT* lpDrawItemStruct) override;

  protected:
    BOOL OnEraseBkgnd(CDC* pDC) override;
    void OnLButtonDown(UINT nFlags, CPoint point) override;
    void OnLButtonUp(UINT nFlags, CPoint point) override;
    void OnLButtonDblClk(UINT nFlags, CPoint point) override;
    void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags) override;
    void OnKillFocus(CWnd* pNewWnd) override;
    void OnSetFocus(CWnd* pOldWnd) override;
    // Called for every mouse move over the button; does nothing here.
    virtual void OnMouseMoved(UINT nFlags, int x, int y);

    BOOL m_bHot = FALSE;
    UINT m_nTextFormat = DT_CENTER;
    DWORD m_dwFlags = kUseTheme;
    COLORREF m_crFace;
    COLORREF m_crText = 0x000000;
    WORD m_nBitmapIds[7] = {0, 0, 0, 0, 0, 0, 0};
    BYTE m_nTextYOffset = 0;
    BYTE m_nTextXOffset = 0;

  private:
    enum { kNormal, kPressedImage, kFocusImage, kDisabledImage };
    bool InsideClient(CPoint point) const;

    // The steps of DrawItem. The face colours come from the parent at the first paint.
    void FetchColorsOnce();
    // The image for `state`, drawn with magenta as the transparent colour.
    void DrawImage(CDC* pDC, const CRect& rc, UINT state);
    // A flat face with a raised edge (a frame when pressed); when focused, a black frame around
    // it and `rc` shrunk by a pixel for the label.
    void DrawFace(CDC* pDC, CRect& rc, UINT state);
    void DrawLabel(CDC* pDC, const CRect& rc, UINT state);
    void DrawFocusFrame(CDC* pDC, const CRect& item, UINT state);
};
