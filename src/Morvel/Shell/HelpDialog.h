// The three small dialogs of the main window: help (modal, from the Help button), the wait
// dialog (modeless, while the device resets) and the About box (modal, from the system menu).
#pragma once

#include "ControlLibrary/BaseDialog.h"
#include "ControlLibrary/BmpButton.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/Gdi.h"

// The help text: lines separated by CR LF, the last line (the web address) without an end; the
// version in the first line, in the user's language.
std::string HelpText();

class CHelpDialog : public CBaseDialog {
  public:
    explicit CHelpDialog(CWnd* pParent = nullptr);
    ~CHelpDialog() override;

    BOOL OnInitDialog() override;

    CEdit m_helpText;
    CBmpButton m_closeButton;
    CFont m_textFont;
    CFont m_buttonFont;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

class CWaitDialog : public CBaseDialog {
  public:
    explicit CWaitDialog(CWnd* pParent = nullptr);
    ~CWaitDialog() override;

    BOOL OnInitDialog() override;
    // Only the Exit button or the device's return closes the dialog.
    void OnOK() override {}
    void OnCancel() override {}
    // Enter is ignored here even on the focused Exit button (it would press it elsewhere):
    // leaving the wait takes Exit clicked or pressed with Space.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // Ends the program: a quit to the main window's modal loop, then the dialog ends.
    void OnExitButton();

    CBmpButton m_exitButton;
    CStatic m_message;
    CFont m_textFont;
    CFont m_buttonFont;

  protected:
    void DoDataExchange(CDataExchange* pDX) override;
};

// A plain framework dialog on template 100.
class CAboutBox : public CDialog {
  public:
    CAboutBox();
};
