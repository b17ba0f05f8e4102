#include "Morvel/Ui/StripChild.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "Baselib/filefiofn.h"
#include "Morvel/Engine/BackupFile.h"
#include "Morvel/Engine/RegionChoice.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Ui/ActionDialog.h"
#include "Morvel/Ui/AppState.h"
#include "Morvel/Ui/DialogFolders.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/Accessible.h"
#include "Platform/Window/Prompts.h"

namespace {

// The filter's name is translated, its pattern never.
std::string Filter() {
    return os::Tr("Strip", "KST files") + " (*.KST)|*.KST||";
}

// Counts one strip operation for its whole length, whichever way it ends: while the count is
// raised the main window leaves the strips, the regions and the API object alone.
class BusyScope {
  public:
    BusyScope() { ++AppState().m_busyCount; }
    ~BusyScope() { --AppState().m_busyCount; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
};

// The file dialogs leave the program directory the current directory again, whatever folder the
// user walked to.
void ReturnToProgramDirectory(const std::string& folder) {
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
        Trace("CStripChild: can't return to '%s'\n", folder.c_str());
    }
}

// A regular file is at `path`. Tested directly rather than through the wildcard search, so
// that a chosen name holding '*' or '?' means only itself.
bool RegularFileAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void CStripChild::RegisterTemplate() {
    if (win::FindDialogTemplate(IDD_STRIP) != nullptr) {
        return;
    }
    const DWORD ownerDrawn = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW;
    win::DialogTemplate tmpl;
    tmpl.cx = 484;
    tmpl.cy = 22;
    tmpl.style = WS_CHILD | DS_CONTROL | DS_MODALFRAME;
    tmpl.exStyle = WS_EX_TOOLWINDOW;
    tmpl.controls = {
        {IDC_STRIP_UPDATE, win::ControlKind::Button, 328, 3, 72, 17, ownerDrawn, 0,
         os::Tr("Strip", "Update")},
        {IDC_STRIP_BACKUP, win::ControlKind::Button, 405, 3, 72, 17, ownerDrawn, 0,
         os::Tr("Strip", "Backup")},
        {IDC_STRIP_LABEL, win::ControlKind::Static, 1, 3, 320, 17,
         WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE, 0, "Static"},
    };
    win::RegisterDialogTemplate(IDD_STRIP, std::move(tmpl));
}

CStripChild::CStripChild(CWnd* pParent) : CBaseDialog(IDD_STRIP, pParent) {
    RegisterTemplate();
    OnCommandId(IDC_STRIP_BACKUP, [this] { OnBackupButton(); });
    OnCommandId(IDC_STRIP_UPDATE, [this] { OnUpdateButton(); });
}

CStripChild::~CStripChild() = default;

void CStripChild::DoDataExchange(CDataExchange* pDX) {
    CBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STRIP_UPDATE, m_btnUpdate);
    DDX_Control(pDX, IDC_STRIP_BACKUP, m_btnBackup);
    DDX_Control(pDX, IDC_STRIP_LABEL, m_label);
}

BOOL CStripChild::OnInitDialog() {
    SetBackgroundColor(STRIP_BACKGROUND_COLOR);
    m_crButtonFace = STRIP_BACKGROUND_COLOR;
    CBaseDialog::OnInitDialog();
    m_crStaticText = STRIP_TEXT_COLOR;
    m_crButtonText = STRIP_TEXT_COLOR;
    SetCustomFrame(FALSE);

    m_fontLabel.CreatePointFont(140, "Tahoma");
    m_fontButton.CreatePointFont(140, "Arial");
    m_btnUpdate.SetFont(&m_fontButton, TRUE);
    m_btnUpdate.SetUseTheme(FALSE);
    m_btnBackup.SetFont(&m_fontButton, TRUE);
    m_btnBackup.SetUseTheme(FALSE);
    m_label.SetFont(&m_fontLabel, TRUE);
    return TRUE;
}

void CStripChild::OnOK() {}

void CStripChild::OnCancel() {}

void CStripChild::UpdateLabel() {
    if (m_pMap == nullptr) {
        return;
    }
    m_label.SetWindowText("  " + m_pMap->name + ": " + m_pMap->version);
    if (m_pMap->flags & NVMEM_FLAG_UPDATE) {
        m_btnUpdate.SetWindowText(os::Tr("Strip", "Update"));
    } else if (m_pMap->flags & NVMEM_FLAG_RESTORE) {
        m_btnUpdate.SetWindowText(os::Tr("Strip", "Restore"));
    }
    // A region that can be neither updated nor restored is offered for backup only.
    m_btnUpdate.ShowWindow(RegionTakesFiles(*m_pMap) ? SW_SHOW : SW_HIDE);
    m_btnBackup.ShowWindow((m_pMap->flags & NVMEM_FLAG_BACKUP) ? SW_SHOW : SW_HIDE);
    // A screen reader reading a button alone still says which region it acts on.
    win::SetAccessibleDescription(&m_btnUpdate, m_btnUpdate.GetWindowText() + " " + m_pMap->name);
    win::SetAccessibleDescription(&m_btnBackup, m_btnBackup.GetWindowText() + " " + m_pMap->name);
}

CRect CStripChild::ParentRect() const {
    CRect rc;
    if (CWnd* parent = GetParent()) {
        parent->GetWindowRect(&rc);
    } else {
        GetWindowRect(&rc);
    }
    return rc;
}

bool CStripChild::AskNotCompatible() {
    return MessageBox(MSG_NOT_COMPATIBLE.Text().c_str(), MSG_NOT_COMPATIBLE.Caption().c_str(),
                      MB_RETRYCANCEL | MB_ICONHAND) == IDRETRY;
}

void CStripChild::OnUpdateButton() {
    BusyScope busy;
    if (m_pMap == nullptr || !RegionTakesFiles(*m_pMap)) {
        return;
    }
    const std::string programDirectory = GetProgramDirectory();
    for (;;) {
        // The name field starts empty: a "*.kst" there would be taken as a name when the user
        // just presses Open.
        const std::string filter = Filter();
        CFileDialog dialog(TRUE, "kst", nullptr, OFN_OVERWRITEPROMPT, filter.c_str(), this);
        dialog.m_strTitle = (m_pMap->flags & NVMEM_FLAG_UPDATE)
                                ? os::Tr("Strip", "Update Settings from")
                                : os::Tr("Strip", "Restore Settings from");
        dialog.m_strInitialDir = DialogStartFolder(DialogKind::Open);
        const int answer = dialog.DoModal();
        ReturnToProgramDirectory(programDirectory);
        if (answer != IDOK) {
            return;
        }
        const std::string path = dialog.GetPathName();
        RememberDialogFolder(DialogKind::Open, path);
        if (RegularFileAt(path)) {
            if (ForceUpdate(path) == 1) {
                continue;
            }
            return;
        }
        Trace("Can't find file '%s'\n", path.c_str());
        if (!AskNotCompatible()) {
            return;
        }
    }
}

int CStripChild::ForceUpdate(const std::string& path) {
    BusyScope busy;
    if (m_pMap == nullptr) {
        return 0;
    }
    if (!RegionTakesFiles(*m_pMap)) {
        Trace("CStripChild::ForceUpdate: %s offers no update or restore\n", m_pMap->name.c_str());
        return 0;
    }
    // A relative name means a file beside the program. A path too long to build is kept as
    // given, and opening it fails with the usual trace.
    const std::string programDirectory = GetProgramDirectory();
    CPathName resolved(path.c_str(), programDirectory.empty() ? nullptr : programDirectory.c_str());
    const std::string resolvedPath = resolved.IsValid() ? resolved.GetText() : path;

    CUpdateCheck check;
    UpdateOutcome outcome = check.Open(resolvedPath, *m_pMap);
    if (outcome == UpdateOutcome::AskOlder || outcome == UpdateOutcome::AskSame) {
        const UserMessage& question =
            outcome == UpdateOutcome::AskOlder ? MSG_OLDER_VERSION : MSG_SAME_VERSION;
        if (MessageBox(question.Text().c_str(), question.Caption().c_str(), MB_YESNO) != IDYES) {
            check.Close();
            return 1;
        }
        outcome = UpdateOutcome::Ready;
    }
    if (outcome == UpdateOutcome::Ready) {
        outcome = check.Load();
    }
    if (outcome != UpdateOutcome::Ready) {
        check.Close();  // closed before the box shows
        return AskNotCompatible() ? 1 : 0;
    }

    int result;
    {
        TransferJob job;
        if (m_pApi != nullptr) {
            job = CTransfer::Write(*m_pMap, *m_pApi, check.Data(), check.DataBytes(), resolvedPath);
        }
        CActionDialog dialog(this, job);
        dialog.m_rcParent = ParentRect();
        result = static_cast<int>(dialog.DoModal());
        if (!dialog.m_transfer.Failure().empty()) {
            Trace("CStripChild::ForceUpdate: update failed: %s\n",
                  dialog.m_transfer.Failure().c_str());
        }
    }
    if (win::QuitPosted()) {
        // The program is ending: no box to answer any more. A transfer it waited for has written
        // and committed the region; the product is reset only after the user has seen the box.
        if (result == TRANSFER_SUCCEEDED) {
            Trace("CStripChild::ForceUpdate: %s, no box: the program is ending\n",
                  MSG_UPDATE_DONE.caption);
        }
        check.Close();
        return 0;
    }
    if (result == TRANSFER_SUCCEEDED) {
        MessageBox(MSG_UPDATE_DONE.Text().c_str(), MSG_UPDATE_DONE.Caption().c_str(), MB_OK);
        // Only now: the product resets on mode 2, and the user should see the outcome first.
        if (m_pApi != nullptr) {
            m_pApi->SetMode(m_pMap->deviceIndex, MORVEL_MODE_RESET);
        }
        AppState().m_resetState = ResetState::Expected;
    } else if (m_pApi != nullptr && m_pApi->Device().IsHandleOpen()) {
        MessageBox(MSG_UPDATE_ERROR.Text().c_str(), MSG_UPDATE_ERROR.Caption().c_str(), MB_OK);
    }
    check.Close();
    return 0;
}

void CStripChild::OnBackupButton() {
    BusyScope busy;
    if (m_pMap == nullptr) {
        return;
    }
    const std::string programDirectory = GetProgramDirectory();
    const std::string proposed = ProposedBackupName(*m_pMap);
    std::string path;
    for (;;) {
        const std::string filter = Filter();
        CFileDialog dialog(FALSE, "kst", proposed.c_str(), OFN_OVERWRITEPROMPT, filter.c_str(),
                           this);
        dialog.m_strTitle = os::Tr("Strip", "Backup Settings to");
        dialog.m_strInitialDir = DialogStartFolder(DialogKind::Save);
        const int answer = dialog.DoModal();
        ReturnToProgramDirectory(programDirectory);
        if (answer != IDOK) {
            return;
        }
        path = dialog.GetPathName();
        RememberDialogFolder(DialogKind::Save, path);
        // Judged before the device is read, so that a folder, a device node or a file we may not
        // write is named at once and another name can be chosen.
        const BackupTarget target = CheckBackupTarget(path);
        if (target.kind != BackupTarget::Kind::Refused) {
            break;
        }
        Trace("CStripChild::OnBackupButton: %s\n", target.reason.c_str());
        if (MessageBox(BackupRefusedText(target.shownReason).c_str(),
                       os::Tr("Messages", BACKUP_FAILED_CAPTION).c_str(),
                       MB_RETRYCANCEL | MB_ICONHAND) != IDRETRY) {
            return;
        }
    }
    for (;;) {
        int result;
        {
            TransferJob job;
            if (m_pApi != nullptr) {
                job = CTransfer::Read(*m_pMap, *m_pApi, path);
            }
            CActionDialog action(this, job);
            action.m_rcParent = ParentRect();
            result = static_cast<int>(action.DoModal());
            if (!action.m_transfer.Failure().empty()) {
                Trace("CStripChild::OnBackupButton: backup failed: %s\n",
                      action.m_transfer.Failure().c_str());
            }
        }
        if (win::QuitPosted()) {
            return;  // the program is ending; a Retry could only fail again at once
        }
        if (result == TRANSFER_SUCCEEDED) {
            MessageBox(BackupSucceededText(*m_pMap, path).c_str(),
                       os::Tr("Messages", BACKUP_SUCCEEDED_CAPTION).c_str(), MB_OK);
            return;
        }
        // Retry reads the whole region again into the same path.
        if (MessageBox(BackupFailedText(*m_pMap).c_str(),
                       os::Tr("Messages", BACKUP_FAILED_CAPTION).c_str(),
                       MB_RETRYCANCEL) != IDRETRY) {
            return;
        }
    }
}
