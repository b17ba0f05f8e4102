// Inside the window layer: the Qt widget behind every CWnd and the state it keeps. Not for use
// above Platform/Window.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Window/Dialog.h"
#include "Platform/Window/ModalLoop.h"
#include "Platform/Window/Wnd.h"

class QPlainTextEdit;
class COleDropTarget;

namespace win {

enum class WndKind { Generic, Dialog, Static, Button, Edit, Progress };

// What a push button keeps between messages.
struct ButtonState {
    bool pushed = false;    // drawn pushed
    bool tracking = false;  // the left button went down on it and is still down
    UINT pressKey = 0;      // Space or Enter held down on it
};

// A progress control's range and position.
struct ProgressState {
    int low = 0;
    int high = 100;
    int pos = 0;
};

// What a top-level window has: its system menu, its icons (a static of type SS_ICON shows the
// big one too) and the region it is cut to.
struct TopLevelState {
    std::unique_ptr<CMenu> sysMenu;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    QRegion region;
    bool hasRegion = false;
};

class WndHost;
// The window hosts directly inside a widget, in creation order.
std::vector<WndHost*> ChildHosts(const QWidget* widget);

class WndHost : public QWidget {
  public:
    WndHost(WndKind kind, QWidget* parentWidget, Qt::WindowFlags flags);
    ~WndHost() override;

    // Creates the widget for `wnd`: a child of `parent` (rect in its client coordinates) when the
    // style has WS_CHILD, else a top-level window owned by `parent` (rect in screen coordinates).
    // The rectangle is the window's outer rectangle.
    static WndHost* Create(CWnd* wnd, WndKind kind, DWORD style, DWORD exStyle,
                           const std::string& text, const CRect& rect, CWnd* parent, UINT id);

    static int FrameFor(WndKind kind, DWORD style, DWORD exStyle, bool topLevel);
    bool IsChild() const { return (m_style & WS_CHILD) != 0; }
    bool HasCaption() const { return !IsChild() && (m_style & WS_CAPTION) == WS_CAPTION; }
    WndHost* ParentHost() const;
    WndHost* TopLevelHost();

    // Full repaint (WM_NCPAINT, WM_ERASEBKGND, WM_PAINT) into the surface.
    void Render();
    void MarkInvalid();
    // A device context on the surface: client area (origin inside the frame) or whole window.
    void AttachClientDC(CDC& dc);
    void AttachWindowDC(CDC& dc);
    void ApplyText();
    void ApplyFont();

    CWnd* m_pWnd = nullptr;
    QPointer<WndHost> m_owner;  // top-level windows: the window that owns this one
    WndKind m_kind;
    UINT m_id = 0;
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    std::string m_text;
    CFont* m_pFont = nullptr;
    QFont m_dialogFont;
    bool m_hasDialogFont = false;
    CSize m_baseUnits{6, 13};
    int m_frame = 0;
    QImage m_surface;
    bool m_invalid = true;
    bool m_trackLeave = false;
    bool m_destroying = false;
    // The state of the window's kind; the others stay as they are made.
    ButtonState m_button;
    ProgressState m_progress;
    TopLevelState m_topLevel;
    QPlainTextEdit* m_edit = nullptr;  // an edit control's text widget
    COleDropTarget* m_dropTarget = nullptr;

  protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    // A Qt mouse event as `message`: through PreTranslateMessage, then to the window.
    void DispatchMouse(QMouseEvent* e, UINT message, bool leftButtonOnly);
    void leaveEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

  public:
    // Offers a message to the window and its parents' PreTranslateMessage, then to WindowProc.
    // Returns true when some window's PreTranslateMessage took it.
    bool Pretranslate(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam);
    // The key handling shared by hosts and the edit control's inner widget.
    bool HandleKey(QKeyEvent* e, bool press);
};

}  // namespace win
