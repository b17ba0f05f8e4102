/*
 * The main window polls the device on a timer, reads its regions into m_regions, lays out one
 * strip per region, shows the wait dialog while the device resets, and opens files from the
 * command line, from later starts through the hand-over file, or offered by a drag. OnTimer drives
 * everything: PollDevice moves AppState().m_resetState from Idle to Expected, Waiting and back to
 * Idle, and PollFiles then passes a pending file to a strip once no transfer runs. The strips hold
 * pointers into m_regions and to m_pApi, so every teardown path empties the strips before clearing
 * those.
 */
#include "Morvel/Shell/MorvelDlg.h"

#include <QWidget>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Baselib/filefiofn.h"
#include "ImageLib/ImageLib.h"
#include "Morvel/Engine/RegionChoice.h"
#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Shell/FileType.h"
#include "Morvel/Shell/HelpDialog.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/ShellResources.h"
#include "Morvel/Ui/AppState.h"
#include "Morvel/Ui/StripChild.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/Desktop.h"

// s_messageBoxDepth counts open poll message boxes; s_lastDeviceCount is the previous tick's
// device count, 0 at start so the first tick counts as a device arriving.
int CMorvelDlg::s_messageBoxDepth = 0;
int CMorvelDlg::s_lastDeviceCount = 0;

namespace {

// Fixed icon size that OnPaint uses to center the icon in a minimized window.
inline constexpr int SM_CXICON = 32;
inline constexpr int SM_CYICON = 32;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;

// The program's argument `index`, "" when there is none.
std::string Argument(int index) {
    CMorvelApp* app = GetMorvelApp();
    // Index 0 is the program path and 1 the file argument; no application object or too few
    // arguments gives "".
    if (app == nullptr || app->m_arguments.GetCount() <= index) {
        return std::string();
    }
    return app->m_arguments.GetAt(index);
}

int ArgumentCount() {
    CMorvelApp* app = GetMorvelApp();
    return app != nullptr ? app->m_arguments.GetCount() : 0;
}

// A name resolved against the program directory and made absolute; "" when it cannot be built.
std::string ResolveInProgramDirectory(const char* name) {
    const std::string directory = GetProgramDirectory();
    // With no program directory, no base folder is passed to CPathName.
    CPathName path(name, directory.empty() ? nullptr : directory.c_str());
    return path.IsValid() ? path.GetText() : std::string();
}

}  // namespace

// ---- Drop target ----------------------------------------------------------------------------

DROPEFFECT CFileDropTarget::OnDragEnter(CWnd*, const CDropData& data, DWORD dwKeyState,
                                        CPoint point) {
    // The effect is decided once, at entry; the over, drop and leave handlers below do nothing of
    // their own.
    return m_dlg.CheckDroppedFiles(data, dwKeyState, point);
}

DROPEFFECT CFileDropTarget::OnDragOver(CWnd*, const CDropData&, DWORD, CPoint) {
    return DROPEFFECT_NONE;
}

BOOL CFileDropTarget::OnDrop(CWnd*, const CDropData&, DROPEFFECT, CPoint) {
    return FALSE;
}

void CFileDropTarget::OnDragLeave(CWnd*) {}

// ---- The window -----------------------------------------------------------------------------

CMorvelDlg::CMorvelDlg(CWnd* pParent)
    : CBaseDialog(IDD_MORVEL_DIALOG, pParent), m_dropTarget(*this) {
    // The shell resources are registered before the icon is loaded from them.
    RegisterShellResources();
    m_appIcon = LoadIconResource(IDR_MAINFRAME);
    OnCommandId(IDC_EXIT_BUTTON, [this] { OnExitButton(); });
    OnCommandId(IDC_HELP_BUTTON, [this] { OnHelpButton(); });
}

CMorvelDlg::~CMorvelDlg() {
    // Strips point at the region records and the API: they go first.
    EmptyStrips();
    m_regions.clear();
    // OnDestroy normally deletes the wait dialog and nulls the pointer, so this runs only when it
    // did not.
    delete m_pWaitDialog;
    m_pWaitDialog = nullptr;
}

void CMorvelDlg::DoDataExchange(CDataExchange* pDX) {
    CBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HELP_BUTTON, m_helpButton);
    DDX_Control(pDX, IDC_EXIT_BUTTON, m_exitButton);
}

BOOL CMorvelDlg::OnInitDialog() {
    m_buttonFont.CreatePointFont(120, "Arial");

    SetCustomFrame(FALSE);
    SetBackgroundBitmaps(140, 0);
    SetBackgroundColor(0x660001);
    m_crStaticText = 0xF1DEE9;
    SetButtonTextColor(0xFFFFFF);
    CBaseDialog::OnInitDialog();

    m_exitButton.SetUseTheme(FALSE);
    m_exitButton.SetBitmaps(132, 133, 0, 0, 0, 0, 0);
    m_exitButton.SizeToBitmap();
    m_exitButton.SetTextFormat(0);
    m_exitButton.SetFont(&m_buttonFont);

    m_helpButton.SetUseTheme(FALSE);
    m_helpButton.SetBitmaps(130, 131, 0, 0, 0, 0, 0);
    m_helpButton.SizeToBitmap();
    m_helpButton.SetTextFormat(0);
    m_helpButton.SetFont(&m_buttonFont);

    CDibBitmap header;
    CRect headerRect;
    // If resource 129 does not load, headerRect stays empty: m_headerHeight is 0 and the strips
    // start at y = 5.
    if (SUCCEEDED(header.LoadFromResource(129))) {
        header.GetRect(&headerRect);
    }
    m_headerHeight = headerRect.Height();
    CRect window;
    GetWindowRect(&window);
    m_windowHeight = window.Height();
    // The window is widened by 6 pixels; the width is kept for CreateStrips, which grows only the
    // height.
    m_windowWidth = window.Width() + 6;
    SetWindowPos(nullptr, 0, 0, m_windowWidth, m_windowHeight, SWP_NOMOVE | SWP_NOZORDER);

    const std::string about = win::LoadString(IDS_ABOUTBOX);
    // The About item is added only when its string loads; OnSysCommand answers it.
    if (!about.empty()) {
        if (CMenu* menu = GetSystemMenu(FALSE)) {
            menu->AppendMenu(MF_SEPARATOR);
            menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }

    m_dragging = false;
    SetWindowText(os::Tr("MainWindow", "Q5 Updater"));
    SetIcon(m_appIcon, TRUE);
    SetIcon(m_appIcon, FALSE);

    // The API lives from here until OnDestroy, after the strips that point at it are gone.
    m_pApi = std::make_unique<MorvelApi>();
    Crc32Table();
    // Argument 1 is opened only once, after the first successful region read.
    m_commandLineDone = false;
    RegisterFileType();
    // Same id as the base's hover timer, which it replaces.
    m_nPollTimer = SetTimer(POLL_TIMER_ID, POLL_PERIOD_MS);
    m_dropTarget.Register(this);
    return TRUE;
}

void CMorvelDlg::RegisterFileType() {
    ::RegisterFileType(Argument(0).c_str(), GetProgramDirectory().c_str());
}

// Enter never ends the run: OnOK does nothing, and PreTranslateMessage swallows both key-down and
// key-up of Return.
void CMorvelDlg::OnOK() {}

BOOL CMorvelDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg != nullptr && (pMsg->message == WM_KEYDOWN || pMsg->message == WM_KEYUP) &&
        pMsg->wParam == VK_RETURN) {
        return TRUE;
    }
    return CBaseDialog::PreTranslateMessage(pMsg);
}

// Escape and the window's close go through Exit, so the run always ends with IDCANCEL.
void CMorvelDlg::OnCancel() {
    OnExitButton();
}

void CMorvelDlg::OnExitButton() {
    EndRun(IDCANCEL);
}

void CMorvelDlg::EndRun(int nResult) {
    m_nEndResult = nResult;
    CDialog::EndDialog(nResult);
}

void CMorvelDlg::OnHelpButton() {
    CHelpDialog help(this);
    help.DoModal();
}

void CMorvelDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    // The system uses the low four bits of a system command id, so they are masked off before
    // comparing.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutBox about;
        about.DoModal();
        return;
    }
    CBaseDialog::OnSysCommand(nID, lParam);
}

void CMorvelDlg::OnPaint() {
    QWidget* widget = GetWidget();
    if (widget != nullptr && widget->isMinimized()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, 0, 0);
        CRect client;
        GetClientRect(&client);
        // Centering example: a 100 by 80 client gives x = (100 - 32 + 1) / 2 = 34 and y = (80 - 32
        // + 1) / 2 = 24.
        const int x = (client.Width() - SM_CXICON + 1) / 2;
        const int y = (client.Height() - SM_CYICON + 1) / 2;
        dc.DrawIcon(x, y, m_appIcon, SM_CXICON);
        return;
    }
    CBaseDialog::OnPaint();
}

void CMorvelDlg::OnDestroy() {
    // The timer goes first, so no tick polls a half-torn window; strips then go before the regions
    // and the API they point at.
    if (m_nPollTimer != 0) {
        KillTimer(m_nPollTimer);
        m_nPollTimer = 0;
    }
    m_dropTarget.Revoke();
    EmptyStrips();
    m_regions.clear();
    m_pApi.reset();
    if (m_pWaitDialog != nullptr) {
        m_pWaitDialog->DestroyWindow();
        delete m_pWaitDialog;
        m_pWaitDialog = nullptr;
    }
    CBaseDialog::OnDestroy();
}

// ---- Window drag ----------------------------------------------------------------------------

void CMorvelDlg::OnLButtonDown(UINT nFlags, CPoint point) {
    // Nothing happens while the window is disabled, that is, while the wait dialog is up.
    if (IsWindowEnabled()) {
        // Where the compositor places windows (Wayland), moving by position does nothing: the
        // compositor moves the window with the pointer itself.
        if (!win::ClientPlacesWindows() && win::StartSystemMove(this)) {
            CBaseDialog::OnLButtonDown(nFlags, point);
            return;
        }
        // Manual drag, used when the system move is not available or not started: the grab point
        // is kept in client coordinates.
        m_dragPoint = point;
        m_dragging = true;
        SetCapture();
        CBaseDialog::OnLButtonDown(nFlags, point);
    }
}

void CMorvelDlg::OnMouseMove(UINT nFlags, CPoint point) {
    // Example: grabbed at (10,10), pointer now at (15,12), the window moves 5 right and 2 down,
    // which brings the pointer back to (10,10) in client terms.
    if (IsWindowEnabled() && m_dragging && !(point == m_dragPoint)) {
        CRect window;
        GetWindowRect(&window);
        SetWindowPos(nullptr, window.left + point.x - m_dragPoint.x,
                     window.top + point.y - m_dragPoint.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return;
    }
    CBaseDialog::OnMouseMove(nFlags, point);
}

void CMorvelDlg::OnLButtonUp(UINT nFlags, CPoint point) {
    if (IsWindowEnabled()) {
        // Capture is released even when no drag began.
        ReleaseCapture();
        m_dragging = false;
        CWnd::OnLButtonUp(nFlags, point);
    }
}

// ---- The poll -------------------------------------------------------------------------------

void CMorvelDlg::OnTimer(UINT_PTR nIDEvent) {
    // The device is not polled while a poll box is open, but files still are.
    if (s_messageBoxDepth == 0) {
        PollDevice();
    }
    PollFiles();
    // The base's hover bookkeeping is not run: the poll took over its timer.
    CWnd::OnTimer(nIDEvent);
}

void CMorvelDlg::PollDevice() {
    CAppState& state = AppState();
    // Without an API the count is 0, which leads to NoDevice.
    m_deviceCount = m_pApi != nullptr ? m_pApi->USBCountDevices() : 0;
    // A device seen after a tick without one makes the regions be read again; while Waiting the
    // device may vanish during its reset, so an empty count is not reported then.
    if (s_lastDeviceCount == 0 && state.m_resetState != ResetState::Waiting) {
        if (m_deviceCount == 0) {
            NoDevice();
            return;
        }
        m_needEnumeration = true;
    }
    // After a NoDevice return above, this stays 0, so the device's return is noticed as an
    // arrival.
    s_lastDeviceCount = m_deviceCount;

    switch (state.m_resetState) {
        case ResetState::Idle:
            if (m_deviceCount == 0) {
                NoDevice();
            } else if (m_deviceCount > 1) {
                TooMany();
            } else if (m_needEnumeration && state.m_busyCount == 0) {
                Enumerate();
            }
            break;
        case ResetState::Expected:
            // The wait opens once no transfer runs; while the dialog exists no second one is made.
            if (m_pWaitDialog == nullptr && state.m_busyCount == 0) {
                OpenWait();
            }
            break;
        case ResetState::Waiting: {
            uint32_t protocol = 0;
            if (m_pApi != nullptr && SUCCEEDED(m_pApi->QueryProtocol(1, protocol)) &&
                s_lastDeviceCount != 0) {
                CloseWait();
            }
            break;
        }
        default:
            break;
    }
}

void CMorvelDlg::PollFiles() {
    // Files wait, in the hand-over file or m_pendingFile, until no transfer runs and strips exist.
    if (AppState().m_busyCount != 0 || m_strips.GetCount() == 0) {
        return;
    }
    HandleCommandLineFromOtherInstances();
    if (!m_pendingFile.empty()) {
        // The pending name is cleared before firing, so a tick during FireAutoFile's message box
        // finds nothing to fire again.
        const std::string path = m_pendingFile;
        m_pendingFile.clear();
        FireAutoFile(path.c_str());
    }
}

int CMorvelDlg::PollMessageBox(const char* text, const char* caption, UINT type) {
    // The depth counts nested boxes, and PollDevice runs again only when all have closed.
    ++s_messageBoxDepth;
    const int answer = MessageBox(text, caption, type);
    --s_messageBoxDepth;
    return answer;
}

void CMorvelDlg::NoDevice() {
    // Cleared here; the next device arrival sets it again through PollDevice's first check.
    m_needEnumeration = false;
    if (PollMessageBox(os::Tr("Messages", kNoDeviceText).c_str(),
                       os::Tr("Messages", kNoDeviceCaption).c_str(),
                       MB_RETRYCANCEL | MB_ICONHAND) != IDRETRY) {
        EndRun(IDCANCEL);
    }
}

void CMorvelDlg::TooMany() {
    // Set so that after Retry with one device left, the regions are read.
    m_needEnumeration = true;
    if (PollMessageBox(os::Tr("Messages", kTooManyText).c_str(),
                       os::Tr("Messages", kTooManyCaption).c_str(),
                       MB_RETRYCANCEL | MB_ICONHAND) != IDRETRY) {
        EndRun(IDCANCEL);
    }
}

void CMorvelDlg::OpenRefused(int error) {
    Trace("CMorvelDlg::OnTimer: the device cannot be opened: %s\n", std::strerror(error));
    // m_needEnumeration stays set: Retry opens the device again at the next tick.
    if (PollMessageBox(OpenRefusedText(error).c_str(),
                       os::Tr("Messages", kOpenRefusedCaption).c_str(),
                       MB_RETRYCANCEL | MB_ICONHAND) != IDRETRY) {
        EndRun(IDCANCEL);
    }
}

void CMorvelDlg::Enumerate() {
    // The callback empties the strips, since they point at the region records that ReadRegions
    // replaces.
    const RegionReadResult result = ReadRegions(*m_pApi, m_regions, [this] {
        EmptyStrips();
        UpdateWindow();
    });
    if (result == RegionReadResult::NoAnswer) {
        // A product this user may not open is not a product that is resetting: waiting would
        // never end, and the user would never learn why.
        const int openError = m_pApi->Device().LastOpenError();
        if (IsOpenRefused(openError)) {
            OpenRefused(openError);
            return;
        }
        // The device is resetting: the next tick opens the wait; the regions are read after.
        AppState().m_resetState = ResetState::Expected;
        return;
    }
    if (result == RegionReadResult::Succeeded) {
        CreateStrips();
        // The argument is kept only if it resolves to an existing regular file; the next PollFiles
        // fires it.
        if (!m_commandLineDone && ArgumentCount() > 1) {
            m_commandLineDone = true;
            const std::string path = ResolveInProgramDirectory(Argument(1).c_str());
            if (IsExistingFile(path)) {
                m_pendingFile = path;
            }
        }
    }
    // For any result but NoAnswer, a failed read included, the regions are not read again until
    // something sets the flag.
    m_needEnumeration = false;
}

void CMorvelDlg::OpenWait() {
    auto* wait = new CWaitDialog(this);
    // On failure the state stays Expected, so the next tick tries again.
    if (!wait->Create(IDD_WAIT_DIALOG, this)) {
        delete wait;
        return;
    }
    m_pWaitDialog = wait;
    CRect main;
    CRect dialog;
    GetWindowRect(&main);
    wait->GetWindowRect(&dialog);
    // Centering example: main 400 by 300 at (100,50) and dialog 200 by 100 give left = 100 + 200 -
    // 100 = 200 and top = 50 + 150 - 50 = 150.
    const int left = main.left + main.Width() / 2 - dialog.Width() / 2;
    const int top = main.top + main.Height() / 2 - dialog.Height() / 2;
    wait->SetWindowPos(nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    EmptyStrips();
    UpdateWindow();
    wait->ShowWindow(SW_SHOW);
    // The wait dialog is modeless, so the main window is disabled to stop clicks, drags and drops
    // on it.
    EnableWindow(FALSE);
    AppState().m_resetState = ResetState::Waiting;
}

void CMorvelDlg::CloseWait() {
    m_pWaitDialog->EndDialog(IDCANCEL);
    EnableWindow(TRUE);
    m_pWaitDialog->DestroyWindow();
    delete m_pWaitDialog;
    m_pWaitDialog = nullptr;
    UpdateWindow();
    // The device has reset, so its regions are read again at the next tick.
    m_needEnumeration = true;
    AppState().m_resetState = ResetState::Idle;
}

void CMorvelDlg::EmptyStrips() {
    for (int i = 0; i < m_strips.GetCount(); ++i) {
        // Only strips whose window still exists are destroyed.
        if (CStripChild* strip = m_strips.GetValueAt(i); strip != nullptr && strip->IsWindow()) {
            strip->DestroyWindow();
        }
    }
    m_strips.RemoveAll();
}

void CMorvelDlg::CreateStrips() {
    EmptyStrips();
    UpdateWindow();
    const int x = 15;
    // Example: header 40 and two strips 60 high give y = 45, 105, then 165; in a window 150 high,
    // 165 + 10 >= 150 makes it 175.
    int y = m_headerHeight + 5;
    for (const auto& region : m_regions) {
        auto* strip = new CStripChild(this);
        if (!strip->Create(IDD_STRIP, this)) {
            delete strip;
            continue;
        }
        strip->SetWindowPos(nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        strip->m_pMap = region.get();
        strip->UpdateLabel();
        strip->ShowWindow(SW_SHOW);
        strip->m_pApi = m_pApi.get();
        CRect outer;
        strip->GetWindowRect(&outer);
        y += outer.Height();
        m_strips.Add("", strip);
    }
    // The window only grows here, never shrinks.
    if (y + 10 >= m_windowHeight) {
        m_windowHeight = y + 10;
        SetWindowPos(nullptr, 0, 0, m_windowWidth, m_windowHeight, SWP_NOMOVE | SWP_NOZORDER);
    }
}

// ---- Files from outside ---------------------------------------------------------------------

int CMorvelDlg::HandleCommandLineFromOtherInstances() {
    // Runs at every tick: the runtime folder is checked and its path worked out only once.
    if (m_handOverPath.empty()) {
        m_handOverPath = HandOverFilePath();
        m_takenPath = m_handOverPath + kTakenSuffix;
    }
    const std::string& path = m_handOverPath;
    // An empty path means the runtime folder cannot be used; m_handOverPath stays empty, so the
    // path is worked out again at the next tick.
    if (path.empty()) {
        return 0;
    }
    // Lines are read from a renamed copy, so that a later start appending meanwhile creates a
    // new hand-over file for the next pick-up instead of losing its line at the deletion. A copy
    // left by a pick-up that could not read it holds older lines and is read first.
    // Only this instance makes that copy, so it is looked for only at the first pick-up and
    // after a failed read: an idle tick costs one existence test.
    const std::string& taken = m_takenPath;
    if (!m_takenCopyLeft || !IsHandOverFile(taken)) {
        m_takenCopyLeft = false;
        // A missing file or failed rename leaves everything for a later tick.
        if (!IsHandOverFile(path) || std::rename(path.c_str(), taken.c_str()) != 0) {
            return 0;
        }
        OnHandOverFileTaken();
    }
    CArgcArgv lines;
    if (!lines.ReadLines(taken.c_str())) {
        // The copy is kept for the next tick, and no new file is renamed onto it meanwhile, which
        // would overwrite its older lines.
        m_takenCopyLeft = true;
        return 0;
    }
    // The copy goes before its lines are acted on, so they are never read twice.
    std::remove(taken.c_str());

    for (int i = 0; i < lines.GetCount(); ++i) {
        const char* line = lines.GetAt(i);
        Trace("CMorvelDlg::HandleCommandLineFromOtherInstances: Command line argument = '%s'\n",
              line);
        // The last fitting line wins; lines that arrive during a transfer are dropped.
        if (line[0] != '\0' && IsExistingFile(ResolveInProgramDirectory(line)) &&
            AppState().m_busyCount == 0) {
            m_pendingFile = line;
        }
    }
    // 1 when a taken copy was read, else 0.
    return 1;
}

void CMorvelDlg::FireAutoFile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    // A file that cannot be opened is dropped without a message.
    if (file == nullptr) {
        return;
    }
    SettingsFileHeader header;
    const bool headerRead = ReadSettingsFileHeader(file, header);
    std::fclose(file);

    if (headerRead) {
        // The strip of the file's own type wins over one that takes any type; a strip that
        // offers only a backup takes no file.
        std::vector<const CNVMemMap*> maps;
        for (int i = 0; i < m_strips.GetCount(); ++i) {
            CStripChild* strip = m_strips.GetValueAt(i);
            if (strip != nullptr && strip->m_pMap != nullptr) {
                maps.push_back(strip->m_pMap);
            }
        }
        // Only strips with a region take part; the first fitting region chooses the strip.
        const std::vector<const CNVMemMap*> fitting = RegionsForFile(header, maps);
        for (int i = 0; i < m_strips.GetCount() && !fitting.empty(); ++i) {
            CStripChild* strip = m_strips.GetValueAt(i);
            if (strip != nullptr && strip->m_pMap == fitting.front()) {
                ForceStripUpdate(*strip, path);
                return;
            }
        }
        Trace("CMorvelDlg::OnTimer: no header match\n");
    } else {
        Trace("CMorvelDlg::FireAutoFile: read failed\n");
    }
    // Reached when the header cannot be read or no strip fits the file.
    const std::string text = os::Fill(os::Tr("Messages", kNotCompatibleFormat), {path});
    PollMessageBox(text.c_str(), os::Tr("Messages", kNotCompatibleCaption).c_str(),
                   MB_OK | MB_ICONHAND);
}

void CMorvelDlg::ForceStripUpdate(CStripChild& strip, const char* path) {
    strip.ForceUpdate(path);
}

DROPEFFECT CMorvelDlg::CheckDroppedFiles(const CDropData& data, DWORD, CPoint point) {
    // No drop while a transfer runs.
    if (AppState().m_busyCount != 0) {
        return DROPEFFECT_NONE;
    }
    CWnd* child = ChildWindowFromPoint(point, CWP_SKIPINVISIBLE);
    if (child == nullptr) {
        return DROPEFFECT_NONE;
    }
    // Over a child window, such as a strip, the copy is offered without checking the files.
    if (child != this) {
        return DROPEFFECT_COPY;
    }
    if (!data.hasFiles) {
        return DROPEFFECT_COPY;
    }
    // One existing file among the dropped ones is enough to offer the copy.
    for (const std::string& file : data.files) {
        if (IsExistingFile(ResolveInProgramDirectory(file.c_str()))) {
            return DROPEFFECT_COPY;
        }
    }
    return DROPEFFECT_NONE;
}
