// The bitmap button: its state from mouse and keyboard, and its paint in both modes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "CaseName.h"
#include "ImageLib/ImageLib.h"
#include "Platform/Os/Trace.h"
#include "SkinFixtures.h"

namespace {

using skin::SkinDialog;

// Turns one pixel of a rendered image into a COLORREF, so it can be compared directly with the hex
// colour constants and GetSysColor values the tests use.
COLORREF At(const QImage& image, int x, int y) {
    return win::FromQColor(image.pixelColor(x, y));
}

// Builds two real skinned dialogs for every test: the main window with its bitmap Exit button, and
// a strip whose Update button has no bitmaps and so is drawn.
class BmpButtonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Create below is given the template ids that this call registers, so it must come first.
        skin::RegisterTemplates();
        // configure runs inside OnInitDialog, before the base dialog's own initialisation, so it
        // has to be set before Create.
        main.configure = skin::ConfigureMain;
        ASSERT_TRUE(main.Create(skin::kMain));
        CDataExchange mainDx(&main, FALSE);
        DDX_Control(&mainDx, 1006, exitButton);
        exitButton.SetUseTheme(FALSE);
        // Only the normal (132) and pressed (133) images are set. The zeros leave every other
        // state without an image, which the disabled-paint check relies on.
        exitButton.SetBitmaps(132, 133, 0, 0, 0, 0, 0);
        // Takes the normal image's size, 107x27, as the first test checks.
        exitButton.SizeToBitmap();
        exitButton.SetTextFormat(0);
        ASSERT_TRUE(font.CreatePointFont(120, "Arial"));
        exitButton.SetFont(&font);

        strip.configure = skin::ConfigureStrip;
        ASSERT_TRUE(strip.Create(skin::kStrip, &main));
        CDataExchange stripDx(&strip, FALSE);
        DDX_Control(&stripDx, 1014, updateButton);
        updateButton.SetUseTheme(FALSE);
        updateButton.SetFont(&font);
        // Each WM_COMMAND for id 1014 bumps clicks, so tests can tell one click from none or two.
        strip.OnCommandId(1014, [this] { ++clicks; });
        // Under the header and away from the Exit and Help buttons.
        strip.SetWindowPos(nullptr, 15, 102, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        main.ShowWindow(SW_SHOW);
        strip.ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        // Delivers pending DeferredDelete events, so objects queued with deleteLater are gone
        // before the next test builds its fixture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Paints `button` with `state` onto a canvas of the parent's background colour.
    QImage Paint(CBmpButton& button, UINT state, COLORREF background) {
        // The client rectangle gives both the canvas size and rcItem, so pixel (x, y) of the
        // result is client point (x, y).
        CRect rc;
        button.GetClientRect(&rc);
        QImage image(rc.Width(), rc.Height(), QImage::Format_ARGB32_Premultiplied);
        image.fill(win::ToQColor(background));
        CDC dc;
        dc.AttachCanvas(&image, CPoint(0, 0), rc);
        // Selects the button's own font, so the text is measured and drawn as it would be on
        // screen.
        dc.SelectFont(button.GetEffectiveFont());
        DRAWITEMSTRUCT dis;
        dis.CtlID = button.GetDlgCtrlID();
        dis.itemState = state;
        dis.hwndItem = &button;
        dis.hDC = &dc;
        dis.rcItem = rc;
        // Calling DrawItem directly lets a test force any itemState combination, whatever the
        // button's real press or focus state is.
        button.DrawItem(&dis);
        return image;
    }

    // Mouse messages carry client coordinates packed as x in the low word and y in the high word.
    LPARAM Point(int x, int y) { return MAKELPARAM(x, y); }

    SkinDialog main{skin::kMain};
    SkinDialog strip{skin::kStrip, &main};
    CBmpButton exitButton;
    CBmpButton updateButton;
    CFont font;
    int clicks = 0;
};

TEST_F(BmpButtonTest, SizeToBitmapTakesTheNormalImagesSize) {
    CRect rc;
    exitButton.GetWindowRect(&rc);
    EXPECT_EQ(rc.Size(), CSize(107, 27));
    CRect before;
    updateButton.GetWindowRect(&before);
    // An id with no bitmap must leave the window's size unchanged instead of shrinking it to
    // nothing.
    updateButton.SetBitmaps(4242);  // no such bitmap
    updateButton.SizeToBitmap();
    CRect after;
    updateButton.GetWindowRect(&after);
    EXPECT_EQ(after.Size(), before.Size());
}

TEST_F(BmpButtonTest, MagentaShowsTheDialogBehindTheButton) {
    const QImage shot = win::RenderWindow(&main);
    CRect rc;
    exitButton.GetWindowRect(&rc);
    main.ScreenToClient(&rc);
    CDibBitmap normal;
    ASSERT_EQ(normal.LoadFromResource(132), S_OK);
    CDibBitmap background;
    ASSERT_EQ(background.LoadFromResource(140), S_OK);
    // The corner is magenta in the image: the background bitmap shows there.
    CRect client;
    main.GetClientRect(&client);
    // The corner must show the background bitmap at the horizontally rescaled position, not the
    // button image's own pixel.
    EXPECT_EQ(At(shot, rc.left, rc.top),
              At(*background.Image(), rc.left * 761 / client.Width(), rc.top));
    // The pill's body is the image's own pixel (away from the text at the left).
    EXPECT_EQ(At(shot, rc.left + 90, rc.top + 20), At(*normal.Image(), 90, 20));
}

TEST_F(BmpButtonTest, PressedImageShowsWhileSelectedAndNormalWhenDisabled) {
    CDibBitmap normal;
    CDibBitmap pressed;
    ASSERT_EQ(normal.LoadFromResource(132), S_OK);
    ASSERT_EQ(pressed.LoadFromResource(133), S_OK);
    // 0x660001 is the main dialog's background colour from ConfigureMain, so corners left
    // unpainted keep it.
    const QImage up = Paint(exitButton, 0, 0x660001);
    const QImage down = Paint(exitButton, ODS_SELECTED, 0x660001);
    const QImage disabled = Paint(exitButton, ODS_DISABLED, 0x660001);
    EXPECT_EQ(At(up, 90, 20), At(*normal.Image(), 90, 20));
    EXPECT_EQ(At(down, 90, 20), At(*pressed.Image(), 90, 20));
    // Guards the two checks above: if both images matched at (90, 20), the pressed check would
    // prove nothing.
    EXPECT_NE(At(*normal.Image(), 90, 20), At(*pressed.Image(), 90, 20));
    EXPECT_EQ(At(up, 0, 0), 0x660001u);
    EXPECT_EQ(At(down, 0, 0), 0x660001u);

    // Without a disabled image a disabled button keeps the normal one, with two-tone text.
    EXPECT_EQ(At(disabled, 90, 20), At(*normal.Image(), 90, 20));
    // Counts pure 0x7F7F7F pixels in the left 60 columns, where the left-aligned Exit text lies.
    // One is enough to show the greyed text was drawn.
    int grey = 0;
    for (int y = 0; y < disabled.height(); ++y) {
        for (int x = 0; x < 60; ++x) {
            grey += At(disabled, x, y) == 0x7F7F7Fu;
        }
    }
    EXPECT_GT(grey, 0);
}

TEST_F(BmpButtonTest, OnlyANormalImageMeansPressingChangesNothingVisible) {
    exitButton.SetBitmaps(132);
    // With no pressed image, the selected paint must match the normal paint pixel for pixel.
    EXPECT_EQ(Paint(exitButton, ODS_SELECTED, 0x660001), Paint(exitButton, 0, 0x660001));
}

TEST_F(BmpButtonTest, DrawnButtonWithFocusHasFrameEdgeAndFocusRectangle) {
    // The first paint fetches the strip's colours.
    const QImage image = Paint(updateButton, ODS_FOCUS, 0x000000);
    // Both colours are the strip's m_crButtonFace and m_crButtonText from ConfigureStrip, read at
    // this first paint.
    EXPECT_EQ(updateButton.GetFaceColor(), 0xFFCCBFu);
    EXPECT_EQ(updateButton.GetTextColor(), 0x842E1Au);
    const int w = image.width();
    const int h = image.height();
    EXPECT_EQ(At(image, 0, 0), 0x000000u);  // black outer frame
    EXPECT_EQ(At(image, w - 1, h - 1), 0x000000u);
    EXPECT_EQ(At(image, 1, 1), GetSysColor(COLOR_3DLIGHT));  // raised edge inside it
    EXPECT_EQ(At(image, w - 2, h - 2), GetSysColor(COLOR_3DDKSHADOW));
    // The focus rectangle is drawn by inverting every other pixel: (4, 4) is the face colour XOR
    // white, while its neighbour (5, 4) is untouched face.
    EXPECT_EQ(At(image, 4, 4), 0xFFCCBFu ^ 0xFFFFFFu);  // dotted focus rectangle
    EXPECT_EQ(At(image, 5, 4), 0xFFCCBFu);
    EXPECT_TRUE(updateButton.GetFlags() & CBmpButton::kFocused);

    // ODS_NOFOCUSRECT hides the dotted rectangle even though ODS_FOCUS is still set.
    const QImage hidden = Paint(updateButton, ODS_FOCUS | ODS_NOFOCUSRECT, 0x000000);
    EXPECT_EQ(At(hidden, 4, 4), 0xFFCCBFu);
}

TEST_F(BmpButtonTest, DrawnButtonPressedFramesBlackAndMovesItsTextOnePixel) {
    const QImage up = Paint(updateButton, 0, 0x000000);
    const QImage down = Paint(updateButton, ODS_SELECTED, 0x000000);
    // Unpressed and unfocused, the corner shows the light edge with no black frame, so the black
    // at the pressed corner is drawn, not canvas.
    EXPECT_EQ(At(up, 0, 0), GetSysColor(COLOR_3DLIGHT));
    EXPECT_EQ(At(down, 0, 0), 0x000000u);
    int textPixels = 0;
    // Rows and columns stop 4 short of the edge, so x + 1 and y + 1 stay inside the image and
    // clear of the frame.
    for (int y = 3; y < up.height() - 4; ++y) {
        for (int x = 3; x < up.width() - 4; ++x) {
            ASSERT_EQ(At(down, x + 1, y + 1), At(up, x, y)) << x << "," << y;
            textPixels += At(up, x, y) != 0xFFCCBFu;
        }
    }
    // Requires real text in the compared area. A plain face would pass the one-pixel shift check
    // trivially.
    EXPECT_GT(textPixels, 20);
}

// Where a drawn button's text lands: the text rectangle's left edge is 2 + the x offset from the
// button's left (left-aligned) or centres the measured width + 6; its top is the y offset + half
// the spare height - 2. The ink is compared with the same text drawn at a known rectangle.
struct TextPlace {
    // Case label; the instantiation uses CaseName() to name each case.
    const char* name;
    UINT format;
    BYTE xOffset;
    BYTE yOffset;
};

class BmpButtonTextPlace : public BmpButtonTest, public ::testing::WithParamInterface<TextPlace> {};

// The top-left corner of what differs from `face` inside `area`.
QPoint InkCorner(const QImage& image, const QRect& area, COLORREF face) {
    // Starts at INT_MAX so that any differing pixel lowers it. If nothing differs, the result
    // stays (INT_MAX, INT_MAX). x and y shrink separately: ink at (5, 9) and (8, 3) gives (5, 3).
    QPoint corner(INT_MAX, INT_MAX);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (At(image, x, y) != face) {
                corner.setX(std::min(corner.x(), x));
                corner.setY(std::min(corner.y(), y));
            }
        }
    }
    return corner;
}

TEST_P(BmpButtonTextPlace, TextRectangleSitsAtItsOffsets) {
    const TextPlace& c = GetParam();
    updateButton.SetTextFormat(c.format);
    updateButton.SetTextOffsets(c.xOffset, c.yOffset);
    const QImage button = Paint(updateButton, 0, 0xFFCCBF);
    const int width = button.width();
    const int height = button.height();

    // The text's measured size and its ink relative to a rectangle at (10, 10).
    QImage probe(width + 20, height + 20, QImage::Format_ARGB32_Premultiplied);
    probe.fill(win::ToQColor(0xFFCCBF));
    CDC dc;
    dc.AttachCanvas(&probe, CPoint(0, 0), CRect(0, 0, probe.width(), probe.height()));
    dc.SelectFont(updateButton.GetEffectiveFont());
    // Word breaking is added both when measuring and when drawing, so the measured wrap matches
    // the drawn text.
    const UINT format = c.format | DT_WORDBREAK;
    // Measures within the same left and right bounds the button's text rectangle starts from, so
    // wrapping widths agree.
    CRect measure(2 + c.xOffset, 0, width - 2, height);
    dc.DrawText("Update", -1, &measure, format | DT_CALCRECT);
    const int w = measure.Width() + 6;
    const int h = measure.Height();
    CRect at(10, 10, 10 + w, 10 + h);
    dc.SetTextColor(0x842E1A);
    dc.SetBkMode(TRANSPARENT);
    dc.DrawText("Update", -1, &at, format);
    // Subtracting the rectangle's corner leaves the offset from a text rectangle to its first ink,
    // which holds wherever the rectangle sits.
    const QPoint ink = InkCorner(probe, probe.rect(), 0xFFCCBF) - QPoint(10, 10);

    // Worked example: for LeftWithOffsets, left = 2 + 7 = 9. For Centred, a 100-wide button with w
    // = 50 gives (100 - 50) / 2 = 25. With height 22, h 16 and yOffset 3, top = 3 + 3 - 2 = 4.
    const int left = (c.format & DT_CENTER) ? (width - w) / 2 : 2 + c.xOffset;
    const int top = c.yOffset + (height - h) / 2 - 2;
    // A 2-pixel border is skipped, so frame and edge pixels, which differ from the face, are not
    // taken for ink.
    const QPoint seen = InkCorner(button, QRect(2, 2, width - 4, height - 4), 0xFFCCBF);
    EXPECT_EQ(seen, QPoint(left, top) + ink)
        << "text rectangle expected at " << left << "," << top << " in " << width << "x" << height;
}

INSTANTIATE_TEST_SUITE_P(Places, BmpButtonTextPlace,
                         ::testing::Values(TextPlace{"Left", 0, 0, 0},
                                           TextPlace{"LeftWithOffsets", 0, 7, 3},
                                           TextPlace{"Centred", DT_CENTER, 0, 0}),
                         CaseName());

TEST_F(BmpButtonTest, ColoursAreFetchedOnceAtTheFirstPaint) {
    Paint(updateButton, 0, 0);
    // Changing the strip's face colour after the first paint must not reach the button, since its
    // colours are cached once kColorsFetched is set.
    strip.m_crButtonFace = 0x00FF00;
    Paint(updateButton, 0, 0);
    EXPECT_EQ(updateButton.GetFaceColor(), 0xFFCCBFu);
    EXPECT_TRUE(updateButton.GetFlags() & CBmpButton::kColorsFetched);
    // kUseTheme stays clear because SetUp called SetUseTheme(FALSE).
    EXPECT_FALSE(updateButton.GetFlags() & CBmpButton::kUseTheme);
}

TEST_F(BmpButtonTest, MousePressAndReleaseInsideClickOnce) {
    updateButton.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    EXPECT_TRUE(updateButton.GetFlags() & CBmpButton::kPressed);
    EXPECT_TRUE(updateButton.IsPushed());
    updateButton.SendMessage(WM_LBUTTONUP, 0, Point(5, 5));
    EXPECT_FALSE(updateButton.GetFlags() & CBmpButton::kPressed);
    EXPECT_FALSE(updateButton.IsPushed());
    EXPECT_EQ(clicks, 1);
}

TEST_F(BmpButtonTest, ReleaseOutsideIsTracedAndDoesNotClick) {
    os::TraceCapture trace;
    updateButton.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    // x = -40 lies left of the button, so the release is outside it. It is traced, clears the
    // pushed state and sends no command.
    updateButton.SendMessage(WM_LBUTTONUP, 0, Point(-40, 5));
    EXPECT_EQ(trace.Text(), "Bogus up click discarded\n");
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(updateButton.IsPushed());
}

TEST_F(BmpButtonTest, DoubleClickCountsAsTwoPresses) {
    updateButton.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    updateButton.SendMessage(WM_LBUTTONUP, 0, Point(5, 5));
    // A double-click arrives in place of the second button-down and is handled as a press, so the
    // following release clicks again.
    updateButton.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, Point(5, 5));
    updateButton.SendMessage(WM_LBUTTONUP, 0, Point(5, 5));
    EXPECT_EQ(clicks, 2);
}

TEST_F(BmpButtonTest, DisabledButtonIgnoresTheMouse) {
    updateButton.EnableWindow(FALSE);
    updateButton.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, Point(5, 5));
    // While disabled, a press sets no flag, so the later release has nothing to complete.
    EXPECT_FALSE(updateButton.GetFlags() & CBmpButton::kPressed);
    updateButton.SendMessage(WM_LBUTTONUP, 0, Point(5, 5));
    EXPECT_EQ(clicks, 0);
}

TEST_F(BmpButtonTest, SpaceAndEnterPressAndFocusLossClears) {
    updateButton.SendMessage(WM_KEYDOWN, VK_SPACE, 1);
    EXPECT_TRUE(updateButton.GetFlags() & CBmpButton::kPressed);
    EXPECT_TRUE(updateButton.IsPushed());
    updateButton.SendMessage(WM_KEYUP, VK_SPACE, 1);
    EXPECT_FALSE(updateButton.GetFlags() & CBmpButton::kPressed);
    EXPECT_EQ(clicks, 1);

    updateButton.SendMessage(WM_KEYDOWN, VK_RETURN, 1);
    EXPECT_TRUE(updateButton.GetFlags() & CBmpButton::kPressed);
    // Losing focus while Enter is held clears the press without a click, so clicks stays at 1.
    updateButton.SendMessage(WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(updateButton.GetFlags() & CBmpButton::kPressed);
    EXPECT_EQ(clicks, 1);
}

TEST_F(BmpButtonTest, HoverTracksEnterAndLeave) {
    QWidget* w = updateButton.GetWidget();
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    // Hot tracking follows the widget's own Qt move and leave events, so they are sent straight to
    // it.
    QApplication::sendEvent(w, &move);
    EXPECT_TRUE(updateButton.IsHot());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    EXPECT_FALSE(updateButton.IsHot());
    // Leaving again without a move in between sends nothing new.
    QApplication::sendEvent(w, &leave);
    EXPECT_FALSE(updateButton.IsHot());

    QApplication::sendEvent(w, &move);
    // Losing focus also clears the hot state, even though the pointer never left.
    updateButton.SendMessage(WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(updateButton.IsHot());
}

}  // namespace
