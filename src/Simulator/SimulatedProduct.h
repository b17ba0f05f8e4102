// The simulated product: one USB connection with the devices of a ProductDescription behind it,
// speaking the command protocol byte for byte. Plug it into a hid::SimulatedBackend:
//
//     hid::SimulatedBackend bus;
//     auto product = std::make_shared<sim::SimulatedProduct>();   // the default Q5 + G8
//     int port = bus.Plug(product);
//
// Each output report (report id 2, then the request frame) gets at most one input report back
// (report id 1, then the reply frame), queued at once on the bus. Behaviour:
// - every command of the command set with its reply code and payload; kNoSuchMap (5) for a map
//   index past the last map; kBadArgument (6) for a device number, address, length or mode out of
//   range; kUnknownCommand (7); kBadFrame (8) for a wrong magic or length byte. Reports whose id
//   is not 2 are ignored (no reply).
// - memory is addressed by page number and offset: a map's first page is startAddress / pageSize;
//   a read or write must stay within one page and within the map's maxSize bytes.
// - NVMemBackup keeps a copy of the map (one backup per device, replaced by the next) until
//   NVMemEraseBackup; a product that resets or is power-cycled (the unplug faults) while a backup
//   is kept restores the map from it, as a failed update must not leave a half-written map.
//   bus.Unplug/Replug by hand only move it off and on the bus: its state is kept.
// - QueryStatus answers busy (1) for busyPolls polls after NVMemBackup, after each last chunk of a
//   page (NVMemWrite with more = 0) and after NVMemEraseBackup; 0 otherwise.
// - SetMode 2 answers, then the product drops off the bus and plugs back in after resetMs.
// - after each NVMemEraseBackup, a persisting product writes its maps to their files.
// - latencyMs is slept (current clock) for each output report received and each reply sent.
// Faults are armed with Arm(); the command log records every frame received.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Hid/Simulated/SimulatedBackend.h"
#include "Simulator/Fault.h"
#include "Simulator/ProductDescription.h"

namespace sim {

// One frame the product received (reports with another id are not frames and not logged).
struct CommandRecord {
    uint8_t command = 0;
    uint8_t device = 0;
    std::vector<uint8_t> payload;
    // The output report as written (report id first), for checks of padding and framing.
    std::vector<uint8_t> report;
    // Reply code sent, or -1 when no reply was sent.
    int reply = -1;
    // The fault that hit this frame, if any.
    bool faulted = false;
    FaultKind fault = FaultKind::ReadTimeout;
    // e.g. "NVMemWrite dev=1 more=1 page=0x10 offset=0x0 len=44 -> 0x00"
    std::string ToString() const;
};

class SimulatedProduct final : public hid::VirtualDevice,
                               public std::enable_shared_from_this<SimulatedProduct> {
  public:
    static constexpr uint32_t kBusyStatus = 1;

    // Make it with std::make_shared (its timers hold weak references). Content shorter or longer
    // than a map's maxSize is padded with 0xFF or cut. Maps that share page numbers (see
    // ValidateProduct) are answered by the first of them.
    explicit SimulatedProduct(ProductDescription description = DefaultProduct());

    const ProductDescription& Description() const { return m_description; }

    // Faults on demand. Armed faults are checked in arming order; the first that triggers wins.
    void Arm(const Fault& fault);
    // Disarms every fault and ends BusyForever.
    void ClearFaults();
    size_t ArmedFaults() const { return m_faults.size(); }

    // Every frame received, oldest first.
    const std::vector<CommandRecord>& Log() const { return m_log; }
    // The command codes of Log(), in order.
    std::vector<uint8_t> Commands() const;
    // How many frames with `command` were received.
    int Count(uint8_t command) const;
    void ClearLog() { m_log.clear(); }

    // The memory of map `mapIndex` (from 0) of device `deviceIndex` (from 1); null when absent.
    std::vector<uint8_t>* Memory(int deviceIndex, int mapIndex);
    bool HasBackup(int deviceIndex) const;
    uint32_t Mode(int deviceIndex) const;
    // Times the product has reset (SetMode 2) or been power-cycled by a fault.
    int Resets() const { return m_resets; }

    void SetLatency(uint32_t ms) { m_description.latencyMs = ms; }
    void SetBusyPolls(uint32_t polls) { m_description.busyPolls = polls; }
    void SetResetTime(uint32_t ms) { m_description.resetMs = ms; }

    // The bus port while attached, else 0.
    int Port() const { return m_bus != nullptr ? m_port : 0; }

    // hid::VirtualDevice
    hid::Attributes GetAttributes() const override;
    hid::Capabilities GetCapabilities() const override { return {64, 64}; }
    std::string SerialNumber() const override { return m_description.serial; }
    void OnAttached(hid::SimulatedBackend& bus, int port) override;
    void OnDetached() override;
    hid::IoResult OnOutputReport(const uint8_t* data, size_t length) override;

  private:
    struct DeviceState {
        uint32_t busyPolls = 0;
        uint32_t mode = 0;
        bool hasBackup = false;
        size_t backupMap = 0;
        std::vector<uint8_t> backup;
    };
    struct Reply {
        uint8_t code = 0;
        uint8_t payload[kMaxPayload] = {};
        size_t length = 0;
    };
    struct ArmedFault {
        Fault fault;
        int seen = 0;
        int hits = 0;
    };

    std::optional<Fault> MatchFault(uint8_t command);
    void Execute(uint8_t command, uint8_t device, const uint8_t* payload, size_t length,
                 Reply& reply);
    // The map and byte offset in it that (page, offset, length) addresses; false when none.
    bool Locate(DeviceState& state, size_t deviceIndex, uint32_t page, uint32_t offset,
                uint32_t length, size_t& mapIndex, size_t& byteOffset) const;
    void SendReply(const Reply& reply, bool zeroLength);
    void Latency();
    // Off the bus now; back after offMs when `replug`. State is that of a fresh boot.
    void PowerCycle(bool replug, uint32_t offMs);
    void Persist(size_t deviceIndex);
    void AddOtherDevice(std::shared_ptr<hid::VirtualDevice> device, uint32_t removeAfterMs);

    ProductDescription m_description;
    std::vector<DeviceState> m_devices;
    std::vector<ArmedFault> m_faults;
    std::vector<CommandRecord> m_log;
    bool m_busyForever = false;
    int m_resets = 0;
    std::chrono::steady_clock::time_point m_slotEnd{};
    hid::SimulatedBackend* m_bus = nullptr;
    int m_port = 0;
};

}  // namespace sim
