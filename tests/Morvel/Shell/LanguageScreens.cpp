// The updater's screens in the language of the locale, on a real X server: the main window with
// its strips, the action dialog half way through an update, the help and wait dialogs and a
// message box of Qt's own. Each is saved as OUTDIR/LANG-SCALEx-SCREEN.png to be looked at, and
// each of its controls is measured: a text wider or taller than the control it is drawn in (it
// would be cut off) fails the run, as does a screen that still shows the English text where the
// catalogue has another. Usage: language_screens OUTDIR  (under xvfb-run; LANG and
// QT_SCALE_FACTOR choose the language and the scale).
#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "Morvel/Shell/HelpDialog.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Shell/ShellResources.h"
#include "Morvel/Ui/ActionDialog.h"
#include "Morvel/Ui/StripChild.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Language/Language.h"
#include "Platform/Os/Clock.h"
#include "Platform/Window/Prompts.h"
#include "Platform/Window/Timers.h"
#include "Platform/Window/WndHost.h"
#include "PrivateFolders.h"
#include "ScreenSupport.h"
#include "Simulator/ProductDescription.h"
#include "Simulator/SimulatedProduct.h"

namespace {

std::vector<std::string> g_problems;
std::string g_out;  // OUTDIR/LANG-SCALEx-

void Problem(const std::string& screen, const std::string& what) {
    g_problems.push_back(screen + ": " + what);
    std::fprintf(stderr, "language_screens: %s: %s\n", screen.c_str(), what.c_str());
}

// The text as the control draws it, measured in its own font: whether it fits `width` (and, when
// it may wrap at blanks, `height`) pixels.
bool Fits(const QFont& font, const std::string& text, int width, int height, bool wraps) {
    const QFontMetrics metrics(font);
    const QString shown = QString::fromStdString(text);
    if (!wraps) {
        return metrics.horizontalAdvance(shown) <= width && metrics.height() <= height;
    }
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, shown);
    return needed.width() <= width && needed.height() <= height;
}

// Every control of the window `wnd` with a text, measured against its client area as the window
// layer draws it: owner-drawn buttons wrap at blanks inside 2 pixels of each edge, centred-image
// statics keep to one line, other statics wrap, edit controls scroll (only the width counts).
void CheckControls(const std::string& screen, CWnd* wnd) {
    auto* top = dynamic_cast<win::WndHost*>(wnd->GetWidget());
    if (top == nullptr) {
        Problem(screen, "no window");
        return;
    }
    int measured = 0;
    // WndHost has no meta-object of its own: findChildren<WndHost*> would hand out every widget,
    // Qt's own inner ones (an edit's scroll bars) too, so each is checked with dynamic_cast.
    for (QWidget* widget : top->findChildren<QWidget*>()) {
        auto* host = dynamic_cast<win::WndHost*>(widget);
        if (host == nullptr || !host->isVisible() || host->m_text.empty() ||
            host->m_pWnd == nullptr) {
            continue;
        }
        CRect rc;
        host->m_pWnd->GetClientRect(&rc);
        const QFont font = host->m_pWnd->GetEffectiveFont();
        const std::string& text = host->m_text;
        bool fits = true;
        switch (host->m_kind) {
            case win::WndKind::Button:
                fits = Fits(font, text, rc.Width() - 4, rc.Height(),
                            (host->m_style & BS_TYPEMASK) == BS_OWNERDRAW);
                break;
            case win::WndKind::Static:
                if ((host->m_style & SS_TYPEMASK) == SS_ICON) {
                    continue;
                }
                fits = Fits(font, text, rc.Width(), rc.Height(), !(host->m_style & SS_CENTERIMAGE));
                break;
            case win::WndKind::Edit:
                fits = Fits(font, text, rc.Width() - 20, 100000, true);
                break;
            default:
                continue;
        }
        ++measured;
        if (!fits) {
            Problem(screen, "'" + text + "' does not fit its " + std::to_string(rc.Width()) + "x" +
                                std::to_string(rc.Height()) + " control");
        }
    }
    std::printf("%s: %d controls measured\n", screen.c_str(), measured);
}

// Qt's own box: every button and label holds its text.
void CheckBox(const std::string& screen, QWidget* box) {
    for (QAbstractButton* button : box->findChildren<QAbstractButton*>()) {
        if (button->isVisible() &&
            QFontMetrics(button->font()).horizontalAdvance(button->text()) > button->width()) {
            Problem(screen, "button '" + button->text().toStdString() + "' is cut off");
        }
    }
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->wordWrap() &&
            label->sizeHint().width() > label->width()) {
            Problem(screen, "label '" + label->text().toStdString() + "' is cut off");
        }
    }
}

void Shoot(const std::string& screen, QWidget* window) {
    const QRect frame = window->frameGeometry();
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
        0, frame.x(), frame.y(), frame.width(), frame.height());
    const std::string path = g_out + screen + ".png";
    if (!shot.save(QString::fromStdString(path))) {
        Problem(screen, "the screenshot cannot be saved as " + path);
    }
    std::printf("%s: %s\n", screen.c_str(), path.c_str());
}

// The control texts a screen must show in the language of the run.
void Expect(const std::string& screen, const std::string& shown, const std::string& expected) {
    if (shown.find(expected) == std::string::npos) {
        Problem(screen, "shows '" + shown + "', not '" + expected + "'");
    }
}

std::string Text(CWnd* wnd, UINT id) {
    CWnd* item = wnd->GetDlgItem(id);
    return item != nullptr ? item->GetWindowText() : std::string();
}

// `look` runs once `wnd`, the modal dialog about to be shown, is up on the screen; it closes it.
template <typename Look>
void WhileShown(CWnd* wnd, Look look) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, wnd, look] {
        QWidget* widget = wnd->GetWidget();
        if (widget == nullptr || !widget->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        shelltest::Settle(300);
        look();
    });
    poll->start(50);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: language_screens OUTDIR\n");
        return 2;
    }
    const bool german = os::LoadLanguage();
    const char* lang = std::getenv("LANG");
    if (!german && lang != nullptr && std::string(lang).rfind("de", 0) == 0) {
        std::fprintf(stderr, "language_screens: LANG=%s, but no German catalogue\n", lang);
        return 1;
    }
    const char* scale = std::getenv("QT_SCALE_FACTOR");
    g_out =
        std::string(argv[1]) + "/" + (german ? "de" : "en") + "-" + (scale ? scale : "1") + "x-";
    const std::string folder = shelltest::MakePrivateFolders("q5langshot");
    if (folder.empty()) {
        std::fprintf(stderr, "language_screens: cannot make a temporary folder\n");
        return 1;
    }
    {
        QApplication qt(argc, argv);
        os::VirtualClock clock;
        os::ScopedClock useClock(clock);
        hid::SimulatedBackend bus;
        hid::ScopedBackend useBus(bus);
        win::ManualTimers timers;
        bus.Plug(std::make_shared<sim::SimulatedProduct>(sim::DefaultProduct()));

        CMorvelApp app;
        app.SetCommandLine({argv[0]}, folder);
        app.CopyArguments();
        CMorvelDlg dlg;
        if (!shelltest::ShowMainWindow(dlg, bus)) {
            std::fprintf(stderr, "language_screens: the main window cannot be created\n");
            return 1;
        }
        shelltest::Settle(400);

        CheckControls("main", &dlg);
        Expect("main", Text(&dlg, IDC_EXIT_BUTTON), german ? "Beenden" : "Exit");
        Expect("main", Text(&dlg, IDC_HELP_BUTTON), german ? "Hilfe" : "Help");
        CStripChild* settings = nullptr;
        for (int i = 0; i < dlg.GetStripCount(); ++i) {
            CStripChild* strip = dlg.GetStrip(i);
            Expect("main", Text(strip, IDC_STRIP_BACKUP), german ? "Sichern" : "Backup");
            if (strip->m_pMap->name == "Settings") {
                settings = strip;
                Expect("main", Text(strip, IDC_STRIP_UPDATE), german ? "Updaten" : "Update");
            }
        }
        Shoot("main", dlg.GetWidget());

        CHelpDialog help(&dlg);
        WhileShown(&help, [&] {
            CheckControls("help", &help);
            Expect("help", Text(&help, IDOK), german ? "Schließen" : "Close");
            Expect("help", Text(&help, IDC_HELP_TEXT),
                   german ? "Hilfe bei Problemen" : "For troubleshooting assistance");
            Shoot("help", help.GetWidget());
            help.EndDialog(IDOK);
        });
        help.DoModal();

        CWaitDialog wait(&dlg);
        WhileShown(&wait, [&] {
            CheckControls("wait", &wait);
            Expect("wait", Text(&wait, IDC_WAIT_MESSAGE),
                   german ? "Warten auf Neustart" : "Waiting for reset");
            Expect("wait", Text(&wait, IDC_EXIT_BUTTON), german ? "Beenden" : "Exit");
            Shoot("wait", wait.GetWidget());
            wait.EndDialog(IDCANCEL);
        });
        wait.DoModal();

        // The action dialog half way through an update, with the remaining time shown.
        const std::string path = folder + "/Settings.kst";
        if (settings == nullptr || !shelltest::WriteNewerSettingsFile(path, *settings->m_pMap)) {
            Problem("action", "no Settings strip to update");
        } else {
            win::ScriptedPrompts prompts;  // the outcome box gets its OK
            QTimer driver;
            bool looked = false;
            QObject::connect(&driver, &QTimer::timeout, [&] {
                CActionDialog* action = shelltest::FindActionDialog();
                if (action == nullptr) {
                    return;
                }
                CTransfer& transfer = action->m_transfer;
                if (!looked) {
                    for (int i = 0; i < 100000 && !transfer.Ended() &&
                                    (transfer.Phase() == TransferPhase::Backup ||
                                     2 * transfer.BarPos() < transfer.BarLimit());
                         ++i) {
                        clock.Advance(20);
                        timers.Fire(action, ACTION_STEP_TIMER);
                    }
                    looked = true;
                    shelltest::Settle(300);
                    CheckControls("action", action);
                    Expect("action", Text(action, IDC_ACTION_REMAINING),
                           german ? "Verbleibend: " : "Remaining: ");
                    Shoot("action", action->GetWidget());
                }
                driver.stop();
                while (!transfer.Ended() && timers.Fire(action, ACTION_STEP_TIMER)) {
                    clock.Advance(20);
                }
            });
            driver.start(30);
            settings->ForceUpdate(path);
            driver.stop();
            if (!looked) {
                Problem("action", "the action dialog never showed");
            }
        }

        // A box of Qt's own, with its own buttons (Retry, Cancel) in the language of the run.
        QTimer::singleShot(500, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) {
                Problem("messagebox", "no box shown");
                return;
            }
            CheckBox("messagebox", box);
            std::string buttons;
            for (QAbstractButton* button : box->buttons()) {
                buttons += button->text().toStdString() + " ";
            }
            Expect("messagebox", buttons, german ? "Abbrechen" : "Cancel");
            Expect("messagebox", buttons, german ? "Wiederholen" : "Retry");
            Expect("messagebox", box->text().toStdString(),
                   german ? "Kein kompatibles Kest-USB-Gerät" : "No compatible Kest USB device");
            Shoot("messagebox", box);
            box->reject();
        });
        dlg.MessageBox(os::Tr("Messages", kNoDeviceText).c_str(),
                       os::Tr("Messages", kNoDeviceCaption).c_str(), MB_RETRYCANCEL | MB_ICONHAND);

        win::SetMainWnd(nullptr);
        dlg.DestroyWindow();
    }
    shelltest::RemovePrivateFolders(folder, "language_screens");
    if (!g_problems.empty()) {
        std::fprintf(stderr, "language_screens: %zu problem(s)\n", g_problems.size());
        return 1;
    }
    return 0;
}
