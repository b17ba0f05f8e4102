// The action dialog: its placement and timers, the bar it paints, the remaining-time line, the
// keys it ignores and the diagnostic check when it opens.
#include "Morvel/Ui/ActionDialog.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QImage>
#include <QTest>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "AccessibleTree.h"
#include "CaseName.h"
#include "Morvel/Ui/AppState.h"
#include "Platform/Os/Trace.h"
#include "UiFixture.h"

namespace {

// One row of the bar table: pos and limit are the progress and its end, width and height the bar's
// size in pixels, and fill is the rectangle BarFillRect must return, where an empty CRect means
// nothing is filled; name labels the case.
struct BarCase {
    const char* name;
    int pos;
    int limit;
    int width;
    int height;
    CRect fill;
};

// Each BarCase in Fractions runs as its own test.
class BarFillTest : public testing::TestWithParam<BarCase> {};

// The main window's outer rectangle the dialogs are centred on.
const CRect kParent(100, 80, 901, 481);

// Builds dialogs on UiTest's main window, simulated product, clock and timers; tests that check
// placement set m_rcParent to kParent before Create.
class ActionDialogTest : public UiTest {
  protected:
    // A write of `words` test words into `region`.
    TransferJob WriteJob(const std::string& region, uint32_t words) {
        // Cleared first, so a second call replaces the words of the first; tests compare
        // MemoryWords(1) with m_data after a write, so it holds the latest job's words.
        m_data.clear();
        for (uint32_t i = 0; i < words; ++i) {
            m_data.push_back(0x5A000000u + i);
        }
        // The length is in bytes: 100 words give 400 bytes, which is why the progress range later
        // ends at 200.
        return CTransfer::Write(Region(region), *m_api, m_data.data(), 4 * words);
    }

    static std::string LineText(CActionDialog& dlg) {
        return dlg.GetDlgItem(IDC_ACTION_REMAINING)->GetWindowText();
    }

    std::vector<uint32_t> m_data;
};

// Keeps the current directory of the test program around a test that changes it.
class ScopedDirectory {
  public:
    explicit ScopedDirectory(const std::string& folder) {
        char here[PATH_MAX];
        // If getcwd fails, m_previous stays empty and the destructor leaves the directory as it
        // is.
        if (::getcwd(here, sizeof here) != nullptr) {
            m_previous = here;
        }
        // A failed chdir is recorded with EXPECT, so the test goes on and the destructor still
        // tries to return.
        EXPECT_EQ(::chdir(folder.c_str()), 0);
    }
    ~ScopedDirectory() {
        if (!m_previous.empty()) {
            EXPECT_EQ(::chdir(m_previous.c_str()), 0);
        }
    }

  private:
    std::string m_previous;
};

}  // namespace

TEST_P(BarFillTest, FillsFromTwoPixelsInByTheFraction) {
    const BarCase& c = GetParam();
    const CRect fill = BarFillRect(c.pos, c.limit, c.width, c.height);
    // An empty expectation is checked with IsRectEmpty, not equality, so any empty rectangle
    // passes.
    if (c.fill.IsRectEmpty()) {
        EXPECT_TRUE(fill.IsRectEmpty());
    } else {
        EXPECT_EQ(fill, c.fill);
    }
}

// The cases fit a fill from (2, 2) to ((width − 4) × pos / limit, height − 2): Half gives 426 ×
// 1000 / 2000 = 213 and ThreePixels 426 × 3 / 142 = 9; a right edge of 2 or less (1 × 426 / 200 =
// 2) fills nothing, and pos above limit stops at 426.
INSTANTIATE_TEST_SUITE_P(
    Fractions, BarFillTest,
    testing::Values(BarCase{"Half", 1000, 2000, 430, 20, CRect(2, 2, 213, 18)},
                    BarCase{"Full", 2000, 2000, 430, 20, CRect(2, 2, 426, 18)},
                    BarCase{"AboveTheLimitIsFull", 2500, 2000, 430, 20, CRect(2, 2, 426, 18)},
                    BarCase{"Zero", 0, 2000, 430, 20, CRect()},
                    BarCase{"Negative", -10, 2000, 430, 20, CRect()},
                    BarCase{"RightEdgeNotPastTwo", 1, 200, 430, 20, CRect()},
                    BarCase{"RightEdgeAtTwo", 2, 426, 430, 20, CRect()},
                    BarCase{"OnePixel", 3, 426, 430, 20, CRect(2, 2, 3, 18)},
                    BarCase{"ThreePixels", 3, 142, 430, 20, CRect(2, 2, 9, 18)},
                    BarCase{"NoLimitAtAll", 0, 0, 430, 20, CRect()}),
    CaseName());

TEST_F(ActionDialogTest, OpensCentredOnTheMainWindowWithBothTimers) {
    CActionDialog dlg(&m_main, WriteJob("Walk", 100));
    dlg.m_rcParent = kParent;
    ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));

    CRect rc;
    dlg.GetWindowRect(&rc);
    // Centred on kParent: (100 + 901) / 2 = 500 less half the width, then 6 pixels further left;
    // the top is (80 + 481) / 2 = 280 less half the height.
    EXPECT_EQ(rc.left, (100 + 901) / 2 - (rc.Width() / 2 + 6));
    EXPECT_EQ(rc.top, (80 + 481) / 2 - rc.Height() / 2);
    EXPECT_EQ(dlg.m_crBackground, ACTION_BACKGROUND_COLOR);
    EXPECT_EQ(dlg.m_crStaticText, ACTION_TEXT_COLOR);
    EXPECT_EQ(dlg.m_nTopBitmapId, 136u);
    EXPECT_FALSE(dlg.m_bCustomFrame);

    // The bar lies where control 1018 is, two pixels to the right; neither bar control shows.
    CRect bar(9, 70, 9 + 286, 70 + 14);
    // The rectangle is given in dialog units; MapDialogRect turns it into this dialog's pixels
    // before the 2-pixel shift.
    dlg.MapDialogRect(&bar);
    bar.OffsetRect(2, 0);
    EXPECT_EQ(dlg.m_rcBar, bar);
    EXPECT_FALSE(dlg.GetDlgItem(IDC_ACTION_BAR)->IsWindowVisible());
    EXPECT_FALSE(dlg.m_progress.IsWindowVisible());
    EXPECT_EQ(dlg.m_transfer.BarPos(), 0);
    // Before the first step the limit is 1, not 0, and the position 0.
    EXPECT_EQ(dlg.m_transfer.BarLimit(), 1);

    EXPECT_EQ(dlg.m_nStepTimer, ACTION_STEP_TIMER);
    // Both timers start at Create: the step timer every 10 ms, the help hover timer every 100 ms.
    EXPECT_EQ(m_timers.Period(&dlg, ACTION_STEP_TIMER), 10u);
    EXPECT_EQ(m_timers.Period(&dlg, HELP_HOVER_TIMER), 100u);
    dlg.DestroyWindow();
    // DestroyWindow stops both timers and zeroes the step timer id, leaving no timer running.
    EXPECT_EQ(dlg.m_nStepTimer, 0u);
    EXPECT_EQ(m_timers.RunningCount(), 0u);
    EXPECT_TRUE(m_product->Log().empty());  // nothing moves before the first tick
}

TEST_F(ActionDialogTest, TheHoverTimerStepsTheMachineToo) {
    CActionDialog dlg(&m_main, WriteJob("Walk", 100));
    dlg.m_rcParent = kParent;
    ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));
    // Firing the hover timer makes the first step (one NVMemBackup request), and the step timer
    // then the next (one status query), so either timer moves the transfer on.
    ASSERT_TRUE(m_timers.Fire(&dlg, HELP_HOVER_TIMER));
    EXPECT_EQ(dlg.m_transfer.TracedStep(), 1);
    EXPECT_EQ(m_product->Count(sim::kNVMemBackup), 1);
    ASSERT_TRUE(m_timers.Fire(&dlg, ACTION_STEP_TIMER));
    EXPECT_EQ(m_product->Count(sim::kQueryStatus), 1);
    dlg.DestroyWindow();
}

TEST_F(ActionDialogTest, BarAndRemainingTimeFollowTheWrite) {
    CActionDialog dlg(&m_main, WriteJob("Walk", 100));
    dlg.m_rcParent = kParent;
    ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));
    dlg.ShowWindow(SW_SHOW);

    // 50 ms a step: the first second shows no remaining time.
    for (int i = 0; i < 19; ++i) {
        m_clock.Advance(50);
        ASSERT_TRUE(m_timers.Fire(&dlg, ACTION_STEP_TIMER));
    }
    // After 19 steps the clock stands at 950 ms, still inside the first second, so the line is
    // empty.
    EXPECT_EQ(LineText(dlg), "");
    // Eleven more steps bring the clock to 1500 ms, past the first second, while the write is in
    // its fifth or sixth traced step.
    for (int i = 0; i < 11; ++i) {
        m_clock.Advance(50);
        ASSERT_TRUE(m_timers.Fire(&dlg, ACTION_STEP_TIMER));
    }
    ASSERT_GE(dlg.m_transfer.TracedStep(), 5);
    ASSERT_LE(dlg.m_transfer.TracedStep(), 6);  // still writing
    const std::string line = LineText(dlg);
    EXPECT_EQ(line.rfind("Remaining: ", 0), 0u) << line;
    // The line is exactly the transfer's own Remaining() text.
    EXPECT_EQ(line, dlg.m_transfer.Remaining());

    int lower = -1;
    int upper = -1;
    // The hidden progress control follows the machine: its range starts at 0 and its position
    // equals BarPos.
    dlg.m_progress.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 200);  // data bytes / 2
    EXPECT_EQ(dlg.m_progress.GetPos(), dlg.m_transfer.BarPos());

    // The bar as painted: white margins, then the bar colour up to the fraction done.
    const int pos = dlg.m_transfer.BarPos();
    ASSERT_GT(pos, 0);
    const CRect& bar = dlg.m_rcBar;
    const CRect fill = BarFillRect(pos, dlg.m_transfer.BarLimit(), bar.Width(), bar.Height());
    ASSERT_FALSE(fill.IsRectEmpty());
    // The pixels come from the window's DC canvas, so bar.left and bar.top place the bar in window
    // coordinates.
    CDC* dc = dlg.GetWindowDC();
    ASSERT_NE(dc, nullptr);
    const QImage image = *dc->Canvas();
    dlg.ReleaseDC(dc);
    const QColor white = win::ToQColor(ACTION_BAR_BACKGROUND);
    const QColor blue = win::ToQColor(ACTION_BAR_COLOR);
    // Only the middle row is scanned across the bar's width; from fill.left up to fill.right the
    // pixel must be the bar colour, everywhere else white.
    const int middle = bar.top + bar.Height() / 2;
    for (int x = 0; x < bar.Width(); ++x) {
        const bool filled = x >= fill.left && x < fill.right;
        ASSERT_EQ(image.pixelColor(bar.left + x, middle), filled ? blue : white) << "x = " << x;
    }
    // At fill.left the rows at local y 1 and height − 2 lie outside the fill, which runs from y 2
    // up to but not including height − 2, so both stay white.
    EXPECT_EQ(image.pixelColor(bar.left + fill.left, bar.top + 1), white);
    EXPECT_EQ(image.pixelColor(bar.left + fill.left, bar.bottom - 2), white);
    dlg.DestroyWindow();
}

TEST_F(ActionDialogTest, AssistiveTechnologyReadsTheBarAndTheRemainingTime) {
    CActionDialog dlg(&m_main, WriteJob("Walk", 100));
    dlg.m_rcParent = kParent;
    ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));
    dlg.ShowWindow(SW_SHOW);
    // Thirty steps of 50 ms put the clock at 1500 ms, so the remaining line shows and the bar has
    // moved.
    for (int i = 0; i < 30; ++i) {
        m_clock.Advance(50);
        ASSERT_TRUE(m_timers.Fire(&dlg, ACTION_STEP_TIMER));
    }
    ASSERT_GT(dlg.m_progress.GetPos(), 0);
    ASSERT_FALSE(LineText(dlg).empty());

    QAccessibleInterface* window = a11ytest::Of(dlg);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Dialog);
    // The painted bar, read from the progress control the machine keeps up to date.
    const auto bars = a11ytest::Children(window, QAccessible::ProgressBar);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_FALSE(bars[0]->state().invisible);
    QAccessibleValueInterface* value = bars[0]->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), dlg.m_progress.GetPos());
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 200);
    // The bar is reported where the hidden IDC_ACTION_BAR control sits on screen.
    EXPECT_EQ(bars[0]->rect().topLeft(),
              dlg.GetDlgItem(IDC_ACTION_BAR)->GetWidget()->mapToGlobal(QPoint(0, 0)));

    std::vector<std::string> lines;
    // Only visible static texts are kept; the remaining-time line must be the only one.
    for (QAccessibleInterface* label : a11ytest::Children(window, QAccessible::StaticText)) {
        if (!label->state().invisible) {
            lines.push_back(a11ytest::Text(label));
        }
    }
    EXPECT_EQ(lines, std::vector<std::string>{LineText(dlg)});
    dlg.DestroyWindow();
}

// The window shows no caption, so a screen reader is given a name that says what runs.
TEST_F(ActionDialogTest, IsNamedForTheScreenReaderByWhatItDoes) {
    // The mode and the region's flags together choose the accessible name, as the three rows pin.
    const struct {
        int mode;
        uint8_t flags;
        const char* name;
    } cases[] = {
        {TRANSFER_MODE_WRITE, 0x1C, "Update Walk"},
        {TRANSFER_MODE_WRITE, 0x18, "Restore Walk"},
        {TRANSFER_MODE_READ, 0x1C, "Backup Walk"},
    };
    for (const auto& c : cases) {
        TransferJob job = WriteJob("Walk", 100);
        job.mode = c.mode;
        CActionDialog dlg(&m_main, job);
        dlg.m_rcParent = kParent;
        // Region gives the fixture's region itself, so flags set after the job is built still
        // reach the dialog's name.
        Region("Walk").flags = c.flags;
        ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));
        QAccessibleInterface* window = a11ytest::Of(dlg);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(a11ytest::Text(window), c.name);
        dlg.DestroyWindow();
    }
}

TEST_F(ActionDialogTest, BackupRunsToTheEndWithAnEmptyTimeLine) {
    // A read job saving region Walk to region.kst, run to its end by DoModal.
    CActionDialog dlg(&m_main,
                      CTransfer::Read(Region("Walk"), *m_api, m_folder.Path("region.kst")));
    dlg.m_rcParent = kParent;
    int ticksSeen = 0;
    // Runs on each pump DoModal makes; while the window exists it counts a tick and checks that a
    // backup shows no remaining time.
    m_onPump = [&] {
        if (dlg.IsWindow()) {
            ++ticksSeen;
            EXPECT_EQ(LineText(dlg), "");
        }
    };
    EXPECT_EQ(dlg.DoModal(), TRANSFER_SUCCEEDED);
    EXPECT_GT(ticksSeen, 10);
    // 48 bytes in front of 400 bytes of region data.
    EXPECT_EQ(ReadBytes(m_folder.Path("region.kst")).size(), 48u + 400u);
    EXPECT_FALSE(dlg.IsWindow());
}

TEST_F(ActionDialogTest, EnterEscapeAndCloseDoNotEndATransfer) {
    // Tiny with 3 words keeps the transfer short; the pokes happen once, on the first pump with
    // the window up.
    CActionDialog dlg(&m_main, WriteJob("Tiny", 3));
    dlg.m_rcParent = kParent;
    bool poked = false;
    m_onPump = [&] {
        if (!poked && dlg.IsWindow()) {
            poked = true;
            // Escape, Return, IDOK, IDCANCEL and SC_CLOSE all reach the dialog, and it stays open
            // and shown after all of them.
            QTest::keyClick(dlg.GetWidget(), Qt::Key_Escape);
            QTest::keyClick(dlg.GetWidget(), Qt::Key_Return);
            dlg.SendMessage(WM_COMMAND, IDOK, 0);
            dlg.SendMessage(WM_COMMAND, IDCANCEL, 0);
            dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
            EXPECT_TRUE(dlg.IsWindow());
            EXPECT_TRUE(dlg.IsWindowVisible());
            // Shown, the dialog keeps its two bar controls hidden: only the painted bar shows.
            EXPECT_FALSE(dlg.m_progress.IsWindowVisible());
            EXPECT_FALSE(dlg.GetDlgItem(IDC_ACTION_BAR)->IsWindowVisible());
            EXPECT_TRUE(dlg.GetDlgItem(IDC_ACTION_REMAINING)->IsWindowVisible());
        }
    };
    EXPECT_EQ(dlg.DoModal(), TRANSFER_SUCCEEDED);
    EXPECT_TRUE(poked);
    // The three words still reach the product, so the transfer was not cut short.
    EXPECT_EQ(MemoryWords(1), m_data);
}

TEST_F(ActionDialogTest, WithoutARegionItEndsAtOnceWithFailure) {
    // A job with a mode and an api but no region.
    TransferJob job;
    job.mode = TRANSFER_MODE_WRITE;
    job.api = m_api.get();
    CActionDialog dlg(&m_main, job);
    // DoModal returns TRANSFER_FAILED at once, without sending any request to the product.
    EXPECT_EQ(dlg.DoModal(), TRANSFER_FAILED);
    EXPECT_TRUE(m_product->Log().empty());
    EXPECT_TRUE(m_main.IsWindowEnabled());  // the owner comes back
}

TEST_F(ActionDialogTest, DiagnosticFileInTheCurrentDirectoryAddsOneTraceLine) {
    std::vector<uint8_t> bytes = SettingsFileBytes(Region("Tiny"), {1, 2, 3}, "3.1");
    // The expected trace line holds the stored CRC and its byte-swapped, bit-inverted form, built
    // here with ByteSwap32 and ~.
    const uint32_t crc = StoredCrc(bytes);
    char expected[64];
    std::snprintf(expected, sizeof expected, "CRC = 0x%08x, checksum=0x%08x", crc,
                  ~ByteSwap32(crc));
    WriteBytes(m_folder.Path("ravoUserScenes.kst"), bytes);
    // The dialog reads the file from the current directory, so the test moves into the temporary
    // folder and back.
    ScopedDirectory inFolder(m_folder.Root());

    for (const bool shortFile : {false, true}) {
        if (shortFile) {
            // Cut to 47 bytes, one under the 48 in front of the backup's data above, the file
            // gives no trace line at all.
            bytes.resize(47);
            WriteBytes(m_folder.Path("ravoUserScenes.kst"), bytes);
        }
        os::TraceCapture trace;
        CActionDialog dlg(&m_main, WriteJob("Tiny", 3));
        dlg.m_rcParent = kParent;
        ASSERT_TRUE(dlg.Create(IDD_ACTION, &m_main));
        dlg.DestroyWindow();
        if (shortFile) {
            EXPECT_EQ(trace.Text(), "");
        } else {
            EXPECT_EQ(trace.Lines(), std::vector<std::string>{expected});
        }
    }
    EXPECT_TRUE(m_product->Log().empty());
    // Opening the dialog leaves the file as the test last wrote it: still 47 bytes.
    EXPECT_EQ(ReadBytes(m_folder.Path("ravoUserScenes.kst")).size(), 47u);
}

// Asked to end while it writes (a signal), the program lets the transfer run to its end, says
// so on the dialog's line, and ends only once the dialog has; a second request still waits.
TEST_F(ActionDialogTest, AnEndAskedForDuringTheTransferWaitsForIt) {
    // The app state and the quit flag are reset first, since RequestProgramEnd acts on both.
    AppState() = CAppState{};
    win::ResetQuit();
    CActionDialog dlg(&m_main, WriteJob("Tiny", 3));
    dlg.m_rcParent = kParent;
    int asked = 0;
    std::string line;
    m_onPump = [&] {
        if (!dlg.IsWindow()) {
            return;
        }
        // The first two pumps ask for the end and neither posts a quit; a later pump reads the
        // line, which by then starts with kCloseWhenDoneText.
        if (asked < 2) {
            ++asked;
            RequestProgramEnd();
            EXPECT_FALSE(win::QuitPosted());
        } else if (line.empty()) {
            line = LineText(dlg);
        }
    };
    EXPECT_EQ(dlg.DoModal(), TRANSFER_SUCCEEDED);
    EXPECT_EQ(MemoryWords(1), m_data) << "the transfer ran to its end";
    EXPECT_EQ(line.rfind(kCloseWhenDoneText, 0), 0u) << line;
    // Quit is posted only once DoModal has returned, with no transfer left counted in the app
    // state.
    EXPECT_TRUE(win::QuitPosted());
    EXPECT_EQ(AppState().m_transfers, 0);
    win::ResetQuit();

    // With no transfer running the end comes at once.
    RequestProgramEnd();
    EXPECT_TRUE(win::QuitPosted());
    win::ResetQuit();
    // Reset again so later tests start from a fresh app state.
    AppState() = CAppState{};
}
