/*
 * Gives Qt's accessibility a description of the layer's WndHost widgets. A factory installed once
 * returns a HostAccessible for each host other than generic and edit windows, and that object
 * reads role, name, state, value and press action from the host's kind, text, style, progress and
 * button fields each time it is asked. The free functions set names and descriptions on the
 * widget, mark a hidden control as painted by its parent through a dynamic property, and raise
 * name and pressed-state events only while Qt reports a listener.
 */
#include "Platform/Window/Accessible.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>

#include "Platform/Window/WndHost.h"

namespace win {
namespace {

constexpr const char* kPaintedByParent = "q5PaintedByParent";

WndHost* HostOfWidget(QObject* object) {
    return dynamic_cast<WndHost*>(object);
}

std::string Trimmed(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "&&" is a literal ampersand; a single one marks the mnemonic letter.
        if (text[i] == '&' && i + 1 < text.size()) {
            // The mark is skipped and the character after it kept, so "&Close" gives "Close" and
            // "&&" gives "&"; a lone '&' at the very end is kept.
            ++i;
        }
        out += text[i];
    }
    // Blanks are trimmed after the marks are removed; a text of blanks alone yields an empty name.
    const size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::string();
    }
    return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

// The window's text without its outer blanks and mnemonic marks; a child dialog without text is
// named by its first shown label.
std::string HostName(const WndHost* host) {
    const std::string own = Trimmed(host->m_text);
    // Only a child dialog with no text of its own looks further; a top-level dialog or any other
    // kind keeps its own text, even when it is empty.
    if (!own.empty() || host->m_kind != WndKind::Dialog || !host->IsChild()) {
        return own;
    }
    // The first Static child that is not hidden, in ChildHosts order, names the strip, trimmed the
    // same way; with none, the empty text is returned.
    for (const WndHost* child : ChildHosts(host)) {
        if (child->m_kind == WndKind::Static && !child->isHidden()) {
            return Trimmed(child->m_text);
        }
    }
    return own;
}

QAccessible::Role RoleOf(const WndHost* host) {
    switch (host->m_kind) {
        case WndKind::Button:
            return QAccessible::Button;
        case WndKind::Static:
            // Only the type bits count: an icon static is a graphic, every other static type is
            // text.
            return (host->m_style & SS_TYPEMASK) == SS_ICON ? QAccessible::Graphic
                                                            : QAccessible::StaticText;
        case WndKind::Progress:
            return QAccessible::ProgressBar;
        case WndKind::Dialog:
            return host->IsChild() ? QAccessible::Grouping : QAccessible::Dialog;
        default:
            return QAccessible::Client;
    }
}

class HostAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit HostAccessible(WndHost* host) : QAccessibleWidget(host, RoleOf(host)) {}

    WndHost* Host() const { return static_cast<WndHost*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // Only progress controls expose the value interface; for any other kind Qt's own answer is
        // used.
        if (type == QAccessible::ValueInterface && Host()->m_kind == WndKind::Progress) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override {
        const WndHost* host = Host();
        // A name set through SetAccessibleName wins; otherwise the name is worked out from the
        // host each time it is asked.
        if (t == QAccessible::Name && host->accessibleName().isEmpty()) {
            return QString::fromStdString(HostName(host));
        }
        if (t == QAccessible::Value && host->m_kind == WndKind::Progress) {
            return QString::number(host->m_progress.pos);
        }
        return QAccessibleWidget::text(t);
    }

    // True only for a control marked by SetPaintedByParent whose parent is visible; the control's
    // own hidden state does not matter.
    bool PaintedAndShown() const {
        const WndHost* host = Host();
        return host->property(kPaintedByParent).toBool() && host->parentWidget() != nullptr &&
               host->parentWidget()->isVisible();
    }

    // A hidden widget has no useful geometry, so its place is given as its own origin mapped to
    // the screen, with its size.
    QRect rect() const override {
        if (PaintedAndShown()) {
            const WndHost* host = Host();
            return QRect(host->mapToGlobal(QPoint(0, 0)), host->size());
        }
        return QAccessibleWidget::rect();
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const WndHost* host = Host();
        if (PaintedAndShown()) {
            // Cleared so that a control kept hidden but drawn by its dialog is reported as on
            // screen.
            s.invisible = false;
            s.offscreen = false;
        }
        if (host->m_kind == WndKind::Button) {
            // Follows the same flag the painting uses, set while the mouse or Space or Enter holds
            // the button down.
            s.pressed = host->m_button.pushed;
        }
        return s;
    }

    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (Host()->m_kind == WndKind::Button) {
            // Press is put first, so it becomes the button's default action.
            names.prepend(pressAction());
        }
        return names;
    }

    void doAction(const QString& actionName) override {
        WndHost* host = Host();
        if (actionName != pressAction() || host->m_kind != WndKind::Button) {
            QAccessibleWidget::doAction(actionName);
            return;
        }
        // As a click: nothing while the button or its window takes no input. Posted, so that a
        // handler running a modal loop does not hold up the caller's reply.
        CWnd* parent = host->m_pWnd != nullptr ? host->m_pWnd->GetParent() : nullptr;
        if (parent != nullptr && host->isEnabled() && !host->isHidden()) {
            // The same command a mouse click sends, BN_CLICKED in the high word and the control id
            // in the low 16 bits, but with no control window in lParam.
            parent->PostMessage(WM_COMMAND, (BN_CLICKED << 16) | (host->m_id & 0xFFFF), 0);
        }
    }

    // Progress controls: the position within the range.
    QVariant currentValue() const override { return Host()->m_progress.pos; }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return Host()->m_progress.high; }
    QVariant minimumValue() const override { return Host()->m_progress.low; }
    QVariant minimumStepSize() const override { return 1; }
};

QAccessibleInterface* HostFactory(const QString&, QObject* object) {
    WndHost* host = HostOfWidget(object);
    // Returning null leaves the object to Qt's default description, as for widgets that are not
    // hosts.
    if (host == nullptr || host->m_kind == WndKind::Generic || host->m_kind == WndKind::Edit) {
        return nullptr;  // Qt's own description fits
    }
    return new HostAccessible(host);
}

}  // namespace

void InstallAccessibility() {
    // The static initializer runs the install once, so repeated calls add no second factory.
    static const bool installed = [] {
        QAccessible::installFactory(HostFactory);
        return true;
    }();
    (void)installed;
}

void SetAccessibleDescription(CWnd* pWnd, const std::string& text) {
    if (QWidget* widget = pWnd != nullptr ? pWnd->GetWidget() : nullptr) {
        widget->setAccessibleDescription(QString::fromStdString(text));
    }
}

void SetAccessibleName(CWnd* pWnd, const std::string& text) {
    if (QWidget* widget = pWnd != nullptr ? pWnd->GetWidget() : nullptr) {
        widget->setAccessibleName(QString::fromStdString(text));
    }
}

void NotifyAccessibleName(CWnd* pWnd) {
    WndHost* host = pWnd != nullptr ? HostOfWidget(pWnd->GetWidget()) : nullptr;
    if (host == nullptr || !QAccessible::isActive()) {
        return;
    }
    QAccessibleEvent event(host, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    // A strip is named by its label.
    WndHost* parent = host->ParentHost();
    // The dialog's name comes from its first shown label, so when a label inside a child dialog
    // changes, the dialog is told its name may have changed too.
    if (host->m_kind == WndKind::Static && parent != nullptr && parent->m_kind == WndKind::Dialog &&
        parent->IsChild()) {
        QAccessibleEvent parentEvent(parent, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&parentEvent);
    }
}

void NotifyAccessiblePressed(CWnd* pWnd) {
    QWidget* widget = pWnd != nullptr ? pWnd->GetWidget() : nullptr;
    if (widget == nullptr || !QAccessible::isActive()) {
        return;
    }
    // The event carries only which state changed, not its new value; a reader asks state() for
    // that.
    QAccessible::State changed;
    changed.pressed = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void SetPaintedByParent(CWnd* pWnd) {
    if (QWidget* widget = pWnd != nullptr ? pWnd->GetWidget() : nullptr) {
        widget->setProperty(kPaintedByParent, true);
    }
}

}  // namespace win
