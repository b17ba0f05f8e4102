// Reading the window layer's windows as assistive technology does: through Qt's accessibility.
#pragma once

#include <QAccessible>
#include <QWidget>

#include <string>
#include <vector>

#include "Platform/Window/Wnd.h"

namespace a11ytest {

inline QAccessibleInterface* Of(const CWnd& wnd) {
    return QAccessible::queryAccessibleInterface(wnd.GetWidget());
}

inline std::string Text(QAccessibleInterface* node, QAccessible::Text t = QAccessible::Name) {
    return node != nullptr ? node->text(t).toStdString() : std::string();
}

// The direct children of `parent` with `role`, in order.
inline std::vector<QAccessibleInterface*> Children(QAccessibleInterface* parent,
                                                   QAccessible::Role role) {
    std::vector<QAccessibleInterface*> found;
    for (int i = 0; parent != nullptr && i < parent->childCount(); ++i) {
        QAccessibleInterface* child = parent->child(i);
        if (child != nullptr && child->role() == role) {
            found.push_back(child);
        }
    }
    return found;
}

}  // namespace a11ytest
