// Dialogs built from template tables in dialog units, run modally (the owner disabled, a nested
// event loop) or created modeless or as children; the standard controls they hold; and the data
// exchange that binds a control to a member object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Window/Wnd.h"

class QFont;

namespace win {

enum class ControlKind { Static, Button, Edit, Progress };

// One control of a template. Rectangle in dialog units.
struct ControlTemplate {
    UINT id = 0;
    ControlKind kind = ControlKind::Static;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    std::string text;  // for an SS_ICON static: "#<icon id>"
};

// A dialog: its size in dialog units (the client area), styles, caption and font, and its
// controls in tab order. A pop-up is centred on its owner unless DS_CENTER is absent and x or y
// is nonzero (then x, y are dialog units from the owner's client origin).
struct DialogTemplate {
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    DWORD style = WS_POPUP | DS_MODALFRAME;
    DWORD exStyle = 0;
    std::string caption;
    std::string fontFace = "MS Sans Serif";
    int fontPointSize = 8;
    std::vector<ControlTemplate> controls;
};

// The dialog templates of the program, by resource id. Registering an id again replaces it.
void RegisterDialogTemplate(UINT id, DialogTemplate tmpl);
const DialogTemplate* FindDialogTemplate(UINT id);

// Dialog base units of a font: the average width of its letters and its height, as the
// original computes them (width = (extent of "A..Za..z" / 26 + 1) / 2).
CSize DialogBaseUnits(const QFont& font);
// Dialog units to pixels with the given base units: x * cx / 4, y * cy / 8, rounded, each edge
// separately.
CRect MapDialogRect(const CRect& dialogUnits, CSize baseUnits);

// Loads an icon resource by id for SS_ICON statics ("#128" as the template text). The image
// library installs one.
using IconLoader = HICON (*)(UINT id);
void SetIconLoader(IconLoader loader);
IconLoader GetIconLoader();

// The string table (the system menu's "&About Morvel..." and the like).
void RegisterString(UINT id, std::string text);
std::string LoadString(UINT id);

}  // namespace win

class CDialog;

class CDataExchange {
  public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
};

// Binds the dialog's control `nIDC` to `rControl` (once; later calls keep the binding).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

class CDialog : public CWnd {
  public:
    CDialog();
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the dialog, runs OnInitDialog, shows it and runs a nested event loop with the owner
    // (the parent's top-level window, else the main window) disabled, until EndDialog. Returns
    // the code given to EndDialog; -1 when the dialog could not be made or a quit was posted.
    virtual intptr_t DoModal();
    // Modeless (pop-up) or child dialog, as the template's WS_CHILD says. On return OnInitDialog
    // has run; shown when the template has WS_VISIBLE.
    virtual BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    BOOL CreateIndirect(const win::DialogTemplate& tmpl, CWnd* pParentWnd = nullptr);
    // A modal dialog's loop returns nResult; a modeless dialog is hidden.
    void EndDialog(int nResult);
    bool IsModal() const { return m_bModal; }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    void MapDialogRect(CRect* lpRect) const;
    CSize GetBaseUnits() const;
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    // Moves the focus to the next (or previous) control with WS_TABSTOP.
    void NextDlgCtrl();
    void PrevDlgCtrl();

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

    // Enter: WM_COMMAND IDOK; Escape: IDCANCEL; Tab: next control.
    BOOL PreTranslateMessage(MSG* pMsg) override;
    // Registered handlers first; then IDOK to OnOK and IDCANCEL to OnCancel.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

  private:
    BOOL CreateFromTemplate(const win::DialogTemplate& tmpl, CWnd* pParentWnd, bool modal);
    void MoveFocus(bool forward);

    std::vector<std::unique_ptr<CWnd>> m_controls;  // the template's controls until bound
    bool m_bModal = false;
    bool m_bEnded = false;
    int m_nModalResult = -1;
    class QEventLoop* m_pLoop = nullptr;
};

class CStatic : public CWnd {
  public:
    // Icon of an SS_ICON static.
    HICON SetIcon(HICON hIcon);
};

class CButton : public CWnd {
  public:
    // Whether the button shows pushed (the mouse or Space is down on it).
    BOOL IsPushed() const;
};

class CEdit : public CWnd {
  public:
    void SetReadOnly(BOOL bReadOnly = TRUE);
};

class CProgressCtrl : public CWnd {
  public:
    void SetRange32(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    int SetPos(int nPos);
    int GetPos() const;
};
