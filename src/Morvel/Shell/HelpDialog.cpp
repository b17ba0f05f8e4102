/*
 * Builds the help text and sets up three dialogs: the help dialog that shows it, the wait dialog
 * whose exit button ends the message loop, and the about box. The help and wait dialogs share one
 * skin, applied before the base class's OnInitDialog. Their fonts are members, created during
 * initialisation and then set on the controls.
 */
#include "Morvel/Shell/HelpDialog.h"

#include "Morvel/Shell/ShellResources.h"
#include "Platform/Os/Translate.h"
#include "Platform/Os/Version.h"

namespace {

// Lines end in LF here, for the catalogue; the edit control shows them with CR LF.
const char* const kHelpText = Q5_TR_NOOP("HelpDialog",
                                         "Q5\u00AE updater version %1\n"
                                         "For troubleshooting assistance please refer to the\n"
                                         "Q5\u00AE updater user's guide included with the\n"
                                         "download of your software.\n"
                                         "\n"
                                         "For more information please visit\n"
                                         "      https://example.com/support");

}  // namespace

std::string HelpText() {
    // The translated text gets the short version in place of %1.
    std::string text = os::Fill(os::Tr("HelpDialog", kHelpText), {Q5_VERSION_SHORT});
    // Each LF gets a CR inserted before it, and the search resumes two past the insertion point,
    // just after the LF that moved one place right. Example: in "a\nb" the LF at 1 gets a CR
    // there, moves to 2, and the search starts at 3, giving "a\r\nb".
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
        text.insert(at, 1, '\r');
    }
    return text;
}

namespace {

// The look the help and wait dialogs share: the small background picture on dark blue.
void ConfigureSmallSkin(CBaseDialog& dlg) {
    dlg.SetCustomFrame(FALSE);
    dlg.SetBackgroundBitmaps(138, 0);
    dlg.SetBackgroundColor(0x660001);
    dlg.m_crStaticText = 0xF1DEE9;
    dlg.SetButtonTextColor(0xFFFFFF);
}

}  // namespace

CHelpDialog::CHelpDialog(CWnd* pParent) : CBaseDialog(IDD_HELP_DIALOG, pParent) {}
CHelpDialog::~CHelpDialog() = default;

void CHelpDialog::DoDataExchange(CDataExchange* pDX) {
    CBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_HELP_TEXT, m_helpText);
    DDX_Control(pDX, IDOK, m_closeButton);
}

BOOL CHelpDialog::OnInitDialog() {
    m_textFont.CreatePointFont(140, "Tahoma");
    m_buttonFont.CreatePointFont(120, "Arial");
    ConfigureSmallSkin(*this);
    CBaseDialog::OnInitDialog();

    m_helpText.SetFont(&m_textFont);
    m_helpText.SetWindowText(HelpText());

    m_closeButton.SetUseTheme(FALSE);
    m_closeButton.SetBitmaps(130, 131, 0, 0, 0, 0, 0);
    m_closeButton.SizeToBitmap();
    m_closeButton.SetFont(&m_buttonFont);
    return TRUE;
}

CWaitDialog::CWaitDialog(CWnd* pParent) : CBaseDialog(IDD_WAIT_DIALOG, pParent) {
    OnCommandId(IDC_EXIT_BUTTON, [this] { OnExitButton(); });
}
CWaitDialog::~CWaitDialog() = default;

void CWaitDialog::DoDataExchange(CDataExchange* pDX) {
    CBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_EXIT_BUTTON, m_exitButton);
    DDX_Control(pDX, IDC_WAIT_MESSAGE, m_message);
}

BOOL CWaitDialog::OnInitDialog() {
    m_textFont.CreatePointFont(140, "Tahoma");
    ConfigureSmallSkin(*this);
    CBaseDialog::OnInitDialog();
    m_buttonFont.CreatePointFont(120, "Arial");

    m_exitButton.SetUseTheme(FALSE);
    m_exitButton.SetBitmaps(132, 133, 0, 0, 0, 0, 0);
    m_exitButton.SizeToBitmap();
    m_exitButton.SetTextFormat(0);
    m_exitButton.SetFont(&m_buttonFont);

    m_message.SetFont(&m_textFont);
    return TRUE;
}

BOOL CWaitDialog::PreTranslateMessage(MSG* pMsg) {
    // Enter key presses are swallowed here and never reach the dialog; every other message takes
    // the base class's path.
    if (pMsg != nullptr && pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_RETURN) {
        return TRUE;
    }
    return CBaseDialog::PreTranslateMessage(pMsg);
}

void CWaitDialog::OnExitButton() {
    // WM_QUIT goes to the parent window's queue when there is a parent, else to this thread's
    // queue through PostQuitMessage; the dialog then ends with IDCANCEL either way.
    CWnd* parent = GetParent();
    if (parent != nullptr) {
        parent->PostMessage(WM_QUIT, 0, 0);
    } else {
        PostQuitMessage(0);
    }
    EndDialog(IDCANCEL);
}

// The about box has no parent window and derives from CDialog, so it has none of the shared skin.
CAboutBox::CAboutBox() : CDialog(IDD_ABOUTBOX, nullptr) {}
