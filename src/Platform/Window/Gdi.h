// Drawing on Qt: fonts, brushes, bitmaps, regions and the device context the skinned controls draw
// with. Every canvas is a QImage (a window's surface or a memory bitmap), so pixel-exact operations
// such as the colour-keyed blit and the dotted focus rectangle behave the same on every platform
// plugin, including the offscreen one the tests use.
#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRegion>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Window/Geometry.h"
#include "Platform/Window/WinDefs.h"

// Raster operations the system uses.
inline constexpr DWORD SRCCOPY = 0x00CC0020;

// System colours (the values of a current desktop theme).
COLORREF GetSysColor(int index);

// An icon; null when none could be loaded.
using HICON = const QIcon*;

namespace win {
// Fills `out` with Qt's colour for a COLORREF (opaque).
QColor ToQColor(COLORREF cr);
COLORREF FromQColor(const QColor& c);
// The QFont for a face name and a size in tenths of a point, at 96 pixels per inch. Arial, Tahoma
// and MS Sans Serif map to their installed metric stand-ins.
QFont MakeFont(const std::string& face, int tenthsOfPoint, bool bold = false);
// Registers the stand-in font files with Qt once (needs a QGuiApplication).
void RegisterStandInFonts();
}  // namespace win

class CFont {
  public:
    CFont() = default;
    // Face and size in tenths of a point ("Arial", 120 = 12 point). Fails if already created.
    BOOL CreatePointFont(int nPointSize, const char* lpszFaceName);
    BOOL DeleteObject();
    bool IsCreated() const { return m_created; }
    const QFont& Font() const { return m_font; }
    const std::string& FaceName() const { return m_face; }
    int PointSizeTenths() const { return m_tenths; }

  private:
    bool m_created = false;
    QFont m_font;
    std::string m_face;
    int m_tenths = 0;
};

class CBrush {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF cr) { CreateSolidBrush(cr); }
    BOOL CreateSolidBrush(COLORREF cr);
    BOOL DeleteObject();
    bool IsCreated() const { return m_created; }
    COLORREF Color() const { return m_color; }
    bool IsNull() const { return m_null; }

    // The stock null brush: filling with it paints nothing.
    static CBrush* NullBrush();

  private:
    bool m_created = false;
    bool m_null = false;
    COLORREF m_color = 0;
};

struct BITMAP {
    int bmType = 0;
    int bmWidth = 0;
    int bmHeight = 0;
    int bmWidthBytes = 0;
    WORD bmPlanes = 1;
    WORD bmBitsPixel = 0;
};

class CDC;

// At most one bitmap. The image keeps the colour depth it was made with: 24 bits per pixel
// (RGB888), 8 bits with a palette (Indexed8), or the 32-bit canvas of a compatible bitmap.
class CBitmap {
  public:
    CBitmap() = default;
    virtual ~CBitmap() = default;
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;

    // Takes `image`; fails (and takes nothing) if a bitmap is already held or the image is null.
    BOOL Attach(QImage image);
    BOOL CreateCompatibleBitmap(CDC* pDC, int width, int height);
    BOOL DeleteObject();
    bool HasBitmap() const { return m_image != nullptr; }
    // Width, height and bits per pixel; 0 and all fields zero when empty.
    int GetBitmap(BITMAP* pBitmap) const;
    QImage* Image() { return m_image.get(); }
    const QImage* Image() const { return m_image.get(); }

  private:
    std::unique_ptr<QImage> m_image;
};

inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int ERROR_REGION = 0;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;

class CRgn {
  public:
    CRgn() = default;
    BOOL CreateRectRgn(int x1, int y1, int x2, int y2);
    // A rectangle from (x1, y1) to (x2, y2) whose corners are quarters of an ellipse w by h.
    BOOL CreateRoundRectRgn(int x1, int y1, int x2, int y2, int w, int h);
    // this = a (mode) b. Returns the region type, ERROR_REGION on failure.
    int CombineRgn(const CRgn* a, const CRgn* b, int mode);
    BOOL PtInRegion(int x, int y) const { return m_region.contains(QPoint(x, y)); }
    const QRegion& Region() const { return m_region; }
    bool IsCreated() const { return m_created; }

  private:
    bool m_created = false;
    QRegion m_region;
};

// A device context: a canvas (window surface or the bitmap selected into a memory context), an
// origin and clip within it, and the selected font, text colour and background mode.
class CDC {
  public:
    CDC() = default;
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A memory context: it draws into whatever bitmap is selected into it, nothing before that.
    BOOL CreateCompatibleDC(CDC* pDC);
    // Used by the window layer: draw onto `target`, with logical (0, 0) at `origin` in it, clipped
    // to `clip` (target coordinates).
    void AttachCanvas(QImage* target, CPoint origin, const CRect& clip);

    CBitmap* SelectObject(CBitmap* pBitmap);
    CFont* SelectObject(CFont* pFont);
    // Selects a font without an owning CFont (the control's own font).
    void SelectFont(const QFont& font) {
        m_state.font = font;
        m_state.pFont = nullptr;
    }
    const QFont& GetCurrentFont() const { return m_state.font; }

    int SaveDC();
    BOOL RestoreDC(int nSavedDC);  // -1: the last saved state

    COLORREF SetTextColor(COLORREF cr);
    COLORREF GetTextColor() const { return m_state.textColor; }
    COLORREF SetBkColor(COLORREF cr);
    COLORREF GetBkColor() const { return m_state.bkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return m_state.bkMode; }

    void FillSolidRect(const CRect& rect, COLORREF cr);
    void FillRect(const CRect* rect, CBrush* pBrush);
    // A one-pixel border drawn with the brush just inside `rect`.
    void FrameRect(const CRect* rect, CBrush* pBrush);
    BOOL BitBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc, DWORD rop);
    // Nearest-pixel scaling, as the original's default stretch mode.
    BOOL StretchBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc, int wSrc,
                    int hSrc, DWORD rop);
    // Like StretchBlt, but source pixels of colour `crTransparent` leave the target as it was.
    BOOL TransparentBlt(int x, int y, int width, int height, CDC* pSrc, int xSrc, int ySrc,
                        int wSrc, int hSrc, UINT crTransparent);
    // The formats DT_LEFT/CENTER/RIGHT, DT_VCENTER/DT_BOTTOM (single line), DT_WORDBREAK,
    // DT_SINGLELINE, DT_NOPREFIX, DT_NOCLIP and DT_CALCRECT (measure only: sets rect's right and
    // bottom). Returns the text's height in pixels.
    int DrawText(const std::string& text, CRect* rect, UINT format);
    int DrawText(const char* text, int length, CRect* rect, UINT format);
    // EDGE_RAISED / EDGE_SUNKEN with BF_RECT (or single sides); BF_ADJUST is not used.
    BOOL DrawEdge(CRect* rect, UINT edge, UINT flags);
    // Inverts every other pixel of the rectangle's outline (drawing it twice removes it).
    void DrawFocusRect(const CRect* rect);
    BOOL DrawIcon(int x, int y, HICON icon, int size = 32);
    CSize GetTextExtent(const std::string& text) const;

    // The canvas, for the window layer and tests; null when nothing is selected.
    QImage* Canvas() const;
    CPoint Origin() const { return m_origin; }

  private:
    struct State {
        QFont font;
        CFont* pFont = nullptr;
        COLORREF textColor = 0x000000;
        COLORREF bkColor = 0xFFFFFF;
        int bkMode = OPAQUE;
        CBitmap* pBitmap = nullptr;
    };
    bool Begin(class QPainter& painter) const;
    CRect ClipInLogical() const;

    QImage* m_target = nullptr;  // window surface; null for memory contexts
    bool m_memory = false;
    CPoint m_origin;
    CRect m_clip;
    bool m_hasClip = false;
    State m_state;
    std::vector<State> m_saved;
};
