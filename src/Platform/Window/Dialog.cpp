/*
 * Builds dialogs from registered templates and turns dialog units into pixels with base units
 * taken from the template font. It creates a host for each control, sends WM_INITDIALOG and only
 * then shows the window. DoModal disables the owner, runs a nested QEventLoop that EndDialog
 * exits, and enables the owner again before destroying the dialog. CreateIndirect makes modeless
 * or child dialogs through the same CreateFromTemplate path. PreTranslateMessage maps Enter,
 * Escape and Tab to IDOK, IDCANCEL and moves over tab stops gathered across control-like child
 * dialogs. Templates, strings and the icon loader live in process-wide tables.
 */
#include "Platform/Window/Dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <cstdlib>
#include <map>

#include "Platform/Window/Accessible.h"
#include "Platform/Window/WndHost.h"

namespace win {

namespace {

// Null until SetIconLoader runs; an SS_ICON static then gets no icon, but its "#id" text is still
// cleared.
IconLoader g_iconLoader = nullptr;

// Built on first use, so a registration made from any static initializer finds the map ready.
std::map<UINT, DialogTemplate>& Templates() {
    static std::map<UINT, DialogTemplate> templates;
    return templates;
}

std::map<UINT, std::string>& Strings() {
    static std::map<UINT, std::string> strings;
    return strings;
}

// a * b / c rounded half away from zero, as the original's MulDiv.
int MulDiv(int a, int b, int c) {
    // The product is taken in 64 bits so a * b cannot overflow. E.g. MulDiv(7, 6, 4): p = 42, half
    // = 2, (42 + 2) / 4 = 11, so 10.5 rounds up. MulDiv(-7, 6, 4) gives (-42 - 2) / 4 = -11.
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t half = c / 2;
    return static_cast<int>(p >= 0 ? (p + half) / c : (p - half) / c);
}

// An unknown kind falls back to Static here and in MakeControl, so a control's host kind and its
// C++ class agree.
WndKind KindOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button:
            return WndKind::Button;
        case ControlKind::Edit:
            return WndKind::Edit;
        case ControlKind::Progress:
            return WndKind::Progress;
        case ControlKind::Static:
        default:
            return WndKind::Static;
    }
}

std::unique_ptr<CWnd> MakeControl(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button:
            return std::make_unique<CButton>();
        case ControlKind::Edit:
            return std::make_unique<CEdit>();
        case ControlKind::Progress:
            return std::make_unique<CProgressCtrl>();
        case ControlKind::Static:
        default:
            return std::make_unique<CStatic>();
    }
}

// Null for a null window; otherwise a static_cast that relies on each window's widget being a
// WndHost.
WndHost* HostOf(const CWnd* wnd) {
    return wnd != nullptr ? static_cast<WndHost*>(wnd->GetWidget()) : nullptr;
}

// A control-like child dialog (a strip) inside another dialog: its controls take part in that
// dialog's keyboard handling, Tab order included.
bool IsControlChild(const CWnd* wnd) {
    // WS_CHILD and DS_CONTROL must both be set and the parent must be a CDialog; a DS_CONTROL
    // child of a plain window does not count.
    return (wnd->GetStyle() & (WS_CHILD | DS_CONTROL)) == (WS_CHILD | DS_CONTROL) &&
           dynamic_cast<CDialog*>(wnd->GetParent()) != nullptr;
}

// The tab stops under `host` in Tab order (creation order, as the platform keeps it), those of
// control-like child dialogs in their place. Hidden and disabled windows are passed over.
void CollectTabStops(WndHost* host, std::vector<WndHost*>& stops) {
    // Recursing into a strip flattens its stops into the list at the strip's position: A, [strip:
    // B, C], D gives A, B, C, D. A hidden or disabled strip removes all of its controls.
    for (WndHost* c : ChildHosts(host)) {
        if (c->m_destroying || c->m_pWnd == nullptr || c->isHidden() || !c->isEnabled()) {
            continue;
        }
        if (c->m_kind == WndKind::Dialog && IsControlChild(c->m_pWnd)) {
            CollectTabStops(c, stops);
        } else if (c->m_style & WS_TABSTOP) {
            stops.push_back(c);
        }
    }
}

// Enter on a push button that has the keyboard focus presses that button rather than the dialog's
// default.
bool IsPushButton(const CWnd* wnd) {
    const WndHost* host = HostOf(wnd);
    if (host == nullptr || host->m_kind != WndKind::Button || !host->isEnabled()) {
        return false;
    }
    // Owner-drawn buttons count as push buttons too; any other button type lets Enter reach the
    // dialog's default.
    const DWORD type = host->m_style & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

}  // namespace

void SetIconLoader(IconLoader loader) {
    g_iconLoader = loader;
}
IconLoader GetIconLoader() {
    return g_iconLoader;
}

// The template is moved into the map. A pointer from FindDialogTemplate points into the map, so
// registering the same id again changes what that pointer sees.
void RegisterDialogTemplate(UINT id, DialogTemplate tmpl) {
    Templates()[id] = std::move(tmpl);
}

const DialogTemplate* FindDialogTemplate(UINT id) {
    auto it = Templates().find(id);
    return it != Templates().end() ? &it->second : nullptr;
}

CSize DialogBaseUnits(const QFont& font) {
    QFontMetrics fm(font);
    const int extent = fm.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // E.g. the letters measure 312 pixels: 312 / 26 = 12, and (12 + 1) / 2 = 6 is the base width.
    // The height is the font's full line height.
    return CSize((extent / 26 + 1) / 2, fm.height());
}

// Each edge is scaled on its own. E.g. with base (6, 13), dialog units (0, 0, 50, 14) become (0,
// 0, 75, 23), since 14 * 13 / 8 = 22.75 rounds to 23.
CRect MapDialogRect(const CRect& du, CSize base) {
    return CRect(MulDiv(du.left, base.cx, 4), MulDiv(du.top, base.cy, 8),
                 MulDiv(du.right, base.cx, 4), MulDiv(du.bottom, base.cy, 8));
}

void RegisterString(UINT id, std::string text) {
    Strings()[id] = std::move(text);
}

std::string LoadString(UINT id) {
    auto it = Strings().find(id);
    // An unknown id gives an empty string, not an error.
    return it != Strings().end() ? it->second : std::string();
}

}  // namespace win

using win::HostOf;
using win::KindOf;
using win::MakeControl;
using win::WndHost;
using win::WndKind;

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Does nothing once rControl has a window, so repeated UpdateData calls bind only the first
    // time. An id with no control leaves rControl unbound.
    if (pDX == nullptr || pDX->m_pDlgWnd == nullptr || rControl.IsWindow()) {
        return;
    }
    CWnd* existing = pDX->m_pDlgWnd->GetDlgItem(nIDC);
    if (existing != nullptr) {
        rControl.SubclassWindow(existing);
    }
}

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    if (IsWindow()) {
        DestroyWindow();
    }
}

BOOL CDialog::CreateFromTemplate(const win::DialogTemplate& tmpl, CWnd* pParentWnd, bool modal) {
    // Refuses to create over an existing window, so a CDialog holds at most one window.
    if (IsWindow()) {
        return FALSE;
    }
    // MakeFont takes tenths of a point, hence the factor 10.
    const QFont font = win::MakeFont(tmpl.fontFace, tmpl.fontPointSize * 10);
    const CSize base = win::DialogBaseUnits(font);
    DWORD style = tmpl.style;
    DWORD exStyle = tmpl.exStyle;
    if (modal) {
        // A modal dialog is always a pop-up, even when the template says WS_CHILD.
        style = (style & ~WS_CHILD) | WS_POPUP;
    }
    const bool child = (style & WS_CHILD) != 0;
    if (style & DS_MODALFRAME) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    const CRect client = win::MapDialogRect(CRect(0, 0, tmpl.cx, tmpl.cy), base);
    // The template size is the client area; the frame is added on both sides. E.g. a 150x100
    // client with frame 3 gives 156x106.
    const int frame = WndHost::FrameFor(WndKind::Dialog, style, exStyle, !child);
    const int width = client.Width() + 2 * frame;
    const int height = client.Height() + 2 * frame;
    CRect rect;
    if (child) {
        // A child dialog needs a created parent; its position is the template's x, y mapped
        // through the same base units.
        if (pParentWnd == nullptr || !pParentWnd->IsWindow()) {
            return FALSE;
        }
        const CRect at = win::MapDialogRect(CRect(tmpl.x, tmpl.y, tmpl.x, tmpl.y), base);
        rect = CRect(at.left, at.top, at.left + width, at.top + height);
    } else {
        // A pop-up is placed against its owner's top-level window, or against the primary screen's
        // available area when there is no owner.
        CWnd* owner = pParentWnd != nullptr ? pParentWnd->GetTopLevelParent() : nullptr;
        CRect area;
        if (owner != nullptr && owner->IsWindow()) {
            owner->GetWindowRect(&area);
        } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect g = screen->availableGeometry();
            area = CRect(g.left(), g.top(), g.left() + g.width(), g.top() + g.height());
        }
        if ((style & DS_CENTER) || (tmpl.x == 0 && tmpl.y == 0)) {
            // E.g. an area 1000 wide starting at 0 and a dialog 200 wide: x = 0 + (1000 - 200) / 2
            // = 400.
            const int x = area.left + (area.Width() - width) / 2;
            const int y = area.top + (area.Height() - height) / 2;
            rect = CRect(x, y, x + width, y + height);
        } else {
            CPoint origin(0, 0);
            // A pop-up that is not centred is offset from the owner's client origin in screen
            // coordinates; with no owner, the offset is from (0, 0).
            if (owner != nullptr) {
                owner->ClientToScreen(&origin);
            }
            const CRect at = win::MapDialogRect(CRect(tmpl.x, tmpl.y, tmpl.x, tmpl.y), base);
            rect = CRect(origin.x + at.left, origin.y + at.top, origin.x + at.left + width,
                         origin.y + at.top + height);
        }
    }
    win::InstallAccessibility();
    // WS_VISIBLE is stripped so the window stays hidden while controls are built and WM_INITDIALOG
    // runs; it is shown at the end.
    WndHost* host = WndHost::Create(this, WndKind::Dialog, style & ~WS_VISIBLE, exStyle,
                                    tmpl.caption, rect, pParentWnd, 0);
    if (host == nullptr) {
        return FALSE;
    }
    // The font and base units are kept on the host so that GetBaseUnits and MapDialogRect repeat
    // the same conversion later.
    host->m_dialogFont = font;
    host->m_hasDialogFont = true;
    host->m_baseUnits = base;
    host->ApplyFont();
    for (const win::ControlTemplate& ct : tmpl.controls) {
        const CRect r = win::MapDialogRect(CRect(ct.x, ct.y, ct.x + ct.cx, ct.y + ct.cy), base);
        std::unique_ptr<CWnd> control = MakeControl(ct.kind);
        std::string text = ct.text;
        HICON icon = nullptr;
        // An SS_ICON static names its icon as '#' plus a decimal id (e.g. "#128" gives 128). The
        // text is cleared so it is not shown, and the icon is set only once the control exists.
        if ((ct.style & SS_TYPEMASK) == SS_ICON && ct.kind == win::ControlKind::Static &&
            text.size() > 1 && text[0] == '#') {
            if (win::IconLoader loader = win::GetIconLoader()) {
                icon = loader(static_cast<UINT>(std::strtoul(text.c_str() + 1, nullptr, 10)));
            }
            text.clear();
        }
        if (WndHost::Create(control.get(), KindOf(ct.kind), ct.style | WS_CHILD, ct.exStyle, text,
                            r, this, ct.id) == nullptr) {
            // A control whose host cannot be made is dropped (its object is freed when the
            // unique_ptr goes out of scope), and the remaining controls are still built.
            continue;
        }
        if (icon != nullptr) {
            control->SetIcon(icon, TRUE);
        }
        // The dialog owns the control objects, which keeps them alive as long as the dialog
        // object.
        m_controls.push_back(std::move(control));
    }
    // A WM_INITDIALOG handler may destroy the dialog; the QPointer notices the host's deletion, so
    // the code below does not touch a freed widget.
    QPointer<WndHost> guard(host);
    // OnInitDialog's result: nonzero gives focus to the first enabled, visible tab stop among the
    // direct children.
    const BOOL focusFirst = static_cast<BOOL>(SendMessage(WM_INITDIALOG, 0, 0));
    if (guard == nullptr || !IsWindow()) {
        return FALSE;
    }
    // A hidden control-like child dialog (a strip) takes no focus when it is made: it would pull
    // the keyboard away from its parent.
    const bool takesFocus = (tmpl.style & DS_CONTROL) == 0 || (tmpl.style & WS_VISIBLE) != 0;
    if (focusFirst && takesFocus) {
        for (WndHost* c : win::ChildHosts(host)) {
            if ((c->m_style & WS_TABSTOP) && c->isEnabled() && !c->isHidden()) {
                c->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }
    if (modal || (tmpl.style & WS_VISIBLE)) {
        // A modal dialog is shown unless EndDialog already ran during OnInitDialog; a modeless one
        // with WS_VISIBLE is shown even then.
        if (!m_bEnded || !modal) {
            host->show();
            // Child dialogs and the offscreen platform are not raised or activated.
            if (!child && QGuiApplication::platformName() != QLatin1String("offscreen")) {
                host->raise();
                host->activateWindow();
            }
        }
    }
    return TRUE;
}

intptr_t CDialog::DoModal() {
    // A pending quit makes DoModal return -1 at once, without building the dialog.
    if (win::QuitPosted()) {
        return -1;
    }
    const win::DialogTemplate* tmpl = win::FindDialogTemplate(m_nIDTemplate);
    if (tmpl == nullptr || IsWindow()) {
        return -1;
    }
    CWnd* owner = m_pParentWnd != nullptr ? m_pParentWnd->GetTopLevelParent() : win::GetMainWnd();
    // A dialog that is itself the main window gets no owner, so it does not disable itself.
    if (owner == this) {
        owner = nullptr;
    }
    QPointer<QWidget> ownerWidget = owner != nullptr ? owner->GetWidget() : nullptr;
    // Disabling the owner takes the keyboard from its controls; the one that had it gets it back
    // when the owner is enabled again, as the platform's dialog manager does on reactivation.
    QPointer<QWidget> ownerFocus = ownerWidget != nullptr ? ownerWidget->focusWidget() : nullptr;
    bool disabledOwner = false;
    // An owner that is already disabled (e.g. by an outer modal dialog) is left alone, so only the
    // dialog that disabled it enables it again.
    if (ownerWidget != nullptr && owner->IsWindowEnabled()) {
        owner->EnableWindow(FALSE);
        disabledOwner = true;
    }
    // Reset before creation so that an EndDialog from OnInitDialog is recorded and the loop is
    // skipped.
    m_bModal = true;
    m_bEnded = false;
    m_nModalResult = -1;
    // On failure the owner is enabled again and -1 is returned.
    if (!CreateFromTemplate(*tmpl, owner != nullptr ? owner : m_pParentWnd, true)) {
        if (disabledOwner && ownerWidget != nullptr) {
            owner->EnableWindow(TRUE);
        }
        m_bModal = false;
        return -1;
    }
    // The loop is skipped when the dialog has already ended, a quit was posted, or OnInitDialog
    // destroyed the window.
    if (!m_bEnded && !win::QuitPosted() && IsWindow()) {
        QEventLoop loop;
        m_pLoop = &loop;
        // ModalLoops works as a stack: nested DoModal calls push and pop in order, so the
        // innermost loop is the last entry.
        win::ModalLoops().push_back(&loop);
        {
            win::ModalLoopScope modal;
            loop.exec();
        }
        win::ModalLoops().pop_back();
        m_pLoop = nullptr;
    }
    // The owner comes back before this window goes, so that it takes the activation.
    if (disabledOwner && ownerWidget != nullptr) {
        owner->EnableWindow(TRUE);
        if (ownerFocus != nullptr && ownerFocus->isEnabled() && ownerFocus->isVisible()) {
            ownerFocus->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    // The window is destroyed only here, after the loop; EndDialog never destroys a modal dialog.
    if (IsWindow()) {
        ShowWindow(SW_HIDE);
        DestroyWindow();
    }
    m_bModal = false;
    // A dialog that closed without EndDialog reports -1.
    return m_bEnded ? m_nModalResult : -1;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    const win::DialogTemplate* tmpl = win::FindDialogTemplate(nIDTemplate);
    if (tmpl == nullptr) {
        return FALSE;
    }
    // The id is stored only when its template exists.
    m_nIDTemplate = nIDTemplate;
    return CreateIndirect(*tmpl, pParentWnd);
}

BOOL CDialog::CreateIndirect(const win::DialogTemplate& tmpl, CWnd* pParentWnd) {
    // A null parent keeps whatever parent the constructor was given.
    if (pParentWnd != nullptr) {
        m_pParentWnd = pParentWnd;
    }
    m_bModal = false;
    m_bEnded = false;
    return CreateFromTemplate(tmpl, m_pParentWnd, false);
}

void CDialog::EndDialog(int nResult) {
    // The result is set before the loop exits so DoModal can read it. With no loop running yet, a
    // modal dialog only records the result, and a modeless one is hidden rather than destroyed.
    m_nModalResult = nResult;
    m_bEnded = true;
    if (m_pLoop != nullptr) {
        m_pLoop->exit(0);
    } else if (!m_bModal) {
        ShowWindow(SW_HIDE);
    }
}

void CDialog::MapDialogRect(CRect* lpRect) const {
    if (lpRect != nullptr) {
        *lpRect = win::MapDialogRect(*lpRect, GetBaseUnits());
    }
}

CSize CDialog::GetBaseUnits() const {
    WndHost* host = HostOf(this);
    // Before the window exists, the base units default to 6 x 13.
    return host != nullptr ? host->m_baseUnits : CSize(6, 13);
}

// Returns TRUE whatever DoDataExchange does.
BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnInitDialog() {
    // The default binds controls through UpdateData(FALSE) and asks CreateFromTemplate to focus
    // the first tab stop.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // Control data is saved back before the dialog ends with IDOK.
    UpdateData(TRUE);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::MoveFocus(bool forward) {
    const CWnd* root = this;
    // Climbs out of nested strips to the outermost dialog, so Tab cycles over every stop of the
    // whole dialog, strips included.
    while (root->IsWindow() && win::IsControlChild(root)) {
        root = root->GetParent();
    }
    WndHost* host = HostOf(root);
    if (host == nullptr) {
        return;
    }
    std::vector<WndHost*> stops;
    win::CollectTabStops(host, stops);
    if (stops.empty()) {
        return;
    }
    CWnd* focus = CWnd::GetFocus();
    // The index stays at stops.size() when the focus is not on any stop.
    size_t index = stops.size();
    for (size_t i = 0; i < stops.size(); ++i) {
        if (stops[i]->m_pWnd == focus) {
            index = i;
        }
    }
    size_t next;
    // With the focus elsewhere, forward goes to the first stop and backward to the last. Otherwise
    // it wraps: with 3 stops, forward from 2 gives (2 + 1) % 3 = 0, and backward from 0 gives (0 +
    // 3 - 1) % 3 = 2.
    if (index == stops.size()) {
        next = forward ? 0 : stops.size() - 1;
    } else {
        next = forward ? (index + 1) % stops.size() : (index + stops.size() - 1) % stops.size();
    }
    // From now on the focus rectangle shows in this window (until a click takes the focus).
    host->window()->setAttribute(Qt::WA_KeyboardFocusChange, true);
    stops[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void CDialog::NextDlgCtrl() {
    MoveFocus(true);
}

void CDialog::PrevDlgCtrl() {
    MoveFocus(false);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // Only key-down messages are handled; everything else passes through.
    if (pMsg == nullptr || pMsg->message != WM_KEYDOWN) {
        return FALSE;
    }
    // Enter and Escape in a control-like child dialog belong to the dialog it sits in.
    const bool controlChild = win::IsControlChild(this);
    switch (pMsg->wParam) {
        case VK_RETURN:
            // Enter on a focused push button is left to that button.
            if (controlChild || win::IsPushButton(pMsg->hwnd)) {
                return FALSE;
            }
            SendMessage(WM_COMMAND, IDOK, 0);
            return TRUE;
        case VK_ESCAPE:
            if (controlChild) {
                return FALSE;
            }
            SendMessage(WM_COMMAND, IDCANCEL, 0);
            return TRUE;
        case VK_TAB:
            // Bit 0x8000 of GetKeyState means the key is down, so Shift+Tab moves backward.
            MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) == 0);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Registered handlers run first, so a handler for IDOK or IDCANCEL replaces OnOK or OnCancel.
    if (CWnd::OnCommand(wParam, lParam)) {
        return TRUE;
    }
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        // The BOOL from OnInitDialog becomes the message result that CreateFromTemplate reads as
        // its focus request.
        return OnInitDialog();
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // A dialog closes the way its Cancel button does.
        SendMessage(WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

HICON CStatic::SetIcon(HICON hIcon) {
    // Always passes TRUE to CWnd::SetIcon, the same call CreateFromTemplate makes for template
    // icons.
    return CWnd::SetIcon(hIcon, TRUE);
}

BOOL CButton::IsPushed() const {
    WndHost* host = HostOf(this);
    // False when the button has no window.
    return host != nullptr && host->m_button.pushed;
}

void CEdit::SetReadOnly(BOOL bReadOnly) {
    WndHost* host = HostOf(this);
    // Does nothing when the host has no edit widget.
    if (host != nullptr && host->m_edit != nullptr) {
        host->m_edit->setReadOnly(bReadOnly != FALSE);
    }
}

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    if (WndHost* host = HostOf(this)) {
        // Stored as given, with no check that nLower is below nUpper.
        host->m_progress.low = nLower;
        host->m_progress.high = nUpper;
        host->MarkInvalid();
    }
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    WndHost* host = HostOf(this);
    // A control with no window reports a range of 0..0.
    nLower = host != nullptr ? host->m_progress.low : 0;
    nUpper = host != nullptr ? host->m_progress.high : 0;
}

int CProgressCtrl::SetPos(int nPos) {
    WndHost* host = HostOf(this);
    if (host == nullptr) {
        return 0;
    }
    // Returns the old position. A value-change accessibility event is sent only when the position
    // changed and accessibility is active.
    const int previous = host->m_progress.pos;
    host->m_progress.pos = nPos;
    host->MarkInvalid();
    if (previous != nPos && QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(host, nPos);
        QAccessible::updateAccessibility(&event);
    }
    return previous;
}

int CProgressCtrl::GetPos() const {
    WndHost* host = HostOf(this);
    return host != nullptr ? host->m_progress.pos : 0;
}
