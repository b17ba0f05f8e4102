#include "Platform/Window/Wnd.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <memory>

#include "Platform/Window/DropTarget.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/WndHost.h"

namespace win {

namespace {

bool g_quit = false;
int g_quitCode = 0;
bool g_shift = false;
bool g_ctrl = false;
bool g_alt = false;
QPointer<WndHost> g_capture;
QPointer<WndHost> g_lastActive;
CWnd* g_mainWnd = nullptr;
IconLoader g_iconLoader = nullptr;

class QtTimerDriver;
QtTimerDriver& QtTimers();

// Qt timers, one per window and id. Qt does not activate a timer again while its previous timeout
// is still being handled, but a handler that runs a modal loop (a message box, a dialog) must keep
// getting its ticks, as WM_TIMER does. So every modal loop of this layer (ModalLoopScope) starts,
// for each tick being handled around it, a timer of the next level with the same period that
// delivers the ticks falling due meanwhile; outside modal loops a tick comes straight from its
// timer with no extra work.
class QtTimerDriver final : public TimerDriver {
  public:
    void Start(WndHost* host, UINT_PTR id, UINT periodMs) override {
        std::shared_ptr<Slot>& slot = m_timers[Key(host, id)];
        if (!slot) {
            slot = std::make_shared<Slot>();
            slot->host = host;
            slot->id = id;
        }
        // Restarting with the same id replaces the running timer, period included.
        slot->period = static_cast<int>(std::max<UINT>(periodMs, 1));
        Level(slot, 0)->start(slot->period);
    }
    bool Stop(WndHost* host, UINT_PTR id) override {
        auto it = m_timers.find(Key(host, id));
        if (it == m_timers.end()) {
            return false;
        }
        Retire(*it->second);
        m_timers.erase(it);
        return true;
    }
    bool IsRunning(const WndHost* host, UINT_PTR id) const override {
        return m_timers.count(Key(host, id)) != 0;
    }
    void StopAll(WndHost* host) override {
        for (auto it = m_timers.begin(); it != m_timers.end();) {
            if (it->first.first == host) {
                Retire(*it->second);
                it = m_timers.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A modal loop starts: every tick being handled gets its next level running. Returns the
    // timers started, for LeaveModalLoop.
    std::vector<QPointer<QTimer>> EnterModalLoop() {
        std::vector<QPointer<QTimer>> started;
        for (const std::weak_ptr<Slot>& weak : m_delivering) {
            std::shared_ptr<Slot> slot = weak.lock();
            if (slot && !slot->retired && slot->host) {
                QTimer* next = Level(slot, slot->depth);
                if (!next->isActive()) {
                    next->start(slot->period);
                    started.emplace_back(next);
                }
            }
        }
        return started;
    }
    static void LeaveModalLoop(const std::vector<QPointer<QTimer>>& started) {
        for (const QPointer<QTimer>& timer : started) {
            if (timer) {
                timer->stop();
            }
        }
    }

  private:
    struct Slot {
        QPointer<WndHost> host;
        UINT_PTR id = 0;
        int period = 1;
        size_t depth = 0;  // ticks being handled now
        bool retired = false;
        std::vector<QPointer<QTimer>> levels;
    };

    static QTimer* Level(const std::shared_ptr<Slot>& slot, size_t level) {
        while (slot->levels.size() <= level) {
            auto* timer = new QTimer(slot->host.data());
            const size_t at = slot->levels.size();
            std::weak_ptr<Slot> weak(slot);
            QObject::connect(timer, &QTimer::timeout, timer, [weak, at] { Fire(weak.lock(), at); });
            slot->levels.emplace_back(timer);
        }
        return slot->levels[level].data();
    }

    static void Fire(const std::shared_ptr<Slot>& slot, size_t level) {
        // Only the innermost level delivers; the outer ones are held by Qt anyway.
        if (!slot || slot->retired || level != slot->depth || !slot->host) {
            return;
        }
        QtTimerDriver& driver = QtTimers();
        driver.m_delivering.push_back(slot);
        ++slot->depth;
        DeliverTimer(slot->host.data(), slot->id);
        --slot->depth;
        driver.m_delivering.pop_back();
    }

    static void Retire(Slot& slot) {
        slot.retired = true;
        for (QPointer<QTimer>& timer : slot.levels) {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        }
    }

    friend QtTimerDriver& QtTimers();
    using TimerKey = std::pair<const WndHost*, UINT_PTR>;
    static TimerKey Key(const WndHost* host, UINT_PTR id) { return {host, id}; }
    std::map<TimerKey, std::shared_ptr<Slot>> m_timers;
    std::vector<std::weak_ptr<Slot>> m_delivering;  // ticks being handled, outermost first
};

QtTimerDriver& QtTimers() {
    static QtTimerDriver driver;
    return driver;
}
TimerDriver* g_timerDriver = nullptr;

LPARAM PointParam(const QPointF& p, int frame) {
    return MAKELPARAM(static_cast<int>(p.x()) - frame, static_cast<int>(p.y()) - frame);
}

WPARAM MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    WPARAM flags = 0;
    if (buttons & Qt::LeftButton) {
        flags |= MK_LBUTTON;
    }
    if (mods & Qt::ShiftModifier) {
        flags |= MK_SHIFT;
    }
    if (mods & Qt::ControlModifier) {
        flags |= MK_CONTROL;
    }
    return flags;
}

void NoteModifiers(Qt::KeyboardModifiers mods) {
    SetKeyModifiers(mods & Qt::ShiftModifier, mods & Qt::ControlModifier, mods & Qt::AltModifier);
}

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

struct ModalLoopScope::Started {
    std::vector<QPointer<QTimer>> timers;
};

ModalLoopScope::ModalLoopScope() : m_started(std::make_unique<Started>()) {
    m_started->timers = QtTimers().EnterModalLoop();
}

ModalLoopScope::~ModalLoopScope() {
    QtTimerDriver::LeaveModalLoop(m_started->timers);
}

namespace {
bool g_mainLoopRunning = false;
}
void SetMainLoopRunning(bool running) {
    g_mainLoopRunning = running;
}
bool MainLoopRunning() {
    return g_mainLoopRunning;
}

bool QuitPosted() {
    return g_quit;
}
int QuitCode() {
    return g_quitCode;
}
void ResetQuit() {
    g_quit = false;
    g_quitCode = 0;
}

// Modal loops register here so that a posted quit ends all of them.
std::vector<QEventLoop*>& ModalLoops() {
    static std::vector<QEventLoop*> loops;
    return loops;
}

void SetKeyModifiers(bool shift, bool ctrl, bool alt) {
    g_shift = shift;
    g_ctrl = ctrl;
    g_alt = alt;
}

UINT VirtualKeyFromQt(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return VK_RETURN;
        case Qt::Key_Escape:
            return VK_ESCAPE;
        case Qt::Key_Space:
            return VK_SPACE;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return VK_TAB;
        case Qt::Key_Backspace:
            return VK_BACK;
        case Qt::Key_Left:
            return VK_LEFT;
        case Qt::Key_Right:
            return VK_RIGHT;
        case Qt::Key_Up:
            return VK_UP;
        case Qt::Key_Down:
            return VK_DOWN;
        case Qt::Key_Shift:
            return VK_SHIFT;
        case Qt::Key_Control:
            return VK_CONTROL;
        case Qt::Key_Alt:
            return VK_MENU;
        default:
            return 0;
    }
}

void SetMainWnd(CWnd* pWnd) {
    g_mainWnd = pWnd;
}
CWnd* GetMainWnd() {
    return g_mainWnd;
}

std::vector<WndHost*> ChildHosts(const QWidget* widget) {
    std::vector<WndHost*> hosts;
    for (QObject* child : widget->children()) {
        if (auto* host = dynamic_cast<WndHost*>(child)) {
            hosts.push_back(host);
        }
    }
    return hosts;
}

void SetIconLoader(IconLoader loader) {
    g_iconLoader = loader;
}
IconLoader GetIconLoader() {
    return g_iconLoader;
}

QImage RenderWindow(CWnd* pWnd) {
    QWidget* w = pWnd != nullptr ? pWnd->GetWidget() : nullptr;
    if (w == nullptr) {
        return QImage();
    }
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* host = static_cast<WndHost*>(w);
    if (host->m_hasRegion) {
        // What lies outside the window region is not part of the window.
        QImage masked(image.size(), QImage::Format_ARGB32_Premultiplied);
        masked.fill(Qt::transparent);
        QPainter p(&masked);
        p.setClipRegion(host->m_region);
        p.drawImage(0, 0, image);
        p.end();
        return masked;
    }
    return image;
}

TimerDriver& CurrentTimerDriver() {
    return g_timerDriver != nullptr ? *g_timerDriver : QtTimers();
}

void SetTimerDriver(TimerDriver* driver) {
    g_timerDriver = driver;
}

void DeliverTimer(WndHost* host, UINT_PTR id) {
    if (host != nullptr && host->m_pWnd != nullptr && !host->m_destroying) {
        host->m_pWnd->SendMessage(WM_TIMER, id, 0);
    }
}

// ---- WndHost ----

WndHost::WndHost(WndKind kind, QWidget* parentWidget, Qt::WindowFlags flags)
    : QWidget(parentWidget, flags), m_kind(kind) {
    setAttribute(Qt::WA_NoSystemBackground, true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMouseTracking(true);
}

WndHost::~WndHost() {
    CurrentTimerDriver().StopAll(this);
    if (m_pWnd != nullptr) {
        m_pWnd->m_pHost = nullptr;
        m_pWnd = nullptr;
    }
}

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
    if (kind == WndKind::Dialog && (style & DS_MODALFRAME)) {
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    const bool child = (style & WS_CHILD) != 0;
    WndHost* parentHost = parent != nullptr ? parent->m_pHost : nullptr;
    if (child && parentHost == nullptr) {
        return nullptr;
    }
    WndHost* host;
    if (child) {
        host = new WndHost(kind, parentHost, Qt::Widget);
        host->move(rect.left + parentHost->m_frame, rect.top + parentHost->m_frame);
    } else {
        Qt::WindowFlags flags = (style & WS_CAPTION) == WS_CAPTION
                                    ? Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                          Qt::CustomizeWindowHint
                                    : Qt::Window | Qt::FramelessWindowHint;
        host = new WndHost(kind, nullptr, flags);
        host->move(rect.left, rect.top);
        CWnd* owner = parent != nullptr ? parent->GetTopLevelParent() : nullptr;
        if (owner != nullptr && owner->m_pHost != nullptr) {
            host->m_owner = owner->m_pHost;
        }
        host->setWindowTitle(QString::fromUtf8(text.c_str()));
    }
    host->resize(std::max(rect.Width(), 0), std::max(rect.Height(), 0));
    host->m_kind = kind;
    host->m_id = id;
    host->m_style = style;
    host->m_exStyle = exStyle;
    host->m_text = text;
    host->m_frame = FrameFor(kind, style, exStyle, !child);
    if (parentHost != nullptr && parentHost->m_hasDialogFont) {
        host->m_dialogFont = parentHost->m_dialogFont;
        host->m_hasDialogFont = true;
    }
    switch (kind) {
        case WndKind::Button:
            host->setFocusPolicy(Qt::StrongFocus);
            break;
        case WndKind::Edit: {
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
    host->ApplyFont();
    if (host->m_owner != nullptr && host->m_owner->windowHandle() != nullptr) {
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
    return IsChild() ? dynamic_cast<WndHost*>(parentWidget()) : nullptr;
}

WndHost* WndHost::TopLevelHost() {
    WndHost* h = this;
    while (h->ParentHost() != nullptr) {
        h = h->ParentHost();
    }
    return h;
}

void WndHost::MarkInvalid() {
    m_invalid = true;
    update();
}

void WndHost::AttachClientDC(CDC& dc) {
    const int f = m_frame;
    dc.AttachCanvas(&m_surface, CPoint(f, f),
                    CRect(f, f, m_surface.width() - f, m_surface.height() - f));
    if (m_pWnd != nullptr) {
        dc.SelectFont(m_pWnd->GetEffectiveFont());
    }
}

void WndHost::AttachWindowDC(CDC& dc) {
    dc.AttachCanvas(&m_surface, CPoint(0, 0), CRect(0, 0, m_surface.width(), m_surface.height()));
    if (m_pWnd != nullptr) {
        dc.SelectFont(m_pWnd->GetEffectiveFont());
    }
}

void WndHost::ApplyText() {
    if (m_edit != nullptr) {
        // Lines end in CR LF in the system's texts.
        QString text = QString::fromUtf8(m_text.c_str());
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        m_edit->setPlainText(text);
    }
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
        m_surface = QImage(sz.isEmpty() ? QSize(1, 1) : sz, QImage::Format_ARGB32_Premultiplied);
    }
    m_surface.fill(Qt::transparent);
    m_invalid = false;
    if (m_pWnd == nullptr || sz.isEmpty()) {
        return;
    }
    QPointer<WndHost> guard(this);
    if (m_frame > 0) {
        m_pWnd->SendMessage(WM_NCPAINT, 1, 0);
    }
    if (guard == nullptr || m_pWnd == nullptr) {
        return;
    }
    CDC dc;
    AttachClientDC(dc);
    m_pWnd->SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    if (guard != nullptr && m_pWnd != nullptr) {
        m_pWnd->SendMessage(WM_PAINT, 0, 0);
    }
}

void WndHost::paintEvent(QPaintEvent*) {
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
    if (m_pWnd != nullptr && !m_destroying) {
        const int f = m_frame;
        m_pWnd->SendMessage(
            WM_SIZE, SIZE_RESTORED,
            MAKELPARAM(std::max(width() - 2 * f, 0), std::max(height() - 2 * f, 0)));
    }
}

bool WndHost::Pretranslate(CWnd* target, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{target, message, wParam, lParam};
    QPointer<WndHost> guard(this);
    for (WndHost* h = this; h != nullptr; h = h->ParentHost()) {
        if (h->m_pWnd != nullptr && h->m_pWnd->PreTranslateMessage(&msg)) {
            return true;
        }
        if (guard == nullptr) {
            return true;  // the window went away while handling the message
        }
    }
    return false;
}

bool WndHost::HandleKey(QKeyEvent* e, bool press) {
    NoteModifiers(e->modifiers());
    if (m_pWnd == nullptr) {
        return false;
    }
    const UINT vk = VirtualKeyFromQt(e->key());
    if (vk == 0) {
        return false;
    }
    const LPARAM lParam = 1 | (e->isAutoRepeat() ? (1 << 30) : 0) | (press ? 0 : (3u << 30));
    const UINT message = press ? WM_KEYDOWN : WM_KEYUP;
    QPointer<WndHost> guard(this);
    CWnd* target = m_pWnd;
    if (Pretranslate(target, message, vk, lParam)) {
        return true;
    }
    if (m_edit != nullptr) {
        if (press && vk == VK_F1 && guard != nullptr && m_pWnd != nullptr) {
            m_pWnd->SendMessage(WM_HELP, 0, 0);
            return true;
        }
        return false;  // the editor widget handles the key itself
    }
    if (guard == nullptr || m_pWnd == nullptr) {
        return true;
    }
    m_pWnd->SendMessage(message, vk, lParam);
    const QString text = e->text();
    if (press && guard != nullptr && m_pWnd != nullptr && text.size() == 1 &&
        text[0].unicode() >= 0x20 && text[0].unicode() < 0x7F) {
        const WPARAM ch = text[0].unicode();
        if (!Pretranslate(m_pWnd, WM_CHAR, ch, lParam) && guard != nullptr && m_pWnd != nullptr) {
            m_pWnd->SendMessage(WM_CHAR, ch, lParam);
        }
    }
    return true;
}

bool WndHost::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            if (!HandleKey(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress)) {
                return QWidget::event(e);
            }
            e->accept();
            return true;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            if (m_pWnd == nullptr || IsChild()) {
                break;
            }
            const bool active = e->type() == QEvent::WindowActivate;
            WndHost* other = nullptr;
            if (active) {
                other = g_lastActive != this ? g_lastActive.data() : nullptr;
                g_lastActive = this;
            } else {
                other = dynamic_cast<WndHost*>(QApplication::activeWindow());
            }
            CWnd* otherWnd = other != nullptr ? other->m_pWnd : nullptr;
            QPointer<WndHost> guard(this);
            m_pWnd->SendMessage(WM_NCACTIVATE, active ? TRUE : FALSE,
                                reinterpret_cast<LPARAM>(otherWnd));
            if (guard != nullptr && m_pWnd != nullptr) {
                m_pWnd->SendMessage(WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE,
                                    reinterpret_cast<LPARAM>(otherWnd));
            }
            break;
        }
        case QEvent::EnabledChange:
            m_invalid = true;
            update();
            break;
        default:
            break;
    }
    return QWidget::event(e);
}

void WndHost::DispatchMouse(QMouseEvent* e, UINT message, bool leftButtonOnly) {
    e->accept();
    NoteModifiers(e->modifiers());
    if (m_pWnd == nullptr || (leftButtonOnly && e->button() != Qt::LeftButton)) {
        return;
    }
    const WPARAM flags = MouseFlags(e->buttons(), e->modifiers());
    const LPARAM pt = PointParam(e->position(), m_frame);
    if (!Pretranslate(m_pWnd, message, flags, pt) && m_pWnd != nullptr) {
        m_pWnd->SendMessage(message, flags, pt);
    }
}

void WndHost::mousePressEvent(QMouseEvent* e) {
    DispatchMouse(e, WM_LBUTTONDOWN, true);
}

void WndHost::mouseReleaseEvent(QMouseEvent* e) {
    DispatchMouse(e, WM_LBUTTONUP, true);
}

void WndHost::mouseDoubleClickEvent(QMouseEvent* e) {
    DispatchMouse(e, WM_LBUTTONDBLCLK, true);
}

void WndHost::mouseMoveEvent(QMouseEvent* e) {
    DispatchMouse(e, WM_MOUSEMOVE, false);
}

void WndHost::leaveEvent(QEvent*) {
    if (!m_trackLeave || m_pWnd == nullptr) {
        return;
    }
    m_trackLeave = false;
    if (!Pretranslate(m_pWnd, WM_MOUSELEAVE, 0, 0) && m_pWnd != nullptr) {
        m_pWnd->SendMessage(WM_MOUSELEAVE, 0, 0);
    }
}

void WndHost::focusInEvent(QFocusEvent*) {
    if (m_pWnd != nullptr) {
        m_pWnd->SendMessage(WM_SETFOCUS, 0, 0);
    }
}

void WndHost::focusOutEvent(QFocusEvent*) {
    if (m_pWnd != nullptr) {
        m_pWnd->SendMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(CWnd::GetFocus()), 0);
    }
}

void WndHost::closeEvent(QCloseEvent* e) {
    // The window closes only through its own handling of the close command.
    e->ignore();
    if (m_pWnd != nullptr && !m_destroying) {
        m_pWnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void WndHost::contextMenuEvent(QContextMenuEvent* e) {
    WndHost* top = TopLevelHost();
    if (top->m_pWnd == nullptr || !top->isEnabled()) {
        return;
    }
    CMenu* menu = top->m_pWnd->GetSystemMenu(FALSE);
    QMenu popup;
    for (const CMenu::Item& item : menu->Items()) {
        if (item.flags & MF_SEPARATOR) {
            popup.addSeparator();
        } else {
            QAction* action = popup.addAction(QString::fromUtf8(item.text.c_str()));
            action->setData(item.id);
        }
    }
    QPointer<WndHost> guard(top);
    QAction* chosen = nullptr;
    {
        ModalLoopScope modal;
        chosen = popup.exec(e->globalPos());
    }
    if (chosen != nullptr && guard != nullptr && guard->m_pWnd != nullptr) {
        guard->m_pWnd->SendMessage(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
    }
}

namespace {

CDropData DropDataOf(const QMimeData* mime) {
    CDropData data;
    if (mime != nullptr && mime->hasUrls()) {
        for (const QUrl& url : mime->urls()) {
            if (url.isLocalFile()) {
                data.files.push_back(url.toLocalFile().toLocal8Bit().toStdString());
            }
        }
        data.hasFiles = !data.files.empty();
    }
    return data;
}

DWORD DropKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    return static_cast<DWORD>(MouseFlags(buttons, mods));
}

}  // namespace

void WndHost::dragEnterEvent(QDragEnterEvent* e) {
    if (m_dropTarget == nullptr || m_pWnd == nullptr) {
        e->ignore();
        return;
    }
    const QPoint p = e->position().toPoint() - QPoint(m_frame, m_frame);
    const DROPEFFECT effect =
        m_dropTarget->OnDragEnter(m_pWnd, DropDataOf(e->mimeData()),
                                  DropKeys(e->buttons(), e->modifiers()), CPoint(p.x(), p.y()));
    // Accepting the enter keeps the move events coming; each move decides what the pointer shows.
    e->setDropAction(effect == DROPEFFECT_COPY ? Qt::CopyAction : Qt::IgnoreAction);
    e->accept();
}

void WndHost::dragMoveEvent(QDragMoveEvent* e) {
    if (m_dropTarget == nullptr || m_pWnd == nullptr) {
        e->ignore();
        return;
    }
    const QPoint p = e->position().toPoint() - QPoint(m_frame, m_frame);
    const DROPEFFECT effect =
        m_dropTarget->OnDragOver(m_pWnd, DropDataOf(e->mimeData()),
                                 DropKeys(e->buttons(), e->modifiers()), CPoint(p.x(), p.y()));
    if (effect == DROPEFFECT_COPY) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
    } else {
        e->ignore();
    }
}

void WndHost::dragLeaveEvent(QDragLeaveEvent*) {
    if (m_dropTarget != nullptr && m_pWnd != nullptr) {
        m_dropTarget->OnDragLeave(m_pWnd);
    }
}

void WndHost::dropEvent(QDropEvent* e) {
    if (m_dropTarget == nullptr || m_pWnd == nullptr) {
        e->ignore();
        return;
    }
    const QPoint p = e->position().toPoint() - QPoint(m_frame, m_frame);
    if (m_dropTarget->OnDrop(m_pWnd, DropDataOf(e->mimeData()), DROPEFFECT_COPY,
                             CPoint(p.x(), p.y()))) {
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

}  // namespace win

using win::WndHost;
using win::WndKind;

// ---- CMenu ----

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
    Item item;
    item.flags = nFlags;
    item.id = static_cast<UINT>(nIDNewItem);
    if (lpszNewItem != nullptr) {
        item.text = lpszNewItem;
    }
    m_items.push_back(std::move(item));
    return TRUE;
}

// ---- CWnd ----

CWnd::CWnd() = default;

CWnd::~CWnd() {
    if (m_pHost != nullptr) {
        DestroyWindow();
    }
}

void CWnd::Attach(WndHost* host) {
    m_pHost = host;
    host->m_pWnd = this;
}

BOOL CWnd::SubclassWindow(CWnd* pExisting) {
    if (m_pHost != nullptr || pExisting == nullptr || pExisting->m_pHost == nullptr) {
        return FALSE;
    }
    WndHost* host = pExisting->m_pHost;
    pExisting->m_pHost = nullptr;
    Attach(host);
    host->ApplyFont();
    host->MarkInvalid();
    return TRUE;
}

BOOL CWnd::CreateEx(DWORD dwExStyle, const char*, const char* lpszWindowName, DWORD dwStyle,
                    const CRect& rect, CWnd* pParentWnd, UINT nID) {
    if (m_pHost != nullptr) {
        return FALSE;
    }
    WndHost* host =
        WndHost::Create(this, WndKind::Generic, dwStyle, dwExStyle,
                        lpszWindowName != nullptr ? lpszWindowName : "", rect, pParentWnd, nID);
    if (host == nullptr) {
        return FALSE;
    }
    SendMessage(WM_CREATE, 0, 0);
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    WndHost* host = m_pHost;
    if (host == nullptr || host->m_destroying) {
        return FALSE;
    }
    host->m_destroying = true;
    win::CurrentTimerDriver().StopAll(host);
    if (win::g_capture == host) {
        ReleaseCapture();
    }
    // The window first, then its children, as the platform orders WM_DESTROY.
    SendMessage(WM_DESTROY, 0, 0);
    const auto children = win::ChildHosts(host);
    for (WndHost* child : children) {
        if (child->m_pWnd != nullptr) {
            child->m_pWnd->DestroyWindow();
        } else {
            child->m_destroying = true;
        }
    }
    host->hide();
    if (host->m_pWnd != nullptr) {
        host->m_pWnd = nullptr;
    }
    m_pHost = nullptr;
    // Deferred: the widget may be inside one of its own event handlers right now.
    host->deleteLater();
    return TRUE;
}

QWidget* CWnd::GetWidget() const {
    return m_pHost;
}

CWnd* CWnd::FromWidget(const QWidget* widget) {
    for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
        if (auto* host = dynamic_cast<const WndHost*>(w)) {
            return host->m_pWnd;
        }
    }
    return nullptr;
}

CWnd* CWnd::GetParent() const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    if (WndHost* parent = m_pHost->ParentHost()) {
        return parent->m_pWnd;
    }
    // A pop-up's parent is its owner, as on the original platform.
    return m_pHost->m_owner != nullptr ? m_pHost->m_owner->m_pWnd : nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    return m_pHost->TopLevelHost()->m_pWnd;
}

UINT CWnd::GetDlgCtrlID() const {
    return m_pHost != nullptr ? m_pHost->m_id : 0;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    for (WndHost* child : win::ChildHosts(m_pHost)) {
        if (child->m_pWnd != nullptr && !child->m_destroying &&
            child->m_id == static_cast<UINT>(nID)) {
            return child->m_pWnd;
        }
    }
    return nullptr;
}

CWnd* CWnd::ChildWindowFromPoint(CPoint point, UINT nFlags) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    CRect client;
    GetClientRect(&client);
    if (!client.PtInRect(point)) {
        return nullptr;
    }
    const QPoint at(point.x + m_pHost->m_frame, point.y + m_pHost->m_frame);
    const auto children = win::ChildHosts(m_pHost);
    for (WndHost* child : children) {
        if ((nFlags & 1) && child->isHidden()) {
            continue;  // CWP_SKIPINVISIBLE
        }
        if (child->m_pWnd != nullptr && child->geometry().contains(at)) {
            return child->m_pWnd;
        }
    }
    return const_cast<CWnd*>(this);
}

DWORD CWnd::GetStyle() const {
    if (m_pHost == nullptr) {
        return 0;
    }
    DWORD style = m_pHost->m_style & ~(WS_VISIBLE | WS_DISABLED);
    if (m_pHost->isVisibleTo(m_pHost->parentWidget()) && !m_pHost->isHidden()) {
        style |= WS_VISIBLE;
    }
    if (m_pHost->testAttribute(Qt::WA_ForceDisabled)) {
        style |= WS_DISABLED;
    }
    return style;
}

DWORD CWnd::GetExStyle() const {
    return m_pHost != nullptr ? m_pHost->m_exStyle : 0;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pHost == nullptr) {
        return 0;
    }
    return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_QUIT) {
        QTimer::singleShot(0, [code = static_cast<int>(wParam)] { PostQuitMessage(code); });
        return TRUE;
    }
    if (m_pHost == nullptr) {
        return FALSE;
    }
    QPointer<WndHost> guard(m_pHost);
    QTimer::singleShot(0, m_pHost, [guard, message, wParam, lParam] {
        if (guard != nullptr && guard->m_pWnd != nullptr && !guard->m_destroying) {
            guard->m_pWnd->SendMessage(message, wParam, lParam);
        }
    });
    return TRUE;
}

LRESULT CWnd::Default() {
    if (m_messages.empty()) {
        return 0;
    }
    const CurrentMessage m = m_messages.back();
    return DefWindowProc(m.message, m.wParam, m.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    m_messages.push_back({message, wParam, lParam});
    struct Pop {
        std::vector<CurrentMessage>& v;
        ~Pop() { v.pop_back(); }
    } pop{m_messages};
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    switch (message) {
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case WM_COMMAND:
            if (!OnCommand(wParam, lParam)) {
                return DefWindowProc(message, wParam, lParam);
            }
            return 0;
        case WM_SYSCOMMAND:
            OnSysCommand(static_cast<UINT>(wParam), lParam);
            return 0;
        case WM_PAINT:
            OnPaint();
            return 0;
        case WM_NCPAINT:
            OnNcPaint();
            return 0;
        case WM_ERASEBKGND:
            return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return reinterpret_cast<LRESULT>(OnCtlColor(reinterpret_cast<CDC*>(wParam),
                                                        reinterpret_cast<CWnd*>(lParam),
                                                        message - WM_CTLCOLORMSGBOX));
        case WM_DRAWITEM:
            OnDrawItem(static_cast<int>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
            return TRUE;
        case WM_LBUTTONDOWN:
            OnLButtonDown(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_LBUTTONUP:
            OnLButtonUp(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_LBUTTONDBLCLK:
            OnLButtonDblClk(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_MOUSEMOVE:
            OnMouseMove(static_cast<UINT>(wParam), pt);
            return 0;
        case WM_MOUSELEAVE:
            OnMouseLeave();
            return 0;
        case WM_KEYDOWN:
            OnKeyDown(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                      HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_KEYUP:
            OnKeyUp(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                    HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_CHAR:
            OnChar(static_cast<UINT>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                   HIWORD(static_cast<uintptr_t>(lParam)));
            return 0;
        case WM_SETFOCUS:
            OnSetFocus(reinterpret_cast<CWnd*>(wParam));
            return 0;
        case WM_KILLFOCUS:
            OnKillFocus(reinterpret_cast<CWnd*>(wParam));
            return 0;
        case WM_SIZE:
            OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 0;
        case WM_ACTIVATE:
            OnActivate(LOWORD(wParam), reinterpret_cast<CWnd*>(lParam), HIWORD(wParam));
            return 0;
        case WM_NCACTIVATE:
            return OnNcActivate(static_cast<BOOL>(wParam));
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_DESTROY:
            OnDestroy();
            return 0;
        default:
            return DefWindowProc(message, wParam, lParam);
    }
}

namespace {

void PaintStatic(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    CWnd* parent = wnd->GetParent();
    CBrush* brush = nullptr;
    dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
    dc.SetBkColor(GetSysColor(COLOR_BTNFACE));
    if (parent != nullptr) {
        brush = reinterpret_cast<CBrush*>(parent->SendMessage(
            WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(wnd)));
    }
    if (brush != nullptr) {
        dc.FillRect(&rc, brush);
    }
    const DWORD type = host->m_style & SS_TYPEMASK;
    if (type == SS_ICON) {
        dc.DrawIcon(0, 0, host->m_iconBig, 32);
        return;
    }
    UINT format = DT_WORDBREAK;
    if (type == SS_CENTER) {
        format |= DT_CENTER;
    } else if (type == SS_RIGHT) {
        format |= DT_RIGHT;
    }
    if (host->m_style & SS_CENTERIMAGE) {
        format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
    }
    if (host->m_style & SS_NOPREFIX) {
        format |= DT_NOPREFIX;
    }
    if (!wnd->IsWindowEnabled()) {
        dc.SetTextColor(GetSysColor(COLOR_GRAYTEXT));
    }
    dc.DrawText(host->m_text, &rc, format);
}

void PaintProgress(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    dc.FillSolidRect(rc, GetSysColor(COLOR_WINDOW));
    const int span = host->m_rangeHigh - host->m_rangeLow;
    if (span > 0) {
        const int pos = std::clamp(host->m_pos, host->m_rangeLow, host->m_rangeHigh);
        const int w =
            static_cast<int>(static_cast<int64_t>(rc.Width()) * (pos - host->m_rangeLow) / span);
        dc.FillSolidRect(CRect(rc.left, rc.top, rc.left + w, rc.bottom), RGB(6, 176, 37));
    }
}

void PaintButton(CWnd* wnd, WndHost* host) {
    CPaintDC dc(wnd);
    CRect rc;
    wnd->GetClientRect(&rc);
    DRAWITEMSTRUCT dis;
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = host->m_id;
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (host->m_pushed ? ODS_SELECTED : 0) | (host->hasFocus() ? ODS_FOCUS : 0) |
                    (wnd->IsWindowEnabled() ? 0 : ODS_DISABLED);
    dis.hwndItem = wnd;
    dis.hDC = &dc;
    dis.rcItem = rc;
    if ((host->m_style & BS_TYPEMASK) == BS_OWNERDRAW) {
        CWnd* parent = wnd->GetParent();
        if (parent != nullptr) {
            parent->SendMessage(WM_DRAWITEM, host->m_id, reinterpret_cast<LPARAM>(&dis));
        }
        return;
    }
    // A plain push button.
    dc.FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
    CRect edge = rc;
    dc.DrawEdge(&edge, host->m_pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    CRect text = rc;
    if (host->m_pushed) {
        text.OffsetRect(1, 1);
    }
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(wnd->IsWindowEnabled() ? GetSysColor(COLOR_BTNTEXT)
                                           : GetSysColor(COLOR_GRAYTEXT));
    dc.DrawText(host->m_text, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    if (dis.itemState & ODS_FOCUS) {
        CRect focus = rc;
        focus.DeflateRect(4, 4);
        dc.DrawFocusRect(&focus);
    }
}

void SetPushed(WndHost* host, bool pushed) {
    if (host->m_pushed != pushed) {
        host->m_pushed = pushed;
        host->MarkInvalid();
    }
}

void Click(CWnd* wnd, WndHost* host) {
    CWnd* parent = wnd->GetParent();
    if (parent != nullptr) {
        parent->SendMessage(WM_COMMAND, (BN_CLICKED << 16) | (host->m_id & 0xFFFF),
                            reinterpret_cast<LPARAM>(wnd));
    }
}

}  // namespace

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WndHost* host = m_pHost;
    if (host == nullptr) {
        return 0;
    }
    const CPoint pt(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    const bool button = host->m_kind == WndKind::Button;
    switch (message) {
        case WM_PAINT:
            if (host->m_kind == WndKind::Static) {
                PaintStatic(this, host);
            } else if (host->m_kind == WndKind::Progress) {
                PaintProgress(this, host);
            } else if (button) {
                PaintButton(this, host);
            }
            return 0;
        case WM_NCPAINT: {
            if (host->m_frame == 0) {
                return 0;
            }
            CWindowDC dc(this);
            CRect rc(0, 0, host->width(), host->height());
            if (host->m_frame >= 3) {
                dc.DrawEdge(&rc, EDGE_RAISED, BF_RECT);
                rc.DeflateRect(2, 2);
                CBrush face(GetSysColor(COLOR_BTNFACE));
                dc.FrameRect(&rc, &face);
            } else if (host->m_frame == 2) {
                dc.DrawEdge(&rc, EDGE_SUNKEN, BF_RECT);
            } else if (host->m_exStyle & WS_EX_STATICEDGE) {
                dc.DrawEdge(&rc, BDR_SUNKENOUTER, BF_RECT);
            } else {
                CBrush black(0x000000);
                dc.FrameRect(&rc, &black);
            }
            return 0;
        }
        case WM_ERASEBKGND: {
            auto* pDC = reinterpret_cast<CDC*>(wParam);
            if (host->m_kind == WndKind::Dialog && pDC != nullptr) {
                CRect rc;
                GetClientRect(&rc);
                auto* brush = reinterpret_cast<CBrush*>(
                    SendMessage(WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(this)));
                if (brush != nullptr) {
                    pDC->FillRect(&rc, brush);
                } else {
                    pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
                }
            } else if (host->m_kind == WndKind::Generic && !host->IsChild() && pDC != nullptr) {
                CRect rc;
                GetClientRect(&rc);
                pDC->FillSolidRect(rc, GetSysColor(COLOR_BTNFACE));
            }
            return 1;
        }
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC: {
            static CBrush s_face(GetSysColor(COLOR_BTNFACE));
            static CBrush s_window(GetSysColor(COLOR_WINDOW));
            if (auto* pDC = reinterpret_cast<CDC*>(wParam)) {
                pDC->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
                pDC->SetBkColor(message == WM_CTLCOLOREDIT ? GetSysColor(COLOR_WINDOW)
                                                           : GetSysColor(COLOR_BTNFACE));
            }
            return reinterpret_cast<LRESULT>(message == WM_CTLCOLOREDIT ? &s_window : &s_face);
        }
        case WM_DRAWITEM: {
            auto* dis = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
            // Reflected to the control, which draws itself.
            if (dis != nullptr && dis->hwndItem != nullptr) {
                dis->hwndItem->DrawItem(dis);
            }
            return TRUE;
        }
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (button && IsWindowEnabled()) {
                SetFocus();
                SetCapture();
                host->m_tracking = true;
                SetPushed(host, true);
            }
            return 0;
        case WM_MOUSEMOVE:
            if (button && host->m_tracking) {
                CRect rc;
                GetClientRect(&rc);
                SetPushed(host, rc.PtInRect(pt));
            }
            return 0;
        case WM_LBUTTONUP:
            if (button && host->m_tracking) {
                host->m_tracking = false;
                CRect rc;
                GetClientRect(&rc);
                const bool inside = rc.PtInRect(pt);
                SetPushed(host, false);
                ReleaseCapture();
                if (inside) {
                    Click(this, host);
                }
            }
            return 0;
        case WM_KEYDOWN:
            if (wParam == VK_F1) {
                SendMessage(WM_HELP, 0, 0);
                return 0;
            }
            if (button && wParam == VK_SPACE && IsWindowEnabled()) {
                host->m_spaceDown = true;
                SetPushed(host, true);
            }
            return 0;
        case WM_KEYUP:
            if (button && wParam == VK_SPACE && host->m_spaceDown) {
                host->m_spaceDown = false;
                SetPushed(host, false);
                Click(this, host);
            }
            return 0;
        case WM_KILLFOCUS:
            if (button) {
                host->m_spaceDown = false;
                if (host->m_tracking) {
                    host->m_tracking = false;
                    ReleaseCapture();
                }
                SetPushed(host, false);
            } else {
                host->MarkInvalid();
            }
            return 0;
        case WM_SETFOCUS:
            host->MarkInvalid();
            return 0;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE) {
                SendMessage(WM_CLOSE, 0, 0);
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow();
            return 0;
        case WM_HELP:
            if (CWnd* parent = GetParent()) {
                return parent->SendMessage(WM_HELP, wParam, lParam);
            }
            return 0;
        case WM_NCACTIVATE:
            return TRUE;
        default:
            return 0;
    }
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    auto it = m_commands.find(LOWORD(wParam));
    if (it == m_commands.end() || !it->second) {
        return FALSE;
    }
    auto handler = it->second;  // a copy: the handler may replace its own entry
    handler();
    return TRUE;
}

void CWnd::OnCommandId(UINT nID, std::function<void()> handler) {
    m_commands[nID] = std::move(handler);
}

void CWnd::OnTimer(UINT_PTR) {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
BOOL CWnd::OnEraseBkgnd(CDC*) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnNcPaint() {
    Default();
}
CBrush* CWnd::OnCtlColor(CDC*, CWnd*, UINT) {
    return reinterpret_cast<CBrush*>(Default());
}
void CWnd::OnDrawItem(int, DRAWITEMSTRUCT*) {
    Default();
}
void CWnd::OnLButtonDown(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonUp(UINT, CPoint) {
    Default();
}
void CWnd::OnLButtonDblClk(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseMove(UINT, CPoint) {
    Default();
}
void CWnd::OnMouseLeave() {
    Default();
}
void CWnd::OnKeyDown(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnKeyUp(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnChar(UINT, UINT, UINT) {
    Default();
}
void CWnd::OnSetFocus(CWnd*) {
    Default();
}
void CWnd::OnKillFocus(CWnd*) {
    Default();
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnActivate(UINT, CWnd*, BOOL) {
    Default();
}
BOOL CWnd::OnNcActivate(BOOL) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::DrawItem(DRAWITEMSTRUCT*) {}

// ---- Geometry ----

void CWnd::GetWindowRect(CRect* lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    if (m_pHost == nullptr) {
        *lpRect = CRect();
        return;
    }
    const QPoint origin =
        m_pHost->IsChild() ? m_pHost->mapToGlobal(QPoint(0, 0)) : m_pHost->geometry().topLeft();
    *lpRect = CRect(origin.x(), origin.y(), origin.x() + m_pHost->width(),
                    origin.y() + m_pHost->height());
}

void CWnd::GetClientRect(CRect* lpRect) const {
    if (lpRect == nullptr) {
        return;
    }
    if (m_pHost == nullptr) {
        *lpRect = CRect();
        return;
    }
    const int f = m_pHost->m_frame;
    *lpRect =
        CRect(0, 0, std::max(m_pHost->width() - 2 * f, 0), std::max(m_pHost->height() - 2 * f, 0));
}

void CWnd::ClientToScreen(CPoint* p) const {
    if (p == nullptr || m_pHost == nullptr) {
        return;
    }
    CRect wr;
    GetWindowRect(&wr);
    p->x += wr.left + m_pHost->m_frame;
    p->y += wr.top + m_pHost->m_frame;
}

void CWnd::ScreenToClient(CPoint* p) const {
    if (p == nullptr || m_pHost == nullptr) {
        return;
    }
    CRect wr;
    GetWindowRect(&wr);
    p->x -= wr.left + m_pHost->m_frame;
    p->y -= wr.top + m_pHost->m_frame;
}

void CWnd::ClientToScreen(CRect* r) const {
    if (r == nullptr) {
        return;
    }
    CPoint tl(r->left, r->top);
    ClientToScreen(&tl);
    r->OffsetRect(tl.x - r->left, tl.y - r->top);
}

void CWnd::ScreenToClient(CRect* r) const {
    if (r == nullptr) {
        return;
    }
    CPoint tl(r->left, r->top);
    ScreenToClient(&tl);
    r->OffsetRect(tl.x - r->left, tl.y - r->top);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
    WndHost* host = m_pHost;
    if (host == nullptr) {
        return FALSE;
    }
    if (!(nFlags & SWP_NOMOVE)) {
        if (WndHost* parent = host->ParentHost()) {
            host->move(x + parent->m_frame, y + parent->m_frame);
        } else {
            host->move(x, y);
        }
    }
    if (!(nFlags & SWP_NOSIZE)) {
        host->resize(std::max(cx, 0), std::max(cy, 0));
    }
    if (nFlags & SWP_SHOWWINDOW) {
        host->show();
    } else if (nFlags & SWP_HIDEWINDOW) {
        host->hide();
    }
    return TRUE;
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    SetWindowPos(nullptr, x, y, nWidth, nHeight, SWP_NOZORDER | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    const BOOL wasVisible = !m_pHost->isHidden();
    if (nCmdShow == SW_HIDE) {
        m_pHost->hide();
    } else {
        m_pHost->show();
        if (!m_pHost->IsChild() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_pHost->raise();
        }
    }
    return wasVisible;
}

BOOL CWnd::IsWindowVisible() const {
    return m_pHost != nullptr && m_pHost->isVisible();
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    const BOOL wasDisabled = m_pHost->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
    m_pHost->setEnabled(bEnable != FALSE);
    if (!bEnable && win::g_capture == m_pHost) {
        ReleaseCapture();
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    // The window's own state, not its parents'.
    return m_pHost != nullptr && !m_pHost->testAttribute(Qt::WA_ForceDisabled);
}

void CWnd::Invalidate(BOOL) {
    if (m_pHost != nullptr) {
        m_pHost->MarkInvalid();
    }
}

void CWnd::UpdateWindow() {
    if (m_pHost != nullptr && m_pHost->isVisible()) {
        m_pHost->repaint();
    }
}

CWnd* CWnd::SetFocus() {
    CWnd* previous = GetFocus();
    if (m_pHost != nullptr) {
        QWidget* window = m_pHost->window();
        if (window != nullptr && window->isVisible() && !window->isActiveWindow()) {
            window->activateWindow();
        }
        m_pHost->setFocus(Qt::OtherFocusReason);
    }
    return previous;
}

CWnd* CWnd::GetFocus() {
    return FromWidget(QApplication::focusWidget());
}

CWnd* CWnd::SetCapture() {
    CWnd* previous = GetCapture();
    if (m_pHost != nullptr) {
        win::g_capture = m_pHost;
        // Qt already holds the mouse for the widget it was pressed on; an explicit grab keeps
        // it for drags that leave the window. The test platform has no grabs.
        if (m_pHost->isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_pHost->grabMouse();
        }
    }
    return previous;
}

CWnd* CWnd::GetCapture() {
    return win::g_capture != nullptr ? win::g_capture->m_pWnd : nullptr;
}

// ---- Text, font, icons ----

void CWnd::SetWindowText(const char* lpszString) {
    if (m_pHost == nullptr) {
        return;
    }
    m_pHost->m_text = lpszString != nullptr ? lpszString : "";
    m_pHost->ApplyText();
    m_pHost->MarkInvalid();
}

int CWnd::GetWindowText(char* buffer, int nMaxCount) const {
    if (buffer == nullptr || nMaxCount <= 0) {
        return 0;
    }
    const std::string text = GetWindowText();
    const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

std::string CWnd::GetWindowText() const {
    if (m_pHost == nullptr) {
        return std::string();
    }
    if (m_pHost->m_edit != nullptr) {
        QString text = m_pHost->m_edit->toPlainText();
        text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        return text.toUtf8().toStdString();
    }
    return m_pHost->m_text;
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    if (m_pHost == nullptr) {
        return;
    }
    m_pHost->m_pFont = pFont;
    m_pHost->ApplyFont();
    if (bRedraw) {
        m_pHost->MarkInvalid();
    }
}

CFont* CWnd::GetFont() const {
    return m_pHost != nullptr ? m_pHost->m_pFont : nullptr;
}

QFont CWnd::GetEffectiveFont() const {
    if (m_pHost == nullptr) {
        return win::MakeFont("MS Sans Serif", 80);
    }
    if (m_pHost->m_pFont != nullptr && m_pHost->m_pFont->IsCreated()) {
        return m_pHost->m_pFont->Font();
    }
    if (m_pHost->m_hasDialogFont) {
        return m_pHost->m_dialogFont;
    }
    return win::MakeFont("MS Sans Serif", 80);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    HICON& slot = bBigIcon ? m_pHost->m_iconBig : m_pHost->m_iconSmall;
    HICON previous = slot;
    slot = hIcon;
    if (hIcon != nullptr && !m_pHost->IsChild() && (bBigIcon || m_pHost->m_iconBig == nullptr)) {
        m_pHost->setWindowIcon(*hIcon);
    }
    m_pHost->MarkInvalid();
    return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    return bBigIcon ? m_pHost->m_iconBig : m_pHost->m_iconSmall;
}

CMenu* CWnd::GetSystemMenu(BOOL) {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    if (!m_pHost->m_sysMenu) {
        m_pHost->m_sysMenu = std::make_unique<CMenu>();
        m_pHost->m_sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
    }
    return m_pHost->m_sysMenu.get();
}

int CWnd::SetWindowRgn(const CRgn* pRgn, BOOL bRedraw) {
    if (m_pHost == nullptr) {
        return 0;
    }
    if (pRgn == nullptr) {
        m_pHost->m_hasRegion = false;
        m_pHost->m_region = QRegion();
        m_pHost->clearMask();
    } else {
        m_pHost->m_hasRegion = true;
        m_pHost->m_region = pRgn->Region();
        if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
            m_pHost->setMask(pRgn->Region());  // the test platform cannot shape windows
        }
    }
    if (bRedraw) {
        m_pHost->MarkInvalid();
    }
    return 1;
}

QRegion CWnd::GetWindowRgn() const {
    return m_pHost != nullptr && m_pHost->m_hasRegion ? m_pHost->m_region : QRegion();
}

// ---- Timers ----

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    if (m_pHost == nullptr || m_pHost->m_destroying || nIDEvent == 0) {
        return 0;
    }
    win::CurrentTimerDriver().Start(m_pHost, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    if (m_pHost == nullptr) {
        return FALSE;
    }
    return win::CurrentTimerDriver().Stop(m_pHost, nIDEvent) ? TRUE : FALSE;
}

bool CWnd::HasTimer(UINT_PTR nIDEvent) const {
    return m_pHost != nullptr && win::CurrentTimerDriver().IsRunning(m_pHost, nIDEvent);
}

// ---- Drawing ----

int CWnd::GetFrameThickness() const {
    return m_pHost != nullptr ? m_pHost->m_frame : 0;
}

namespace {

void PrepareSurface(WndHost* host) {
    if (host->m_surface.size() != host->size() || host->m_surface.isNull()) {
        host->Render();
    }
}

}  // namespace

CDC* CWnd::GetDC() {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    PrepareSurface(m_pHost);
    auto* dc = new CDC();
    m_pHost->AttachClientDC(*dc);
    return dc;
}

CDC* CWnd::GetWindowDC() {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    PrepareSurface(m_pHost);
    auto* dc = new CDC();
    m_pHost->AttachWindowDC(*dc);
    return dc;
}

int CWnd::ReleaseDC(CDC* pDC) {
    if (pDC == nullptr) {
        return 0;
    }
    delete pDC;
    if (m_pHost != nullptr) {
        m_pHost->update();  // show what was drawn; the surface stays as it is
    }
    return 1;
}

CClientDC::CClientDC(CWnd* pWnd) : CClientDC(pWnd, false) {}

CClientDC::CClientDC(CWnd* pWnd, bool whole) : m_pWnd(pWnd) {
    auto* host = pWnd != nullptr ? static_cast<WndHost*>(pWnd->GetWidget()) : nullptr;
    if (host == nullptr) {
        return;
    }
    if (host->m_surface.size() != host->size() || host->m_surface.isNull()) {
        host->m_surface = QImage(host->size().isEmpty() ? QSize(1, 1) : host->size(),
                                 QImage::Format_ARGB32_Premultiplied);
        host->m_surface.fill(Qt::transparent);
        host->m_invalid = true;
    }
    if (whole) {
        host->AttachWindowDC(*this);
    } else {
        host->AttachClientDC(*this);
    }
}

CClientDC::~CClientDC() {
    if (m_pWnd != nullptr && m_pWnd->GetWidget() != nullptr) {
        m_pWnd->GetWidget()->update();
    }
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    return win::CurrentPrompts().MessageBox(this, lpszText != nullptr ? lpszText : "",
                                            lpszCaption != nullptr ? lpszCaption : "Error", nType);
}

// ---- Free functions ----

void PostQuitMessage(int nExitCode) {
    win::g_quit = true;
    win::g_quitCode = nExitCode;
    for (QEventLoop* loop : win::ModalLoops()) {
        loop->exit(-1);
    }
    // Only a running main loop is told: once told, Qt lets no further loop run until the main
    // loop starts again, which would break every later modal run of a program that goes on.
    if (win::MainLoopRunning()) {
        QCoreApplication::exit(nExitCode);
    }
}

BOOL ReleaseCapture() {
    if (win::g_capture != nullptr &&
        QGuiApplication::platformName() != QLatin1String("offscreen")) {
        win::g_capture->releaseMouse();
    }
    win::g_capture = nullptr;
    return TRUE;
}

short GetKeyState(int nVirtKey) {
    bool down = false;
    switch (nVirtKey) {
        case VK_SHIFT:
            down = win::g_shift;
            break;
        case VK_CONTROL:
            down = win::g_ctrl;
            break;
        case VK_MENU:
            down = win::g_alt;
            break;
        default:
            break;
    }
    return down ? static_cast<short>(0x8000) : 0;
}

BOOL TrackMouseLeave(CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->GetWidget() == nullptr) {
        return FALSE;
    }
    static_cast<WndHost*>(pWnd->GetWidget())->m_trackLeave = true;
    return TRUE;
}
