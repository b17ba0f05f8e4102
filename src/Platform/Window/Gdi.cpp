/*
 * Emulates a small set of GDI calls on QImage. Fonts, brushes, bitmaps and regions hold plain
 * values or an image. A CDC paints either on an attached canvas or on the bitmap selected into a
 * memory context. Each drawing call opens its own QPainter through Begin, which applies the clip
 * and the logical origin. Selected objects, colours and background mode live in a state record
 * that SaveDC and RestoreDC push and pop. MakeFont maps face names to substitute families and
 * tenths of a point to pixels at 96 DPI.
 */
#include "Platform/Window/Gdi.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cstring>
#include <map>

// Fixed colours in 0x00BBGGRR order that ignore the desktop theme; unlisted indices give black.
COLORREF GetSysColor(int index) {
    switch (index) {
        case COLOR_WINDOW:
        case COLOR_BTNHIGHLIGHT:
            return 0xFFFFFF;
        case COLOR_WINDOWTEXT:
        case COLOR_BTNTEXT:
            return 0x000000;
        case COLOR_BTNFACE:
            return 0xF0F0F0;
        case COLOR_BTNSHADOW:
            return 0xA0A0A0;
        case COLOR_GRAYTEXT:
            return 0x6D6D6D;
        case COLOR_3DDKSHADOW:
            return 0x696969;
        case COLOR_3DLIGHT:
            return 0xE3E3E3;
        default:
            return 0x000000;
    }
}

namespace win {

QColor ToQColor(COLORREF cr) {
    // COLORREF keeps red in the low byte, so 0x0000FF is pure red.
    return QColor(cr & 0xFF, (cr >> 8) & 0xFF, (cr >> 16) & 0xFF);
}

COLORREF FromQColor(const QColor& c) {
    return RGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
               static_cast<uint8_t>(c.blue()));
}

namespace {

struct StandIn {
    const char* face;
    const char* file;    // registered with Qt when present
    const char* family;  // family to ask for
};

// Debian's metric-compatible stand-ins for the faces the dialogs name.
const StandIn kStandIns[] = {
    {"Arial", nullptr, "Liberation Sans"},
    {"Tahoma", "/usr/share/wine/fonts/tahoma.ttf", "Tahoma"},
    {"MS Sans Serif", "/usr/share/wine/fonts/ms_sans_serif.ttf", "MS Sans Serif"},
};

// Set on the first call made while an application exists, so loading is tried once even when a
// file fails.
bool g_registered = false;
// Per face, whether its substitute can be used; a face with no file counts as available.
std::map<std::string, bool> g_available;

}  // namespace

void RegisterStandInFonts() {
    // Without an application object the font database is not touched; a later call tries again.
    if (g_registered || QGuiApplication::instance() == nullptr) {
        return;
    }
    g_registered = true;
    for (const StandIn& s : kStandIns) {
        bool ok = true;
        if (s.file != nullptr) {
            ok = QFontDatabase::addApplicationFont(QString::fromUtf8(s.file)) >= 0;
        }
        g_available[s.face] = ok;
    }
}

QFont MakeFont(const std::string& face, int tenthsOfPoint, bool bold) {
    RegisterStandInFonts();
    QString family = QString::fromStdString(face);
    for (const StandIn& s : kStandIns) {
        if (face == s.face) {
            auto it = g_available.find(s.face);
            // A face whose font file failed falls back to Liberation Sans; any other face is asked
            // for by its own name.
            family = (it == g_available.end() || it->second) ? QString::fromUtf8(s.family)
                                                             : QStringLiteral("Liberation Sans");
        }
    }
    // E.g. 80 tenths (8 pt): (7680 + 360) / 720 = 11 pixels; the result is never below 1 pixel.
    QFont font(family);
    // The character height of a point font at 96 pixels per inch, rounded as MulDiv rounds.
    font.setPixelSize(std::max(1, (tenthsOfPoint * 96 + 360) / 720));
    font.setBold(bold);
    // PreferMatch asks Qt to prefer an exact match over a fast fallback.
    font.setStyleStrategy(QFont::PreferMatch);
    return font;
}

}  // namespace win

// ---- CFont, CBrush, CBitmap, CRgn ----

BOOL CFont::CreatePointFont(int nPointSize, const char* lpszFaceName) {
    // nPointSize is in tenths of a point, as MakeFont expects; a second create without
    // DeleteObject fails.
    if (m_created || lpszFaceName == nullptr || nPointSize <= 0) {
        return FALSE;
    }
    m_face = lpszFaceName;
    m_tenths = nPointSize;
    m_font = win::MakeFont(m_face, nPointSize);
    m_created = true;
    return TRUE;
}

BOOL CFont::DeleteObject() {
    if (!m_created) {
        return FALSE;
    }
    m_created = false;
    // A context that selected this font keeps its own copy of the QFont.
    m_font = QFont();
    return TRUE;
}

BOOL CBrush::CreateSolidBrush(COLORREF cr) {
    if (m_created) {
        return FALSE;
    }
    m_color = cr;
    m_created = true;
    return TRUE;
}

BOOL CBrush::DeleteObject() {
    // The shared null brush cannot be deleted.
    if (!m_created || m_null) {
        return FALSE;
    }
    m_created = false;
    return TRUE;
}

CBrush* CBrush::NullBrush() {
    // A single process-wide brush marked as created and null, so FillRect skips it.
    static CBrush s_null = [] {
        CBrush b;
        b.m_created = true;
        b.m_null = true;
        return b;
    }();
    return &s_null;
}

BOOL CBitmap::Attach(QImage image) {
    // Fails on a bitmap that already holds an image and on a null image.
    if (m_image || image.isNull()) {
        return FALSE;
    }
    m_image = std::make_unique<QImage>(std::move(image));
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
    if (m_image || width <= 0 || height <= 0) {
        return FALSE;
    }
    // New bitmaps start black in 32-bit RGB; the context argument is not used.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    m_image = std::make_unique<QImage>(std::move(image));
    return TRUE;
}

BOOL CBitmap::DeleteObject() {
    if (!m_image) {
        return FALSE;
    }
    m_image.reset();
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP* pBitmap) const {
    if (pBitmap == nullptr) {
        return 0;
    }
    *pBitmap = BITMAP{};
    // The struct is zeroed first, so an empty bitmap reports 0 x 0 and depth 0.
    if (!m_image) {
        return 0;
    }
    pBitmap->bmWidth = m_image->width();
    pBitmap->bmHeight = m_image->height();
    pBitmap->bmBitsPixel = static_cast<WORD>(m_image->depth());
    // bmWidthBytes is Qt's line stride, padding included.
    pBitmap->bmWidthBytes = static_cast<int>(m_image->bytesPerLine());
    return static_cast<int>(sizeof(BITMAP));
}

BOOL CRgn::CreateRectRgn(int x1, int y1, int x2, int y2) {
    if (m_created) {
        return FALSE;
    }
    // Right and bottom are exclusive: (0, 0, 10, 5) covers x 0..9 and y 0..4.
    m_region = QRegion(QRect(QPoint(x1, y1), QPoint(x2 - 1, y2 - 1)).normalized());
    m_created = true;
    return TRUE;
}

BOOL CRgn::CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h) {
    if (m_created) {
        return FALSE;
    }
    // Like the original, the right and bottom edges lie outside the region.
    const int width = x2 - x1 - 1;
    const int height = y2 - y1 - 1;
    QRegion region;
    // An empty or inverted rectangle gives an empty region, which still counts as created.
    if (width > 0 && height > 0) {
        // The corner ellipses are clamped to the size. E.g. (0, 0, 21, 11) with w = h = 6 gives
        // width 20 and height 10: a 14x10 rectangle at x 3, a 20x4 one at y 3, and four 6x6 corner
        // ellipses.
        const int ew = std::min(w, width);
        const int eh = std::min(h, height);
        region += QRect(x1 + ew / 2, y1, width - 2 * (ew / 2), height);
        region += QRect(x1, y1 + eh / 2, width, height - 2 * (eh / 2));
        region += QRegion(x1, y1, ew, eh, QRegion::Ellipse);
        region += QRegion(x1 + width - ew, y1, ew, eh, QRegion::Ellipse);
        region += QRegion(x1, y1 + height - eh, ew, eh, QRegion::Ellipse);
        region += QRegion(x1 + width - ew, y1 + height - eh, ew, eh, QRegion::Ellipse);
    }
    m_region = region;
    m_created = true;
    return TRUE;
}

int CRgn::CombineRgn(const CRgn* a, const CRgn* b, int mode) {
    // Rebuilds this region from a and b even if it was created before. Only AND and OR are
    // handled; other modes return ERROR_REGION.
    if (a == nullptr || b == nullptr) {
        return ERROR_REGION;
    }
    switch (mode) {
        case RGN_AND:
            m_region = a->m_region & b->m_region;
            break;
        case RGN_OR:
            m_region = a->m_region | b->m_region;
            break;
        default:
            return ERROR_REGION;
    }
    m_created = true;
    // More than one rectangle in Qt's decomposition counts as complex.
    return m_region.rectCount() > 1 ? COMPLEXREGION : SIMPLEREGION;
}

// ---- CDC ----

BOOL CDC::CreateCompatibleDC(CDC*) {
    // A memory context paints on whatever bitmap is selected into it. Creation resets the current
    // state and selects an 8-point default font.
    m_target = nullptr;
    m_memory = true;
    m_origin = CPoint();
    m_hasClip = false;
    m_state = State{};
    m_state.font = win::MakeFont("MS Sans Serif", 80);
    return TRUE;
}

void CDC::AttachCanvas(QImage* target, CPoint origin, const CRect& clip) {
    // m_origin maps logical (0, 0) to a canvas pixel, and clip is in canvas pixels.
    m_target = target;
    m_memory = false;
    m_origin = origin;
    m_clip = clip;
    m_hasClip = true;
}

QImage* CDC::Canvas() const {
    if (m_memory) {
        // Null when no bitmap is selected, which makes every drawing call fail or do nothing.
        return m_state.pBitmap != nullptr ? m_state.pBitmap->Image() : nullptr;
    }
    return m_target;
}

CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    // Returns the previous bitmap so the caller can reselect it; the selection is a plain pointer
    // and owns nothing.
    CBitmap* previous = m_state.pBitmap;
    m_state.pBitmap = pBitmap;
    return previous;
}

CFont* CDC::SelectObject(CFont* pFont) {
    CFont* previous = m_state.pFont;
    // A null font leaves the selection unchanged but still returns the current font.
    if (pFont != nullptr) {
        m_state.font = pFont->Font();
        m_state.pFont = pFont;
    }
    return previous;
}

int CDC::SaveDC() {
    m_saved.push_back(m_state);
    // Returns the 1-based depth, the number RestoreDC takes.
    return static_cast<int>(m_saved.size());
}

BOOL CDC::RestoreDC(int nSavedDC) {
    if (m_saved.empty()) {
        return FALSE;
    }
    // A negative number restores the latest save. A positive n restores save n and discards it and
    // every later save, so after three saves RestoreDC(2) keeps only save 1. Zero, or an n past
    // the stack, fails.
    size_t index = nSavedDC < 0 ? m_saved.size() - 1 : static_cast<size_t>(nSavedDC - 1);
    if (nSavedDC == 0 || index >= m_saved.size()) {
        return FALSE;
    }
    m_state = m_saved[index];
    m_saved.resize(index);
    return TRUE;
}

COLORREF CDC::SetTextColor(COLORREF cr) {
    // Each setter returns the old value so the caller can put it back.
    return std::exchange(m_state.textColor, cr);
}

COLORREF CDC::SetBkColor(COLORREF cr) {
    return std::exchange(m_state.bkColor, cr);
}

int CDC::SetBkMode(int mode) {
    return std::exchange(m_state.bkMode, mode);
}

bool CDC::Begin(QPainter& painter) const {
    QImage* canvas = Canvas();
    if (canvas == nullptr || canvas->isNull()) {
        return false;
    }
    if (canvas->format() == QImage::Format_Indexed8 || canvas->format() == QImage::Format_Mono) {
        // Palette images cannot be painted on; drawing into one turns it into true colour.
        *canvas = canvas->convertToFormat(QImage::Format_RGB32);
    }
    if (!painter.begin(canvas)) {
        return false;
    }
    // The clip is set before translate, so it stays in canvas pixels while drawing coordinates are
    // logical.
    if (m_hasClip) {
        painter.setClipRect(QRect(m_clip.left, m_clip.top, m_clip.Width(), m_clip.Height()));
    }
    painter.translate(m_origin.x, m_origin.y);
    return true;
}

CRect CDC::ClipInLogical() const {
    QImage* canvas = Canvas();
    // Intersects the clip with the canvas and shifts it to logical coordinates. E.g. a 100x50
    // canvas, no clip and origin (10, 5) give (-10, -5, 90, 45). Needs a non-null canvas.
    CRect clip = m_hasClip ? m_clip : CRect(0, 0, canvas->width(), canvas->height());
    clip.left = std::max(clip.left, 0);
    clip.top = std::max(clip.top, 0);
    clip.right = std::min(clip.right, canvas->width());
    clip.bottom = std::min(clip.bottom, canvas->height());
    clip.OffsetRect(-m_origin.x, -m_origin.y);
    return clip;
}

void CDC::FillSolidRect(const CRect& rect, COLORREF cr) {
    QPainter painter;
    // An empty rectangle, or a context without a canvas, draws nothing.
    if (rect.IsRectEmpty() || !Begin(painter)) {
        return;
    }
    painter.fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), win::ToQColor(cr));
}

void CDC::FillRect(const CRect* rect, CBrush* pBrush) {
    // Null or deleted brushes draw nothing, so framing with the null brush has no effect.
    if (rect == nullptr || pBrush == nullptr || pBrush->IsNull() || !pBrush->IsCreated()) {
        return;
    }
    FillSolidRect(*rect, pBrush->Color());
}

void CDC::FrameRect(const CRect* rect, CBrush* pBrush) {
    if (rect == nullptr || rect->IsRectEmpty()) {
        return;
    }
    const CRect& r = *rect;
    // Four one-pixel strips along the inside of the rectangle; the corners are painted twice in
    // the same colour.
    CRect top(r.left, r.top, r.right, r.top + 1);
    CRect bottom(r.left, r.bottom - 1, r.right, r.bottom);
    CRect left(r.left, r.top, r.left + 1, r.bottom);
    CRect right(r.right - 1, r.top, r.right, r.bottom);
    FillRect(&top, pBrush);
    FillRect(&bottom, pBrush);
    FillRect(&left, pBrush);
    FillRect(&right, pBrush);
}

BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc, DWORD rop) {
    // A StretchBlt with equal source and destination sizes.
    return StretchBlt(x, y, width, height, pSrc, xSrc, ySrc, width, height, rop);
}

namespace {

// The part of a source context's canvas, in its logical coordinates, as a true-colour image.
QImage SourcePart(const CDC* pSrc, int xSrc, int ySrc, int wSrc, int hSrc, bool withAlpha) {
    QImage* canvas = pSrc != nullptr ? pSrc->Canvas() : nullptr;
    if (canvas == nullptr || canvas->isNull() || wSrc <= 0 || hSrc <= 0) {
        return QImage();
    }
    const CPoint origin = pSrc->Origin();
    if (withAlpha &&
        (xSrc + origin.x < 0 || ySrc + origin.y < 0 || xSrc + origin.x + wSrc > canvas->width() ||
         ySrc + origin.y + hSrc > canvas->height())) {
        // A colour-keyed copy from outside the source fails as a whole, as on the original.
        return QImage();
    }
    // An opaque copy may reach past the source canvas; QImage::copy sets the out-of-range pixels
    // to 0.
    QImage part = canvas->copy(xSrc + origin.x, ySrc + origin.y, wSrc, hSrc);
    // Converted to 32-bit so TransparentBlt can read each pixel as a QRgb.
    return part.convertToFormat(withAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
}

}  // namespace

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc, int wSrc,
                     int hSrc, DWORD rop) {
    // Only SRCCOPY is handled; any other raster operation returns FALSE.
    if (rop != SRCCOPY || width <= 0 || height <= 0) {
        return FALSE;
    }
    QImage part = SourcePart(pSrc, xSrc, ySrc, wSrc, hSrc, false);
    QPainter painter;
    if (part.isNull() || !Begin(painter)) {
        return FALSE;
    }
    // Nearest-neighbour scaling keeps pixels hard-edged when the sizes differ.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(x, y, width, height), part);
    return TRUE;
}

BOOL CDC::TransparentBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc,
                         int wSrc, int hSrc, UINT crTransparent) {
    if (width <= 0 || height <= 0) {
        return FALSE;
    }
    QImage part = SourcePart(pSrc, xSrc, ySrc, wSrc, hSrc, true);
    if (part.isNull()) {
        return FALSE;
    }
    // Only RGB is compared: a pixel equal to the key becomes fully transparent (0), and every
    // other pixel is forced opaque.
    const QRgb key = win::ToQColor(crTransparent).rgb() & 0x00FFFFFF;
    for (int row = 0; row < part.height(); ++row) {
        auto* line = reinterpret_cast<QRgb*>(part.scanLine(row));
        for (int col = 0; col < part.width(); ++col) {
            line[col] = (line[col] & 0x00FFFFFF) == key ? 0u : (line[col] | 0xFF000000u);
        }
    }
    QPainter painter;
    if (!Begin(painter)) {
        return FALSE;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(x, y, width, height), part);
    return TRUE;
}

namespace {

// Removes the '&' that marks a mnemonic; "&&" stands for one '&'.
QString StripPrefix(const QString& text) {
    // E.g. "&File" becomes "File" and "Save && Exit" becomes "Save & Exit"; a trailing '&' is
    // kept.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

int QtTextFlags(UINT format) {
    int flags = 0;
    // Horizontally, centre wins over right, and left is the default.
    if (format & DT_CENTER) {
        flags |= Qt::AlignHCenter;
    } else if (format & DT_RIGHT) {
        flags |= Qt::AlignRight;
    } else {
        flags |= Qt::AlignLeft;
    }
    if (format & DT_SINGLELINE) {
        flags |= Qt::TextSingleLine;
        if (format & DT_VCENTER) {
            flags |= Qt::AlignVCenter;
        } else if (format & DT_BOTTOM) {
            flags |= Qt::AlignBottom;
        } else {
            flags |= Qt::AlignTop;
        }
    } else {
        // Multi-line text is always top-aligned; DT_VCENTER and DT_BOTTOM apply only to single
        // lines.
        flags |= Qt::AlignTop;
        if (format & DT_WORDBREAK) {
            flags |= Qt::TextWordWrap;
        }
    }
    return flags;
}

}  // namespace

int CDC::DrawText(const char* text, int length, CRect* rect, UINT format) {
    if (text == nullptr || rect == nullptr) {
        return 0;
    }
    // A negative length means NUL-terminated; otherwise the text stops at length or at an earlier
    // NUL.
    std::string s = length < 0 ? std::string(text) : std::string(text, strnlen(text, length));
    return DrawText(s, rect, format);
}

int CDC::DrawText(const std::string& textIn, CRect* rect, UINT format) {
    if (rect == nullptr) {
        return 0;
    }
    QString text = QString::fromUtf8(textIn.data(), static_cast<qsizetype>(textIn.size()));
    // CR LF is folded to LF so it makes a single line break.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (!(format & DT_NOPREFIX)) {
        text = StripPrefix(text);
    }
    QFontMetrics fm(m_state.font);
    const int flags = QtTextFlags(format);
    // DT_CALCRECT only measures: rect's right and bottom are set to the text's extent and nothing
    // is drawn.
    if (format & DT_CALCRECT) {
        if (text.isEmpty()) {
            rect->right = rect->left;
            rect->bottom = rect->top;
            return 0;
        }
        // Word-wrapped text is measured within the current width (at least 1); other text gets a
        // width so large it does not wrap.
        const int width = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE)
                              ? std::max(rect->Width(), 1)
                              : 100000;
        // Horizontal alignment is dropped so that the measurement starts at rect->left.
        QRect measured = fm.boundingRect(QRect(rect->left, rect->top, width, 100000),
                                         flags & ~(Qt::AlignHCenter | Qt::AlignRight), text);
        rect->right = rect->left + measured.width();
        rect->bottom = rect->top + measured.height();
        return measured.height();
    }
    QRect box(rect->left, rect->top, rect->Width(), rect->Height());
    // used is where the text actually falls in box, the area an OPAQUE background fills.
    QRect used = fm.boundingRect(box, flags, text);
    QPainter painter;
    if (!text.isEmpty() && Begin(painter)) {
        if (!(format & DT_NOCLIP)) {
            painter.setClipRect(box, Qt::IntersectClip);
        }
        if (m_state.bkMode == OPAQUE) {
            painter.fillRect(used, win::ToQColor(m_state.bkColor));
        }
        painter.setFont(m_state.font);
        painter.setPen(win::ToQColor(m_state.textColor));
        painter.drawText(box, flags, text);
    }
    // Returns the text height, 0 for empty text, even when nothing could be painted.
    return text.isEmpty() ? 0 : used.height();
}

CSize CDC::GetTextExtent(const std::string& text) const {
    QFontMetrics fm(m_state.font);
    QString s = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The width is that of a single line; the height is the font's line height whatever the text.
    return CSize(fm.horizontalAdvance(s), fm.height());
}

BOOL CDC::DrawEdge(CRect* rect, UINT edge, UINT flags) {
    if (rect == nullptr) {
        return FALSE;
    }
    // Outer ring, then inner ring: light colours on the top-left, dark on the bottom-right for a
    // raised edge and the reverse for a sunken one.
    struct Ring {
        UINT raisedBit, sunkenBit;
        int raisedTL, raisedBR, sunkenTL, sunkenBR;
    };
    const Ring rings[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW, COLOR_BTNSHADOW,
         COLOR_BTNHIGHLIGHT},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW, COLOR_3DDKSHADOW,
         COLOR_3DLIGHT},
    };
    // The outer ring is drawn on rect and the inner on rect shrunk by one pixel. A ring with
    // neither of its bits is skipped, and the next ring stays at the same inset.
    CRect r = *rect;
    for (const Ring& ring : rings) {
        int tl;
        int br;
        if (edge & ring.raisedBit) {
            tl = ring.raisedTL;
            br = ring.raisedBR;
        } else if (edge & ring.sunkenBit) {
            tl = ring.sunkenTL;
            br = ring.sunkenBR;
        } else {
            continue;
        }
        // An empty rectangle ends the drawing.
        if (r.IsRectEmpty()) {
            break;
        }
        // Bottom and right first so the top-left colour wins the shared corner pixels.
        if (flags & BF_BOTTOM) {
            FillSolidRect(CRect(r.left, r.bottom - 1, r.right, r.bottom), GetSysColor(br));
        }
        if (flags & BF_RIGHT) {
            FillSolidRect(CRect(r.right - 1, r.top, r.right, r.bottom), GetSysColor(br));
        }
        if (flags & BF_TOP) {
            // The top row stops before the right column and the left column before the bottom row,
            // so the top-right and bottom-left corners keep the bottom-right colour.
            FillSolidRect(CRect(r.left, r.top, r.right - 1, r.top + 1), GetSysColor(tl));
        }
        if (flags & BF_LEFT) {
            FillSolidRect(CRect(r.left, r.top, r.left + 1, r.bottom - 1), GetSysColor(tl));
        }
        r.DeflateRect(1, 1);
    }
    // rect itself is not changed; TRUE is returned even when no ring is drawn.
    return TRUE;
}

void CDC::DrawFocusRect(const CRect* rect) {
    QImage* canvas = Canvas();
    if (rect == nullptr || canvas == nullptr || rect->IsRectEmpty()) {
        return;
    }
    // Forced to 32-bit so each pixel can be XORed as a QRgb.
    if (canvas->depth() != 32) {
        *canvas = canvas->convertToFormat(QImage::Format_RGB32);
    }
    const CRect clip = ClipInLogical();
    auto invert = [&](int x, int y) {
        // Pixels outside the clip or the canvas are skipped, so the outline may be cut off.
        if (!clip.PtInRect(CPoint(x, y))) {
            return;
        }
        auto* line = reinterpret_cast<QRgb*>(canvas->scanLine(y + m_origin.y));
        QRgb& px = line[x + m_origin.x];
        // XOR with white inverts the colour, so drawing the same focus rectangle twice restores
        // the pixels.
        px = (px ^ 0x00FFFFFFu) | 0xFF000000u;
    };
    const CRect& r = *rect;
    // Every other pixel of the outline, counted from the top-left corner.
    auto dot = [&](int x, int y) {
        // Parity counts from the top-left corner. E.g. in (0, 0, 4, 3) the top row inverts x 0 and
        // 2, the bottom row y 2 inverts x 0 and 2, and the right column inverts (3, 1).
        if (((x - r.left) + (y - r.top)) % 2 == 0) {
            invert(x, y);
        }
    };
    for (int x = r.left; x < r.right; ++x) {
        dot(x, r.top);
        // A one-pixel-high rectangle draws its row only once, so the XOR does not cancel itself.
        if (r.bottom - 1 > r.top) {
            dot(x, r.bottom - 1);
        }
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
        dot(r.left, y);
        if (r.right - 1 > r.left) {
            dot(r.right - 1, y);
        }
    }
}

BOOL CDC::DrawIcon(int x, int y, HICON icon, int size) {
    QPainter painter;
    if (icon == nullptr || icon->isNull() || !Begin(painter)) {
        return FALSE;
    }
    // The icon is drawn as a size x size pixmap at the logical position.
    painter.drawPixmap(x, y, icon->pixmap(size, size));
    return TRUE;
}
