// The small modal window a strip shows while a transfer runs: a skinned panel without caption,
// centred on the main window, with a self-drawn progress bar and, during writes, the remaining
// time. Its timers drive the transfer machine one step per tick; only the machine ends it, with 1
// for success and 2 for failure.
#pragma once

#include "ControlLibrary/BaseDialog.h"
#include "Morvel/Engine/Transfer.h"
#include "Platform/Os/Translate.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Geometry.h"

inline constexpr UINT IDD_ACTION = 135;
inline constexpr UINT IDC_ACTION_PROGRESS = 1016;
inline constexpr UINT IDC_ACTION_BAR = 1018;
inline constexpr UINT IDC_ACTION_REMAINING = 1024;

// Put before the remaining-time line once the program was asked to end during the transfer.
inline constexpr const char* kCloseWhenDoneText =
    Q5_TR_NOOP("Messages", "Q5 Updater closes when this is done. ");

inline constexpr UINT_PTR ACTION_STEP_TIMER = 9029;
inline constexpr UINT ACTION_STEP_PERIOD_MS = 10;

inline constexpr COLORREF ACTION_BACKGROUND_COLOR = 0x660001;
inline constexpr COLORREF ACTION_TEXT_COLOR = 0xF1DEE9;
inline constexpr COLORREF ACTION_BAR_BACKGROUND = 0xFFFFFF;
inline constexpr COLORREF ACTION_BAR_COLOR = 0xDFA393;

// The filled part of a bar bitmap of `width` x `height` pixels for `pos` out of `limit`: from
// (2, 2) to ((width - 4) * fraction, height - 2), the fraction held to 0..1. Empty when nothing is
// filled (the fraction is 0, or the right edge is at or left of 2).
CRect BarFillRect(int pos, int limit, int width, int height);

class CActionDialog : public CBaseDialog {
  public:
    // The dialog of `job` (see CTransfer::Write and Read).
    explicit CActionDialog(CWnd* pParent = nullptr, TransferJob job = TransferJob());
    ~CActionDialog() override;

    // Registers dialog template 135 (the constructor does it; safe to call again).
    static void RegisterTemplate();

    // Paints the bar from the machine's BarPos and BarLimit into m_rcBar of the window.
    void DrawBar();

    BOOL OnInitDialog() override;
    // Neither Enter, Escape nor the close command ends a transfer.
    void OnOK() override;
    void OnCancel() override;

    // The transfer of the job the dialog was made for; its Busy() is the tick handler's re-entry
    // guard.
    CTransfer m_transfer;
    CRect m_rcParent;  // the main window's outer rectangle, screen coordinates

    CProgressCtrl m_progress;  // kept at the machine's range and position; never shown
    // Control 1018's client rectangle moved 2 pixels right; DrawBar paints it in the whole-window
    // context as it stands, the way the bar has always been placed.
    CRect m_rcBar;
    UINT_PTR m_nStepTimer = 0;
    bool m_counted = false;  // counted in AppState().m_transfers

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // One step of the machine per tick of either timer (the step timer and the hover timer).
    void OnTimer(UINT_PTR nIDEvent) override;
    void OnDestroy() override;
};
