// The window layer the GUI classes are written against, on Qt 6 Widgets: windows that receive the
// original platform's messages through WindowProc and its On... handlers, timers by id, mouse
// capture, focus, placement, text, fonts, icons, a context menu standing in for the system menu,
// regions and device contexts. Everything runs on the GUI thread.
//
// Every window is a Qt widget (WndHost) bound to one CWnd object. The widget owns the window's
// state (id, styles, text, font, timers), so a control created from a dialog template can be bound
// to a member object later (DDX_Control) without losing anything.
//
// CWnd is implemented by concern: Wnd.cpp (creation and the window tree), WndDispatch.cpp
// (WindowProc and the handlers' defaults), DefWindowProc.cpp (the platform's own handling),
// WndGeometry.cpp, WndInput.cpp (enabling, focus, capture, keys), WndText.cpp (text, font, icons,
// menu, region), WndDC.cpp (device contexts), ModalLoop.cpp (timers, modal loops, quit);
// WndHost.cpp and WndHostEvents.cpp hold the Qt widget and its events, Prompts.cpp the message box.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Window/Gdi.h"
#include "Platform/Window/Geometry.h"
#include "Platform/Window/WinDefs.h"

class QWidget;
class CWnd;

namespace win {
class WndHost;
}

// The record an owner-drawn control is painted from (WM_DRAWITEM).
struct DRAWITEMSTRUCT {
    UINT CtlType = ODT_BUTTON;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemAction = ODA_DRAWENTIRE;
    UINT itemState = 0;  // ODS_SELECTED, ODS_FOCUS, ODS_DISABLED, ODS_NOFOCUSRECT
    CWnd* hwndItem = nullptr;
    CDC* hDC = nullptr;
    CRect rcItem;
};

// A menu of command items; only the system-menu stand-in uses it.
class CMenu {
  public:
    struct Item {
        UINT flags = MF_STRING;
        UINT id = 0;
        std::string text;
    };
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, const char* lpszNewItem = nullptr);
    const std::vector<Item>& Items() const { return m_items; }

  private:
    std::vector<Item> m_items;
};

class CWnd {
  public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // A plain window (for example a hidden notification window). `lpszClassName` is ignored.
    // A child when `dwStyle` has WS_CHILD (rect in the parent's client coordinates), else a
    // top-level window (rect in screen coordinates). Shown only with WS_VISIBLE.
    BOOL CreateEx(DWORD dwExStyle, const char* lpszClassName, const char* lpszWindowName,
                  DWORD dwStyle, const CRect& rect, CWnd* pParentWnd, UINT nID);
    // Sends WM_DESTROY to the window and then its children, and removes them. FALSE when there is
    // no window.
    virtual BOOL DestroyWindow();
    bool IsWindow() const { return m_pHost != nullptr; }
    // The Qt widget of the window; null when there is none.
    QWidget* GetWidget() const;
    static CWnd* FromWidget(const QWidget* widget);

    CWnd* GetParent() const;
    CWnd* GetTopLevelParent() const;
    UINT GetDlgCtrlID() const;
    CWnd* GetDlgItem(int nID) const;
    // The child under `point` (client coordinates), this window when none is, null when the point
    // lies outside the client area. CWP_SKIPINVISIBLE (1) passes over hidden children.
    CWnd* ChildWindowFromPoint(CPoint point, UINT nFlags = 0) const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;

    // Messages. SendMessage runs WindowProc at once; PostMessage queues the message for the event
    // loop (dropped if the window is gone by then). WM_QUIT, posted to any window, ends every
    // modal loop (see PostQuitMessage).
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The platform's own handling of a message (painting of standard controls, button clicks,
    // dialog erasing, the non-client frame...).
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Key and mouse messages are offered to the target window and then to each parent up to the
    // top-level window before they are handled; TRUE stops them there.
    virtual BOOL PreTranslateMessage(MSG* pMsg);

    // WM_COMMAND: the control id in LOWORD(wParam), the notification in HIWORD. The default runs
    // a handler registered with OnCommandId; FALSE when none is registered.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // Registers a command handler by control id (the message-map entry ON_COMMAND / ON_BN_CLICKED).
    void OnCommandId(UINT nID, std::function<void()> handler);

    // ---- Geometry, visibility, input ----
    void GetWindowRect(CRect* lpRect) const;  // screen coordinates, outer edges
    void GetClientRect(CRect* lpRect) const;  // (0, 0, client width, client height)
    void ScreenToClient(CPoint* lpPoint) const;
    void ScreenToClient(CRect* lpRect) const;
    void ClientToScreen(CPoint* lpPoint) const;
    void ClientToScreen(CRect* lpRect) const;
    // x, y: screen coordinates for a top-level window, the parent's client coordinates for a
    // child. Honours SWP_NOMOVE, SWP_NOSIZE, SWP_NOREDRAW, SWP_SHOWWINDOW, SWP_HIDEWINDOW.
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    // Returns nonzero if the window was disabled before. A disabled window gets no mouse or key
    // input, and neither do its children.
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    void Invalidate(BOOL bErase = TRUE);
    // Repaints at once if anything is invalid.
    void UpdateWindow();
    CWnd* SetFocus();
    static CWnd* GetFocus();
    CWnd* SetCapture();
    static CWnd* GetCapture();

    // ---- Text, font, icons, menus, region ----
    void SetWindowText(const char* lpszString);
    void SetWindowText(const std::string& text) { SetWindowText(text.c_str()); }
    // Copies at most nMaxCount - 1 bytes and a terminating zero; returns the length copied.
    int GetWindowText(char* lpszStringBuf, int nMaxCount) const;
    std::string GetWindowText() const;
    // The font is not owned; it must outlive its use by the window.
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    CFont* GetFont() const;
    // The font the window draws with: the one set, else the dialog's font.
    QFont GetEffectiveFont() const;
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HICON GetIcon(BOOL bBigIcon) const;
    // The stand-in for the system menu: shown as a context menu on a right click in a top-level
    // window; a chosen item arrives as WM_SYSCOMMAND with its id. It starts with Close (SC_CLOSE).
    CMenu* GetSystemMenu(BOOL bRevert);
    // The window keeps a copy of the region; only pixels inside it are shown. 0 on failure.
    int SetWindowRgn(const CRgn* pRgn, BOOL bRedraw);
    // The region set last; empty when none is set.
    QRegion GetWindowRgn() const;

    // ---- Timers ----
    // WM_TIMER with nIDEvent every nElapse ms; an id that runs already on this window is
    // replaced. Returns nIDEvent, 0 on failure.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    bool HasTimer(UINT_PTR nIDEvent) const;

    // ---- Drawing ----
    // GetDC: the client area. GetWindowDC: the whole window, origin at its outer top-left
    // corner. Drawing shows at once; the next full repaint of the window paints over it. Release
    // each with ReleaseDC.
    CDC* GetDC();
    CDC* GetWindowDC();
    int ReleaseDC(CDC* pDC);
    // Thickness in pixels of the frame the window draws itself (0 for none).
    int GetFrameThickness() const;

    int MessageBox(const char* lpszText, const char* lpszCaption = nullptr, UINT nType = MB_OK);

  protected:
    // ---- Handlers, called by WindowProc's default dispatch. Each default passes the message to
    // DefWindowProc (Default()). ----
    LRESULT Default();
    virtual void OnTimer(UINT_PTR nIDEvent);
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(CDC* pDC);
    virtual void OnNcPaint();
    virtual CBrush* OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    virtual void OnDrawItem(int nIDCtl, DRAWITEMSTRUCT* lpDrawItemStruct);
    virtual void OnLButtonDown(UINT nFlags, CPoint point);
    virtual void OnLButtonUp(UINT nFlags, CPoint point);
    virtual void OnLButtonDblClk(UINT nFlags, CPoint point);
    virtual void OnMouseMove(UINT nFlags, CPoint point);
    virtual void OnMouseLeave();
    virtual void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnKeyUp(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
    virtual void OnSetFocus(CWnd* pOldWnd);
    virtual void OnKillFocus(CWnd* pNewWnd);
    virtual void OnSize(UINT nType, int cx, int cy);
    virtual void OnActivate(UINT nState, CWnd* pWndOther, BOOL bMinimized);
    virtual BOOL OnNcActivate(BOOL bActive);
    virtual void OnSysCommand(UINT nID, LPARAM lParam);
    virtual void OnClose();
    virtual void OnDestroy();
    // Owner-drawn controls paint here (the parent reflects WM_DRAWITEM to them).
    virtual void DrawItem(DRAWITEMSTRUCT* lpDrawItemStruct);

  public:
    // Binds this object to the window of `pExisting`, which is left without one (DDX_Control).
    // FALSE if this object has a window already or `pExisting` has none.
    BOOL SubclassWindow(CWnd* pExisting);

  private:
    friend class win::WndHost;
    friend class CDialog;
    struct CurrentMessage {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    void Attach(win::WndHost* host);
    win::WndHost* m_pHost = nullptr;
    std::vector<CurrentMessage> m_messages;
    std::map<UINT, std::function<void()>> m_commands;
};

// Device contexts on a window's surface for the length of a scope: the client area (CClientDC,
// CPaintDC inside OnPaint) or the whole window from its outer top-left corner (CWindowDC).
class CClientDC : public CDC {
  public:
    explicit CClientDC(CWnd* pWnd);
    ~CClientDC() override;

  protected:
    CClientDC(CWnd* pWnd, bool whole);
    CWnd* m_pWnd;
};
class CPaintDC : public CClientDC {
  public:
    explicit CPaintDC(CWnd* pWnd) : CClientDC(pWnd) {}
};
class CWindowDC : public CClientDC {
  public:
    explicit CWindowDC(CWnd* pWnd) : CClientDC(pWnd, true) {}
};

// Ends every running modal loop; DoModal returns -1 from now on until ResetQuit (the platform's
// WM_QUIT, which each modal loop passes on to the one around it).
void PostQuitMessage(int nExitCode);
BOOL ReleaseCapture();
// The state of Shift, Ctrl and Alt (VK_SHIFT, VK_CONTROL, VK_MENU) as of the input being handled:
// the high bit is set while the key is down.
short GetKeyState(int nVirtKey);
// Asks for one WM_MOUSELEAVE when the pointer leaves the window.
BOOL TrackMouseLeave(CWnd* pWnd);

namespace win {
bool QuitPosted();
int QuitCode();
void ResetQuit();

// Sets the modifier state GetKeyState reports (input events set it; tests may too).
void SetKeyModifiers(bool shift, bool ctrl, bool alt);

// The virtual-key code of a Qt key, 0 when it has none.
UINT VirtualKeyFromQt(int qtKey);

// The window used as owner when a dialog has no parent (the application's main window).
void SetMainWnd(CWnd* pWnd);
CWnd* GetMainWnd();

// Renders the window and its children as they would show now (for tests and screenshots).
QImage RenderWindow(CWnd* pWnd);

// Where timers get their ticks from. The default runs on Qt timers; ManualTimers (Timers.h) lets
// tests fire them without waiting.
class TimerDriver {
  public:
    virtual ~TimerDriver() = default;
    virtual void Start(WndHost* host, UINT_PTR id, UINT periodMs) = 0;
    virtual bool Stop(WndHost* host, UINT_PTR id) = 0;
    virtual bool IsRunning(const WndHost* host, UINT_PTR id) const = 0;
    virtual void StopAll(WndHost* host) = 0;
};
TimerDriver& CurrentTimerDriver();
void SetTimerDriver(TimerDriver* driver);  // nullptr: back to Qt timers
// Delivers one tick (WM_TIMER) to a window host; used by drivers.
void DeliverTimer(WndHost* host, UINT_PTR id);
}  // namespace win
