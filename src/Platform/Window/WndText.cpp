// Text, fonts, icons, the system-menu stand-in and the window region.
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <algorithm>
#include <cstring>

#include "Platform/Window/Accessible.h"
#include "Platform/Window/WndHost.h"

using win::WndHost;

// ---- CMenu ----

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, const char* lpszNewItem) {
    // Items are kept in append order; null text leaves the text empty, and TRUE is always
    // returned.
    Item item;
    item.flags = nFlags;
    item.id = static_cast<UINT>(nIDNewItem);
    if (lpszNewItem != nullptr) {
        item.text = lpszNewItem;
    }
    m_items.push_back(std::move(item));
    return TRUE;
}

void CWnd::SetWindowText(const char* lpszString) {
    if (m_pHost == nullptr) {
        return;
    }
    // Null text is stored as empty. ApplyText updates the editor and the title, MarkInvalid
    // redraws the text, and the accessible name follows.
    m_pHost->m_text = lpszString != nullptr ? lpszString : "";
    m_pHost->ApplyText();
    m_pHost->MarkInvalid();
    win::NotifyAccessibleName(this);
}

int CWnd::GetWindowText(char* buffer, int nMaxCount) const {
    if (buffer == nullptr || nMaxCount <= 0) {
        return 0;
    }
    const std::string text = GetWindowText();
    // Copies at most nMaxCount-1 bytes, always ends with a terminator, and returns the count
    // copied. Example: "Hello" with nMaxCount 4 gives "Hel" and returns 3.
    const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

std::string CWnd::GetWindowText() const {
    if (m_pHost == nullptr) {
        return std::string();
    }
    // Edit controls read their text live from the editor, with LF turned back into CR LF.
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
    // Only the pointer is kept, and GetEffectiveFont reads through it each time.
    m_pHost->m_pFont = pFont;
    m_pHost->ApplyFont();
    if (bRedraw) {
        m_pHost->MarkInvalid();
    }
}

CFont* CWnd::GetFont() const {
    return m_pHost != nullptr ? m_pHost->m_pFont : nullptr;
}

// Font precedence: the window's own created font, then the inherited dialog font, then the default
// font.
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
    HICON& slot = bBigIcon ? m_pHost->m_topLevel.iconBig : m_pHost->m_topLevel.iconSmall;
    HICON previous = slot;
    slot = hIcon;
    // Only top-level windows set the Qt window icon, and a small icon is applied only while no big
    // icon is set. The previous handle in that slot is returned.
    if (hIcon != nullptr && !m_pHost->IsChild() &&
        (bBigIcon || m_pHost->m_topLevel.iconBig == nullptr)) {
        m_pHost->setWindowIcon(*hIcon);
    }
    m_pHost->MarkInvalid();
    return previous;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    return bBigIcon ? m_pHost->m_topLevel.iconBig : m_pHost->m_topLevel.iconSmall;
}

CMenu* CWnd::GetSystemMenu(BOOL) {
    if (m_pHost == nullptr) {
        return nullptr;
    }
    // The menu is made on first use with a single Close item that sends SC_CLOSE; the BOOL
    // argument is ignored, so the menu is never reset.
    if (!m_pHost->m_topLevel.sysMenu) {
        m_pHost->m_topLevel.sysMenu = std::make_unique<CMenu>();
        m_pHost->m_topLevel.sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
    }
    return m_pHost->m_topLevel.sysMenu.get();
}

int CWnd::SetWindowRgn(const CRgn* pRgn, BOOL bRedraw) {
    if (m_pHost == nullptr) {
        return 0;
    }
    // A null region removes any shaping. Either way the function returns 1, and the region is
    // stored even on the offscreen platform so GetWindowRgn still reports it.
    if (pRgn == nullptr) {
        m_pHost->m_topLevel.hasRegion = false;
        m_pHost->m_topLevel.region = QRegion();
        m_pHost->clearMask();
    } else {
        m_pHost->m_topLevel.hasRegion = true;
        m_pHost->m_topLevel.region = pRgn->Region();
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
    // An empty region means no region is set.
    return m_pHost != nullptr && m_pHost->m_topLevel.hasRegion ? m_pHost->m_topLevel.region
                                                               : QRegion();
}
