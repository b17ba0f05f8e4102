// Picks the simulated HID environment from the text of `--simulate[=VALUE]`:
//   ""          the default product (Q5 + G8) on a virtual bus, 1 ms latency per report
//   "unix:PATH" a product served by q5sim at the Unix socket PATH, and its further units at
//               PATH.2, PATH.3 ... (docs/socket-protocol.md)
//   "FILE"      the product of a JSON description file (docs/simulator.md)
//   "replay[,fast][,loose]:FILE"
//               the product as a recording has it (docs/recording.md)
// The programs use the real clock, so latencies, the reset time and read time-outs are real time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Simulator/Replay.h"
#include "Simulator/SimulatedProduct.h"

namespace sim {

// Owns the bus and what is plugged into it. Destroy it after every hid::Handle opened on it and
// after uninstalling it as the current backend.
class SimulatedEnvironment {
  public:
    SimulatedEnvironment() = default;
    // A replay that the program left before its end says where it stopped, on standard error.
    ~SimulatedEnvironment();
    SimulatedEnvironment(const SimulatedEnvironment&) = delete;
    SimulatedEnvironment& operator=(const SimulatedEnvironment&) = delete;

    hid::Backend& Backend() { return m_bus; }
    hid::SimulatedBackend& Bus() { return m_bus; }
    // The in-process product (unit 1); null for "unix:PATH".
    SimulatedProduct* Product() { return m_units.empty() ? nullptr : m_units.front().get(); }
    // Every in-process unit, unit 1 first (at port 1).
    const std::vector<std::shared_ptr<SimulatedProduct>>& Units() const { return m_units; }
    // The replayed product; null unless "replay:FILE".
    ReplayDevice* Replay() { return m_replay.get(); }

  private:
    friend std::unique_ptr<SimulatedEnvironment> MakeSimulatedEnvironment(const std::string&,
                                                                          std::string*,
                                                                          const std::string&);
    hid::SimulatedBackend m_bus;
    std::vector<std::shared_ptr<SimulatedProduct>> m_units;
    std::shared_ptr<ReplayDevice> m_replay;
};

// Returns null when the description file cannot be used or the socket path is empty or too long
// for a Unix socket address, with a one-line reason in `*error` when given. A socket that no
// server listens on yet is not an error: the product arrives when the server comes up.
// `unit`: the id of the one unit the program will work on ("" for all). A socket takes one client
// at a time, so with "unix:PATH" only that unit's socket is connected and the other units are left
// free for other programs.
std::unique_ptr<SimulatedEnvironment> MakeSimulatedEnvironment(const std::string& optionValue,
                                                               std::string* error = nullptr,
                                                               const std::string& unit = "");

}  // namespace sim
