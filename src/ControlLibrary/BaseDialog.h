// The skinned dialog base: background colour and bitmaps, the colours child controls are given,
// rounded top corners for captionless pop-ups, the private colour messages, the keyboard shortcut
// filter and the hover timer. Every dialog of the updater derives from it.
#pragma once

#include "Platform/Window/Dialog.h"
#include "Platform/Window/Gdi.h"

// Private messages between a dialog and its child controls. A colour query passes a pointer to a
// COLORREF in wParam; the dialog stores the colour there and returns 1.
inline constexpr UINT BDM_GETBUTTONTEXTCOLOR = 0x7FF3;
inline constexpr UINT BDM_ISTHEMEACTIVE = 0x7FF4;
inline constexpr UINT BDM_SHORTCUTKEY =
    0x7FF9;  // wParam: key code | Shift 0x200 | Ctrl 0x400 | Alt 0x800
inline constexpr UINT BDM_GETBUTTONFACECOLOR = 0x7FFC;

inline constexpr UINT_PTR HELP_HOVER_TIMER = 0x1234;
inline constexpr UINT HELP_HOVER_PERIOD_MS = 100;

class CBaseDialog : public CDialog {
  public:
    explicit CBaseDialog(UINT nIDTemplate, CWnd* pParent = nullptr);
    ~CBaseDialog() override;

    static const char* RuntimeClassName() { return "CBaseDialog"; }

    // Turns the background bitmaps on and stores both ids (0 = none).
    void SetBackgroundBitmaps(UINT nTopId, UINT nBottomId);
    void SetCustomFrame(BOOL bCustomFrame) { m_bCustomFrame = bCustomFrame; }
    // Stores the colour and replaces the background brush.
    void SetBackgroundColor(COLORREF cr);
    void SetButtonTextColor(COLORREF cr) { m_crButtonText = cr; }

    BOOL OnInitDialog() override;
    void OnCancel() override;
    // The shortcut filter (key-downs), then PreTranslateKey, then the dialog's own keys.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    // ID_HELP (F1); does nothing here.
    virtual void OnHelp();
    // Offered every keyboard message that is not taken as a shortcut; TRUE means handled.
    virtual BOOL PreTranslateKey(MSG* pMsg);

    // The process-wide shortcut latch: set when a key-down was taken as a shortcut, cleared by
    // the next key-up.
    static bool ShortcutLatched();
    static void ClearShortcutLatch();
    // Whether `code` (key | modifier bits) keeps its normal meaning although it looks like a
    // shortcut (Ctrl+A, C, V, X, Y, Z, Alt+F4, Ctrl+F4).
    static bool IsShortcutException(UINT code);

    COLORREF m_crStaticText = 0x000000;
    COLORREF m_crBackground;
    COLORREF m_crButtonFace;
    COLORREF m_crButtonText = 0x000000;
    CBrush m_brBackground;
    BOOL m_bCustomFrame = TRUE;
    BOOL m_bBitmaps = FALSE;
    UINT m_nTopBitmapId = 0;
    UINT m_nBottomBitmapId = 0;
    WORD m_nTimerId = 0;

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnDestroy() override;
    CBrush* OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) override;
    BOOL OnEraseBkgnd(CDC* pDC) override;
    void OnSize(UINT nType, int cx, int cy) override;
    // One tick of the hover bookkeeping: which control the pointer rests on and for how long. No
    // control of the updater has a tooltip, so nothing shows.
    virtual void OnHoverTick();

    UINT m_nHoverId = 0;
    UINT m_nHoverTicks = 0;
};
