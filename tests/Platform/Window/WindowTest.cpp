// Dialogs from templates, modal runs, timers, keyboard and close handling, mouse clicks.
#include <gtest/gtest.h>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>
#include <functional>

#include "CaseName.h"
#include "Platform/Window/Dialog.h"
#include "Platform/Window/DropTarget.h"
#include "Platform/Window/ModalLoop.h"
#include "Platform/Window/Timers.h"
#include "Platform/Window/Wnd.h"

namespace {

// Template ids are only keys for RegisterDialogTemplate and the Create, DoModal and constructor
// calls below; the same three are registered again before every test.
constexpr UINT kStripTemplate = 9134;
constexpr UINT kPopupTemplate = 9135;
constexpr UINT kMainTemplate = 9102;

// Sizes and control rectangles are in dialog units, which the window code converts to pixels with
// the dialog font's base units. None of the three dialog styles has WS_VISIBLE except the main
// one, so strip and popup stay hidden until ShowWindow; strip and popup carry DS_MODALFRAME, which
// the frame tests measure as a three-pixel border.
void RegisterTemplates() {
    win::DialogTemplate strip;
    strip.cx = 484;
    strip.cy = 22;
    // A child with DS_CONTROL is what lets its Enter and Escape reach the dialog it sits in, as
    // KeysInAControlChildDialogGoToTheDialogItSitsIn checks.
    strip.style = WS_CHILD | DS_CONTROL | DS_MODALFRAME;
    strip.exStyle = WS_EX_TOOLWINDOW;
    strip.controls = {
        {1014, win::ControlKind::Button, 328, 3, 72, 17,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, "Update"},
        {1015, win::ControlKind::Button, 405, 3, 72, 17,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, 0, "Backup"},
        {1013, win::ControlKind::Static, 1, 3, 320, 17,
         WS_CHILD | WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE, 0, "Static"},
    };
    win::RegisterDialogTemplate(kStripTemplate, strip);

    win::DialogTemplate popup;
    popup.cx = 303;
    popup.cy = 105;
    popup.style = WS_POPUP | DS_MODALFRAME | WS_CLIPCHILDREN;
    // Control 1016 lacks WS_VISIBLE on purpose:
    // ControlsWithoutVisibleStyleStayHiddenWhenTheDialogShows expects it hidden while 1024 shows.
    popup.controls = {
        {1024, win::ControlKind::Static, 9, 88, 286, 8, WS_CHILD | WS_VISIBLE | SS_CENTER, 0, ""},
        {IDOK, win::ControlKind::Button, 9, 70, 50, 14,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, "OK"},
        {1016, win::ControlKind::Progress, 9, 50, 286, 8, WS_CHILD, 0, ""},
    };
    win::RegisterDialogTemplate(kPopupTemplate, popup);

    win::DialogTemplate main;
    main.cx = 503;
    main.cy = 231;
    main.style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    win::RegisterDialogTemplate(kMainTemplate, main);
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterTemplates();
        // A quit posted by PostedQuitEndsNestedModalLoops would otherwise stay set and make every
        // later DoModal return -1 at once, so it is cleared both before and after each test.
        win::ResetQuit();
    }
    void TearDown() override {
        win::ResetQuit();
        // Destroyed windows leave objects for deferred deletion; flushing them here keeps one
        // test's leftovers from being deleted during the next.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// A dialog that counts what reaches it and ends only when told to.
class CountingDialog : public CDialog {
  public:
    using CDialog::CDialog;
    int inits = 0;
    int oks = 0;
    int cancels = 0;
    int destroys = 0;
    std::vector<UINT_PTR> ticks;
    std::function<void()> onInit;
    bool endOnCancel = false;

    // The base OnInitDialog runs before onInit, so the hook already finds the controls; returning
    // TRUE means the run is not ended here unless onInit calls EndDialog.
    BOOL OnInitDialog() override {
        ++inits;
        CDialog::OnInitDialog();
        if (onInit) {
            onInit();
        }
        return TRUE;
    }
    // OnOK only counts and never ends the dialog, so tests that need an end call EndDialog
    // themselves.
    void OnOK() override { ++oks; }
    void OnCancel() override {
        ++cancels;
        if (endOnCancel) {
            EndDialog(IDCANCEL);
        }
    }

  protected:
    void OnTimer(UINT_PTR id) override { ticks.push_back(id); }
    void OnDestroy() override {
        ++destroys;
        CDialog::OnDestroy();
    }
};

TEST(DialogUnits, MapDialogRectRoundsEachEdgeLikeMulDiv) {
    struct Case {
        const char* name;
        CRect in;
        CSize base;
        CRect out;
    };
    // Each case checks x scaled by base.cx / 4 and y by base.cy / 8, rounded half up: for "strip
    // button", 328 * 6 / 4 = 492, 3 * 13 / 8 = 4.875 -> 5, 400 * 6 / 4 = 600 and 20 * 13 / 8 =
    // 32.5 -> 33; "half rounds up" gives 2 * 7 / 4 = 3.5 -> 4 and 4 * 13 / 8 = 6.5 -> 7.
    const Case cases[] = {
        {"strip button", {328, 3, 400, 20}, {6, 13}, {492, 5, 600, 33}},
        {"origin", {0, 0, 0, 0}, {7, 15}, {0, 0, 0, 0}},
        {"half rounds up", {2, 4, 2, 4}, {7, 13}, {4, 7, 4, 7}},
        {"wide font", {10, 8, 50, 22}, {8, 16}, {20, 16, 100, 44}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win::MapDialogRect(c.in, c.base), c.out) << c.name;
    }
}

TEST_F(WindowTest, DialogBaseUnitsComeFromTheDialogFont) {
    // The bounds leave room for font metrics that differ from one platform to another while
    // keeping layouts within a pixel or so of the expected size.
    const CSize base = win::DialogBaseUnits(win::MakeFont("MS Sans Serif", 80));
    // The stand-in font has the classic metrics closely enough for layouts to hold.
    EXPECT_GE(base.cx, 5);
    EXPECT_LE(base.cx, 7);
    EXPECT_GE(base.cy, 12);
    EXPECT_LE(base.cy, 15);
}

TEST_F(WindowTest, ChildDialogGetsItsControlsAtTheConvertedRectangles) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    CountingDialog strip(kStripTemplate, &main);
    ASSERT_TRUE(strip.Create(kStripTemplate, &main));
    EXPECT_EQ(strip.inits, 1);
    EXPECT_EQ(strip.GetParent(), &main);

    // Base units are read back from the dialog, so the expected pixel rectangles follow whatever
    // font the dialog was given.
    const CSize base = strip.GetBaseUnits();
    const CRect client = win::MapDialogRect(CRect(0, 0, 484, 22), base);
    CRect rc;
    strip.GetClientRect(&rc);
    EXPECT_EQ(rc, client);
    // A modal frame on a child draws a three-pixel border outside the client area.
    EXPECT_EQ(strip.GetFrameThickness(), 3);
    CRect outer;
    strip.GetWindowRect(&outer);
    // The border adds its three pixels on both the left and the right, hence plus 6.
    EXPECT_EQ(outer.Width(), client.Width() + 6);

    struct Expect {
        UINT id;
        CRect du;
    };
    for (const Expect& e : {Expect{1014, {328, 3, 400, 20}}, Expect{1015, {405, 3, 477, 20}},
                            Expect{1013, {1, 3, 321, 20}}}) {
        CWnd* control = strip.GetDlgItem(static_cast<int>(e.id));
        ASSERT_NE(control, nullptr) << e.id;
        CRect r;
        control->GetWindowRect(&r);
        strip.ScreenToClient(&r);
        EXPECT_EQ(r, win::MapDialogRect(e.du, base)) << e.id;
        EXPECT_EQ(control->GetDlgCtrlID(), e.id);
    }
    EXPECT_EQ(strip.GetDlgItem(1014)->GetWindowText(), "Update");

    // Binding a member keeps the window and what it holds.
    CButton button;
    // With FALSE the exchange goes from the dialog to the members, so DDX_Control attaches the
    // button object to the existing control 1014 rather than making a new one; afterwards
    // GetDlgItem hands back that same object.
    CDataExchange dx(&strip, FALSE);
    DDX_Control(&dx, 1014, button);
    EXPECT_EQ(strip.GetDlgItem(1014), &button);
    EXPECT_EQ(button.GetWindowText(), "Update");
}

TEST_F(WindowTest, ControlsWithoutVisibleStyleStayHiddenWhenTheDialogShows) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    CountingDialog popup(kPopupTemplate, &main);
    ASSERT_TRUE(popup.Create(kPopupTemplate, &main));
    popup.ShowWindow(SW_SHOW);
    EXPECT_TRUE(popup.GetDlgItem(1024)->IsWindowVisible());
    EXPECT_FALSE(popup.GetDlgItem(1016)->IsWindowVisible());
}

TEST_F(WindowTest, DoModalDisablesTheOwnerAndReturnsTheEndDialogCode) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    ASSERT_TRUE(main.IsWindowEnabled());

    CountingDialog popup(kPopupTemplate, &main);
    bool ownerEnabledDuringRun = true;
    bool ranInLoop = false;
    // The timer is queued during OnInitDialog, so it can only fire inside the modal loop;
    // ranInLoop proves the loop ran and the owner's state is sampled from inside it.
    popup.onInit = [&] {
        QTimer::singleShot(0, [&] {
            ranInLoop = true;
            ownerEnabledDuringRun = main.IsWindowEnabled();
            popup.EndDialog(2);
        });
    };
    EXPECT_EQ(popup.DoModal(), 2);
    EXPECT_TRUE(ranInLoop);
    EXPECT_FALSE(ownerEnabledDuringRun);
    // After DoModal the owner is enabled again and the popup window is gone, destroyed exactly
    // once.
    EXPECT_TRUE(main.IsWindowEnabled());
    EXPECT_FALSE(popup.IsWindow());
    EXPECT_EQ(popup.destroys, 1);
}

TEST_F(WindowTest, EndDialogDuringOnInitDialogReturnsWithoutALoop) {
    CountingDialog popup(kPopupTemplate);
    // EndDialog before the loop starts makes DoModal return the code directly instead of running a
    // loop.
    popup.onInit = [&] { popup.EndDialog(IDCANCEL); };
    EXPECT_EQ(popup.DoModal(), IDCANCEL);
}

TEST_F(WindowTest, PostedQuitEndsNestedModalLoops) {
    CountingDialog outer(kPopupTemplate);
    CountingDialog inner(kPopupTemplate);
    intptr_t innerResult = 0;
    // Each onInit hook defers its work to the loop that DoModal starts, so the inner run is nested
    // inside the outer one, and the quit is posted from inside the inner run.
    outer.onInit = [&] {
        QTimer::singleShot(0, [&] {
            inner.onInit = [&] { QTimer::singleShot(0, [&] { inner.PostMessage(WM_QUIT); }); };
            innerResult = inner.DoModal();
        });
    };
    // The posted quit ends the inner run and then the outer one, each returning -1 instead of an
    // EndDialog code.
    EXPECT_EQ(outer.DoModal(), -1);
    EXPECT_EQ(innerResult, -1);
    EXPECT_TRUE(win::QuitPosted());
    // While the quit stands, no new modal run starts.
    CountingDialog late(kPopupTemplate);
    EXPECT_EQ(late.DoModal(), -1);
    EXPECT_EQ(late.inits, 0);
}

TEST_F(WindowTest, SameTimerIdReplacesTheRunningTimer) {
    // While this object lives, SetTimer on windows goes to manually advanced timers, and Advance
    // moves time on by hand instead of waiting for it.
    win::ManualTimers timers;
    CountingDialog dlg(kMainTemplate);
    ASSERT_TRUE(dlg.Create(kMainTemplate));
    EXPECT_EQ(dlg.SetTimer(7, 100), 7u);
    // Setting id 7 again replaces its 100 ms period with 30 and returns the same id, so two timers
    // run, not three.
    EXPECT_EQ(dlg.SetTimer(7, 30), 7u);
    EXPECT_EQ(dlg.SetTimer(9, 50), 9u);
    EXPECT_EQ(timers.RunningCount(), 2u);
    EXPECT_EQ(timers.Period(&dlg, 7), 30u);

    EXPECT_EQ(timers.Advance(100), 5);  // id 7 at 30, 60, 90; id 9 at 50, 100
    // Ticks arrive in order of their due times: 7 at 30, 9 at 50, 7 at 60, 7 at 90, 9 at 100.
    EXPECT_EQ(dlg.ticks, (std::vector<UINT_PTR>{7, 9, 7, 7, 9}));

    EXPECT_TRUE(dlg.KillTimer(7));
    // The second KillTimer finds nothing to kill and returns false.
    EXPECT_FALSE(dlg.KillTimer(7));
    dlg.DestroyWindow();
    // Destroying the window stops timer 9, which was never killed, so no timer is left running.
    EXPECT_EQ(timers.RunningCount(), 0u);
}

// No ManualTimers here, so the timers are real Qt ones, and setting the same id twice must still
// leave one timer under that id.
TEST_F(WindowTest, QtTimersAreReplacedByIdToo) {
    CountingDialog dlg(kMainTemplate);
    ASSERT_TRUE(dlg.Create(kMainTemplate));
    dlg.SetTimer(0x1234, 100);
    dlg.SetTimer(0x1234, 10);
    EXPECT_TRUE(dlg.HasTimer(0x1234));
    EXPECT_TRUE(dlg.KillTimer(0x1234));
    EXPECT_FALSE(dlg.HasTimer(0x1234));
}

// A main window and a strip in it whose ticks each go to a function, on real Qt timers.
class RealTimerTest : public WindowTest {
  protected:
    // OnTimer is overridden again so that each window's ticks go to its own onTick; the default
    // onTick does nothing.
    struct TickDialog : CountingDialog {
        using CountingDialog::CountingDialog;
        std::function<void(UINT_PTR)> onTick = [](UINT_PTR) {};
        void OnTimer(UINT_PTR id) override { onTick(id); }
    };
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(main.Create(kMainTemplate));
        ASSERT_TRUE(strip.Create(kStripTemplate, &main));
    }
    void TearDown() override {
        // The strip is destroyed before the main window it sits in.
        strip.DestroyWindow();
        main.DestroyWindow();
        WindowTest::TearDown();
    }
    // Members are built in this order, so main exists when strip takes its address as parent.
    TickDialog main{kMainTemplate};
    TickDialog strip{kStripTemplate, &main};
};

// Real Qt timers: a window's 100 ms timers (hover) ride on the ticks of its 10 ms timer (the poll)
// of the same or another window, so that they wake the process no more often than the poll does.
TEST_F(RealTimerTest, SlowTimersFallOnTheTicksOfAFastOne) {
    struct Tick {
        UINT_PTR id;
        int wakeUp;
    };
    // Each wake-up of the event dispatcher bumps this count, and every tick records the count it
    // was seen under, so two ticks with the same number came in the same wake-up.
    int wakeUps = 0;
    std::vector<Tick> ticks;
    QObject counting;  // ends the count with the test
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                     &counting, [&] { ++wakeUps; });
    main.onTick = strip.onTick = [&](UINT_PTR id) { ticks.push_back({id, wakeUps}); };
    // Started between the fast timer's ticks, as the strips' timers are when the strips are made.
    main.SetTimer(1, 10);
    // The 3 ms and 17 ms offsets start the slow timers between ticks of the 10 ms timer, on the
    // strip and on the main window.
    QTimer::singleShot(3, Qt::PreciseTimer, [&] { strip.SetTimer(2, 100); });
    QTimer::singleShot(17, Qt::PreciseTimer, [&] { main.SetTimer(3, 100); });
    QEventLoop loop;
    QTimer::singleShot(650, &loop, &QEventLoop::quit);
    // 650 ms leaves room for about six ticks of each 100 ms timer, enough for the at-least-four
    // check below.
    loop.exec();
    main.KillTimer(1);
    strip.KillTimer(2);
    main.KillTimer(3);

    // The first slow ticks may still come on their own; from the second on, each comes in the
    // wake-up of a tick of the fast timer.
    for (UINT_PTR slow : {UINT_PTR{2}, UINT_PTR{3}}) {
        int seen = 0;
        for (const Tick& tick : ticks) {
            // The first tick of each slow timer is skipped, as it may still come in a wake-up of
            // its own.
            if (tick.id != slow || ++seen < 2) {
                continue;
            }
            // A slow tick counts as shared when a tick of timer 1 has the same wake-up number.
            const bool shared = std::any_of(ticks.begin(), ticks.end(), [&](const Tick& t) {
                return t.id == 1 && t.wakeUp == tick.wakeUp;
            });
            EXPECT_TRUE(shared) << "tick " << seen << " of timer " << slow
                                << " woke the process on its own";
        }
        EXPECT_GE(seen, 4) << "timer " << slow;
    }
}

// A slow timer delivered on a fast one's tick that runs a modal loop (a message box) must not
// stop the fast timer meanwhile, as the poll must keep ticking under any modal loop.
TEST_F(RealTimerTest, AFastTimerKeepsTickingUnderAModalLoopOfASlowOneOnItsTick) {
    int fastTicks = 0;
    int slowTicks = 0;
    int fastTicksInModalLoop = -1;
    // main only has the fast timer 1 here, so every main tick is a fast tick.
    main.onTick = [&](UINT_PTR) { ++fastTicks; };
    QEventLoop outer;
    strip.onTick = [&](UINT_PTR) {
        // From the second on, the slow ticks come on the fast timer's ticks.
        if (++slowTicks != 2) {
            return;
        }
        const int before = fastTicks;
        {
            // The scope marks the nested loop below as modal for the timers, as a message box's
            // loop would be.
            win::ModalLoopScope modal;
            QEventLoop loop;
            QTimer::singleShot(150, &loop, &QEventLoop::quit);
            loop.exec();
        }
        fastTicksInModalLoop = fastTicks - before;
        outer.quit();
    };
    main.SetTimer(1, 10);
    QTimer::singleShot(3, Qt::PreciseTimer, [&] { strip.SetTimer(2, 100); });
    // The 5000 ms timer only ends the outer loop if the slow tick never comes.
    QTimer::singleShot(5000, &outer, &QEventLoop::quit);
    outer.exec();
    main.KillTimer(1);
    strip.KillTimer(2);
    // At 10 ms a 150 ms loop would see about 15 fast ticks; at least 5 is enough to show they kept
    // going.
    EXPECT_GE(fastTicksInModalLoop, 5) << "of about 15 in 150 ms";
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    bool onButton;  // sent to a focused button instead of the dialog
    int oks;
    int cancels;
};

// Each KeyCase sends one key to either the focused OK button or the dialog itself and states how
// many OnOK and OnCancel calls it must cause; a letter causes neither.
class DialogKeys : public WindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeys, EnterAndEscapeReachOnOkAndOnCancel) {
    const KeyCase& c = GetParam();
    CountingDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    // GetWidget gives the Qt widget behind a window, which QTest needs to send keys to.
    QWidget* target = c.onButton ? dlg.GetDlgItem(IDOK)->GetWidget() : dlg.GetWidget();
    QTest::keyClick(target, c.key);
    EXPECT_EQ(dlg.oks, c.oks);
    EXPECT_EQ(dlg.cancels, c.cancels);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKeys,
                         ::testing::Values(KeyCase{"Enter", Qt::Key_Return, false, 1, 0},
                                           KeyCase{"KeypadEnter", Qt::Key_Enter, false, 1, 0},
                                           KeyCase{"Escape", Qt::Key_Escape, false, 0, 1},
                                           KeyCase{"EnterOnButton", Qt::Key_Return, true, 1, 0},
                                           KeyCase{"EscapeOnButton", Qt::Key_Escape, true, 0, 1},
                                           KeyCase{"Letter", Qt::Key_A, false, 0, 0}),
                         CaseName());

TEST_F(WindowTest, KeysInAControlChildDialogGoToTheDialogItSitsIn) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    CountingDialog strip(kStripTemplate, &main);
    ASSERT_TRUE(strip.Create(kStripTemplate, &main));
    EXPECT_FALSE(strip.GetDlgItem(1014)->GetWidget()->hasFocus())
        << "a hidden strip takes no focus";
    strip.ShowWindow(SW_SHOW);
    QWidget* button = strip.GetDlgItem(1014)->GetWidget();
    int presses = 0;
    // The handler for command 1014 counts presses of the Update button.
    strip.OnCommandId(1014, [&] { ++presses; });
    // Escape on the strip's button and Enter on the strip itself both go to main, so main counts
    // one cancel and one OK and the strip counts none.
    QTest::keyClick(button, Qt::Key_Escape);
    QTest::keyClick(strip.GetWidget(), Qt::Key_Return);
    EXPECT_EQ(main.cancels, 1);
    EXPECT_EQ(main.oks, 1);
    EXPECT_EQ(strip.cancels, 0);
    EXPECT_EQ(strip.oks, 0);
    // Enter on a button presses that button, as Space does.
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(presses, 2);
    EXPECT_EQ(main.oks, 1);
}

// A close request (window manager, Alt+F4) that reaches a window disabled by a modal run is
// dropped: the run around it goes on once the inner one has ended.
TEST_F(WindowTest, CloseRequestToADisabledWindowIsDropped) {
    CountingDialog main(kMainTemplate);
    // endOnCancel would let a close that reached main end its run with IDCANCEL, so the IDRETRY
    // result proves the close was dropped.
    main.endOnCancel = true;
    CountingDialog inner(kPopupTemplate, &main);
    // The close is sent from inside the inner run, while main is disabled by it.
    inner.onInit = [&] {
        QTimer::singleShot(0, [&] {
            EXPECT_FALSE(main.IsWindowEnabled());
            main.GetWidget()->close();
            inner.EndDialog(IDOK);
        });
    };
    // main's own run starts inner's; main ends with IDRETRY only after inner has ended with IDOK.
    main.onInit = [&] {
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(inner.DoModal(), IDOK);
            EXPECT_EQ(main.cancels, 0);
            main.EndDialog(IDRETRY);
        });
    };
    EXPECT_EQ(main.DoModal(), IDRETRY);
    EXPECT_EQ(main.cancels, 0);
}

// A modal run disables its owner, which takes the keyboard from the owner's controls; the one
// that had it has it again afterwards, so a keyboard user goes on from where they were.
TEST_F(WindowTest, OwnerGivesTheKeyboardBackToItsControlAfterAModalRun) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    CountingDialog strip(kStripTemplate, &main);
    ASSERT_TRUE(strip.Create(kStripTemplate, &main));
    strip.ShowWindow(SW_SHOW);
    QWidget* backup = strip.GetDlgItem(1015)->GetWidget();
    // The focus goes to Backup on the strip, which sits in main, so main's focus widget is that
    // button.
    strip.GetDlgItem(1015)->SetFocus();
    ASSERT_EQ(main.GetWidget()->focusWidget(), backup);
    CountingDialog inner(kPopupTemplate, &main);
    // The inner run ends at once from its own loop, only to disable and then re-enable main around
    // it.
    inner.onInit = [&] { QTimer::singleShot(0, [&] { inner.EndDialog(IDOK); }); };
    EXPECT_EQ(inner.DoModal(), IDOK);
    EXPECT_EQ(main.GetWidget()->focusWidget(), backup);
}

TEST_F(WindowTest, ClosingTheWindowIsCancel) {
    CountingDialog dlg(kPopupTemplate);
    dlg.endOnCancel = true;
    // close() arrives as a close request, which reaches OnCancel; endOnCancel then ends the run
    // with IDCANCEL.
    dlg.onInit = [&] { QTimer::singleShot(0, [&] { dlg.GetWidget()->close(); }); };
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.cancels, 1);
}

TEST_F(WindowTest, ButtonClickSendsItsCommandOnlyWhenReleasedInside) {
    CountingDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    int clicks = 0;
    dlg.OnCommandId(IDOK, [&] { ++clicks; });
    QWidget* button = dlg.GetDlgItem(IDOK)->GetWidget();
    // The click lands at (5, 5) inside the button, so the command is sent once.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(dlg.oks, 0);  // the registered handler wins over OnOK

    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(static_cast<CButton*>(dlg.GetDlgItem(IDOK))->IsPushed());
    // Released 20 pixels past the right edge, the press sends no command and leaves the button
    // unpushed.
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(button->width() + 20, 5));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(static_cast<CButton*>(dlg.GetDlgItem(IDOK))->IsPushed());
}

TEST_F(WindowTest, DisabledOwnerKeepsItsOwnStateAndChildrenTheirs) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    CountingDialog strip(kStripTemplate, &main);
    ASSERT_TRUE(strip.Create(kStripTemplate, &main));
    // EnableWindow returns the previous disabled state: FALSE here as main was enabled, TRUE at
    // the end as it had been disabled.
    EXPECT_FALSE(main.EnableWindow(FALSE));
    EXPECT_FALSE(main.IsWindowEnabled());
    EXPECT_TRUE(strip.IsWindowEnabled());  // its own state, as the original reports it
    EXPECT_TRUE(main.EnableWindow(TRUE));
}

TEST_F(WindowTest, WindowDcStartsAtTheOuterCornerAndClientDcInsideTheFrame) {
    CountingDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    dlg.UpdateWindow();
    ASSERT_EQ(dlg.GetFrameThickness(), 3);
    // The window DC's origin is the outer corner, so its pixel (0, 0) is on the frame.
    CDC* window = dlg.GetWindowDC();
    window->FillSolidRect(CRect(0, 0, 1, 1), RGB(255, 0, 0));
    dlg.ReleaseDC(window);
    {
        CClientDC client(&dlg);
        // The client DC's origin sits inside the three-pixel frame, so its (0, 0) is pixel (3, 3)
        // of the window.
        client.FillSolidRect(CRect(0, 0, 1, 1), RGB(0, 255, 0));
        // Client drawing is clipped to the client area.
        client.FillSolidRect(CRect(-3, 10, 0, 11), RGB(0, 0, 255));
    }
    // What was drawn stays until the next full repaint.
    const QImage shot = win::RenderWindow(&dlg);
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(3, 3), QColor(0, 255, 0));
    EXPECT_NE(shot.pixelColor(0, 13), QColor(0, 0, 255));
    // Invalidate repaints the whole window, which covers the green pixel drawn by hand.
    dlg.Invalidate();
    EXPECT_NE(win::RenderWindow(&dlg).pixelColor(3, 3), QColor(0, 255, 0));
}

class RecordingDropTarget : public COleDropTarget {
  public:
    std::vector<std::string> files;
    CPoint enteredAt;
    int overs = 0;
    int drops = 0;
    // Entering reports the dragged files and the point and offers a copy.
    DROPEFFECT OnDragEnter(CWnd*, const CDropData& data, DWORD, CPoint point) override {
        files = data.files;
        enteredAt = point;
        return DROPEFFECT_COPY;
    }
    // OnDragOver defers to the base class, whose answer the test expects to refuse the drop.
    DROPEFFECT OnDragOver(CWnd* w, const CDropData& d, DWORD k, CPoint p) override {
        ++overs;
        return COleDropTarget::OnDragOver(w, d, k, p);
    }
    BOOL OnDrop(CWnd* w, const CDropData& d, DROPEFFECT e, CPoint p) override {
        ++drops;
        return COleDropTarget::OnDrop(w, d, e, p);
    }
};

TEST_F(WindowTest, DropTargetSeesDraggedFilesAndCanRefuseThem) {
    CountingDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    dlg.ShowWindow(SW_SHOW);
    RecordingDropTarget target;
    ASSERT_TRUE(target.Register(&dlg));
    // A window takes only one drop target; the second Register fails.
    EXPECT_FALSE(target.Register(&dlg));

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/Scenes.kst"))});
    QDragEnterEvent enter(QPoint(13, 23), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.GetWidget(), &enter);
    EXPECT_EQ(target.files, std::vector<std::string>{"/tmp/Scenes.kst"});
    // Widget point (13, 23) minus the three-pixel frame gives client (10, 20).
    EXPECT_EQ(target.enteredAt, CPoint(10, 20));  // client coordinates, inside the frame

    QDragMoveEvent move(QPoint(13, 23), Qt::CopyAction, &mime, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(dlg.GetWidget(), &move);
    EXPECT_EQ(target.overs, 1);
    EXPECT_FALSE(move.isAccepted());  // refused: the pointer shows no-drop
}

TEST_F(WindowTest, ChildWindowFromPointFindsVisibleChildren) {
    CountingDialog dlg(kPopupTemplate);
    ASSERT_TRUE(dlg.Create(kPopupTemplate));
    CWnd* ok = dlg.GetDlgItem(IDOK);
    CRect r;
    ok->GetWindowRect(&r);
    dlg.ScreenToClient(&r);
    const CPoint inside(r.left + 2, r.top + 2);
    // CWP_SKIPINVISIBLE finds the OK button while it is shown; once hidden, the point falls back
    // to the dialog itself, while CWP_ALL still finds it; a point outside the client area gives
    // nullptr.
    EXPECT_EQ(dlg.ChildWindowFromPoint(inside, CWP_SKIPINVISIBLE), ok);
    ok->ShowWindow(SW_HIDE);
    EXPECT_EQ(dlg.ChildWindowFromPoint(inside, CWP_SKIPINVISIBLE), &dlg);
    EXPECT_EQ(dlg.ChildWindowFromPoint(inside, CWP_ALL), ok);
    EXPECT_EQ(dlg.ChildWindowFromPoint(CPoint(-1, 5)), nullptr);
}

TEST_F(WindowTest, SystemMenuStandInStartsWithCloseAndTakesItems) {
    CountingDialog main(kMainTemplate);
    ASSERT_TRUE(main.Create(kMainTemplate));
    // The system menu starts with one item, SC_CLOSE, so two appends make three, and every call
    // hands back the same menu.
    CMenu* menu = main.GetSystemMenu(FALSE);
    ASSERT_NE(menu, nullptr);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, 0x10, "&About Morvel...");
    ASSERT_EQ(menu->Items().size(), 3u);
    EXPECT_EQ(menu->Items()[0].id, SC_CLOSE);
    EXPECT_EQ(menu->Items()[2].text, "&About Morvel...");
    EXPECT_EQ(main.GetSystemMenu(FALSE), menu);
}

}  // namespace
