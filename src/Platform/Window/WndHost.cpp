// The Qt widget behind every window: its creation from a window's styles, its surface and how the
// surface is painted through WM_NCPAINT, WM_ERASEBKGND and WM_PAINT.
#include "Platform/Window/WndHost.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QWindow>
#include <algorithm>

namespace win {

namespace {

// Event filter on an edit control's inner text widget. It sends key presses and releases to the
// host's HandleKey, and the key is eaten only when HandleKey returns true; otherwise the editor
// gets it. It is parented to the host, so it is deleted with it.
class EditKeyFilter final : public QObject {
  public:
    explicit EditKeyFilter(WndHost* host) : QObject(host), m_host(host) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            return m_host->HandleKey(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress);
        }
        return false;
    }

  private:
    WndHost* m_host;
};

}  // namespace

// Collects only direct children, in the order of children(); hosts nested deeper are not included,
// and other widgets, such as an edit's text widget, are skipped.
std::vector<WndHost*> ChildHosts(const QWidget* widget) {
    std::vector<WndHost*> hosts;
    for (QObject* child : widget->children()) {
        if (auto* host = dynamic_cast<WndHost*>(child)) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

WndHost::WndHost(WndKind kind, QWidget* parentWidget, Qt::WindowFlags flags)
    : QWidget(parentWidget, flags), m_kind(kind) {
    // No system background is filled; paintEvent draws the whole surface image itself.
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // Mouse tracking lets WM_MOUSEMOVE arrive without a button held down.
    setMouseTracking(true);
}

WndHost::~WndHost() {
    // Timers for this host are stopped first. The CWnd's link back is then cleared so its m_pHost
    // does not point at a destroyed widget.
    CurrentTimerDriver().StopAll(this);
    if (m_pWnd != nullptr) {
        m_pWnd->m_pHost = nullptr;
        m_pWnd = nullptr;
    }
}

// Gives the border width in pixels that this layer draws inside the widget. Order matters: a
// top-level window with the full caption, or an edit control, gets 0 first; then dialog frames
// give 3, a client edge 2, and a border or static edge 1. Example: a child with WS_BORDER and
// WS_EX_CLIENTEDGE gets 2.
int WndHost::FrameFor(WndKind kind, DWORD style, DWORD exStyle, bool topLevel) {
    const bool caption = topLevel && (style & WS_CAPTION) == WS_CAPTION;
    if (caption || kind == WndKind::Edit) {
        return 0;  // the window manager, or the editor widget, draws this frame
    }
    if ((exStyle & WS_EX_DLGMODALFRAME) || (style & WS_DLGFRAME)) {
        return 3;
    }
    if (exStyle & WS_EX_CLIENTEDGE) {
        return 2;
    }
    if ((style & WS_BORDER) || (exStyle & WS_EX_STATICEDGE)) {
        return 1;
    }
    return 0;
}

WndHost* WndHost::Create(CWnd* wnd, WndKind kind, DWORD style, DWORD exStyle,
                         const std::string& text, const CRect& rect, CWnd* parent, UINT id) {
    // DS_MODALFRAME on a dialog is folded into WS_EX_DLGMODALFRAME, so FrameFor gives it a frame
    // of 3.
    if (kind == WndKind::Dialog && (style & DS_MODALFRAME)) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    const bool child = (style & WS_CHILD) != 0;
    WndHost* parentHost = parent != nullptr ? parent->m_pHost : nullptr;
    // A child needs a parent host to live in; without one nothing is created and null is returned.
    if (child && parentHost == nullptr) {
        return nullptr;
    }
    WndHost* host;
    if (child) {
        host = new WndHost(kind, parentHost, Qt::Widget);
        // rect is in the parent's client coordinates, so the parent's frame is added to place the
        // widget.
        host->move(rect.left + parentHost->m_frame, rect.top + parentHost->m_frame);
    } else {
        // Only the full WS_CAPTION (both of its bits) gets a decorated dialog window with a title
        // and only a close button; everything else is frameless.
        Qt::WindowFlags flags = (style & WS_CAPTION) == WS_CAPTION
                                    ? Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::CustomizeWindowHint
                                    : Qt::Window | Qt::FramelessWindowHint;
        host = new WndHost(kind, nullptr, flags);
        host->move(rect.left, rect.top);
        // The owner is the parent's top-level window, kept in m_owner for the transient-parent
        // link set further down.
        CWnd* owner = parent != nullptr ? parent->GetTopLevelParent() : nullptr;
        if (owner != nullptr && owner->m_pHost != nullptr) {
            host->m_owner = owner->m_pHost;
        }
        host->setWindowTitle(QString::fromUtf8(text.c_str()));
    }
    // The rect is the outer size including the frame; negative sizes are clamped to zero.
    host->resize(std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    host->m_kind = kind;
    host->m_id = id;
    // m_style must be set before ApplyText and IsChild run below, since both read WS_CHILD from
    // it.
    host->m_style = style;
    host->m_exStyle = exStyle;
    host->m_text = text;
    host->m_frame = FrameFor(kind, style, exStyle, !child);
    // A host inherits its parent's dialog font; GetEffectiveFont uses it when the window has no
    // created font of its own.
    if (parentHost != nullptr && parentHost->m_hasDialogFont) {
        host->m_dialogFont = parentHost->m_dialogFont;
        host->m_hasDialogFont = true;
    }
    switch (kind) {
        case WndKind::Button:
            host->setFocusPolicy(Qt::StrongFocus);
            break;
        case WndKind::Edit: {
            // The text widget covers the whole host, and resizeEvent keeps it that way. Its keys
            // go through EditKeyFilter, and the focus proxy passes focus on to it.
            host->m_edit = new QPlainTextEdit(host);
            host->m_edit->setGeometry(0, 0, rect.Width(), rect.Height());
            host->m_edit->setReadOnly((style & ES_READONLY) != 0);
            host->m_edit->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            host->m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            host->m_edit->installEventFilter(new EditKeyFilter(host));
            host->setFocusProxy(host->m_edit);
            host->ApplyText();
            break;
        }
        default:
            host->setFocusPolicy(Qt::NoFocus);
            break;
    }
    host->setEnabled((style & WS_DISABLED) == 0);
    wnd->Attach(host);
    // ApplyFont reads the font through m_pWnd and does nothing while that is null.
    host->ApplyFont();
    if (host->m_owner != nullptr && host->m_owner->windowHandle() != nullptr) {
        // winId forces a native window so that windowHandle exists. The owner's window then
        // becomes the transient parent.
        host->winId();
        if (host->windowHandle() != nullptr) {
            host->windowHandle()->setTransientParent(host->m_owner->windowHandle());
        }
    }
    if (style & WS_VISIBLE) {
        host->show();
    } else {
        // Qt shows every child not hidden on purpose together with its parent.
        host->hide();
    }
    return host;
}

WndHost* WndHost::ParentHost() const {
    // Only child hosts have a parent host; an owned top-level window returns null.
    return IsChild() ? dynamic_cast<WndHost*>(parentWidget()) : nullptr;
}

// Climbs parent hosts up to the top-level host; a top-level host returns itself.
WndHost* WndHost::TopLevelHost() {
    WndHost* h = this;
    while (h->ParentHost() != nullptr) {
        h = h->ParentHost();
    }
    return h;
}

// The flag makes the next paintEvent re-render the surface instead of drawing the old image again;
// update schedules that paint.
void WndHost::MarkInvalid() {
    m_invalid = true;
    update();
}

void WndHost::AttachClientDC(CDC& dc) {
    const int f = m_frame;
    // The client DC's origin sits at (f,f) and is clipped inside the frame. Example: a 100x50
    // surface with frame 2 gets origin (2,2) and clip (2,2,98,48).
    dc.AttachCanvas(&m_surface, CPoint(f, f),
                    CRect(f, f, m_surface.width() - f, m_surface.height() - f));
    if (m_pWnd != nullptr) {
        dc.SelectFont(m_pWnd->GetEffectiveFont());
    }
}

void WndHost::AttachWindowDC(CDC& dc) {
    // The window DC spans the whole surface, frame included.
    dc.AttachCanvas(&m_surface, CPoint(0, 0), CRect(0, 0, m_surface.width(), m_surface.height()));
    if (m_pWnd != nullptr) {
        dc.SelectFont(m_pWnd->GetEffectiveFont());
    }
}

void WndHost::ApplyText() {
    if (m_edit != nullptr) {
        // Lines end in CR LF in the system's texts.
        QString text = QString::fromUtf8(m_text.c_str());
        // The editor uses LF line ends; GetWindowText turns them back into CR LF.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        m_edit->setPlainText(text);
    }
    // Top-level windows also show their text as the window title.
    if (!IsChild()) {
        setWindowTitle(QString::fromUtf8(m_text.c_str()));
    }
}

void WndHost::ApplyFont() {
    if (m_pWnd != nullptr) {
        QFont f = m_pWnd->GetEffectiveFont();
        setFont(f);
        if (m_edit != nullptr) {
            m_edit->setFont(f);
        }
    }
}

void WndHost::Render() {
    const QSize sz = size();
    if (m_surface.size() != sz) {
        // The surface is reallocated only when the size changes. An empty widget gets a 1x1 image
        // so the image stays usable, and the surface is cleared on every render.
        m_surface = QImage(sz.isEmpty() ? QSize(1, 1) : sz, QImage::Format_ARGB32_Premultiplied);
    }
    m_surface.fill(Qt::transparent);
    // The flag is cleared before the messages are sent, so an invalidation made during painting
    // schedules another paint.
    m_invalid = false;
    if (m_pWnd == nullptr || sz.isEmpty()) {
        return;
    }
    // Handlers may destroy the host or detach the CWnd, so both are checked after each SendMessage
    // before anything else is touched.
    QPointer<WndHost> guard(this);
    if (m_frame > 0) {
        m_pWnd->SendMessage(WM_NCPAINT, 1, 0);
    }
    if (guard == nullptr || m_pWnd == nullptr) {
        return;
    }
    CDC dc;
    AttachClientDC(dc);
    // Erasing gets the client DC through wParam, while WM_PAINT gets no DC.
    m_pWnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    if (guard != nullptr && m_pWnd != nullptr) {
        m_pWnd->SendMessage(WM_PAINT, 0, 0);
    }
}

void WndHost::paintEvent(QPaintEvent*) {
    // Renders again only when the surface is marked invalid or the size changed; otherwise the
    // cached image is drawn.
    if (m_invalid || m_surface.size() != size()) {
        Render();
    }
    QPainter painter(this);
    painter.drawImage(0, 0, m_surface);
}

void WndHost::resizeEvent(QResizeEvent*) {
    if (m_edit != nullptr) {
        m_edit->setGeometry(0, 0, width(), height());
    }
    m_invalid = true;
    // WM_SIZE carries the client size, which is the widget size less two frames, and is not sent
    // while the window is being destroyed. Example: 100x50 with frame 3 reports 94x44.
    if (m_pWnd != nullptr && !m_destroying) {
        const int f = m_frame;
        m_pWnd->SendMessage(
            WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(std::max(width() - 2 * f, 0), std::max(height() - 2 * f, 0)));
    }
}

}  // namespace win
