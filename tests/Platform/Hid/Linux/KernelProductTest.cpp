// The whole stack against the kernel: the simulated product made a real HID device through
// /dev/uhid (sim::UhidBridge on a thread of this process, or the q5uhid program), found and driven
// through hidraw and libudev by the Linux backend, CUSBDevice, MorvelApi, the transfer machine and
// the q5cli program. Runs in the virtual machine of scripts/kernel-test.sh.
#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Engine/Transfer.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"
#include "Morvel/Usb/USBDevice.h"
#include "Platform/Hid/Linux/LinuxHid.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Simulator/UhidBridge.h"

namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kNoDeviceLine =
    "q5cli: No compatible Kest USB device found, please check power and connection";

std::string ProgramPath(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// Runs a shell command; its standard output and error together, and its exit status.
struct CommandResult {
    int status = -1;
    std::string output;
};

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            result.output.append(buffer, n);
        }
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return result;
}

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// A settings file for `map` whose content is `data` as the file stores it.
void WriteSettingsFile(const std::string& path, const CNVMemMap& map, const Bytes& data) {
    Bytes image(SETTINGS_HEADER_SIZE + data.size());
    PutSettingsHeaderHostOrder(image.data(), map, static_cast<uint32_t>(data.size()));
    std::copy(data.begin(), data.end(), image.begin() + SETTINGS_HEADER_SIZE);
    // Sealing turns host-order words into the file's big-endian ones: start from host order.
    ConvertWordsBigEndian(image.data() + SETTINGS_HEADER_SIZE, data.size());
    SealSettingsImage(image.data(), image.size());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
}

// A settings file for the product's 2 KiB Settings region whose data byte i is i * step + start;
// the data.
Bytes WriteSettingsRegionFile(const std::string& path, const char* version, unsigned step,
                              unsigned start) {
    CNVMemMap settings;
    settings.fileType = 0x0101;
    settings.version = version;
    Bytes data(0x800);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * step + start);
    }
    WriteSettingsFile(path, settings, data);
    return data;
}

// The hidraw node ("hidrawN") whose HID device has this HID_PHYS; empty when there is none.
std::string HidrawNodeOf(const std::string& phys) {
    std::string found;
    if (DIR* dir = opendir("/sys/class/hidraw")) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("hidraw", 0) != 0) {
                continue;
            }
            std::ifstream uevent("/sys/class/hidraw/" + name + "/device/uevent");
            std::string line;
            while (std::getline(uevent, line)) {
                if (line == "HID_PHYS=" + phys) {
                    found = name;
                }
            }
        }
        closedir(dir);
    }
    return found;
}

// Records the changes the backend delivers. Registered after CUSBDevice's listener, it sees each
// change once CUSBDevice has handled it.
class ChangeLog {
  public:
    explicit ChangeLog(hid::Backend& backend) : m_backend(backend) {
        m_registration = backend.RegisterNotification(
            [this](const hid::DeviceChange& change) { m_seen.push_back(change); });
    }
    ~ChangeLog() { m_backend.UnregisterNotification(m_registration); }
    ChangeLog(const ChangeLog&) = delete;
    ChangeLog& operator=(const ChangeLog&) = delete;

    bool IsRegistered() const { return m_registration > 0; }
    int Count(hid::ChangeKind kind, const std::string& path) const {
        return static_cast<int>(std::count_if(m_seen.begin(), m_seen.end(), [&](const auto& c) {
            return c.kind == kind && c.path == path;
        }));
    }
    void Clear() { m_seen.clear(); }

  private:
    hid::Backend& m_backend;
    int m_registration = 0;
    std::vector<hid::DeviceChange> m_seen;
};

class KernelProductTest : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/uhid", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no /dev/uhid (load uhid, run as root)";
        }
        ASSERT_TRUE(m_backend.IsValid());
        m_product = std::make_shared<sim::SimulatedProduct>();
        // A reset after an update keeps the product away this long; the default second would
        // only make the run longer.
        m_product->SetResetTime(300);
        m_bridge = std::make_unique<sim::UhidBridge>(m_product);
        std::string error;
        ASSERT_TRUE(m_bridge->Open(error)) << error;
        m_bridge->Start();
        ASSERT_TRUE(WaitForPath(Phys(), true));
    }

    void TearDown() override {
        if (m_bridge) {
            m_bridge->Stop();
        }
    }

    const std::string& Phys() const { return m_bridge->Options().phys; }
    const std::string& ForeignPhys() const { return m_bridge->Options().foreignPhys; }

    // Scans until `path` is there (or gone); bounded by 10 s.
    bool WaitForPath(const std::string& path, bool present) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        std::vector<std::string> paths;
        while (SteadyClock::now() < deadline) {
            if (m_backend.Enumerate(paths) && Contains(paths, path) == present) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Delivers device changes to the listeners (CUSBDevice's among them) until `done`; 10 s.
    bool PumpUntil(const std::function<bool()>& done) {
        const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (SteadyClock::now() >= deadline) {
                return false;
            }
            pollfd pfd{m_backend.EventFd(), POLLIN, 0};
            poll(&pfd, 1, 50);
            m_backend.Pump();
        }
        return true;
    }

    // The product counted and opened by a first exchange, as at the updater's start.
    static void CountAndOpen(MorvelApi& api) {
        ASSERT_EQ(api.USBCountDevices(), 1);
        uint32_t protocol = 0;
        ASSERT_EQ(api.QueryProtocol(1, protocol), S_OK);
    }

    Bytes Memory(int device, int map) {
        Bytes copy;
        m_bridge->WithProduct([&](sim::SimulatedProduct& product) {
            if (const Bytes* memory = product.Memory(device, map)) {
                copy = *memory;
            }
        });
        return copy;
    }

    hid::linux::LinuxBackend m_backend;
    hid::ScopedBackend m_useBackend{m_backend};
    std::shared_ptr<sim::SimulatedProduct> m_product;
    std::unique_ptr<sim::UhidBridge> m_bridge;
};

TEST_F(KernelProductTest, FoundBesideAForeignDeviceWithItsIdsAndDeclaredReportLengths) {
    ASSERT_TRUE(m_bridge->AddForeign());
    ASSERT_TRUE(WaitForPath(ForeignPhys(), true));

    struct Expected {
        std::string path;
        hid::Attributes attributes;
        hid::Capabilities caps;
    };
    // 63 data bytes and the report id; the mouse's 4 bytes get the id byte counted too.
    const Expected expected[] = {
        {Phys(), {Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID}, {64, 64}},
        {ForeignPhys(), {hid::ForeignDevice::kVendorId, hid::ForeignDevice::kProductId}, {5, 0}},
    };
    for (const Expected& device : expected) {
        SCOPED_TRACE(device.path);
        int error = 0;
        auto probe = m_backend.Open(device.path, hid::Access::Probe, error);
        ASSERT_NE(probe, nullptr) << error;
        hid::Attributes attributes;
        ASSERT_TRUE(probe->GetAttributes(attributes));
        EXPECT_EQ(attributes.vendorId, device.attributes.vendorId);
        EXPECT_EQ(attributes.productId, device.attributes.productId);
        hid::Capabilities caps;
        ASSERT_TRUE(probe->GetCapabilities(caps));
        EXPECT_EQ(caps.inputReportByteLength, device.caps.inputReportByteLength);
        EXPECT_EQ(caps.outputReportByteLength, device.caps.outputReportByteLength);
    }

    // The USB layer counts only the product, and chooses it.
    MorvelApi api;
    EXPECT_EQ(api.USBCountDevices(), 1);
    ASSERT_TRUE(api.USBOpen());
    EXPECT_EQ(api.Device().DevicePath(), Phys());
    EXPECT_EQ(api.Device().Capabilities().outputReportByteLength, 64);
}

TEST_F(KernelProductTest, MorvelApiReadsEveryRegionThroughTheKernel) {
    MorvelApi api;
    ASSERT_EQ(api.USBCountDevices(), 1);
    uint32_t protocol = 99;
    ASSERT_EQ(api.QueryProtocol(1, protocol), S_OK);
    EXPECT_EQ(protocol, 0u);
    RegionList regions;
    const auto start = SteadyClock::now();
    ASSERT_EQ(ReadRegions(api, regions), RegionReadResult::Succeeded);
    const auto elapsed = SteadyClock::now() - start;
    size_t exchanges = 0;
    m_bridge->WithProduct(
        [&](sim::SimulatedProduct& product) { exchanges = product.Log().size(); });
    std::printf("FACT: reading the regions took %zu exchanges, %.2f ms each\n", exchanges - 1,
                std::chrono::duration<double, std::milli>(elapsed).count() /
                    static_cast<double>(std::max<size_t>(exchanges - 1, 1)));

    std::vector<std::string> expected;
    for (const sim::DeviceDescription& device : sim::DefaultProduct().devices) {
        for (const sim::MapDescription& map : device.maps) {
            if ((map.flags & NVMEM_FLAG_ANY_ACTION) != 0) {
                expected.push_back(device.name + ":" + map.name + " " + map.version);
            }
        }
    }
    std::vector<std::string> got;
    for (const auto& region : regions) {
        got.push_back(region->deviceName + ":" + region->name + " " + region->version);
    }
    EXPECT_EQ(got, expected);

    // What reached the product: whole 64-byte output reports, report id 2 first.
    m_bridge->WithProduct([](sim::SimulatedProduct& product) {
        ASSERT_FALSE(product.Log().empty());
        for (const sim::CommandRecord& record : product.Log()) {
            EXPECT_EQ(record.report.size(), 64u) << record.ToString();
            EXPECT_EQ(record.report[0], sim::kOutputReportId);
        }
    });
}

TEST_F(KernelProductTest, CliBackupIsTheRegionByteForByte) {
    const std::string path = "/tmp/q5-kernel-backup.kst";
    std::remove(path.c_str());
    const auto start = SteadyClock::now();
    const CommandResult run =
        RunCommand(ProgramPath("Q5_CLI", "/q5/q5cli") + " backup Scenes " + path + " </dev/null");
    std::printf("FACT: q5cli backup of a 64 KiB region through the kernel took %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           SteadyClock::now() - start)
                                           .count()));
    EXPECT_EQ(run.status, 0) << run.output;

    const Bytes file = ReadFileBytes(path);
    const Bytes memory = Memory(1, 1);
    ASSERT_EQ(memory.size(), 0x10000u);
    ASSERT_EQ(file.size(), SETTINGS_HEADER_SIZE + memory.size());
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), file.begin() + SETTINGS_HEADER_SIZE));
    Bytes image = file;
    EXPECT_TRUE(CheckSettingsImage(image.data(), image.size()).intact);
}

TEST_F(KernelProductTest, CliUpdateWritesTheFileAndTheResetProductReadsItBack) {
    const std::string cli = ProgramPath("Q5_CLI", "/q5/q5cli");
    const std::string file = "/tmp/q5-kernel-update.kst";
    const Bytes data = WriteSettingsRegionFile(file, "1.03", 13, 5);
    ASSERT_NE(data, Memory(1, 0));

    const CommandResult update = RunCommand(cli + " update " + file + " --yes </dev/null");
    EXPECT_EQ(update.status, 0) << update.output;
    EXPECT_NE(update.output.find("Update/Restore was successful."), std::string::npos)
        << update.output;
    EXPECT_EQ(Memory(1, 0), data);

    // q5cli ends with SetMode 2: the product resets, leaves the kernel and comes back.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (m_bridge->Creations() < 2 && SteadyClock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(m_bridge->Creations(), 2);
    m_bridge->WithProduct([](sim::SimulatedProduct& product) { EXPECT_EQ(product.Resets(), 1); });
    ASSERT_TRUE(WaitForPath(Phys(), true));

    const std::string readBack = "/tmp/q5-kernel-readback.kst";
    std::remove(readBack.c_str());
    const CommandResult backup = RunCommand(cli + " backup Settings " + readBack + " </dev/null");
    EXPECT_EQ(backup.status, 0) << backup.output;
    const Bytes back = ReadFileBytes(readBack);
    ASSERT_EQ(back.size(), SETTINGS_HEADER_SIZE + data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + SETTINGS_HEADER_SIZE));
}

TEST_F(KernelProductTest, ReadTimeOutFailsTheCommandAndKeepsTheHandle) {
    MorvelApi api;
    ASSERT_EQ(api.USBCountDevices(), 1);
    uint32_t protocol = 0;
    ASSERT_EQ(api.QueryProtocol(1, protocol), S_OK);
    m_bridge->WithProduct([](sim::SimulatedProduct& product) {
        product.Arm({.kind = sim::FaultKind::ReadTimeout, .command = sim::kQueryProtocol});
    });

    os::TraceCapture trace;
    EXPECT_EQ(api.QueryProtocol(1, protocol), E_FAIL);
    EXPECT_TRUE(trace.Contains("CUSBDevice:USBRead read timed out \n")) << trace.Text();
    EXPECT_TRUE(trace.Contains("MorvelApi::QueryProtocol failed: 0x00\n")) << trace.Text();
    EXPECT_TRUE(api.Device().IsHandleOpen());
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
}

TEST_F(KernelProductTest, UnplugDuringATransferEndsItAndReplugReopensTheStoredPath) {
    MorvelApi api;
    ASSERT_EQ(api.USBCountDevices(), 1);
    RegionList regions;
    ASSERT_EQ(ReadRegions(api, regions), RegionReadResult::Succeeded);
    CNVMemMap* settings = nullptr;
    for (const auto& region : regions) {
        if (region->name == "Settings") {
            settings = region.get();
        }
    }
    ASSERT_NE(settings, nullptr);
    const Bytes before = Memory(1, 0);

    // The product drops off the bus after taking the fifth chunk, before it answers.
    m_bridge->WithProduct([](sim::SimulatedProduct& product) {
        product.Arm({.kind = sim::FaultKind::UnplugAfterCommand,
                     .command = sim::kNVMemWrite,
                     .occurrence = 5});
    });
    std::vector<uint32_t> words(settings->maxSize / 4, 0x5A5AA5A5u);
    CTransfer transfer(
        CTransfer::Write(*settings, api, words.data(), static_cast<uint32_t>(4 * words.size())));
    os::TraceCapture trace;
    for (int tick = 0; tick < 1000 && !transfer.Ended(); ++tick) {
        transfer.OnTick();
    }
    EXPECT_EQ(transfer.Result(), TRANSFER_FAILED);
    EXPECT_EQ(transfer.TracedStep(), 5);
    EXPECT_TRUE(trace.Contains("CUSBDevice:USBRead failed - device not plugged in\n"))
        << trace.Text();
    EXPECT_TRUE(
        trace.Contains("CActionDialog::OnTimer: state 5: NVMemWrite failed, hr = 0x80004005\n"))
        << trace.Text();
    EXPECT_FALSE(api.Device().IsHandleOpen());
    EXPECT_FALSE(m_bridge->IsDeviceCreated());
    // The product booted with its backup still kept: the half-written region is taken back.
    EXPECT_EQ(Memory(1, 0), before);

    // The removal takes the product off the count; plugged back in at the same place, the stored
    // path is opened again and the next exchange works.
    ASSERT_TRUE(PumpUntil([&] { return api.Device().MatchCount() == 0; }));
    ASSERT_TRUE(m_bridge->Replug());
    // The count may read 1 before the arrival is pumped (the removal's scan can see the product
    // back already); the arrival opens the path again.
    ASSERT_TRUE(
        PumpUntil([&] { return api.Device().MatchCount() == 1 && api.Device().IsHandleOpen(); }));
    EXPECT_EQ(api.Device().DevicePath(), Phys());
    uint32_t protocol = 99;
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
    EXPECT_EQ(protocol, 0u);
}

TEST_F(KernelProductTest, ForeignDeviceArrivingAndLeavingLeavesTheCountAtOne) {
    MorvelApi api;
    ASSERT_EQ(api.USBCountDevices(), 1);
    uint32_t protocol = 0;
    ASSERT_EQ(api.QueryProtocol(1, protocol), S_OK);
    std::vector<hid::DeviceChange> seen;
    const int registration = m_backend.RegisterNotification(
        [&](const hid::DeviceChange& change) { seen.push_back(change); });
    ASSERT_GT(registration, 0);
    const auto saw = [&](hid::ChangeKind kind) {
        return std::any_of(seen.begin(), seen.end(), [&](const hid::DeviceChange& change) {
            return change.kind == kind && change.path == ForeignPhys();
        });
    };

    ASSERT_TRUE(m_bridge->AddForeign());
    ASSERT_TRUE(PumpUntil([&] { return saw(hid::ChangeKind::Arrival); }));
    EXPECT_EQ(api.USBCountDevices(), 1);
    ASSERT_TRUE(m_bridge->RemoveForeign());
    ASSERT_TRUE(PumpUntil([&] { return saw(hid::ChangeKind::Removal); }));
    EXPECT_EQ(api.USBCountDevices(), 1);
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
    m_backend.UnregisterNotification(registration);
}

// A hub with the product and a mouse behind it, unplugged and plugged back a hundred times: both
// kernel devices are destroyed, and made, back to back, so their events come in bursts.
TEST_F(KernelProductTest, ProductAndMouseComingAndGoingTogetherKeepTheCountRight) {
    // Only the reopens' 250 ms pauses run on it; they would make this a minute longer.
    os::VirtualClock clock;
    os::ScopedClock useClock(clock);
    MorvelApi api;
    ASSERT_NO_FATAL_FAILURE(CountAndOpen(api));
    uint32_t protocol = 0;
    ChangeLog log(m_backend);
    ASSERT_TRUE(log.IsRegistered());
    ASSERT_TRUE(m_bridge->AddForeign());
    ASSERT_TRUE(PumpUntil([&] { return log.Count(hid::ChangeKind::Arrival, ForeignPhys()) > 0; }));

    const auto both = [&](hid::ChangeKind kind) {
        return log.Count(kind, Phys()) > 0 && log.Count(kind, ForeignPhys()) > 0;
    };
    for (int round = 1; round <= 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        log.Clear();
        ASSERT_TRUE(m_bridge->Unplug());
        ASSERT_TRUE(m_bridge->RemoveForeign());
        ASSERT_TRUE(PumpUntil([&] { return both(hid::ChangeKind::Removal); }));
        ASSERT_EQ(api.USBCountDevices(), 0);
        ASSERT_TRUE(m_bridge->Replug());
        ASSERT_TRUE(m_bridge->AddForeign());
        ASSERT_TRUE(PumpUntil([&] { return both(hid::ChangeKind::Arrival); }));
        ASSERT_EQ(api.USBCountDevices(), 1);
    }
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
    m_bridge->RemoveForeign();
}

// What "udevadm trigger" does: actions written to the product node's uevent file. The kernel
// sends them as events; none of them is an arrival.
TEST_F(KernelProductTest, RepeatedAddChangeAndBindOfTheNodeLeaveTheCountAtOne) {
    MorvelApi api;
    ASSERT_NO_FATAL_FAILURE(CountAndOpen(api));
    uint32_t protocol = 0;
    ChangeLog log(m_backend);
    ASSERT_TRUE(log.IsRegistered());
    // The product's own arrival, from its creation in SetUp.
    ASSERT_TRUE(PumpUntil([&] { return log.Count(hid::ChangeKind::Arrival, Phys()) > 0; }));
    const std::string node = HidrawNodeOf(Phys());
    ASSERT_FALSE(node.empty());

    // A monitor of our own on the same source shows when the kernel (or udev) has sent them all.
    udev* context = udev_new();
    ASSERT_NE(context, nullptr);
    udev_monitor* monitor =
        udev_monitor_new_from_netlink(context, m_backend.MonitorSourceName().c_str());
    ASSERT_NE(monitor, nullptr);
    ASSERT_GE(udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr), 0);
    ASSERT_GE(udev_monitor_enable_receiving(monitor), 0);

    log.Clear();
    const std::vector<std::string> actions = {"add", "change", "bind", "add"};
    for (const std::string& action : actions) {
        const int fd = open(("/sys/class/hidraw/" + node + "/uevent").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, action.data(), action.size()), static_cast<ssize_t>(action.size()))
            << action << ": " << std::strerror(errno);
        close(fd);
    }
    std::vector<std::string> sent;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (sent.size() < actions.size() && SteadyClock::now() < deadline) {
        pollfd pfd{udev_monitor_get_fd(monitor), POLLIN, 0};
        poll(&pfd, 1, 100);
        while (udev_device* device = udev_monitor_receive_device(monitor)) {
            const char* name = udev_device_get_sysname(device);
            const char* action = udev_device_get_action(device);
            if (name != nullptr && action != nullptr && node == name) {
                sent.push_back(action);
            }
            udev_device_unref(device);
        }
    }
    udev_monitor_unref(monitor);
    udev_unref(context);
    std::string sentText;
    for (const std::string& action : sent) {
        sentText += " " + action;
    }
    std::printf("FACT: actions written to the product node's uevent file came as events:%s\n",
                sentText.c_str());
    EXPECT_EQ(sent, actions);

    // They reached the backend's monitor as well; pumped, none is an arrival.
    m_backend.Pump();
    EXPECT_EQ(log.Count(hid::ChangeKind::Arrival, Phys()), 0);
    EXPECT_EQ(api.USBCountDevices(), 1);
    EXPECT_EQ(api.QueryProtocol(1, protocol), S_OK);
}

// Prints a file on the console between markers, for scripts/kernel-test.sh to keep in the tests'
// data (Q5_KEEP_RECORDINGS=FOLDER): text as it is, anything else as one line of hex.
void PrintForKeeping(const std::string& name, const std::string& path, bool text) {
    const Bytes bytes = ReadFileBytes(path);
    std::printf("Q5-KEEP-BEGIN %s%s\n", name.c_str(), text ? "" : ".hex");
    if (text) {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    } else {
        for (uint8_t byte : bytes) {
            std::printf("%02x", byte);
        }
        std::printf("\n");
    }
    std::printf("Q5-KEEP-END\n");
    std::fflush(stdout);
}

// q5cli runs through the kernel, recorded (docs/recording.md): an update, a backup, and updates
// that an unplug and a missing reply end. The host's suite replays them on every run.
TEST_F(KernelProductTest, CliRunsAreRecordedForTheSuite) {
    const std::string cli = ProgramPath("Q5_CLI", "/q5/q5cli");
    const std::string file = "/tmp/kernel-update.kst";
    WriteSettingsRegionFile(file, "1.04", 7, 3);
    PrintForKeeping("kernel-update.kst", file, false);

    struct Case {
        const char* name;
        std::string args;
        bool armed;
        sim::Fault fault;
        int status;
    };
    const Case cases[] = {
        {"kernel-update", "update " + file + " --yes", false, {}, 0},
        {"kernel-backup", "backup Settings /tmp/kernel-backup.kst", false, {}, 0},
        {"kernel-unplug",
         "update " + file + " --yes",
         true,
         {.kind = sim::FaultKind::UnplugAfterCommand,
          .command = sim::kNVMemWrite,
          .occurrence = 5,
          .delayMs = 300},
         1},
        {"kernel-timeout",
         "update " + file + " --yes",
         true,
         {.kind = sim::FaultKind::ReadTimeout, .command = sim::kNVMemWrite, .occurrence = 3},
         1},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WaitForPath(Phys(), true)) << c.name;
        if (c.armed) {
            m_bridge->WithProduct([&](sim::SimulatedProduct& product) { product.Arm(c.fault); });
        }
        const std::string recording = std::string("/tmp/") + c.name + ".jsonl";
        const CommandResult run =
            RunCommand(cli + " --record " + recording + " " + c.args + " </dev/null");
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
        m_bridge->WithProduct([](sim::SimulatedProduct& product) { product.ClearFaults(); });
        PrintForKeeping(std::string(c.name) + ".jsonl", recording, true);
    }
    PrintForKeeping("kernel-backup.kst", "/tmp/kernel-backup.kst", false);
}

// q5cli and the q5uhid program as processes of their own, met through the kernel.
class KernelCliTest : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/dev/uhid", R_OK | W_OK) != 0) {
            GTEST_SKIP() << "no /dev/uhid (load uhid, run as root)";
        }
        ASSERT_EQ(access(uhid.c_str(), X_OK), 0) << uhid;
    }

    const std::string cli = ProgramPath("Q5_CLI", "/q5/q5cli");
    const std::string uhid = ProgramPath("Q5_UHID", "/q5/q5uhid");
    hid::linux::LinuxBackend backend;
};

// q5cli list against the q5uhid program in a process of its own: the same table as against the
// built-in simulated product, and the plain no-product message once the program has ended.
TEST_F(KernelCliTest, ListOverTheKernelMatchesTheSimulatedProductAndNoProductFails) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(uhid.c_str(), uhid.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) {
        line += c;
    }
    close(out[0]);
    EXPECT_EQ(line, "q5uhid: device at usb-q5kernel-1/input0\n");
    // The node exists once the kernel has bound the device.
    std::vector<std::string> paths;
    for (int i = 0; i < 500 && !Contains(paths, "usb-q5kernel-1/input0"); ++i) {
        backend.Enumerate(paths);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    const CommandResult real = RunCommand(cli + " list");
    const CommandResult simulated = RunCommand(cli + " --simulate list");
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(real.status, 0) << real.output;
    EXPECT_EQ(simulated.status, 0) << simulated.output;
    EXPECT_EQ(real.output, simulated.output);
    EXPECT_NE(real.output.find("\nQ5       Settings "), std::string::npos) << real.output;
    EXPECT_NE(real.output.find("\nG8       Presets "), std::string::npos) << real.output;

    for (int i = 0; i < 500 && Contains(paths, "usb-q5kernel-1/input0"); ++i) {
        backend.Enumerate(paths);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const CommandResult none = RunCommand(cli + " list");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, std::string(kNoDeviceLine) + "\n");
}

// A station of two products: q5uhid twice, at two physical paths and with two serial numbers.
// q5cli tells them apart, works on one by either name, updates and verifies both at once, and a
// unit whose device node another process has open and locked is refused, naming that process.
TEST_F(KernelCliTest, TwoProductsAreTwoUnitsListedChosenAndUpdatedTogether) {
    std::vector<pid_t> products;
    for (const char* unit : {"1", "2"}) {
        const std::string phys = std::string("usb-q5station-") + unit + "/input0";
        const std::string serial = std::string("Q5A") + unit;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            execl(uhid.c_str(), uhid.c_str(), "--phys", phys.c_str(), "--serial", serial.c_str(),
                  "--reset-ms", "300", static_cast<char*>(nullptr));
            _exit(127);
        }
        products.push_back(child);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 500 && !(Contains(paths, "usb-q5station-1/input0") &&
                                 Contains(paths, "usb-q5station-2/input0"));
         ++i) {
        backend.Enumerate(paths);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(backend.DescribeUnit("usb-q5station-2/input0").port, "2");
    EXPECT_EQ(backend.DescribeUnit("usb-q5station-2/input0").serial, "Q5A2");

    const CommandResult list = RunCommand(cli + " list");
    EXPECT_EQ(list.status, 0) << list.output;
    EXPECT_NE(list.output.find("\n1            Q5A1         Q5       Settings "), std::string::npos)
        << list.output;
    EXPECT_NE(list.output.find("\n2            Q5A2         G8       Presets "), std::string::npos)
        << list.output;
    const CommandResult unchosen = RunCommand(cli + " backup Settings /tmp/station.kst");
    EXPECT_EQ(unchosen.status, 1);
    EXPECT_NE(unchosen.output.find("Connected units: 1 (serial Q5A1), 2 (serial Q5A2)"),
              std::string::npos)
        << unchosen.output;
    const CommandResult missing = RunCommand(cli + " --unit 3 list");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no unit '3' is connected"), std::string::npos) << missing.output;

    const CommandResult backup = RunCommand(cli + " --unit Q5A2 backup Settings /tmp/station.kst");
    EXPECT_EQ(backup.status, 0) << backup.output;
    const CommandResult update = RunCommand(cli + " update --all-units --yes /tmp/station.kst");
    EXPECT_EQ(update.status, 0) << update.output;
    EXPECT_NE(update.output.find("q5cli: update succeeded on all 2 units"), std::string::npos)
        << update.output;
    const CommandResult verify = RunCommand(cli + " --wait 10 verify --all-units /tmp/station.kst");
    EXPECT_EQ(verify.status, 0) << verify.output;

    // The node's own lock: this process holds unit 1 open, as a program of another user or
    // session would; q5cli names it, and unit 2 is still free.
    int error = 0;
    std::unique_ptr<hid::Handle> held =
        backend.Open("usb-q5station-1/input0", hid::Access::ReadWrite, error);
    ASSERT_NE(held, nullptr) << error;
    const CommandResult busy = RunCommand(cli + " --unit 1 list");
    EXPECT_EQ(busy.status, 1);
    EXPECT_NE(busy.output.find("It is held by "), std::string::npos) << busy.output;
    EXPECT_NE(busy.output.find("(process " + std::to_string(getpid()) + ")"), std::string::npos)
        << busy.output;
    EXPECT_EQ(RunCommand(cli + " --unit 2 list").status, 0);
    held.reset();
    EXPECT_EQ(RunCommand(cli + " --unit 1 list").status, 0);

    for (pid_t product : products) {
        kill(product, SIGTERM);
        int status = 0;
        waitpid(product, &status, 0);
    }
}

}  // namespace
