// Makes a SimulatedProduct a real HID device of the running kernel through /dev/uhid, so that the
// Linux backend, q5cli and the updater meet it through hidraw and udev as they would the product.
//
// The product sits on a bus of the bridge's own, read and written through one ReadWrite handle:
// every UHID_OUTPUT report goes to it as one output report, every input report it queues goes back
// as one UHID_INPUT2 report. The kernel device follows the product's place on that bus: when the
// product leaves it (a reset after SetMode 2, an unplug fault) the device is destroyed, and when
// it comes back the device is made again with the same `phys`, so it appears at the same interface
// path. Unplug() and Replug() do the same by hand. A foreign device (a HID mouse with other ids)
// can be added and removed beside it.
//
// Thread use: Step() may run on a thread of its own (Start() makes one); every other call, and
// WithProduct(), may come from any thread. They share one lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Simulator/SimulatedProduct.h"

namespace sim {

struct UhidOptions {
    std::string name = "Q5 (simulated)";
    std::string phys = "usb-q5kernel-1/input0";
    // The serial number the product's kernel device reports (HID_UNIQ); "" for none.
    std::string serial;
    std::string foreignName = "Mouse (simulated)";
    std::string foreignPhys = "usb-q5kernel-2/input0";
};

// Report descriptors of the two kernel devices.
// The product: input report 1 and output report 2, 63 data bytes each (64 bytes with the id).
const std::vector<uint8_t>& ProductReportDescriptor();
// A three-button mouse with a wheel: one 4-byte input report, no report id, no output report.
const std::vector<uint8_t>& MouseReportDescriptor();

class UhidBridge {
  public:
    explicit UhidBridge(std::shared_ptr<SimulatedProduct> product, UhidOptions options = {});
    // Stops the thread and destroys both kernel devices.
    ~UhidBridge();
    UhidBridge(const UhidBridge&) = delete;
    UhidBridge& operator=(const UhidBridge&) = delete;

    // Makes the product's kernel device. False with a reason (e.g. no /dev/uhid, not root).
    bool Open(std::string& error);
    // Waits up to `timeoutMs` for traffic from the kernel or the bus and serves what came.
    void Step(int timeoutMs);
    // Runs Step on a thread of its own until Stop() or destruction.
    void Start();
    void Stop();

    // The product leaves (its kernel device is destroyed; its state is kept) and comes back.
    bool Unplug();
    bool Replug();
    bool IsDeviceCreated();
    // The foreign mouse: created and destroyed on its own.
    bool AddForeign();
    bool RemoveForeign();

    // Runs `action` on the product under the bridge's lock (arming faults, reading memory).
    void WithProduct(const std::function<void(SimulatedProduct&)>& action);

    const UhidOptions& Options() const { return m_options; }
    // How many times the product's kernel device was made (1 after Open).
    int Creations();

  private:
    // One kernel device made through its own /dev/uhid file descriptor.
    struct KernelDevice {
        int fd = -1;
    };

    bool Create(KernelDevice& device, const std::string& name, const std::string& phys,
                const std::vector<uint8_t>& descriptor, uint16_t vendor, uint16_t product,
                std::string& error);
    void Destroy(KernelDevice& device);
    // Reads and answers one event of `device`; returns false when its descriptor is unusable.
    bool ServeEvent(KernelDevice& device, bool isProduct);
    void ForwardOutput(const uint8_t* data, size_t size);
    void ForwardInput();
    // Makes the kernel device follow the product's place on the bus. A failure to make it is
    // handed back in `reason`, else written to standard error.
    void Follow(std::string* reason = nullptr);

    std::shared_ptr<SimulatedProduct> m_product;
    UhidOptions m_options;
    hid::SimulatedBackend m_bus;
    int m_port = 0;
    std::unique_ptr<hid::Handle> m_handle;
    KernelDevice m_device;
    KernelDevice m_foreign;
    int m_creations = 0;
    bool m_opened = false;
    std::recursive_mutex m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

}  // namespace sim
