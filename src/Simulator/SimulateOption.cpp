#include "Simulator/SimulateOption.h"

#include <sys/un.h>

#include <cstdio>

#include "Platform/Hid/Simulated/SocketDevice.h"
#include "Simulator/SocketServer.h"

namespace sim {

SimulatedEnvironment::~SimulatedEnvironment() {
    if (m_replay && !m_replay->Complete() && !m_replay->Diverged()) {
        std::fprintf(stderr, "%s\n", m_replay->Progress().c_str());
    }
}

std::unique_ptr<SimulatedEnvironment> MakeSimulatedEnvironment(const std::string& optionValue,
                                                               std::string* error) {
    auto fail = [&](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return nullptr;
    };
    auto environment = std::make_unique<SimulatedEnvironment>();
    static const std::string kUnix = "unix:";
    if (optionValue.compare(0, kUnix.size(), kUnix) == 0) {
        const std::string path = optionValue.substr(kUnix.size());
        const std::string problem = SocketPathProblem(path);
        if (!problem.empty()) {
            return fail(problem);
        }
        environment->m_bus.Attach(
            std::make_shared<hid::SocketDevice>(path, hid::Attributes{kVendorId, kProductId}));
        return environment;
    }
    static const std::string kReplay = "replay";
    const size_t colon = optionValue.find(':');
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
    const int openError = description.openError;
    environment->m_product = std::make_shared<SimulatedProduct>(std::move(description));
    const int port = environment->m_bus.Plug(environment->m_product);
    if (openError != 0) {
        environment->m_bus.FailOpen(port, hid::OpenFault{false, true, openError, -1});
    }
    return environment;
}

}  // namespace sim
