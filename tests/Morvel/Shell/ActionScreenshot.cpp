// The action dialog on a real X server, half way through an update that the main window fired at
// its "Settings" strip: the machine is stepped by hand up to half of the bar, the screen is saved,
// and the bar on the screen must be filled from its left end up to the fraction done and white
// beyond it. Then the update runs to its end. Usage: action_screenshot OUT.png  (under xvfb-run).
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Shell/ShellResources.h"
#include "Morvel/Ui/ActionDialog.h"
#include "Morvel/Ui/AppState.h"
#include "Morvel/Ui/StripChild.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Os/Clock.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Timers.h"
#include "Platform/Window/WndHost.h"
#include "PrivateFolders.h"
#include "ScreenSupport.h"
#include "Simulator/ProductDescription.h"
#include "Simulator/SimulatedProduct.h"

namespace {

struct Outcome {
    bool reachedHalf = false;
    bool saved = false;
    int filled = 0;    // bar-coloured pixels on the bar's middle row
    int expected = 0;  // what BarFillRect says for the position shown
    int white = 0;
    int other = 0;
    int barWidth = 0;
    std::string remaining;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: action_screenshot OUT.png\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string folder = shelltest::MakePrivateFolders("q5actionshot");
    if (folder.empty()) {
        std::fprintf(stderr, "action_screenshot: cannot make a temporary folder\n");
        return 1;
    }
    int status = 1;
    Outcome outcome;
    int result = -1;
    {
        QApplication qt(argc, argv);
        // The product answers at once on a virtual clock; the window's timers tick only when
        // fired, so the transfer stands exactly where it was stepped to.
        os::VirtualClock clock;
        os::ScopedClock useClock(clock);
        hid::SimulatedBackend bus;
        hid::ScopedBackend useBus(bus);
        win::ManualTimers timers;
        win::ScriptedPrompts prompts;  // the outcome box gets its OK
        auto product = std::make_shared<sim::SimulatedProduct>(sim::DefaultProduct());
        bus.Plug(product);

        CMorvelApp app;
        app.SetCommandLine({argv[0]}, folder);
        app.CopyArguments();
        CMorvelDlg dlg;
        if (!shelltest::ShowMainWindow(dlg, bus)) {
            std::fprintf(stderr, "action_screenshot: the main window cannot be created\n");
            return 1;
        }
        CStripChild* strip = shelltest::FindStrip(dlg, "Settings");
        const std::string path = folder + "/Settings.kst";
        if (strip == nullptr || !shelltest::WriteNewerSettingsFile(path, *strip->m_pMap)) {
            std::fprintf(stderr, "action_screenshot: no Settings strip\n");
            return 1;
        }
        shelltest::Settle(300);

        // Inside the action dialog's modal loop: step to half of the bar, 20 ms of virtual time
        // a step so that the remaining-time line shows, let the server paint, look, then finish.
        QTimer driver;
        int settleTurns = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            CActionDialog* action = shelltest::FindActionDialog();
            if (action == nullptr) {
                return;
            }
            CTransfer& transfer = action->m_transfer;
            if (!outcome.reachedHalf) {
                for (int i = 0; i < 100000 && !transfer.Ended(); ++i) {
                    if (transfer.Phase() != TransferPhase::Backup &&
                        2 * transfer.BarPos() >= transfer.BarLimit()) {
                        outcome.reachedHalf = true;
                        break;
                    }
                    clock.Advance(20);
                    timers.Fire(action, ACTION_STEP_TIMER);
                }
                if (!outcome.reachedHalf) {
                    driver.stop();
                    return;
                }
            }
            if (++settleTurns < 10) {
                return;
            }
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            outcome.saved = screen.save(QString::fromStdString(out));
            CRect rc;
            action->GetWindowRect(&rc);
            const CRect& bar = action->m_rcBar;
            outcome.barWidth = bar.Width();
            outcome.expected =
                BarFillRect(transfer.BarPos(), transfer.BarLimit(), bar.Width(), bar.Height())
                    .Width();
            outcome.remaining = action->GetDlgItem(IDC_ACTION_REMAINING)->GetWindowText();
            const int y = rc.top + bar.top + bar.Height() / 2;
            for (int x = 0; x < bar.Width(); ++x) {
                const QRgb pixel = screen.pixel(rc.left + bar.left + x, y) & 0xFFFFFF;
                if (pixel == (win::ToQColor(ACTION_BAR_COLOR).rgb() & 0xFFFFFF)) {
                    ++outcome.filled;
                } else if (pixel == (win::ToQColor(ACTION_BAR_BACKGROUND).rgb() & 0xFFFFFF)) {
                    ++outcome.white;
                } else {
                    ++outcome.other;
                }
            }
            driver.stop();
            while (!transfer.Ended() && timers.Fire(action, ACTION_STEP_TIMER)) {
                clock.Advance(20);
            }
        });
        driver.start(30);
        strip->ForceUpdate(path);
        driver.stop();
        // The strip reports the outcome in its box and only then sends the device to reset.
        for (const auto& question : prompts.Questions()) {
            if (question.text == "Update/Restore was successful.") {
                result = TRANSFER_SUCCEEDED;
            }
        }
        win::SetMainWnd(nullptr);
        dlg.DestroyWindow();
    }

    shelltest::RemovePrivateFolders(folder, "action_screenshot");
    std::printf("bar %d px: %d filled (expected %d), %d white, %d other; line '%s'; update %s\n",
                outcome.barWidth, outcome.filled, outcome.expected, outcome.white, outcome.other,
                outcome.remaining.c_str(), result == TRANSFER_SUCCEEDED ? "done" : "not done");
    // Partly filled (between a quarter and three quarters), exactly as far as the machine got,
    // the rest white, margins included; and the remaining-time line shows.
    if (!outcome.reachedHalf) {
        std::fprintf(stderr, "action_screenshot: the transfer never reached half way\n");
    } else if (!outcome.saved) {
        std::fprintf(stderr, "action_screenshot: the screenshot could not be saved\n");
    } else if (outcome.filled == 0 || outcome.filled != outcome.expected || outcome.other != 0 ||
               outcome.filled + outcome.white != outcome.barWidth ||
               4 * outcome.filled < outcome.barWidth || 4 * outcome.filled > 3 * outcome.barWidth ||
               outcome.remaining.empty()) {
        std::fprintf(stderr, "action_screenshot: the screen does not show the half-filled bar\n");
    } else if (result != TRANSFER_SUCCEEDED) {
        std::fprintf(stderr, "action_screenshot: the update did not finish\n");
    } else {
        status = 0;
        std::printf("%s\n", out.c_str());
    }
    return status;
}
