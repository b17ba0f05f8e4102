/*
 * Builds a SimulatedEnvironment from the value of the simulate option, choosing one of three kinds
 * by its text: a "unix:" prefix attaches socket-backed devices, one per unit found; a "replay"
 * prefix loads a recording into a ReplayDevice; anything else, empty included, loads or defaults a
 * product description and plugs one SimulatedProduct per unit. The factory is a friend, so it
 * fills the private bus, unit list and replay pointer directly. Every failure goes through one
 * local lambda that stores the reason and yields null.
 */
#include "Simulator/SimulateOption.h"

#include <sys/stat.h>
#include <sys/un.h>

#include <cstdio>

#include "Platform/Hid/Simulated/SocketDevice.h"
#include "Simulator/SocketServer.h"

namespace sim {

SimulatedEnvironment::~SimulatedEnvironment() {
    // Only a replay that neither finished nor diverged prints its progress here; divergences are
    // already printed by the reporter installed in MakeSimulatedEnvironment.
    if (m_replay && !m_replay->Complete() && !m_replay->Diverged()) {
        std::fprintf(stderr, "%s\n", m_replay->Progress().c_str());
    }
}

std::unique_ptr<SimulatedEnvironment> MakeSimulatedEnvironment(const std::string& optionValue,
                                                               std::string* error,
                                                               const std::string& unit) {
    // Writes the reason only when the caller gave somewhere to put it; the returned nullptr
    // converts to an empty unique_ptr at each return.
    auto fail = [&](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    };
    auto environment = std::make_unique<SimulatedEnvironment>();
    static const std::string kUnix = "unix:";
    // A prefix test: compare on the first five characters, so "unix:/tmp/q5" yields the path
    // "/tmp/q5" and a shorter value simply compares unequal.
    if (optionValue.compare(0, kUnix.size(), kUnix) == 0) {
        const std::string path = optionValue.substr(kUnix.size());
        const std::string problem = SocketPathProblem(path);
        if (!problem.empty()) {
            return fail(problem);
        }
        // A q5sim serving several units puts unit K at PATH.K; those there now are attached at
        // their unit's port, so a unit that resets keeps its port and its id.
        int last = 1;
        // Keeps the highest unit number whose path exists and is a socket, so gaps are allowed:
        // with only PATH.3 present, last is 3 and units 1 to 3 are all tried; last starts at 1, so
        // unit 1 is always tried.
        for (uint32_t number = 2; number <= kMaxUnits; ++number) {
            struct stat info {};
            if (::lstat(UnitSocketPath(path, number).c_str(), &info) == 0 &&
                S_ISSOCK(info.st_mode)) {
                last = static_cast<int>(number);
            }
        }
        for (int number = 1; number <= last; ++number) {
            const std::string unitPath = UnitSocketPath(path, static_cast<uint32_t>(number));
            // With a unit filter only the matching number is attached, e.g. unit "2" connects just
            // unit 2's socket; a unit path unusable as a socket address is skipped silently. The
            // port is the unit number.
            if ((unit.empty() || unit == std::to_string(number)) &&
                SocketPathProblem(unitPath).empty()) {
                environment->m_bus.Attach(std::make_shared<hid::SocketDevice>(
                                              unitPath, hid::Attributes{kVendorId, kProductId}),
                                          number);
            }
        }
        return environment;
    }
    static const std::string kReplay = "replay";
    const size_t colon = optionValue.find(':');
    // Needs the "replay" prefix, a colon, and ':' or ',' right after the prefix:
    // "replay,fast:rec.json" passes ",fast" to ParseReplayOptions and "rec.json" to LoadRecording,
    // while "replayed.json" falls through to a description file.
    if (optionValue.compare(0, kReplay.size(), kReplay) == 0 && colon != std::string::npos &&
        (optionValue[kReplay.size()] == ':' || optionValue[kReplay.size()] == ',')) {
        ReplayOptions options;
        if (!ParseReplayOptions(optionValue.substr(kReplay.size(), colon - kReplay.size()),
                                options)) {
            return fail("unknown replay option in " + optionValue.substr(0, colon) +
                        " (replay[,fast][,loose]:FILE)");
        }
        Recording recording;
        std::string reason;
        if (!LoadRecording(optionValue.substr(colon + 1), recording, reason)) {
            return fail(reason);
        }
        environment->m_replay = std::make_shared<ReplayDevice>(std::move(recording), options);
        environment->m_replay->SetReporter([](const std::string& divergence) {
            std::fprintf(stderr, "%s\n", divergence.c_str());
        });
        environment->m_bus.Attach(environment->m_replay);
        return environment;
    }
    ProductDescription description;
    // An empty value gives the default product with its latency fixed at 1 ms.
    if (optionValue.empty()) {
        description = DefaultProduct();
        // One full-speed USB frame per report, as the real product takes.
        description.latencyMs = 1;
    } else {
        std::string reason;
        if (!LoadProductDescription(optionValue, description, reason)) {
            return fail(reason);
        }
    }
    // Each described unit becomes its own product, plugged at the port equal to its unit number
    // and kept alive by m_units; a non-zero openError makes the bus fail opens on that port with
    // that error.
    for (uint32_t unit = 1; unit <= description.units; ++unit) {
        auto product = std::make_shared<SimulatedProduct>(UnitDescription(description, unit));
        const int port = environment->m_bus.Plug(product, static_cast<int>(unit));
        if (description.openError != 0) {
            environment->m_bus.FailOpen(port,
                                        hid::OpenFault{false, true, description.openError, -1});
        }
        environment->m_units.push_back(std::move(product));
    }
    return environment;
}

}  // namespace sim
