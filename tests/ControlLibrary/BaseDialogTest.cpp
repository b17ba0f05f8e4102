// The skinned dialog base: colours, background, region, activation, hover timer, F1 and the
// shortcut filter.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>

#include "CaseName.h"
#include "ImageLib/ImageLib.h"
#include "Platform/Window/Timers.h"
#include "SkinFixtures.h"

namespace {

using skin::SkinDialog;

// Reads one pixel of a rendered image as a COLORREF, so it can be compared directly with the
// colours the dialog stores and reports.
COLORREF At(const QImage& image, int x, int y) {
    return win::FromQColor(image.pixelColor(x, y));
}

// Fixture for every test here, ShortcutFilter included.
class BaseDialogTest : public ::testing::Test {
  protected:
    // The shortcut latch is static and shared by all dialogs, so it is cleared before each test;
    // otherwise a latch left set by one test would change the outcome of the next.
    void SetUp() override {
        skin::RegisterTemplates();
        CBaseDialog::ClearShortcutLatch();
    }
    void TearDown() override {
        // Releases any simulated modifier keys a test set, and runs deferred deletes so the
        // windows a test made are gone before the next test starts.
        win::SetKeyModifiers(false, false, false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(BaseDialogTest, ColourMessagesAnswerWithTheDialogColours) {
    SkinDialog dlg(skin::kMain);
    dlg.configure = skin::ConfigureMain;
    ASSERT_TRUE(dlg.Create(skin::kMain));
    COLORREF cr = 0x123456;
    // The colour messages write through the pointer passed in WPARAM and return 1. The starting
    // value 0x123456 matches neither expected colour, so each check proves a value was really
    // written.
    EXPECT_EQ(dlg.SendMessage(BDM_GETBUTTONTEXTCOLOR, reinterpret_cast<WPARAM>(&cr)), 1);
    EXPECT_EQ(cr, 0xFFFFFFu);
    EXPECT_EQ(dlg.SendMessage(BDM_GETBUTTONFACECOLOR, reinterpret_cast<WPARAM>(&cr)), 1);
    // The face colour was taken at construction, before the background changed.
    EXPECT_EQ(cr, GetSysColor(COLOR_BTNFACE));
    // ConfigureMain's later background change shows up here but not in the face colour above, so
    // the two are stored separately.
    EXPECT_EQ(dlg.m_crBackground, 0x660001u);
    EXPECT_EQ(dlg.SendMessage(BDM_ISTHEMEACTIVE), 0);
}

TEST_F(BaseDialogTest, BackgroundBitmapIsStretchedAcrossTheTop) {
    SkinDialog dlg(skin::kPanel);
    dlg.configure = [](SkinDialog& d) {
        d.SetBackgroundColor(0x660001);
        d.SetBackgroundBitmaps(136, 0);
    };
    ASSERT_TRUE(dlg.Create(skin::kPanel));
    dlg.ShowWindow(SW_SHOW);
    const QImage shot = win::RenderWindow(&dlg);
    CRect client;
    dlg.GetClientRect(&client);
    CDibBitmap bmp;
    ASSERT_EQ(bmp.LoadFromResource(136), S_OK);
    const QImage& src = *bmp.Image();
    // Stretched horizontally only: row 40 of the window is row 40 of the bitmap.
    const int x = client.Width() - 1;
    // The bitmap column is scaled by bitmap width over client width. For example, with a 300-pixel
    // client and a 600-pixel bitmap, x = 299 reads bitmap column 598.
    EXPECT_EQ(At(shot, x, 40), At(src, src.width() * x / client.Width(), 40));
    EXPECT_EQ(At(shot, 0, 40), At(src, 0, 40));
    EXPECT_EQ(At(shot, 5, client.Height() - 2), 0x660001u);  // below the bitmap
}

// Bitmaps are switched on but both ids are 0, so nothing should be drawn over the background
// colour.
TEST_F(BaseDialogTest, BitmapsOnWithoutIdsPaintOnlyTheBackground) {
    SkinDialog dlg(skin::kPanel);
    dlg.configure = [](SkinDialog& d) {
        d.SetBackgroundColor(0x660001);
        d.SetBackgroundBitmaps(0, 0);
    };
    ASSERT_TRUE(dlg.Create(skin::kPanel));
    dlg.ShowWindow(SW_SHOW);
    const QImage shot = win::RenderWindow(&dlg);
    // Samples every seventh row down the right edge, starting at row 7, because the top corners
    // are cut by the window region.
    for (int y = 7; y < shot.height(); y += 7) {  // below the rounded corners
        ASSERT_EQ(At(shot, shot.width() - 1, y), 0x660001u) << y;
    }
}

TEST_F(BaseDialogTest, TransparentStaticShowsTheBitmapAndAnOpaqueOneTheBackground) {
    SkinDialog dlg(skin::kPanel);
    dlg.configure = [](SkinDialog& d) {
        d.SetBackgroundColor(0x660001);
        d.SetBackgroundBitmaps(136, 0);
        d.m_crStaticText = 0xF1DEE9;
    };
    ASSERT_TRUE(dlg.Create(skin::kPanel));
    dlg.ShowWindow(SW_SHOW);
    const QImage shot = win::RenderWindow(&dlg);
    // A reference render with both statics hidden shows what the dialog alone paints at the
    // statics' positions.
    const QImage plain = [&] {
        SkinDialog bare(skin::kPanel);
        bare.configure = [](SkinDialog& d) {
            d.SetBackgroundColor(0x660001);
            d.SetBackgroundBitmaps(136, 0);
        };
        bare.Create(skin::kPanel);
        bare.GetDlgItem(2001)->ShowWindow(SW_HIDE);
        bare.GetDlgItem(2002)->ShowWindow(SW_HIDE);
        bare.ShowWindow(SW_SHOW);
        return win::RenderWindow(&bare);
    }();
    CRect transparent;
    CRect opaque;
    dlg.GetDlgItem(2001)->GetWindowRect(&transparent);
    dlg.GetDlgItem(2002)->GetWindowRect(&opaque);
    // The statics' rectangles come back in screen coordinates and are converted to the dialog's
    // client coordinates before they are used as indexes into the renders.
    dlg.ScreenToClient(&transparent);
    dlg.ScreenToClient(&opaque);
    // A corner of each static, away from its text.
    EXPECT_EQ(At(shot, transparent.left + 1, transparent.top + 1),
              At(plain, transparent.left + 1, transparent.top + 1));
    // Without the statics, this pixel is not the background colour, so the next check passes only
    // if the opaque static paints its own background over the bitmap.
    EXPECT_NE(At(plain, opaque.left + 1, opaque.top + 1), 0x660001u);
    EXPECT_EQ(At(shot, opaque.left + 1, opaque.top + 1), 0x660001u);
}

TEST_F(BaseDialogTest, CaptionlessPopupGetsRoundedTopCorners) {
    SkinDialog dlg(skin::kMain);
    dlg.configure = skin::ConfigureMain;
    ASSERT_TRUE(dlg.Create(skin::kMain));
    dlg.ShowWindow(SW_SHOW);
    CRect wr;
    dlg.GetWindowRect(&wr);
    const QRegion region = dlg.GetWindowRgn();
    ASSERT_FALSE(region.isEmpty());
    // Region points are relative to the window. Only the two top corners are left out, while the
    // top middle and both bottom corners stay in, so only the top is rounded.
    EXPECT_FALSE(region.contains(QPoint(0, 0)));
    EXPECT_FALSE(region.contains(QPoint(wr.Width() - 1, 0)));
    EXPECT_TRUE(region.contains(QPoint(wr.Width() / 2, 0)));
    EXPECT_TRUE(region.contains(QPoint(0, wr.Height() - 1)));
    EXPECT_TRUE(region.contains(QPoint(wr.Width() - 1, wr.Height() - 1)));

    // A zero width leaves the region it had.
    dlg.SetWindowPos(nullptr, 0, 0, 0, wr.Height(), SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(dlg.GetWindowRgn(), region);
}

TEST_F(BaseDialogTest, CaptionedAndChildDialogsKeepRectangles) {
    SkinDialog captioned(skin::kCaptioned);
    ASSERT_TRUE(captioned.Create(skin::kCaptioned));
    captioned.ShowWindow(SW_SHOW);
    // An empty region means no window region was set, so the captioned dialog keeps its full
    // rectangle; the check below shows the same for a child strip.
    EXPECT_TRUE(captioned.GetWindowRgn().isEmpty());

    SkinDialog main(skin::kMain);
    ASSERT_TRUE(main.Create(skin::kMain));
    SkinDialog strip(skin::kStrip, &main);
    ASSERT_TRUE(strip.Create(skin::kStrip, &main));
    strip.ShowWindow(SW_SHOW);
    main.ShowWindow(SW_SHOW);
    EXPECT_TRUE(strip.GetWindowRgn().isEmpty());
}

TEST_F(BaseDialogTest, ActivationWithoutAnotherWindowIsAnsweredWithoutDefault) {
    SkinDialog dlg(skin::kMain);
    ASSERT_TRUE(dlg.Create(skin::kMain));
    // Both activation messages return 1 even though lParam names no other window.
    EXPECT_EQ(dlg.SendMessage(WM_ACTIVATE, WA_ACTIVE, 0), 1);
    EXPECT_EQ(dlg.SendMessage(WM_NCACTIVATE, FALSE, 0), 1);
}

TEST_F(BaseDialogTest, HoverTimerRunsEvery100MsAndStopsWithTheWindow) {
    // ManualTimers fire only when Advance is called, so the tick counts below are exact.
    win::ManualTimers timers;
    SkinDialog dlg(skin::kMain);
    dlg.passTicks = true;
    ASSERT_TRUE(dlg.Create(skin::kMain));
    EXPECT_EQ(dlg.m_nTimerId, HELP_HOVER_TIMER);
    EXPECT_EQ(timers.Period(&dlg, HELP_HOVER_TIMER), 100u);
    // A derived dialog sees the base's ticks beside its own.
    dlg.SetTimer(9029, 10);
    // Advancing 100 ms fires the 100 ms hover timer once and the 10 ms timer ten times (100 / 10).
    timers.Advance(100);
    EXPECT_EQ(std::count(dlg.ownTicks.begin(), dlg.ownTicks.end(), HELP_HOVER_TIMER), 1);
    EXPECT_EQ(std::count(dlg.ownTicks.begin(), dlg.ownTicks.end(), UINT_PTR{9029}), 10);
    // The main window's poll takes the same id and so replaces the hover timer.
    dlg.SetTimer(HELP_HOVER_TIMER, 10);
    EXPECT_EQ(timers.Period(&dlg, HELP_HOVER_TIMER), 10u);
    dlg.DestroyWindow();
    // Destroying the dialog leaves no timer running, including the hover id whose period was
    // replaced.
    EXPECT_EQ(timers.RunningCount(), 0u);
}

TEST_F(BaseDialogTest, F1ReachesOnHelpFromTheDialogAndFromAFocusedControl) {
    SkinDialog main(skin::kMain);
    ASSERT_TRUE(main.Create(skin::kMain));
    main.ShowWindow(SW_SHOW);
    // F1 is sent to the dialog's own widget.
    QTest::keyClick(main.GetWidget(), Qt::Key_F1);
    EXPECT_EQ(main.helps, 1);

    SkinDialog strip(skin::kStrip, &main);
    ASSERT_TRUE(strip.Create(skin::kStrip, &main));
    strip.ShowWindow(SW_SHOW);
    // F1 on control 1014 inside the strip reaches the strip's OnHelp. The main window's count
    // stays at 1, so help is not passed up to the parent.
    QTest::keyClick(strip.GetDlgItem(1014)->GetWidget(), Qt::Key_F1);
    EXPECT_EQ(strip.helps, 1);
    EXPECT_EQ(main.helps, 1);
}

struct ShortcutCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // A nonzero value is the WPARAM that both the strip and the main window must receive.
    WPARAM code;  // 0: not a shortcut
};

// Builds a main window with a child strip, and binds button to strip control 1014 so key-downs
// that reach the control are counted.
class ShortcutFilter : public BaseDialogTest, public ::testing::WithParamInterface<ShortcutCase> {
  protected:
    void SetUp() override {
        BaseDialogTest::SetUp();
        ASSERT_TRUE(main.Create(skin::kMain));
        strip.configure = skin::ConfigureStrip;
        ASSERT_TRUE(strip.Create(skin::kStrip, &main));
        CDataExchange dx(&strip, FALSE);
        // DDX_Control attaches button to the existing control 1014 of the strip; loading rather
        // than saving is enough for that.
        DDX_Control(&dx, 1014, button);
        main.ShowWindow(SW_SHOW);
        strip.ShowWindow(SW_SHOW);
    }
    // main is declared before strip, so the strip's parent exists when strip is constructed, and
    // the strip is destroyed first.
    SkinDialog main{skin::kMain};
    SkinDialog strip{skin::kStrip, &main};
    skin::KeyButton button;
};

TEST_P(ShortcutFilter, KeysInAStripAreTakenOrPassedOn) {
    const ShortcutCase& c = GetParam();
    QWidget* target = button.GetWidget();
    QTest::keyPress(target, c.key, c.modifiers);
    QCoreApplication::processEvents();  // the strip gets the posted shortcut
    QCoreApplication::processEvents();  // and posts it on to the main window
    if (c.code != 0) {
        // A key taken as a shortcut never reaches the control, and it sets the latch.
        EXPECT_EQ(button.keyDowns, 0);
        EXPECT_EQ(strip.shortcuts, std::vector<WPARAM>{c.code});
        // The strip does nothing with it, so it climbs to the main window, which has no parent.
        EXPECT_EQ(main.shortcuts, std::vector<WPARAM>{c.code});
        EXPECT_TRUE(CBaseDialog::ShortcutLatched());
    } else {
        EXPECT_EQ(button.keyDowns, 1);
        EXPECT_TRUE(strip.shortcuts.empty());
        EXPECT_TRUE(main.shortcuts.empty());
    }
    QTest::keyRelease(target, c.key, c.modifiers);
    // Releasing the key clears the latch whether or not the key was taken.
    EXPECT_FALSE(CBaseDialog::ShortcutLatched());
}

// Cases with code 0 cover common edit keys, window-closing combinations, and letters pressed alone
// or with Shift. Each of these must reach the control untouched.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutFilter,
    ::testing::Values(ShortcutCase{"CtrlD", Qt::Key_D, Qt::ControlModifier, 0x444},
                      ShortcutCase{"F5", Qt::Key_F5, Qt::NoModifier, 0x74},
                      ShortcutCase{"F12", Qt::Key_F12, Qt::NoModifier, 0x7B},
                      ShortcutCase{"ShiftF2", Qt::Key_F2, Qt::ShiftModifier, 0x271},
                      ShortcutCase{"Alt7", Qt::Key_7, Qt::AltModifier, 0x837},
                      ShortcutCase{"CtrlShiftC", Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier,
                                   0x643},
                      ShortcutCase{"CtrlC", Qt::Key_C, Qt::ControlModifier, 0},
                      ShortcutCase{"CtrlV", Qt::Key_V, Qt::ControlModifier, 0},
                      ShortcutCase{"CtrlZ", Qt::Key_Z, Qt::ControlModifier, 0},
                      ShortcutCase{"AltF4", Qt::Key_F4, Qt::AltModifier, 0},
                      ShortcutCase{"CtrlF4", Qt::Key_F4, Qt::ControlModifier, 0},
                      ShortcutCase{"PlainLetter", Qt::Key_D, Qt::NoModifier, 0},
                      ShortcutCase{"ShiftLetter", Qt::Key_D, Qt::ShiftModifier, 0}),
    CaseName());

TEST_F(ShortcutFilter, HeldShortcutLetsFurtherKeysReachTheControl) {
    QWidget* target = button.GetWidget();
    QTest::keyPress(target, Qt::Key_D, Qt::ControlModifier);
    // While Ctrl+D holds the latch, Ctrl+E is not taken. It goes to the button, and the strip
    // records only 0x444.
    QTest::keyPress(target, Qt::Key_E, Qt::ControlModifier);  // latch still set
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.shortcuts, std::vector<WPARAM>{0x444});
    EXPECT_EQ(button.keyDowns, 1);
    QTest::keyRelease(target, Qt::Key_E, Qt::ControlModifier);
    // After E is released the latch is clear, so the next Ctrl+E is taken as a new shortcut and
    // the button's count stays at 1.
    QTest::keyPress(target, Qt::Key_E, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.shortcuts, (std::vector<WPARAM>{0x444, 0x445}));
    EXPECT_EQ(button.keyDowns, 1);
    QTest::keyRelease(target, Qt::Key_E, Qt::ControlModifier);
}

TEST_F(ShortcutFilter, NoShortcutsWhileTheParentIsDisabledOrInTheMainWindow) {
    // Sets a simulated modifier so that the plain 'D' key-down can count as a shortcut wherever
    // shortcuts are allowed.
    win::SetKeyModifiers(false, true, false);
    MSG msg{&button, WM_KEYDOWN, 'D', 0};
    main.EnableWindow(FALSE);
    // While the parent is disabled, the strip does not take the key.
    EXPECT_FALSE(strip.PreTranslateMessage(&msg));
    main.EnableWindow(TRUE);
    MSG onMain{&main, WM_KEYDOWN, 'D', 0};
    // A key sent to the main window itself is never a shortcut, and it leaves the latch clear.
    EXPECT_FALSE(main.PreTranslateMessage(&onMain));
    EXPECT_FALSE(CBaseDialog::ShortcutLatched());
    // With the parent enabled again, the same message is taken and the latch is set.
    EXPECT_TRUE(strip.PreTranslateMessage(&msg));
    EXPECT_TRUE(CBaseDialog::ShortcutLatched());
}

}  // namespace
