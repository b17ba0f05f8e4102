// CUSBDevice: the system's only connection to the hardware. Finds the product among the HID
// interfaces, opens it, moves single reports with time-outs, counts the connected products and
// follows arrivals and removals. Everything runs on one thread (the GUI thread or a headless loop);
// notifications reach OnDeviceChange only from the platform's Pump().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Morvel/Usb/ProductIds.h"
#include "Platform/Hid/Hid.h"

inline constexpr uint32_t USB_WRITE_TIMEOUT_MS = 500;
inline constexpr uint32_t USB_READ_TIMEOUT_MS = 1000;
inline constexpr uint32_t USB_OPEN_PAUSE_MS = 250;
inline constexpr uint32_t USB_NOTIFY_PAUSE_MS = 200;
inline constexpr int USB_INPUT_BUFFERS = 64;

// One product on the bus. `id` is its port path, stable across re-plugs into that port and across
// reboots; a product that reports a serial number can be named by that too.
struct UsbUnit {
    std::string id;
    std::string serial;
    std::string path;  // the interface path
};

class CUSBDevice {
  public:
    static constexpr size_t REPORT_SIZE = 64;

    CUSBDevice();
    // Waits 250 ms, closes the device and ends the notification registration.
    ~CUSBDevice();
    CUSBDevice(const CUSBDevice&) = delete;
    CUSBDevice& operator=(const CUSBDevice&) = delete;

    // Chooses the n-th interface (from 1, enumeration order) with these ids, reads its capabilities
    // and opens it. With n = 0 it only counts the matching interfaces into matchCount.
    bool ConnectUSBDevice(uint32_t vendorId, uint32_t productId, int n);
    // First call of the object's life: scans, counts and sets up notifications. Later calls return
    // the count as arrivals and removals have kept it.
    int CountConnectedUSBDevices(uint32_t vendorId, uint32_t productId);
    // Every matching product present now, in enumeration order. Leaves the count alone.
    std::vector<UsbUnit> ListUnits(uint32_t vendorId, uint32_t productId);
    // From now on only the unit whose port path or serial number is `unit` is counted, chosen and
    // followed; the others are as foreign devices. "" (the default) takes every matching one.
    void SelectUnit(const std::string& unit) { m_unit = unit; }
    const std::string& SelectedUnit() const { return m_unit; }
    // (Re)opens the stored device path for reports, after a 250 ms pause.
    bool OpenDeviceHandle();

    // One output report: `length` bytes (report id first, at most 64), zero-padded to the output
    // report length. Reopens first when no handle is open.
    bool USBSend(const uint8_t* data, size_t length);
    // One input report; copies its first `length` bytes (at most 64) into `buffer` when the device
    // delivered any bytes, else leaves `buffer` as it was and still succeeds.
    bool USBRead(uint8_t* buffer, size_t length);

    bool SetupNotificationWindow();
    // Always reports the event as handled.
    bool OnDeviceChange(const hid::DeviceChange& change);
    void OnDestroy();

    // Two interface paths name the same interface only when they are equal as a whole.
    static bool MatchDevicePath(const std::optional<std::string>& notified,
                                const std::optional<std::string>& stored);

    bool IsHandleOpen() const { return m_handle != nullptr; }
    int MatchCount() const { return m_matchCount; }
    const std::optional<std::string>& DevicePath() const { return m_devicePath; }
    const hid::Capabilities& Capabilities() const { return m_caps; }
    // errno of the last failed open for reports (EACCES: no permission on the node), 0 otherwise.
    int LastOpenError() const { return m_lastOpenError; }
    // What the last failed USBSend or USBRead met, in a few words ("no reply within 1000 ms",
    // "writing the report: device not connected"); kept until the next failure.
    const std::string& LastFailure() const { return m_lastFailure; }
    bool IsNotificationRegistered() const { return m_registration != 0; }

  private:
    enum class ScanStep { Next, Chosen, Fail };
    enum class ScanResult { NotStarted, Completed, Failed };
    // Walks the present interfaces, probing each; `step` decides per interface. NotStarted when the
    // set of interfaces cannot be had, Failed when a step failed. When a step chooses an interface,
    // the walk ends and its probe handle is handed back in `chosenProbe`.
    template <typename Step>
    ScanResult Scan(Step step, std::unique_ptr<hid::Handle>* chosenProbe);
    // What the bus holds now: how many matching interfaces, and whether the chosen device's path
    // is one of them. `scanned` is false when the set of interfaces cannot be had.
    struct BusState {
        bool scanned = false;
        int products = 0;
        bool storedPresent = false;
    };
    BusState ReadBus();
    // A product of these ids, in the selected unit when one is selected.
    bool Matches(const std::string& path, const hid::Attributes& attributes, uint32_t vendorId,
                 uint32_t productId);
    // Brings the count and the connection in line with the bus after an arrival or removal.
    void FollowBus(const hid::DeviceChange& change);

    int m_matchCount = 0;
    std::optional<std::string> m_devicePath;
    std::unique_ptr<hid::Handle> m_handle;
    hid::Capabilities m_caps;
    uint32_t m_vendorId = Q5_USB_VENDOR_ID;
    uint32_t m_productId = Q5_USB_PRODUCT_ID;
    int m_deviceNumber = 0;
    int m_registration = 0;
    bool m_firstCount = true;
    int m_lastOpenError = 0;
    std::string m_unit;
    std::string m_lastFailure;
    uint8_t m_writeReport[REPORT_SIZE] = {};
    uint8_t m_readReport[REPORT_SIZE] = {};
};
