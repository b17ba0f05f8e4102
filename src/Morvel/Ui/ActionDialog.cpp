#include "Morvel/Ui/ActionDialog.h"

#include <string>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Ui/AppState.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/Accessible.h"

namespace {

// The file whose CRC is traced when the dialog opens, looked up in the current directory.
constexpr const char* kDiagnosticFile = "ravoUserScenes.kst";

}  // namespace

CRect BarFillRect(int pos, int limit, int width, int height) {
    double f = 0;
    if (limit > 0) {
        f = static_cast<double>(pos) / limit;
    } else if (pos > 0) {
        f = 1;  // nothing to do counts as done rather than dividing by zero
    }
    if (f < 0) {
        f = 0;
    }
    if (f > 1) {
        f = 1;
    }
    if (f <= 0) {
        return CRect();
    }
    const int right = static_cast<int>((width - 4) * f);
    if (right <= 2) {
        return CRect();
    }
    return CRect(2, 2, right, height - 2);
}

void CActionDialog::RegisterTemplate() {
    if (win::FindDialogTemplate(IDD_ACTION) != nullptr) {
        return;
    }
    win::DialogTemplate tmpl;
    tmpl.cx = 303;
    tmpl.cy = 105;
    tmpl.style = WS_POPUP | DS_MODALFRAME | WS_CLIPCHILDREN;
    tmpl.controls = {
        {IDC_ACTION_PROGRESS, win::ControlKind::Progress, 9, 70, 286, 14, WS_CHILD | PBS_SMOOTH,
         WS_EX_STATICEDGE, ""},
        {IDC_ACTION_BAR, win::ControlKind::Static, 9, 70, 286, 14, WS_CHILD, WS_EX_STATICEDGE, ""},
        {IDC_ACTION_REMAINING, win::ControlKind::Static, 9, 88, 286, 8,
         WS_CHILD | WS_VISIBLE | SS_CENTER, 0, ""},
    };
    win::RegisterDialogTemplate(IDD_ACTION, std::move(tmpl));
}

CActionDialog::CActionDialog(CWnd* pParent, TransferJob job)
    : CBaseDialog(IDD_ACTION, pParent), m_transfer(std::move(job)) {
    RegisterTemplate();
}

CActionDialog::~CActionDialog() = default;

void CActionDialog::DoDataExchange(CDataExchange* pDX) {
    CBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ACTION_PROGRESS, m_progress);
}

BOOL CActionDialog::OnInitDialog() {
    SetCustomFrame(FALSE);
    SetBackgroundBitmaps(136, 0);
    SetBackgroundColor(ACTION_BACKGROUND_COLOR);
    m_crStaticText = ACTION_TEXT_COLOR;
    CBaseDialog::OnInitDialog();

    // Centred on the main window; the 6 pixels are part of the placement users know.
    CRect rc;
    GetWindowRect(&rc);
    const int x = (m_rcParent.left + m_rcParent.right) / 2 - (rc.Width() / 2 + 6);
    const int y = (m_rcParent.top + m_rcParent.bottom) / 2 - rc.Height() / 2;
    SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);

    m_nStepTimer = SetTimer(ACTION_STEP_TIMER, ACTION_STEP_PERIOD_MS);
    ++AppState().m_transfers;
    m_counted = true;

    // Hidden outright: the window layer shows a template's unshown controls together with the
    // dialog, and a visible progress control would cover the painted bar.
    m_progress.ShowWindow(SW_HIDE);
    // The progress control stays at the machine's range and position: assistive technology
    // reads the painted bar from it.
    win::SetPaintedByParent(&m_progress);
    if (CWnd* bar = GetDlgItem(IDC_ACTION_BAR)) {
        bar->ShowWindow(SW_HIDE);
    }

    if (CWnd* bar = GetDlgItem(IDC_ACTION_BAR)) {
        bar->GetWindowRect(&m_rcBar);
        ScreenToClient(&m_rcBar);
        m_rcBar.left += 2;
        m_rcBar.right += 2;
    }

    // The window shows no caption; a screen reader announces it by what it does.
    if (const CNVMemMap* map = m_transfer.Job().map) {
        const char* action =
            m_transfer.Job().mode == TRANSFER_MODE_READ ? Q5_TR_NOOP("ActionDialog", "Backup %1")
            : (map->flags & NVMEM_FLAG_UPDATE)          ? Q5_TR_NOOP("ActionDialog", "Update %1")
                                                        : Q5_TR_NOOP("ActionDialog", "Restore %1");
        win::SetAccessibleName(this, os::Fill(os::Tr("ActionDialog", action), {map->name}));
    }

    TraceDiagnosticCrc(kDiagnosticFile);
    return TRUE;
}

void CActionDialog::OnOK() {}

void CActionDialog::OnCancel() {}

void CActionDialog::OnTimer(UINT_PTR nIDEvent) {
    // A tick while a step runs, after a failure (the count stays raised) or after the end is
    // dropped: the machine ends the dialog exactly once.
    if (m_transfer.Busy() || m_transfer.Ended()) {
        return;
    }
    m_transfer.OnTick();

    m_progress.SetRange32(0, m_transfer.ProgressUpper());
    m_progress.SetPos(m_transfer.ProgressPos());
    if (CWnd* line = GetDlgItem(IDC_ACTION_REMAINING)) {
        const std::string text =
            AppState().m_closeWhenDone
                ? os::Tr("Messages", kCloseWhenDoneText) + m_transfer.Remaining()
                : m_transfer.Remaining();
        if (line->GetWindowText() != text) {
            line->SetWindowText(text);
        }
    }

    if (m_transfer.Result() == TRANSFER_FAILED) {
        EndDialog(TRANSFER_FAILED);
        return;
    }
    DrawBar();
    if (m_transfer.Result() == TRANSFER_SUCCEEDED) {
        EndDialog(TRANSFER_SUCCEEDED);
    }
    CBaseDialog::OnTimer(nIDEvent);
}

void CActionDialog::DrawBar() {
    CDC* pDC = GetWindowDC();
    if (pDC == nullptr) {
        return;
    }
    const int w = m_rcBar.Width();
    const int h = m_rcBar.Height();
    const CRect fill = BarFillRect(m_transfer.BarPos(), m_transfer.BarLimit(), w, h);
    if (!fill.IsRectEmpty() && w > 0 && h > 0) {
        // Composed off screen and copied in one go, so the bar never flickers white.
        CDC mem;
        CBitmap bitmap;
        if (mem.CreateCompatibleDC(pDC) && bitmap.CreateCompatibleBitmap(pDC, w, h)) {
            CBitmap* old = mem.SelectObject(&bitmap);
            mem.FillSolidRect(CRect(0, 0, w, h), ACTION_BAR_BACKGROUND);
            mem.FillSolidRect(fill, ACTION_BAR_COLOR);
            pDC->BitBlt(m_rcBar.left, m_rcBar.top, w, h, &mem, 0, 0, SRCCOPY);
            mem.SelectObject(old);
        }
    } else {
        pDC->FillSolidRect(m_rcBar, ACTION_BAR_BACKGROUND);
    }
    ReleaseDC(pDC);
}

void CActionDialog::OnDestroy() {
    if (m_nStepTimer != 0) {
        KillTimer(m_nStepTimer);
        m_nStepTimer = 0;
    }
    if (m_counted) {
        m_counted = false;
        CAppState& state = AppState();
        if (--state.m_transfers == 0 && state.m_closeWhenDone) {
            state.m_closeWhenDone = false;
            Trace("CActionDialog: the transfer has ended (%s); the program ends as asked\n",
                  m_transfer.Result() == TRANSFER_SUCCEEDED ? "done" : "failed");
            PostQuitMessage(0);
        }
    }
    CBaseDialog::OnDestroy();
}
