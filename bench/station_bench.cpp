// A technician's station: wall time of `q5cli update --all-units` on 4 simulated units against one
// unit's `q5cli update`, both run as the programs they are, at 1 ms per report on the real clock.
// The units' transfers overlap, so the ratio should stay near 1 (the target is at most 1.15).
// Also the CPU time per unit and the peak memory of a unit's q5cli, which should not grow with
// the number of units. The updates end once the units are told to reset (--no-wait).
//   station_bench [--units N] [--runs N] [--latency MS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchProduct.h"

extern char** environ;

namespace {

struct RunFigures {
    double wallMs = 0;
    double cpuMs = 0;    // of the q5cli processes, user and system
    long maxRssKiB = 0;  // of the largest q5cli process
    bool ok = false;
};

double CpuMs(const rusage& usage) {
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

// Runs q5cli with `args` to its end; the figures of it and every process it started.
RunFigures RunCli(const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>("q5cli")};
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    RunFigures figures;
    if (posix_spawn(&pid, Q5CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return figures;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    // wait4 gives this child's own figures with those of the processes it waited for; its
    // maximum resident size is that of the largest of them.
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return figures;
    }
    figures.wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    figures.cpuMs = CpuMs(usage);
    figures.maxRssKiB = usage.ru_maxrss;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

bool WriteDescription(const std::string& path, int units, uint32_t latencyMs) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        return false;
    }
    std::fprintf(file,
                 R"({"units": %d, "latencyMs": %u, "busyPolls": 2, "resetMs": 200,
  "devices": [{"name": "Q5", "maps": [{"name": "User Scenes", "version": "1.2", "flags": 28,
    "startAddress": 131072, "pageSize": %u, "maxSize": %u}]}]})",
                 units, latencyMs, kPageBytes, kRegionBytes);
    return std::fclose(file) == 0;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int units = 4;
    int runs = 3;
    uint32_t latencyMs = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--units") {
            units = std::max(2, std::atoi(argv[i + 1]));
        } else if (name == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (name == "--latency") {
            latencyMs = static_cast<uint32_t>(std::atoi(argv[i + 1]));
        }
    }
    const std::string folder = MakeBenchFolder();
    if (folder.empty()) {
        return 1;
    }
    const std::string runtime = folder + "/run";
    ::mkdir(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::string file = folder + "/update.kst";
    const std::string one = folder + "/one.json";
    const std::string many = folder + "/many.json";
    if (!WriteBenchSettingsFile(file) || !WriteDescription(one, 1, latencyMs) ||
        !WriteDescription(many, units, latencyMs)) {
        std::fprintf(stderr, "cannot write the benchmark's files in %s\n", folder.c_str());
        return 1;
    }
    const std::vector<std::string> update = {"update",      file,    "--region",
                                             "User Scenes", "--yes", "--no-wait"};
    std::vector<double> oneWall, manyWall, oneCpu, manyCpu;
    long oneRss = 0;
    long manyRss = 0;
    for (int run = 0; run < runs; ++run) {
        std::vector<std::string> args = {"--simulate=" + one};
        args.insert(args.end(), update.begin(), update.end());
        const RunFigures single = RunCli(args);
        args = {"--simulate=" + many, "--all-units"};
        args.insert(args.end(), update.begin(), update.end());
        const RunFigures station = RunCli(args);
        if (!single.ok || !station.ok) {
            std::fprintf(stderr, "an update failed (one unit: %s, %d units: %s)\n",
                         single.ok ? "ok" : "failed", units, station.ok ? "ok" : "failed");
            return 1;
        }
        oneWall.push_back(single.wallMs);
        manyWall.push_back(station.wallMs);
        oneCpu.push_back(single.cpuMs);
        manyCpu.push_back(station.cpuMs / units);
        oneRss = std::max(oneRss, single.maxRssKiB);
        manyRss = std::max(manyRss, station.maxRssKiB);
    }
    const double ratio = Median(manyWall) / Median(oneWall);
    std::printf("update of a 64 KiB region at %u ms per report, median of %d runs\n", latencyMs,
                runs);
    std::printf("one unit:          %8.0f ms wall, %6.0f ms CPU\n", Median(oneWall),
                Median(oneCpu));
    std::printf("%d units at once:   %8.0f ms wall, %6.0f ms CPU per unit\n", units,
                Median(manyWall), Median(manyCpu));
    std::printf("ratio %d units / one: %.3f (target at most 1.15: %s)\n", units, ratio,
                ratio <= 1.15 ? "met" : "NOT met");
    std::printf("peak memory of one q5cli: %ld KiB alone, %ld KiB with %d units\n", oneRss, manyRss,
                units);
    return 0;
}
