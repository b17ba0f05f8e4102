// Runs the updater's window on the simulated product on a real X server and saves what the screen
// shows once the strips are up. Usage: shell_screenshot OUT.png  (under xvfb-run). Fails when the
// window does not show its strips within 20 seconds or the screen does not show the window.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "PrivateFolders.h"
#include "Simulator/SimulateOption.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: shell_screenshot OUT.png\n");
        return 2;
    }
    const std::string out = argv[1];
    const std::string folder = shelltest::MakePrivateFolders("q5shot");
    if (folder.empty()) {
        std::fprintf(stderr, "shell_screenshot: cannot make a temporary folder\n");
        return 1;
    }
    QApplication qt(argc, argv);

    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    CMorvelApp app;
    app.SetCommandLine({argv[0]}, folder);
    app.SetBackendFactory([&](std::string& error) -> hid::Backend* {
        simulated = sim::MakeSimulatedEnvironment("", &error);
        return simulated ? &simulated->Backend() : nullptr;
    });

    bool saved = false;
    bool showsWindow = false;
    int polls = 0;
    int shownPolls = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CMorvelDlg*>(win::GetMainWnd());
        if (++polls > 400) {
            std::fprintf(stderr, "shell_screenshot: no strips after 20 s\n");
            PostQuitMessage(1);
            return;
        }
        if (dlg == nullptr || dlg->GetStripCount() == 0 || ++shownPolls < 10) {
            return;  // a moment more for the window manager-less server to map and paint
        }
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        saved = screen.save(QString::fromStdString(out));
        // The window's middle must be on the screen: its pixel matches what the window draws.
        CRect rect;
        dlg->GetWindowRect(&rect);
        const QImage drawn = win::RenderWindow(dlg);
        const QPoint middle(rect.Width() / 2, dlg->m_headerHeight / 2);
        showsWindow = !drawn.isNull() && screen.pixel(rect.left + middle.x(),
                                                      rect.top + middle.y()) == drawn.pixel(middle);
        poll.stop();
        dlg->OnExitButton();
    });
    poll.start(50);
    app.Run(argc, argv);

    shelltest::RemovePrivateFolders(folder, "shell_screenshot");
    if (!saved || !showsWindow) {
        std::fprintf(
            stderr, "shell_screenshot: %s\n",
            !saved ? "the screenshot could not be saved" : "the screen does not show the window");
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
