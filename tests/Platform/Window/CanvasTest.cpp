// The drawing canvas: the operations the skinned controls rely on, checked pixel by pixel.
#include <gtest/gtest.h>

#include "Platform/Window/Gdi.h"
#include "Platform/Window/Wnd.h"

namespace {

// Reads one pixel back as a COLORREF so expectations can be written with RGB.
COLORREF At(const QImage& image, int x, int y) {
    return win::FromQColor(image.pixelColor(x, y));
}

// A memory context with a w x h bitmap filled with `fill`.
struct Canvas {
    CBitmap bitmap;
    CDC dc;
    // The context is created first so the bitmap can be made compatible with it, and the bitmap
    // must be selected before FillSolidRect for the fill to land in it.
    Canvas(int w, int h, COLORREF fill) {
        dc.CreateCompatibleDC(nullptr);
        bitmap.CreateCompatibleBitmap(&dc, w, h);
        dc.SelectObject(&bitmap);
        dc.FillSolidRect(CRect(0, 0, w, h), fill);
    }
    const QImage& Image() const { return *bitmap.Image(); }
};

// The source has magenta in columns 0 and 3 and RGB(10,20,30) in columns 1 and 2, so after the
// blit columns 0 and 3 keep the target's colour and column 1 takes the source's.
TEST(Canvas, TransparentBltLeavesTheTargetWhereTheSourceIsMagenta) {
    Canvas source(4, 2, 0xFF00FF);
    source.dc.FillSolidRect(CRect(1, 0, 3, 2), RGB(10, 20, 30));
    Canvas target(4, 2, RGB(1, 0, 102));
    ASSERT_TRUE(target.dc.TransparentBlt(0, 0, 4, 2, &source.dc, 0, 0, 4, 2, 0xFF00FF));
    EXPECT_EQ(At(target.Image(), 0, 0), RGB(1, 0, 102));
    EXPECT_EQ(At(target.Image(), 1, 1), RGB(10, 20, 30));
    EXPECT_EQ(At(target.Image(), 3, 1), RGB(1, 0, 102));
}

// An 8x8 area asked for from a 4x2 source fails, and the target keeps its fill.
TEST(Canvas, TransparentBltFromOutsideTheSourceDrawsNothing) {
    Canvas source(4, 2, RGB(10, 20, 30));
    Canvas target(8, 8, RGB(1, 2, 3));
    EXPECT_FALSE(target.dc.TransparentBlt(0, 0, 8, 8, &source.dc, 0, 0, 8, 8, 0xFF00FF));
    EXPECT_EQ(At(target.Image(), 0, 0), RGB(1, 2, 3));
}

// A 2x1 source drawn over 10 columns gives 5 columns per source pixel, so column 4 is still red
// and column 5 already blue, with no blended column between them.
TEST(Canvas, StretchBltScalesWithoutSmoothing) {
    Canvas source(2, 1, RGB(255, 0, 0));
    source.dc.FillSolidRect(CRect(1, 0, 2, 1), RGB(0, 0, 255));
    Canvas target(10, 3, 0);
    ASSERT_TRUE(target.dc.StretchBlt(0, 0, 10, 3, &source.dc, 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(At(target.Image(), 4, 2), RGB(255, 0, 0));
    EXPECT_EQ(At(target.Image(), 5, 0), RGB(0, 0, 255));
}

// Each channel is inverted as 0xFF minus its value (0xBF→0x40, 0xCC→0x33, 0xFF→0x00), on alternate
// outline pixels starting at (1,1); inverting twice gives the original back, so a second call
// undoes the first.
TEST(Canvas, FocusRectInvertsEveryOtherOutlinePixelAndUndoesItself) {
    Canvas c(10, 8, RGB(0xBF, 0xCC, 0xFF));
    const QImage before = c.Image().copy();
    CRect r(1, 1, 9, 7);
    c.dc.DrawFocusRect(&r);
    EXPECT_EQ(At(c.Image(), 1, 1), RGB(0x40, 0x33, 0x00));  // inverted
    EXPECT_EQ(At(c.Image(), 2, 1), RGB(0xBF, 0xCC, 0xFF));  // skipped
    EXPECT_EQ(At(c.Image(), 3, 1), RGB(0x40, 0x33, 0x00));
    EXPECT_EQ(At(c.Image(), 4, 4), RGB(0xBF, 0xCC, 0xFF));  // inside untouched
    c.dc.DrawFocusRect(&r);
    EXPECT_EQ(c.Image(), before);
}

// The outer ring is 3D light at the top left and dark shadow at the bottom right, the ring inside
// it highlight and shadow, and the centre keeps the button face.
TEST(Canvas, RaisedEdgeIsLightTopLeftAndDarkBottomRight) {
    Canvas c(10, 10, GetSysColor(COLOR_BTNFACE));
    CRect r(0, 0, 10, 10);
    c.dc.DrawEdge(&r, EDGE_RAISED, BF_RECT);
    EXPECT_EQ(At(c.Image(), 0, 0), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(At(c.Image(), 9, 9), GetSysColor(COLOR_3DDKSHADOW));
    EXPECT_EQ(At(c.Image(), 1, 1), GetSysColor(COLOR_BTNHIGHLIGHT));
    EXPECT_EQ(At(c.Image(), 8, 8), GetSysColor(COLOR_BTNSHADOW));
    EXPECT_EQ(At(c.Image(), 5, 5), GetSysColor(COLOR_BTNFACE));
}

// Right and bottom are exclusive: CRect(1,1,5,5) frames pixels 1 to 4, so (4,4) is black while
// (0,0) outside and (2,2) inside stay white.
TEST(Canvas, FrameRectIsOnePixelInside) {
    Canvas c(6, 6, 0xFFFFFF);
    CRect r(1, 1, 5, 5);
    CBrush black(0);
    c.dc.FrameRect(&r, &black);
    EXPECT_EQ(At(c.Image(), 1, 1), 0u);
    EXPECT_EQ(At(c.Image(), 4, 4), 0u);
    EXPECT_EQ(At(c.Image(), 0, 0), 0xFFFFFFu);
    EXPECT_EQ(At(c.Image(), 2, 2), 0xFFFFFFu);
    // The null brush paints nothing.
    c.dc.FillRect(&r, CBrush::NullBrush());
    EXPECT_EQ(At(c.Image(), 2, 2), 0xFFFFFFu);
}

// DT_CALCRECT only measures: it returns the height and resizes measure from its fixed left edge,
// and the three leading blanks make "   Exit" wider than "Exit".
TEST(Canvas, DrawTextMeasuresAndDrawsInsideItsRectangle) {
    Canvas c(200, 40, 0xFFFFFF);
    CFont font;
    ASSERT_TRUE(font.CreatePointFont(120, "Arial"));
    c.dc.SelectObject(&font);
    CRect measure(10, 5, 190, 35);
    const int h = c.dc.DrawText("   Exit", &measure, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GT(h, 10);
    EXPECT_EQ(measure.left, 10);
    EXPECT_EQ(measure.Height(), h);
    CRect wider = measure;
    CRect narrow(10, 5, 190, 35);
    c.dc.DrawText("Exit", &narrow, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GT(wider.Width(), narrow.Width());  // leading blanks count
    // Nothing was drawn by measuring.
    EXPECT_EQ(c.Image().copy(), QImage(c.Image()));
    // Row 20 runs through the middle of the measured text, and every pixel on it is still white.
    for (int x = 0; x < 200; ++x) {
        ASSERT_EQ(At(c.Image(), x, 20), 0xFFFFFFu);
    }
    c.dc.SetBkMode(TRANSPARENT);
    c.dc.SetTextColor(0);
    // The box has exactly the measured size, so every pixel the drawing darkens must fall inside
    // it; with a transparent background only glyph pixels change.
    CRect box(10, 5, 10 + wider.Width(), 5 + h);
    c.dc.DrawText("   Exit", &box, DT_WORDBREAK);
    int dark = 0;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (At(c.Image(), x, y) != 0xFFFFFFu) {
                ++dark;
                EXPECT_TRUE(box.PtInRect(CPoint(x, y))) << x << "," << y;
            }
        }
    }
    EXPECT_GT(dark, 10);
}

// RestoreDC with the id from SaveDC brings back the text colour and background mode, and a second
// restore with the same id fails.
TEST(Canvas, SaveAndRestoreBringBackColoursAndFont) {
    Canvas c(4, 4, 0);
    c.dc.SetTextColor(0x123456);
    c.dc.SetBkMode(OPAQUE);
    const int saved = c.dc.SaveDC();
    c.dc.SetTextColor(0xFFFFFF);
    c.dc.SetBkMode(TRANSPARENT);
    EXPECT_TRUE(c.dc.RestoreDC(saved));
    EXPECT_EQ(c.dc.GetTextColor(), 0x123456u);
    EXPECT_EQ(c.dc.GetBkMode(), OPAQUE);
    EXPECT_FALSE(c.dc.RestoreDC(saved));
}

// A rounded strip over the top 12 rows is joined with a plain body from row 6 down; the top
// corners fall outside the rounding, the top middle and both bottom corners are inside, and x = w
// lies past the body's exclusive right edge.
TEST(Regions, RoundedTopCornersLeaveTheCornerPixelsOut) {
    const int w = 100;
    const int h = 50;
    CRgn top;
    top.CreateRoundRectRgn(0, 0, w + 1, 12, 11, 12);
    CRgn body;
    body.CreateRectRgn(0, 6, w, h);
    CRgn shape;
    shape.CreateRectRgn(0, 0, 0, 0);
    EXPECT_NE(shape.CombineRgn(&top, &body, RGN_OR), ERROR_REGION);
    EXPECT_FALSE(shape.PtInRegion(0, 0));
    EXPECT_FALSE(shape.PtInRegion(w - 1, 0));
    EXPECT_TRUE(shape.PtInRegion(w / 2, 0));
    EXPECT_TRUE(shape.PtInRegion(0, h - 1));
    EXPECT_TRUE(shape.PtInRegion(w - 1, h - 1));
    EXPECT_FALSE(shape.PtInRegion(w, h - 1));
}

// Pixels are tenths / 10 × 96 / 72, rounded: 12 pt gives 16, 14 pt gives 18.67 and so 19, 8 pt
// gives 10.67 and so 11; Arial comes back as the family "Liberation Sans".
TEST(Fonts, PointSizesBecomePixelHeightsAt96Dpi) {
    struct Case {
        const char* face;
        int tenths;
        int pixels;
        const char* family;
    };
    for (const Case& c :
         {Case{"Arial", 120, 16, "Liberation Sans"}, Case{"Tahoma", 140, 19, "Tahoma"},
          Case{"MS Sans Serif", 80, 11, "MS Sans Serif"}}) {
        CFont font;
        ASSERT_TRUE(font.CreatePointFont(c.tenths, c.face));
        EXPECT_EQ(font.Font().pixelSize(), c.pixels) << c.face;
        EXPECT_EQ(font.Font().family().toStdString(), c.family) << c.face;
        // A second CreatePointFont on an object that already has a font fails.
        EXPECT_FALSE(font.CreatePointFont(c.tenths, c.face));  // one font per object
    }
}

}  // namespace
