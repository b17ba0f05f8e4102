/*
 * Ties one drop target to one window's host widget: drops are accepted from Register and refused
 * after Revoke. The default handlers refuse every stage, so a target must override them to take
 * anything.
 */
#include "Platform/Window/DropTarget.h"

#include "Platform/Window/WndHost.h"

COleDropTarget::~COleDropTarget() {
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* pWnd) {
    auto* host = pWnd != nullptr ? static_cast<win::WndHost*>(pWnd->GetWidget()) : nullptr;
    // Refuses a second window for this target and a second target for this window.
    if (host == nullptr || m_pWnd != nullptr || host->m_dropTarget != nullptr) {
        return FALSE;
    }
    host->m_dropTarget = this;
    host->setAcceptDrops(true);
    m_pWnd = pWnd;
    return TRUE;
}

void COleDropTarget::Revoke() {
    if (m_pWnd == nullptr) {
        return;
    }
    auto* host = static_cast<win::WndHost*>(m_pWnd->GetWidget());
    // The host is cleared only while it still points at this target.
    if (host != nullptr && host->m_dropTarget == this) {
        host->m_dropTarget = nullptr;
        host->setAcceptDrops(false);
    }
    m_pWnd = nullptr;
}

DROPEFFECT COleDropTarget::OnDragEnter(CWnd*, const CDropData&, DWORD, CPoint) {
    return DROPEFFECT_NONE;
}

DROPEFFECT COleDropTarget::OnDragOver(CWnd*, const CDropData&, DWORD, CPoint) {
    return DROPEFFECT_NONE;
}

BOOL COleDropTarget::OnDrop(CWnd*, const CDropData&, DROPEFFECT, CPoint) {
    return FALSE;
}

void COleDropTarget::OnDragLeave(CWnd*) {}
