// The HID backend on Linux: hidraw nodes found and watched through libudev.
//
// Interface paths name the attachment: the HID device's HID_PHYS (for example
// "usb-0000:00:14.0-2/input0"), else its sysfs path without the instance number the kernel adds at
// each plug ("/sys/devices/virtual/misc/uhid/0003:2B94:5105"). When another present interface
// already has that path, "#2", "#3" ... is appended, so paths are unique; an interface keeps its
// path while it is present, and the first one at a place always gets the bare path back.
//
// Probe handles never open the node: attributes come from udev (HID_ID) and capabilities from the
// report descriptor in sysfs, both readable by every user. So a product whose node the user may
// not open still counts as present; only the read-write open fails, with EACCES.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Hid/Hid.h"

namespace hid::linux {

// File name of the udev rule that lets the local user open the product's hidraw node.
inline constexpr const char* kUdevRuleName = "70-q5updater.rules";

// Where the hot-plug events come from.
enum class MonitorSource {
    Automatic,  // "udev" when a udev daemon runs (/run/udev/control exists), else "kernel"
    Udev,       // after udev has applied its rules (permissions are set by then)
    Kernel,     // straight from the kernel, for systems without a udev daemon
};

class LinuxBackend final : public Backend {
  public:
    explicit LinuxBackend(MonitorSource source = MonitorSource::Automatic);
    ~LinuxBackend() override;
    LinuxBackend(const LinuxBackend&) = delete;
    LinuxBackend& operator=(const LinuxBackend&) = delete;

    // False when libudev could not be had at all; every call then fails softly.
    bool IsValid() const;
    // The source the monitor listens on, "udev" or "kernel"; empty when there is no monitor.
    const std::string& MonitorSourceName() const;

    bool Enumerate(std::vector<std::string>& paths) override;
    std::unique_ptr<Handle> Open(const std::string& path, Access access, int& error) override;
    // The USB device's port path ("1-2.3") and the HID device's serial number (HID_UNIQ).
    UnitInfo DescribeUnit(const std::string& path) override;
    std::string BusyHolder(const std::string& path) override;
    int RegisterNotification(ChangeListener listener) override;
    bool UnregisterNotification(int registration) override;
    int EventFd() const override;
    void Pump() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Helpers of the backend, exposed for tests.

// Attachment path before uniqueness: `phys` when the kernel set one, else `hidSyspath` with the
// ".NNNN" instance suffix of its last component removed.
std::string AttachmentPath(const std::string& phys, const std::string& hidSyspath);

// `base` when `isTaken(base)` is false, else the first of base#2, base#3 ... that is free.
template <typename IsTaken>
std::string UniquePath(const std::string& base, IsTaken isTaken) {
    if (!isTaken(base)) {
        return base;
    }
    for (unsigned n = 2;; ++n) {
        std::string candidate = base + "#" + std::to_string(n);
        if (!isTaken(candidate)) {
            return candidate;
        }
    }
}

// Parses udev's HID_ID ("0003:00002B94:00005105": bus, vendor, product in hexadecimal).
bool ParseHidId(const char* hidId, Attributes& out);

// The kernel's hidraw_devinfo carries the ids as signed 16-bit numbers.
inline Attributes AttributesFromRawInfo(int16_t vendor, int16_t product) {
    return Attributes{static_cast<uint16_t>(vendor), static_cast<uint16_t>(product)};
}

}  // namespace hid::linux
