// Device contexts on a window's surface, and the rendering of a window for tests and screenshots.
#include <QPainter>

#include "Platform/Window/WndHost.h"

using win::WndHost;

namespace win {

// Hands out CDC objects that draw on a host's off-screen m_surface, and renders whole windows into
// images. GetDC and GetWindowDC first re-render the surface when it is null or a different size
// from the widget. They then allocate a CDC that the caller must hand back to ReleaseDC, which
// deletes it and schedules a widget update. CClientDC and its subclasses do the same for a scope,
// but replace an outdated surface with a blank transparent image and flag the host invalid.
// RenderWindow paints the widget and its children into a transparent image, masked to the window
// region when one is set.
QImage RenderWindow(CWnd* pWnd) {
    QWidget* w = pWnd != nullptr ? pWnd->GetWidget() : nullptr;
    if (w == nullptr) {
        return QImage();
    }
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    auto* host = static_cast<WndHost*>(w);
    if (host->m_topLevel.hasRegion) {
        // What lies outside the window region is not part of the window.
        QImage masked(image.size(), QImage::Format_ARGB32_Premultiplied);
        masked.fill(Qt::transparent);
        QPainter p(&masked);
        p.setClipRegion(host->m_topLevel.region);
        p.drawImage(0, 0, image);
        p.end();
        return masked;
    }
    return image;
}

}  // namespace win

int CWnd::GetFrameThickness() const {
    return m_pHost != nullptr ? m_pHost->m_frame : 0;
}

namespace {

void PrepareSurface(WndHost* host) {
    // A surface that is null or sized for an earlier widget size is rebuilt by rendering, so
    // drawing through the new DC starts from what the window currently shows.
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
        // A zero-size widget still gets a 1x1 image so the DC has a target. The blank contents are
        // not the window's, hence m_invalid.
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
