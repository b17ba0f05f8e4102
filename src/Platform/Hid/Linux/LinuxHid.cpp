#include "Platform/Hid/Linux/LinuxHid.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "Platform/Hid/Linux/Hidraw.h"
#include "Platform/Hid/Linux/ReportDescriptor.h"
#include "Platform/Os/LockHolder.h"
#include "Platform/Os/Trace.h"

namespace hid::linux {

std::string AttachmentPath(const std::string& phys, const std::string& hidSyspath) {
    if (!phys.empty()) {
        return phys;
    }
    // "0003:2B94:5105.0007": the part after the dot counts plugs and would change the path at
    // each one.
    const size_t slash = hidSyspath.rfind('/');
    const size_t dot = hidSyspath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        return hidSyspath.substr(0, dot);
    }
    return hidSyspath;
}

bool ParseHidId(const char* hidId, Attributes& out) {
    if (hidId == nullptr) {
        return false;
    }
    unsigned long fields[3] = {};
    const char* p = hidId;
    for (int i = 0; i < 3; ++i) {
        char* end = nullptr;
        errno = 0;
        fields[i] = std::strtoul(p, &end, 16);
        if (end == p || errno != 0 || fields[i] > 0xFFFFFFFFul) {
            return false;
        }
        if (i < 2 ? *end != ':' : *end != '\0') {
            return false;
        }
        p = end + 1;
    }
    if (fields[1] > 0xFFFF || fields[2] > 0xFFFF) {
        return false;
    }
    out.vendorId = static_cast<uint16_t>(fields[1]);
    out.productId = static_cast<uint16_t>(fields[2]);
    return true;
}

namespace {

bool CapabilitiesFromDescriptor(const uint8_t* data, size_t length, Capabilities& caps,
                                bool& usesReportIds) {
    ReportLengths lengths;
    if (!ParseReportDescriptor(data, length, lengths) || lengths.inputBytes > 0xFFFF ||
        lengths.outputBytes > 0xFFFF) {
        return false;
    }
    caps.inputReportByteLength = static_cast<uint16_t>(lengths.inputBytes);
    caps.outputReportByteLength = static_cast<uint16_t>(lengths.outputBytes);
    usesReportIds = lengths.usesReportIds;
    return true;
}

// Reads the report descriptor that sysfs shows for the HID device; readable by every user.
bool ReadSysfsDescriptorBytes(const std::string& hidSyspath, std::vector<uint8_t>& out) {
    const std::string file = hidSyspath + "/report_descriptor";
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One byte more than the longest descriptor, to see a longer one and refuse it.
    uint8_t data[kMaxReportDescriptorSize + 1];
    size_t length = 0;
    bool ok = true;
    while (length < sizeof data) {
        const ssize_t got = read(fd, data + length, sizeof data - length);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        length += static_cast<size_t>(got);
    }
    close(fd);
    if (!ok || length > kMaxReportDescriptorSize) {
        return false;
    }
    out.assign(data, data + length);
    return true;
}

bool ReadSysfsDescriptor(const std::string& hidSyspath, Capabilities& caps) {
    std::vector<uint8_t> descriptor;
    bool usesReportIds = false;
    return ReadSysfsDescriptorBytes(hidSyspath, descriptor) &&
           CapabilitiesFromDescriptor(descriptor.data(), descriptor.size(), caps, usesReportIds);
}

// A probe: what udev and sysfs know of the interface, without opening its node.
class ProbeHandle final : public Handle {
  public:
    ProbeHandle(Attributes attributes, bool hasAttributes, std::string hidSyspath)
        : m_attributes(attributes),
          m_hasAttributes(hasAttributes),
          m_hidSyspath(std::move(hidSyspath)) {}

    bool GetAttributes(Attributes& out) override {
        if (!m_hasAttributes) {
            return false;
        }
        out = m_attributes;
        return true;
    }
    bool GetCapabilities(Capabilities& out) override {
        return ReadSysfsDescriptor(m_hidSyspath, out);
    }
    bool GetReportDescriptor(std::vector<uint8_t>& out) override {
        return ReadSysfsDescriptorBytes(m_hidSyspath, out);
    }
    bool SetNumInputBuffers(int) override { return true; }
    // A probe has no queue; a read-write open starts with an empty one.
    bool FlushQueue() override { return true; }
    IoResult Write(const uint8_t*, size_t, uint32_t) override { return IoResult::InvalidHandle; }
    IoResult Read(uint8_t*, size_t, size_t& bytesRead, uint32_t) override {
        bytesRead = 0;
        return IoResult::InvalidHandle;
    }

  private:
    Attributes m_attributes;
    bool m_hasAttributes;
    std::string m_hidSyspath;
};

// An open hidraw node.
class HidrawHandle final : public Handle {
  public:
    explicit HidrawHandle(int fd) : m_fd(fd) {
        int size = 0;
        if (ioctl(m_fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 ||
            static_cast<size_t>(size) > kMaxReportDescriptorSize) {
            return;
        }
        auto descriptor = std::make_unique<hidraw_report_descriptor>();
        descriptor->size = static_cast<uint32_t>(size);
        if (ioctl(m_fd, HIDIOCGRDESC, descriptor.get()) < 0) {
            return;
        }
        m_hasCapabilities = CapabilitiesFromDescriptor(descriptor->value, descriptor->size,
                                                       m_capabilities, m_usesReportIds);
        m_descriptor.assign(descriptor->value, descriptor->value + descriptor->size);
    }
    ~HidrawHandle() override { close(m_fd); }
    HidrawHandle(const HidrawHandle&) = delete;
    HidrawHandle& operator=(const HidrawHandle&) = delete;

    bool GetAttributes(Attributes& out) override {
        hidraw_devinfo info{};
        if (ioctl(m_fd, HIDIOCGRAWINFO, &info) < 0) {
            return false;
        }
        out = AttributesFromRawInfo(info.vendor, info.product);
        return true;
    }
    bool GetCapabilities(Capabilities& out) override {
        if (m_hasCapabilities) {
            out = m_capabilities;
        }
        return m_hasCapabilities;
    }
    bool GetReportDescriptor(std::vector<uint8_t>& out) override {
        out = m_descriptor;
        return !m_descriptor.empty();
    }
    // The kernel queues up to 63 reports per open node (a ring of 64); the depth cannot be set.
    bool SetNumInputBuffers(int) override { return true; }
    bool FlushQueue() override { return DrainReports(m_fd); }
    IoResult Write(const uint8_t* data, size_t length, uint32_t timeoutMs) override {
        return WriteReport(m_fd, data, length, timeoutMs);
    }
    IoResult Read(uint8_t* buffer, size_t capacity, size_t& bytesRead,
                  uint32_t timeoutMs) override {
        // Without report ids the kernel hands reports over without the id byte that callers
        // expect in byte 0 (and that the capabilities count); put a 0 there.
        const bool prefix = m_hasCapabilities && !m_usesReportIds;
        return ReadReport(m_fd, prefix, buffer, capacity, bytesRead, timeoutMs);
    }

  private:
    int m_fd;
    Capabilities m_capabilities;
    bool m_hasCapabilities = false;
    bool m_usesReportIds = true;
    std::vector<uint8_t> m_descriptor;
};

std::string PropertyOf(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value != nullptr ? value : "";
}

}  // namespace

struct LinuxBackend::Impl {
    struct Node {
        std::string path;
        std::string devnode;
        std::string hidSyspath;
        Attributes attributes;
        bool hasAttributes = false;
        UnitInfo unit;
        bool present = true;
        // An arrival was delivered for this node and no removal since.
        bool announced = false;
    };

    // Nodes that left but whose removal has not been pumped yet are kept (not present) so that
    // the removal carries the path of the arrival; beyond this many they are dropped.
    static constexpr size_t kMaxGoneNodes = 256;

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::string m_sourceName;
    std::map<std::string, Node> m_nodes;  // by the hidraw node's syspath
    std::vector<std::pair<int, ChangeListener>> m_listeners;
    int m_nextRegistration = 1;

    ~Impl() {
        if (m_monitor != nullptr) {
            udev_monitor_unref(m_monitor);
        }
        if (m_udev != nullptr) {
            udev_unref(m_udev);
        }
    }

    void StartMonitor(MonitorSource source) {
        const char* name = "kernel";
        if (source == MonitorSource::Udev ||
            (source == MonitorSource::Automatic && access("/run/udev/control", F_OK) == 0)) {
            name = "udev";
        }
        m_monitor = udev_monitor_new_from_netlink(m_udev, name);
        if (m_monitor == nullptr) {
            Trace("LinuxBackend: no hot-plug events, the %s monitor cannot be had\n", name);
            return;
        }
        if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_monitor) < 0) {
            Trace("LinuxBackend: no hot-plug events, the %s monitor cannot receive\n", name);
            udev_monitor_unref(m_monitor);
            m_monitor = nullptr;
            return;
        }
        m_sourceName = name;
    }

    // What the node is and where it is attached. False when it has no HID device above it (gone
    // already, or not a HID node).
    static bool Describe(udev_device* device, Node& node) {
        udev_device* hidDevice =
            udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr);
        const char* devnode = udev_device_get_devnode(device);
        if (hidDevice == nullptr || devnode == nullptr) {
            return false;
        }
        const char* hidSyspath = udev_device_get_syspath(hidDevice);
        node.devnode = devnode;
        node.hidSyspath = hidSyspath != nullptr ? hidSyspath : "";
        node.hasAttributes =
            ParseHidId(udev_device_get_property_value(hidDevice, "HID_ID"), node.attributes);
        node.path = AttachmentPath(PropertyOf(hidDevice, "HID_PHYS"), node.hidSyspath);
        // The USB device's own name is its port path with the bus number ("1-2.3"); a device
        // that is not on USB (uhid) has only what its physical path says.
        udev_device* usbDevice =
            udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        const char* usbName = usbDevice != nullptr ? udev_device_get_sysname(usbDevice) : nullptr;
        node.unit.port = usbName != nullptr ? std::string(usbName) : PortFromPath(node.path);
        node.unit.serial = PropertyOf(hidDevice, "HID_UNIQ");
        return true;
    }

    bool IsTaken(const std::string& path, const std::string& exceptSyspath) const {
        for (const auto& [syspath, node] : m_nodes) {
            if (node.present && node.path == path && syspath != exceptSyspath) {
                return true;
            }
        }
        return false;
    }

    Node& Add(const std::string& syspath, Node node) {
        node.path = UniquePath(
            node.path, [&](const std::string& candidate) { return IsTaken(candidate, syspath); });
        node.present = true;
        return m_nodes[syspath] = std::move(node);
    }

    void DropGoneNodes() {
        size_t gone = 0;
        for (const auto& entry : m_nodes) {
            gone += entry.second.present ? 0 : 1;
        }
        if (m_monitor != nullptr && gone <= kMaxGoneNodes) {
            return;
        }
        std::erase_if(m_nodes, [](const auto& entry) { return !entry.second.present; });
    }

    bool Scan() {
        if (m_udev == nullptr) {
            return false;
        }
        udev_enumerate* enumerate = udev_enumerate_new(m_udev);
        if (enumerate == nullptr) {
            return false;
        }
        if (udev_enumerate_add_match_subsystem(enumerate, "hidraw") < 0 ||
            udev_enumerate_scan_devices(enumerate) < 0) {
            udev_enumerate_unref(enumerate);
            return false;
        }
        std::vector<std::string> syspaths;  // sorted by libudev
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            syspaths.emplace_back(udev_list_entry_get_name(entry));
        }
        // Nodes that left give up their paths before new ones are placed, so a device plugged
        // back in gets its old path even before its removal is pumped.
        const std::set<std::string> seen(syspaths.begin(), syspaths.end());
        for (auto& [syspath, node] : m_nodes) {
            if (seen.count(syspath) == 0) {
                node.present = false;
            }
        }
        for (const std::string& syspath : syspaths) {
            const auto known = m_nodes.find(syspath);
            if (known != m_nodes.end() && known->second.present) {
                continue;
            }
            udev_device* device = udev_device_new_from_syspath(m_udev, syspath.c_str());
            if (device == nullptr) {
                continue;
            }
            Node node;
            if (Describe(device, node)) {
                Add(syspath, std::move(node));
            }
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
        DropGoneNodes();
        return true;
    }

    const Node* FindPresent(const std::string& path) const {
        for (const auto& entry : m_nodes) {
            if (entry.second.present && entry.second.path == path) {
                return &entry.second;
            }
        }
        return nullptr;
    }

    void Deliver(const DeviceChange& change) {
        std::vector<int> ids;
        for (const auto& listener : m_listeners) {
            ids.push_back(listener.first);
        }
        for (int id : ids) {
            // A listener may end registrations, its own included, while it runs.
            const auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                                         [id](const auto& l) { return l.first == id; });
            if (it != m_listeners.end()) {
                ChangeListener listener = it->second;
                listener(change);
            }
        }
    }

    // One event from the monitor; returns the change to deliver, if any.
    bool Translate(udev_device* device, DeviceChange& change) {
        const char* action = udev_device_get_action(device);
        const char* syspathText = udev_device_get_syspath(device);
        const char* subsystem = udev_device_get_subsystem(device);
        if (action == nullptr || syspathText == nullptr || subsystem == nullptr ||
            std::strcmp(subsystem, "hidraw") != 0) {
            return false;
        }
        const std::string syspath = syspathText;
        if (std::strcmp(action, "add") == 0) {
            auto known = m_nodes.find(syspath);
            if (known == m_nodes.end()) {
                Node node;
                // A node that is gone again before its arrival is read is skipped, and so is
                // its removal (it is not known then). A known node gets its arrival even when a
                // scan has seen it leave already: its removal follows.
                if (!Describe(device, node)) {
                    return false;
                }
                Add(syspath, std::move(node));
                known = m_nodes.find(syspath);
            } else if (known->second.present && known->second.announced) {
                // Another "add" of a node that is there and was announced ("udevadm trigger",
                // a write to its uevent file) is no arrival. A node only a scan has seen still
                // gets its first one: its own "add" may be on the way.
                return false;
            }
            known->second.announced = true;
            change = DeviceChange{ChangeKind::Arrival, true, known->second.path};
            return true;
        }
        if (std::strcmp(action, "remove") == 0) {
            const auto known = m_nodes.find(syspath);
            if (known == m_nodes.end()) {
                return false;
            }
            change = DeviceChange{ChangeKind::Removal, true, known->second.path};
            m_nodes.erase(known);
            return true;
        }
        // "change", "bind", "unbind", "move": the node stays where it is.
        return false;
    }
};

LinuxBackend::LinuxBackend(MonitorSource source) : m_impl(std::make_unique<Impl>()) {
    m_impl->m_udev = udev_new();
    if (m_impl->m_udev == nullptr) {
        Trace("LinuxBackend: libudev cannot be had\n");
        return;
    }
    // Listening starts before the first scan, so that nothing plugged in between is missed.
    m_impl->StartMonitor(source);
}

LinuxBackend::~LinuxBackend() = default;

bool LinuxBackend::IsValid() const {
    return m_impl->m_udev != nullptr;
}

const std::string& LinuxBackend::MonitorSourceName() const {
    return m_impl->m_sourceName;
}

bool LinuxBackend::Enumerate(std::vector<std::string>& paths) {
    paths.clear();
    if (!m_impl->Scan()) {
        return false;
    }
    for (const auto& entry : m_impl->m_nodes) {
        if (entry.second.present) {
            paths.push_back(entry.second.path);
        }
    }
    // Sorted by attachment, so the order does not depend on the hidraw numbers handed out.
    std::sort(paths.begin(), paths.end());
    return true;
}

std::unique_ptr<Handle> LinuxBackend::Open(const std::string& path, Access access, int& error) {
    error = 0;
    if (!m_impl->Scan()) {
        error = ENODEV;
        return nullptr;
    }
    const Impl::Node* node = m_impl->FindPresent(path);
    if (node == nullptr) {
        error = ENOENT;
        return nullptr;
    }
    if (access == Access::Probe) {
        return std::make_unique<ProbeHandle>(node->attributes, node->hasAttributes,
                                             node->hidSyspath);
    }
    const int fd = open(node->devnode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // One program per device, whatever user or session it runs in: every program of ours that
    // opens the node for reports locks it, and the kernel drops the lock with the descriptor.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        close(fd);
        error = saved == EWOULDBLOCK ? EBUSY : saved;
        Trace("LinuxBackend::Open: %s (%s) is locked by another program\n", node->devnode.c_str(),
              path.c_str());
        return nullptr;
    }
    if (fd < 0) {
        error = errno;
        if (error == EACCES || error == EPERM) {
            Trace(
                "LinuxBackend::Open: cannot open %s (%s) for reading and writing: %s; the udev "
                "rule %s gives the logged-in user access\n",
                node->devnode.c_str(), path.c_str(), std::strerror(error), kUdevRuleName);
        } else {
            Trace("LinuxBackend::Open: cannot open %s (%s) for reading and writing: %s\n",
                  node->devnode.c_str(), path.c_str(), std::strerror(error));
        }
        return nullptr;
    }
    return std::make_unique<HidrawHandle>(fd);
}

UnitInfo LinuxBackend::DescribeUnit(const std::string& path) {
    m_impl->Scan();
    const Impl::Node* node = m_impl->FindPresent(path);
    return node != nullptr ? node->unit : UnitInfo{PortFromPath(path), ""};
}

std::string LinuxBackend::BusyHolder(const std::string& path) {
    m_impl->Scan();
    const Impl::Node* node = m_impl->FindPresent(path);
    return node != nullptr ? os::FlockHolder(node->devnode) : std::string();
}

int LinuxBackend::RegisterNotification(ChangeListener listener) {
    if (m_impl->m_monitor == nullptr || !listener) {
        return 0;
    }
    const int id = m_impl->m_nextRegistration++;
    m_impl->m_listeners.emplace_back(id, std::move(listener));
    return id;
}

bool LinuxBackend::UnregisterNotification(int registration) {
    auto& listeners = m_impl->m_listeners;
    const auto it = std::find_if(listeners.begin(), listeners.end(),
                                 [registration](const auto& l) { return l.first == registration; });
    if (it == listeners.end()) {
        return false;
    }
    listeners.erase(it);
    return true;
}

int LinuxBackend::EventFd() const {
    return m_impl->m_monitor != nullptr ? udev_monitor_get_fd(m_impl->m_monitor) : -1;
}

void LinuxBackend::Pump() {
    if (m_impl->m_monitor == nullptr) {
        return;
    }
    while (udev_device* device = udev_monitor_receive_device(m_impl->m_monitor)) {
        DeviceChange change;
        const bool deliver = m_impl->Translate(device, change);
        udev_device_unref(device);
        if (deliver) {
            m_impl->Deliver(change);
        }
    }
}

}  // namespace hid::linux
