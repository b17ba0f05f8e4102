// Runs the updater's window on the simulated product on whatever Qt platform the environment gives
// (the Wayland smoke run: QT_QPA_PLATFORM=wayland under a headless compositor) until the strips are
// up and the compositor has mapped the window, then ends it with Exit.
//   desktop_smoke [SCREENSHOT-COMMAND]
// The command, when given, runs once the window shows (a screenshot tool). Fails when the window
// is not mapped with its strips within 20 seconds, or when Qt writes any warning meanwhile.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "PrivateFolders.h"
#include "Simulator/SimulateOption.h"

namespace {

int g_warnings = 0;

void CountWarnings(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        ++g_warnings;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

// The leak check runs at exit, after Qt has unloaded its plugins; memory that only an unloaded
// plugin's data still pointed to would be reported as leaked from an unknown module. Keeping every
// object that is loaded now mapped to the end lets the check see those references.
void KeepLoadedObjectsMapped() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
                static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names) {
        dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string screenshot = argc > 1 ? argv[1] : "";
    const std::string folder = shelltest::MakePrivateFolders("q5smoke");
    if (folder.empty()) {
        std::fprintf(stderr, "desktop_smoke: cannot make a temporary folder\n");
        return 1;
    }
    qInstallMessageHandler(CountWarnings);
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);

    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    CMorvelApp app;
    app.SetCommandLine({argv[0]}, folder);
    app.SetBackendFactory([&](std::string& error) -> hid::Backend* {
        simulated = sim::MakeSimulatedEnvironment("", &error);
        return simulated ? &simulated->Backend() : nullptr;
    });

    int strips = 0;
    bool mapped = false;
    int polls = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CMorvelDlg*>(win::GetMainWnd());
        if (++polls > 400) {
            std::fprintf(stderr, "desktop_smoke: no mapped window with strips after 20 s\n");
            poll.stop();
            PostQuitMessage(1);
            return;
        }
        QWidget* widget = dlg != nullptr ? dlg->GetWidget() : nullptr;
        QWindow* window = widget != nullptr ? widget->windowHandle() : nullptr;
        if (window == nullptr || !window->isExposed() || dlg->GetStripCount() == 0) {
            return;
        }
        poll.stop();
        strips = dlg->GetStripCount();
        mapped = true;
        if (!screenshot.empty() && std::system(screenshot.c_str()) != 0) {
            std::fprintf(stderr, "desktop_smoke: %s failed\n", screenshot.c_str());
        }
        dlg->OnExitButton();
    });
    poll.start(50);
    app.Run(qtArgc, argv);
    KeepLoadedObjectsMapped();

    shelltest::RemovePrivateFolders(folder, "desktop_smoke");
    std::printf("desktop_smoke: platform %s, window mapped %s, %d strips, %d Qt warnings\n",
                QGuiApplication::platformName().toLocal8Bit().constData(), mapped ? "yes" : "no",
                strips, g_warnings);
    return mapped && strips > 0 && g_warnings == 0 ? 0 : 1;
}
