// The GUI on the real clock and real Qt timers, against what its timers allow:
//  1. the action dialog writing a 64 KiB region of the simulated product (1 ms per report): the
//     machine takes one step per tick of either of its timers, so the transfer can take no less
//     than (steps) x 10 ms; the ratio of the wall time to that floor shows what the window adds.
//  2. the main window idling on a connected product with its 10 ms poll and its strips up: the
//     process's CPU time over a stretch of real time, as a share of one core, and its wake-ups
//     per second; beside it the floor that Qt itself sets on this machine (an empty window with
//     one 10 ms timer, measured before and after), and the ratio of the two.
//   gui_bench [--busy-polls N] [--latency MS] [--idle-seconds S] [--only transfer|idle]
// Runs on any Qt platform; QT_QPA_PLATFORM=offscreen is set when no platform is given. The exit
// status is 1 only when a run could not be done (the update failed, the strips never came); goals
// are reported as met or missed.
#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Baselib/Registry.h"
#include "BenchProduct.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Morvel/Shell/Morvel.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Ui/ActionDialog.h"
#include "Morvel/Ui/AppState.h"
#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Platform/Window/Wnd.h"
#include "Simulator/SimulateOption.h"
#include "Simulator/SimulatedProduct.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double Ms(SteadyClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Times the process went to sleep and was woken: the wake-ups that an idle window costs.
long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double RusageCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& tv) { return tv.tv_sec * 1000.0 + tv.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The action dialog, counting the ticks that reach the machine while it can take a step (the
// ones the dialog drops are not steps), by timer.
class CountingActionDialog : public CActionDialog {
  public:
    using CActionDialog::CActionDialog;

    int m_stepTicks = 0;
    int m_hoverTicks = 0;
    int m_droppedTicks = 0;
    SteadyClock::time_point m_firstStep{};
    SteadyClock::time_point m_lastStepEnd{};
    double m_longestStepMs = 0;

  protected:
    void OnTimer(UINT_PTR nIDEvent) override {
        const bool steps = !m_transfer.Busy() && !m_transfer.Ended();
        const auto before = SteadyClock::now();
        if (steps) {
            if (m_stepTicks + m_hoverTicks == 0) {
                m_firstStep = before;
            }
            ++(nIDEvent == ACTION_STEP_TIMER ? m_stepTicks : m_hoverTicks);
        } else {
            ++m_droppedTicks;
        }
        CActionDialog::OnTimer(nIDEvent);
        if (steps) {
            m_lastStepEnd = SteadyClock::now();
            const double ms = Ms(m_lastStepEnd - before);
            if (ms > m_longestStepMs) {
                m_longestStepMs = ms;
            }
        }
    }
};

int RunTransfer(uint32_t busyPolls, uint32_t latencyMs) {
    hid::SimulatedBackend bus;
    hid::ScopedBackend useBus(bus);
    auto product = std::make_shared<sim::SimulatedProduct>(BenchProduct(busyPolls, latencyMs));
    bus.Plug(product);

    auto api = std::make_unique<MorvelApi>();
    RegionList regions;
    if (api->USBCountDevices() != 1 || ReadRegions(*api, regions) != RegionReadResult::Succeeded ||
        regions.size() != 1) {
        std::fprintf(stderr, "gui_bench: the simulated product was not found\n");
        return 1;
    }
    CNVMemMap& map = *regions.front();

    std::vector<uint32_t> data(kRegionBytes / 4);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint32_t>(i * 2654435761u);
    }

    CWnd main;
    main.CreateEx(0, nullptr, "Q5 Updater", WS_POPUP | WS_VISIBLE, CRect(100, 80, 900, 480),
                  nullptr, 0);
    win::SetMainWnd(&main);
    AppState() = CAppState{};

    product->ClearLog();
    CountingActionDialog dlg(&main, CTransfer::Write(map, *api, data.data(), kRegionBytes));
    main.GetWindowRect(&dlg.m_rcParent);

    const auto start = SteadyClock::now();
    const double cpuStart = ProcessCpuMs();
    const intptr_t result = dlg.DoModal();
    const auto end = SteadyClock::now();
    const double cpuMs = ProcessCpuMs() - cpuStart;

    win::SetMainWnd(nullptr);
    main.DestroyWindow();

    const int steps = dlg.m_stepTicks + dlg.m_hoverTicks;
    const double floorMs = steps * 10.0;
    const double wallMs = Ms(end - start);
    const double stepSpanMs = Ms(dlg.m_lastStepEnd - dlg.m_firstStep);
    const size_t exchanges = product->Log().size();
    std::printf("transfer: write of %u bytes (%u pages of %u bytes), busy polls %u, %u ms/report\n",
                kRegionBytes, kRegionBytes / kPageBytes, kPageBytes, busyPolls, latencyMs);
    std::printf(
        "transfer: result %d, %zu exchanges; steps %d (step timer %d, hover timer %d), ticks "
        "dropped %d\n",
        static_cast<int>(result), exchanges, steps, dlg.m_stepTicks, dlg.m_hoverTicks,
        dlg.m_droppedTicks);
    std::printf(
        "transfer: wall %.0f ms (first step to last %.0f ms), floor %.0f ms, ratio %.3f (goal <= "
        "1.05: %s)\n",
        wallMs, stepSpanMs, floorMs, steps > 0 ? wallMs / floorMs : 0.0,
        steps > 0 && wallMs / floorMs <= 1.05 ? "met" : "missed");
    // What the step timer alone would allow: its ticks only, as if the hover timer did not step.
    std::printf(
        "transfer: against the step timer's ticks alone (%d x 10 ms) ratio %.3f; longest step "
        "%.2f ms; CPU %.0f ms (%.1f %% of a core)\n",
        dlg.m_stepTicks, dlg.m_stepTicks > 0 ? wallMs / (dlg.m_stepTicks * 10.0) : 0.0,
        dlg.m_longestStepMs, cpuMs, wallMs > 0 ? 100.0 * cpuMs / wallMs : 0.0);
    return result == TRANSFER_SUCCEEDED ? 0 : 1;
}

// A private runtime folder, data folder and registry, so that the run meets no other updater and
// leaves nothing behind in the user's folders.
std::string MakePrivateFolders() {
    char pattern[] = "/tmp/q5guibench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return std::string();
    }
    const std::string root = pattern;
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    SetRegistryRootFolder(HKEY_CLASSES_ROOT, (root + "/hkcr").c_str());
    SetRegistryRootFolder(HKEY_LOCAL_MACHINE, (root + "/hklm").c_str());
    return root;
}

// The platform's own floor for the idle figure: an empty shown window with one 10 ms timer and
// nothing else, on the same Qt, for the same stretch. Returns its CPU share of a core in percent.
double MeasureTimerFloor(int idleSeconds) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(10);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);  // settle like the idle run
    loop.exec();
    const double cpuStart = ProcessCpuMs();
    const long switchesStart = VoluntarySwitches();
    const auto wallStart = SteadyClock::now();
    QTimer::singleShot(idleSeconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    const double wallMs = Ms(SteadyClock::now() - wallStart);
    const double share = 100.0 * (ProcessCpuMs() - cpuStart) / wallMs;
    std::printf(
        "idle floor: an empty window with one 10 ms timer = %.3f %% of a core, %.1f wake-ups/s\n",
        share, 1000.0 * static_cast<double>(VoluntarySwitches() - switchesStart) / wallMs);
    return share;
}

double RunIdle(int argc, char** argv, int idleSeconds) {
    const std::string folder = MakePrivateFolders();
    if (folder.empty()) {
        std::fprintf(stderr, "gui_bench: cannot make a temporary folder\n");
        return -1;
    }
    std::unique_ptr<sim::SimulatedEnvironment> simulated;
    double share = -1;
    {
        CMorvelApp app;
        app.SetCommandLine({argv[0]}, folder);
        app.SetBackendFactory([&](std::string& error) -> hid::Backend* {
            simulated = sim::MakeSimulatedEnvironment("", &error);
            return simulated ? &simulated->Backend() : nullptr;
        });

        // Waits for the strips, lets the window settle for a second, then measures with every
        // timer of its own stopped, so that only the window's own work is counted.
        int polls = 0;
        int shownPolls = 0;
        double cpuStart = 0;
        double rusageStart = 0;
        long switchesStart = 0;
        size_t exchangesStart = 0;
        SteadyClock::time_point wallStart;
        QTimer wait;
        QTimer measured;
        measured.setSingleShot(true);
        measured.setTimerType(Qt::PreciseTimer);
        CMorvelDlg* dlg = nullptr;
        QObject::connect(&wait, &QTimer::timeout, [&] {
            dlg = dynamic_cast<CMorvelDlg*>(win::GetMainWnd());
            if (++polls > 400) {
                std::fprintf(stderr, "gui_bench: no strips after 20 s\n");
                wait.stop();
                PostQuitMessage(1);
                return;
            }
            if (dlg == nullptr || dlg->GetStripCount() == 0 || ++shownPolls < 20) {
                return;
            }
            wait.stop();
            exchangesStart = simulated->Product()->Log().size();
            wallStart = SteadyClock::now();
            cpuStart = ProcessCpuMs();
            rusageStart = RusageCpuMs();
            switchesStart = VoluntarySwitches();
            measured.start(idleSeconds * 1000);
        });
        QObject::connect(&measured, &QTimer::timeout, [&] {
            const double cpuMs = ProcessCpuMs() - cpuStart;
            const double rusageMs = RusageCpuMs() - rusageStart;
            const double wallMs = Ms(SteadyClock::now() - wallStart);
            const size_t exchanges = simulated->Product()->Log().size() - exchangesStart;
            const double wakeUps =
                1000.0 * static_cast<double>(VoluntarySwitches() - switchesStart) / wallMs;
            std::printf("idle: main window with %d strips, %.0f ms of real time, %.1f wake-ups/s\n",
                        dlg->GetStripCount(), wallMs, wakeUps);
            share = 100.0 * cpuMs / wallMs;
            std::printf(
                "idle: CPU %.1f ms (getrusage %.1f ms) = %.3f %% of a core (goal < 0.5 %%: %s); "
                "device exchanges meanwhile %zu\n",
                cpuMs, rusageMs, share, share < 0.5 ? "met" : "missed", exchanges);
            dlg->OnExitButton();
        });
        wait.start(50);
        app.Run(argc, argv);
    }
    simulated.reset();
    const std::string command = "rm -rf '" + folder + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "gui_bench: cannot remove %s\n", folder.c_str());
    }
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t busyPolls = 2;
    uint32_t latencyMs = 1;
    int idleSeconds = 10;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--busy-polls") == 0) {
            busyPolls = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--latency") == 0) {
            latencyMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--idle-seconds") == 0) {
            idleSeconds = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        }
    }
    if (idleSeconds < 1) {
        idleSeconds = 1;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);

    int status = 0;
    if (only.empty() || only == "transfer") {
        status |= RunTransfer(busyPolls, latencyMs);
    }
    if (only.empty() || only == "idle") {
        // The floor is taken before and after the window's run, so that the ratio holds up on a
        // machine whose wake-ups cost more or less from one minute to the next.
        const double floorBefore = MeasureTimerFloor(idleSeconds);
        const double share = RunIdle(qtArgc, argv, idleSeconds);
        const double floorAfter = MeasureTimerFloor(idleSeconds);
        const double floor = (floorBefore + floorAfter) / 2;
        if (share < 0) {
            status |= 1;
        } else if (floor > 0) {
            std::printf("idle: ratio to the floor %.3f (the window's own work on top of Qt's)\n",
                        share / floor);
        }
    }
    return status;
}
