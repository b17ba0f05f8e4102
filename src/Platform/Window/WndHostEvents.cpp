// The host widget's Qt events as the window's messages: keys, mouse, focus, activation, the close
// request, the system menu and drag and drop.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

#include "Platform/Window/DropTarget.h"
#include "Platform/Window/ModalLoop.h"
#include "Platform/Window/WndHost.h"

namespace win {

namespace {

// The last top-level host that was activated. It is a weak pointer, so it becomes null when that
// host is destroyed, and it is passed as the other window on the next activation.
QPointer<WndHost> g_lastActive;

LPARAM PointParam(const QPointF& p, int frame) {
    // Moves a widget-local point into client coordinates by subtracting the frame, dropping
    // fractions. Example: (10.7,5.2) with frame 2 gives (8,3).
    return MAKELPARAM(static_cast<int>(p.x()) - frame, static_cast<int>(p.y()) - frame);
}

// Reports only the left button and the Shift and Control keys.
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

// Records the modifier state that GetKeyState reads; it is called on every key and mouse event.
void NoteModifiers(Qt::KeyboardModifiers mods) {
    SetKeyModifiers(mods & Qt::ShiftModifier, mods & Qt::ControlModifier, mods & Qt::AltModifier);
}

}  // namespace

// Offers the same MSG, with the original target, to this host's CWnd and then to each parent
// host's CWnd up to the top level. The first one that returns true ends the walk. If this host is
// destroyed during a handler, the message counts as handled so callers stop touching it.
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
    // Repeat count 1. On auto-repeat bit 30 is set, and on release bits 30 and 31 are set.
    // Example: a release gives 0xC0000001.
    const LPARAM lParam = 1 | (e->isAutoRepeat() ? (1 << 30) : 0) | (press ? 0 : (3u << 30));
    const UINT message = press ? WM_KEYDOWN : WM_KEYUP;
    QPointer<WndHost> guard(this);
    CWnd* target = m_pWnd;
    if (Pretranslate(target, message, vk, lParam)) {
        return true;
    }
    // For edit controls only F1 is acted on, becoming WM_HELP. Every other key returns false so
    // the editor widget handles it.
    if (m_edit != nullptr) {
        if (press && vk == VK_F1 && guard != nullptr && m_pWnd != nullptr) {
            m_pWnd->SendMessage(WM_HELP, 0, 0);
            return true;
        }
        return false;  // the editor widget handles the key itself
    }
    // If the host or window went away during pretranslation, the key is reported as handled.
    if (guard == nullptr || m_pWnd == nullptr) {
        return true;
    }
    m_pWnd->SendMessage(message, vk, lParam);
    const QString text = e->text();
    // WM_CHAR follows a key press only for a single printable ASCII character (0x20 to 0x7E), and
    // it goes through pretranslation again.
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
            // Keys that are unmapped, or that belong to an editor, fall to QWidget's own handling.
            if (!HandleKey(static_cast<QKeyEvent*>(e), e->type() == QEvent::KeyPress)) {
                return QWidget::event(e);
            }
            e->accept();
            return true;
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate: {
            // Only top-level windows get activation messages.
            if (m_pWnd == nullptr || IsChild()) {
                break;
            }
            const bool active = e->type() == QEvent::WindowActivate;
            WndHost* other = nullptr;
            if (active) {
                // On activation the other window is the previously active host, unless that is
                // this one, and this host becomes the last active. On deactivation it is the
                // window Qt now reports as active, or null if that is not a host.
                other = g_lastActive != this ? g_lastActive.data() : nullptr;
                g_lastActive = this;
            } else {
                other = dynamic_cast<WndHost*>(QApplication::activeWindow());
            }
            CWnd* otherWnd = other != nullptr ? other->m_pWnd : nullptr;
            QPointer<WndHost> guard(this);
            // WM_NCACTIVATE comes first; WM_ACTIVATE is skipped if that handler destroyed the host
            // or the window.
            m_pWnd->SendMessage(WM_NCACTIVATE, active ? TRUE : FALSE,
                                reinterpret_cast<LPARAM>(otherWnd));
            if (guard != nullptr && m_pWnd != nullptr) {
                m_pWnd->SendMessage(WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE,
                                    reinterpret_cast<LPARAM>(otherWnd));
            }
            break;
        }
        case QEvent::EnabledChange:
            // A change in enabled state forces a full re-render.
            m_invalid = true;
            update();
            break;
        default:
            break;
    }
    // Everything except handled keys reaches QWidget::event, so Qt still calls the specific
    // handlers such as paintEvent and the mouse events.
    return QWidget::event(e);
}

void WndHost::DispatchMouse(QMouseEvent* e, UINT message, bool leftButtonOnly) {
    // The event is accepted even when it is not forwarded, so it never goes on to a parent widget.
    e->accept();
    NoteModifiers(e->modifiers());
    // Press, release and double-click are forwarded only for the left button; moves are forwarded
    // for any buttons.
    if (m_pWnd == nullptr || (leftButtonOnly && e->button() != Qt::LeftButton)) {
        return;
    }
    const WPARAM flags = MouseFlags(e->buttons(), e->modifiers());
    const LPARAM pt = PointParam(e->position(), m_frame);
    // m_pWnd is checked again because a PreTranslateMessage handler may have detached it.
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
    // Sends one WM_MOUSELEAVE per TrackMouseLeave; the flag is cleared before sending, so tracking
    // must be armed again.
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
        // wParam is the window that holds focus at this moment, as CWnd::GetFocus reports it.
        m_pWnd->SendMessage(WM_KILLFOCUS, reinterpret_cast<WPARAM>(CWnd::GetFocus()), 0);
    }
}

void WndHost::closeEvent(QCloseEvent* e) {
    // The window closes only through its own handling of the close command, and a disabled
    // window takes no input: a close request reaching it (a modal run is under way) is dropped,
    // not kept for when the window is enabled again.
    e->ignore();
    if (m_pWnd != nullptr && !m_destroying && isEnabled()) {
        m_pWnd->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void WndHost::contextMenuEvent(QContextMenuEvent* e) {
    // Any host shows its top-level window's system menu; a disabled top-level window shows
    // nothing.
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
            // Each item's command id is stored in the action's data and sent back as WM_SYSCOMMAND
            // when the item is chosen.
            action->setData(item.id);
        }
    }
    QPointer<WndHost> guard(top);
    QAction* chosen = nullptr;
    {
        // The popup runs its own event loop inside a ModalLoopScope, and the scope ends before the
        // command is sent.
        ModalLoopScope modal;
        chosen = popup.exec(e->globalPos());
    }
    // The top-level host may be destroyed while the menu is open, so the guard is checked first.
    if (chosen != nullptr && guard != nullptr && guard->m_pWnd != nullptr) {
        guard->m_pWnd->SendMessage(WM_SYSCOMMAND, chosen->data().toUInt(), 0);
    }
}

namespace {

// Collects only URLs that are local files, as local 8-bit paths; hasFiles is true only when at
// least one was found.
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

// Drag key state uses the same flags as mouse messages.
DWORD DropKeys(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
    return static_cast<DWORD>(MouseFlags(buttons, mods));
}

}  // namespace

void WndHost::dragEnterEvent(QDragEnterEvent* e) {
    if (m_dropTarget == nullptr || m_pWnd == nullptr) {
        e->ignore();
        return;
    }
    // The drop target gets the point in client coordinates.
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
    // Each move asks the drop target again; only a copy effect is accepted, and anything else is
    // ignored so the pointer shows no drop.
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
    // The drop is always offered as a copy, and it is accepted only when OnDrop returns true.
    if (m_dropTarget->OnDrop(m_pWnd, DropDataOf(e->mimeData()), DROPEFFECT_COPY,
                             CPoint(p.x(), p.y()))) {
        e->acceptProposedAction();
    } else {
        e->ignore();
    }
}

}  // namespace win
