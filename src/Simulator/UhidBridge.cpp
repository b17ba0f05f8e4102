/*
 * Bridges a SimulatedProduct to the kernel through /dev/uhid. The product sits on a bus owned by
 * the bridge and is reached through one handle. A UHID_OUTPUT event from the kernel becomes a
 * handle Write, and any replies queued on the bus are drained at once into UHID_INPUT2 events.
 * Follow keeps the product's kernel device in step with IsPlugged on that bus, destroying or
 * re-creating it as needed. Step polls the kernel descriptors and the bus EventFd, then runs bus
 * timers, forwards input and calls Follow. The public calls that touch devices or the bus share
 * one recursive mutex.
 */
#include "Simulator/UhidBridge.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Platform/Hid/Simulated/SimulatedBackend.h"

namespace sim {

namespace {

// The same time-out the updater gives a write.
constexpr uint32_t kWriteTimeoutMs = 500;
// The kernel mouse takes the ids of hid::ForeignDevice, so it carries the same ids as the foreign
// device of the simulated bus.
constexpr uint16_t kMouseVendorId = hid::ForeignDevice::kVendorId;
constexpr uint16_t kMouseProductId = hid::ForeignDevice::kProductId;

// Each uhid event is one write of the whole struct. The write is retried after EINTR, and a short
// write counts as failure.
bool WriteEvent(int fd, const uhid_event& event) {
    ssize_t n;
    do {
        n = write(fd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof event);
}

}  // namespace

// 63 data bytes plus the report id make 64-byte reports, matching the product's GetCapabilities of
// {64, 64}. The function-local static is built once, on first call.
const std::vector<uint8_t>& ProductReportDescriptor() {
    static const std::vector<uint8_t> descriptor = {
        0x06, 0x00, 0xFF,  // usage page (vendor)
        0x09, 0x01,        // usage
        0xA1, 0x01,        // collection (application)
        0x15, 0x00,        // logical minimum 0
        0x26, 0xFF, 0x00,  // logical maximum 255
        0x75, 0x08,        // report size 8
        0x85, 0x01,        // report id 1
        0x95, 0x3F,        // report count 63
        0x09, 0x01,        // usage
        0x81, 0x02,        // input
        0x85, 0x02,        // report id 2
        0x95, 0x3F,        // report count 63
        0x09, 0x01,        // usage
        0x91, 0x02,        // output
        0xC0,              // end collection
    };
    return descriptor;
}

const std::vector<uint8_t>& MouseReportDescriptor() {
    static const std::vector<uint8_t> descriptor = {
        0x05, 0x01,  // usage page (generic desktop)
        0x09, 0x02,  // usage (mouse)
        0xA1, 0x01,  // collection (application)
        0x09, 0x01,  //   usage (pointer)
        0xA1, 0x00,  //   collection (physical)
        0x05, 0x09,  //     usage page (buttons)
        0x19, 0x01,  //     usage minimum 1
        0x29, 0x03,  //     usage maximum 3
        0x15, 0x00,  //     logical minimum 0
        0x25, 0x01,  //     logical maximum 1
        0x95, 0x03,  //     report count 3
        0x75, 0x01,  //     report size 1
        0x81, 0x02,  //     input (data, variable, absolute)
        0x95, 0x01,  //     report count 1
        0x75, 0x05,  //     report size 5
        0x81, 0x03,  //     input (constant)
        0x05, 0x01,  //     usage page (generic desktop)
        0x09, 0x30,  //     usage (x)
        0x09, 0x31,  //     usage (y)
        0x09, 0x38,  //     usage (wheel)
        0x15, 0x81,  //     logical minimum -127
        0x25, 0x7F,  //     logical maximum 127
        0x75, 0x08,  //     report size 8
        0x95, 0x03,  //     report count 3
        0x81, 0x06,  //     input (data, variable, relative)
        0xC0,        //   end collection
        0xC0,        // end collection
    };
    return descriptor;
}

UhidBridge::UhidBridge(std::shared_ptr<SimulatedProduct> product, UhidOptions options)
    : m_product(std::move(product)), m_options(std::move(options)) {
    // A port of 0 or less from Plug is what Open later refuses.
    m_port = m_bus.Plug(m_product);
}

UhidBridge::~UhidBridge() {
    // Stop must come before taking the lock, because the thread's Step takes the same lock and
    // joining while holding it would never return.
    Stop();
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_handle.reset();
    Destroy(m_foreign);
    Destroy(m_device);
}

// A device whose descriptor is already open is left as it is and counts as success. This is why
// AddForeign called twice returns true twice.
bool UhidBridge::Create(KernelDevice& device, const std::string& name, const std::string& phys,
                        const std::vector<uint8_t>& descriptor, uint16_t vendor, uint16_t product,
                        std::string& error) {
    if (device.fd >= 0) {
        return true;
    }
    uhid_event event{};
    // The size is checked before /dev/uhid is opened, so a refused descriptor leaves no open file
    // behind.
    if (descriptor.size() > sizeof event.u.create2.rd_data) {
        error = "report descriptor too long";
        return false;
    }
    device.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (device.fd < 0) {
        error = std::string("cannot open /dev/uhid: ") + std::strerror(errno);
        return false;
    }
    event.type = UHID_CREATE2;
    // snprintf cuts a name that is too long and always terminates it.
    std::snprintf(reinterpret_cast<char*>(event.u.create2.name), sizeof event.u.create2.name, "%s",
                  name.c_str());
    std::snprintf(reinterpret_cast<char*>(event.u.create2.phys), sizeof event.u.create2.phys, "%s",
                  phys.c_str());
    // Only the product's device gets the serial. The foreign device's uniq stays zeroed from the
    // value-initialised event.
    if (&device == &m_device) {
        std::snprintf(reinterpret_cast<char*>(event.u.create2.uniq), sizeof event.u.create2.uniq,
                      "%s", m_options.serial.c_str());
    }
    event.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = vendor;
    event.u.create2.product = product;
    std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
    if (!WriteEvent(device.fd, event)) {
        error = std::string("UHID_CREATE2 failed: ") + std::strerror(errno);
        close(device.fd);
        device.fd = -1;
        return false;
    }
    return true;
}

void UhidBridge::Destroy(KernelDevice& device) {
    if (device.fd < 0) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The result of the write is not checked; the descriptor is closed either way.
    WriteEvent(device.fd, event);
    // Closing the descriptor would destroy the device as well; the explicit event keeps the order
    // of removal and re-creation plain.
    close(device.fd);
    device.fd = -1;
}

bool UhidBridge::Open(std::string& error) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_port <= 0) {
        error = "the product cannot be put on the bridge's bus";
        return false;
    }
    // This is set before Follow so that Follow acts. Follow clears it again on failure, which is
    // why success is judged by m_device.fd afterwards.
    m_opened = true;
    std::string reason;
    Follow(&reason);
    if (m_device.fd < 0) {
        error = reason.empty() ? "cannot make the HID device" : reason;
        return false;
    }
    return true;
}

// There are four cases. If not opened, nothing happens. If unplugged with a device, the handle is
// dropped and the device destroyed. If plugged without a device, a handle is opened and then the
// device is created. Otherwise nothing changes. Because the handle is opened first, a created
// device always has a handle.
void UhidBridge::Follow(std::string* reason) {
    if (!m_opened) {
        return;
    }
    const bool plugged = m_bus.IsPlugged(m_port);
    if (!plugged && m_device.fd >= 0) {
        m_handle.reset();
        Destroy(m_device);
    } else if (plugged && m_device.fd < 0) {
        int openError = 0;
        m_handle =
            m_bus.Open(hid::SimulatedBackend::PathOf(m_port), hid::Access::ReadWrite, openError);
        // This text is kept only when the handle cannot be opened. Create is then never called,
        // and when Create fails it writes its own reason.
        std::string error = "the product cannot be opened on the bridge's bus";
        if (m_handle &&
            Create(m_device, m_options.name, m_options.phys, ProductReportDescriptor(),
                   m_product->Description().vendorId, m_product->Description().productId, error)) {
            ++m_creations;
            return;
        }
        // Stop following rather than trying again at every step.
        m_handle.reset();
        // After a failure the bridge stops following until Open is called again. Unplug and Replug
        // do not restart it, so Replug then returns false.
        m_opened = false;
        if (reason != nullptr) {
            *reason = error;
        } else {
            std::fprintf(stderr, "q5uhid: %s; the device stays away\n", error.c_str());
        }
    }
}

// Reports longer than kMaxReport are cut, and the write's result is ignored. Replies the product
// queues at once are read straight after.
void UhidBridge::ForwardOutput(const uint8_t* data, size_t size) {
    if (!m_handle || size == 0) {
        return;
    }
    m_handle->Write(data, std::min(size, hid::SimulatedBackend::kMaxReport), kWriteTimeoutMs);
    ForwardInput();
}

// Reads with a zero time-out until Read returns anything but Done. Reports read while the kernel
// device is absent are dropped, not kept for later.
void UhidBridge::ForwardInput() {
    if (!m_handle) {
        return;
    }
    for (;;) {
        uint8_t report[hid::SimulatedBackend::kMaxReport] = {};
        size_t got = 0;
        if (m_handle->Read(report, sizeof report, got, 0) != hid::IoResult::Done) {
            return;
        }
        // A report of no bytes cannot travel through the kernel: hidraw never hands one out.
        if (got == 0 || m_device.fd < 0) {
            continue;
        }
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<uint16_t>(got);
        std::memcpy(event.u.input2.data, report, got);
        WriteEvent(m_device.fd, event);
    }
}

// Returns false at end of file or on a read error other than EAGAIN or EINTR; the caller then
// closes the descriptor.
bool UhidBridge::ServeEvent(KernelDevice& device, bool isProduct) {
    uhid_event event{};
    const ssize_t n = read(device.fd, &event, sizeof event);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    if (n == 0) {
        return false;
    }
    switch (event.type) {
        case UHID_OUTPUT:
            if (isProduct) {
                ForwardOutput(event.u.output.data,
                              std::min<size_t>(event.u.output.size, sizeof event.u.output.data));
            }
            break;
        case UHID_GET_REPORT: {
            // Neither device has feature reports.
            uhid_event answer{};
            answer.type = UHID_GET_REPORT_REPLY;
            answer.u.get_report_reply.id = event.u.get_report.id;
            // The reply carries the request's id so that the kernel matches it to the request; the
            // request then ends with EIO.
            answer.u.get_report_reply.err = EIO;
            WriteEvent(device.fd, answer);
            break;
        }
        case UHID_SET_REPORT: {
            uhid_event answer{};
            answer.type = UHID_SET_REPORT_REPLY;
            answer.u.set_report_reply.id = event.u.set_report.id;
            answer.u.set_report_reply.err = EIO;
            WriteEvent(device.fd, answer);
            break;
        }
        default:
            break;  // start, stop, open, close: nothing to do
    }
    return true;
}

// The descriptors are collected under the lock, and the poll runs without it so that other threads
// can act meanwhile.
void UhidBridge::Step(int timeoutMs) {
    pollfd fds[3] = {};
    nfds_t count = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_device.fd >= 0) {
            fds[count++] = {m_device.fd, POLLIN, 0};
        }
        if (m_foreign.fd >= 0) {
            fds[count++] = {m_foreign.fd, POLLIN, 0};
        }
        if (m_bus.EventFd() >= 0) {
            fds[count++] = {m_bus.EventFd(), POLLIN, 0};
        }
    }
    // A descriptor closed by another thread meanwhile wakes the poll at worst; it is looked up
    // again under the lock below.
    if (poll(fds, count, timeoutMs) < 0 && errno != EINTR) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        // Comparing with the current descriptor skips an entry whose device was closed or replaced
        // during the poll.
        if (fds[i].fd == m_device.fd && m_device.fd >= 0) {
            if (!ServeEvent(m_device, true)) {
                // The descriptor is closed without UHID_DESTROY. If the product is still plugged
                // and the bridge still opened, Follow at the end of this Step makes the device
                // again and Creations grows by one.
                m_handle.reset();
                close(m_device.fd);
                m_device.fd = -1;
            }
        } else if (fds[i].fd == m_foreign.fd && m_foreign.fd >= 0) {
            if (!ServeEvent(m_foreign, false)) {
                close(m_foreign.fd);
                m_foreign.fd = -1;
            }
        }
    }
    // Timers of the product (the end of a reset) run here.
    m_bus.Pump();
    // Replies queued by timers or by bus activity go out here even when no kernel output arrived.
    ForwardInput();
    Follow();
}

void UhidBridge::Start() {
    // exchange makes a second Start a no-op while a thread runs.
    if (m_running.exchange(true)) {
        return;
    }
    m_thread = std::thread([this] {
        while (m_running) {
            // The 20 ms bound is roughly how long Stop waits for the loop to see m_running
            // cleared.
            Step(20);
        }
    });
}

void UhidBridge::Stop() {
    // Without a running thread, joinable is false and Stop only clears the flag.
    m_running = false;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Returns the bus's answer. Follow then destroys the kernel device if the product really left.
bool UhidBridge::Unplug() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool unplugged = m_bus.Unplug(m_port);
    Follow();
    return unplugged;
}

bool UhidBridge::Replug() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool replugged = m_bus.Replug(m_port);
    Follow();
    // True only when the bus took the product back and the kernel device exists again.
    return replugged && m_device.fd >= 0;
}

bool UhidBridge::IsDeviceCreated() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_device.fd >= 0;
}

bool UhidBridge::AddForeign() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::string error;
    // The creation error is discarded; the caller sees only false.
    return Create(m_foreign, m_options.foreignName, m_options.foreignPhys, MouseReportDescriptor(),
                  kMouseVendorId, kMouseProductId, error);
}

bool UhidBridge::RemoveForeign() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_foreign.fd < 0) {
        return false;
    }
    Destroy(m_foreign);
    return true;
}

void UhidBridge::WithProduct(const std::function<void(SimulatedProduct&)>& action) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Follow runs after the action, still under the lock.
    action(*m_product);
    // Whatever the action did to the product's place on the bus shows at once.
    Follow();
}

int UhidBridge::Creations() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_creations;
}

}  // namespace sim
