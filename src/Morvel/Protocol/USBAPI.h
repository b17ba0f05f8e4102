// The USB connection of the device protocol: one CUSBDevice, one frame out and one frame back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Morvel/Usb/ProductIds.h"

class CUSBDevice;

// Report buffers hold 64 bytes, report id included: a frame has at most 63 bytes.
inline constexpr size_t USB_REPORT_SIZE = 64;
inline constexpr size_t USB_MAX_FRAME = USB_REPORT_SIZE - 1;
inline constexpr uint8_t USB_OUTPUT_REPORT_ID = 2;

class USBAPI {
  public:
    USBAPI();
    virtual ~USBAPI();
    USBAPI(const USBAPI&) = delete;
    USBAPI& operator=(const USBAPI&) = delete;

    // Connects to device number 1 of the product; sets `opened` on success.
    bool USBOpen();
    // Sends one frame (`frameLength` below 64) and fills `reply` (at least 63 bytes) with the reply
    // frame. False when the exchange failed; the reason is traced.
    bool USBSendCommand(const uint8_t* frame, size_t frameLength, uint8_t* reply);
    // Number of connected products, as CUSBDevice keeps it.
    int USBCountDevices();

    bool IsOpened() const { return m_opened; }
    // Why the last USBSendCommand failed, in a few words from the USB layer up ("reading the
    // reply: device not connected"); kept until the next failure.
    const std::string& LastFailure() const { return m_lastFailure; }
    CUSBDevice& Device() { return *m_device; }

  private:
    std::unique_ptr<CUSBDevice> m_device;
    bool m_opened = false;
    std::string m_lastFailure;
    uint8_t m_outputReport[USB_REPORT_SIZE] = {};
    uint8_t m_inputReport[USB_REPORT_SIZE] = {};
};
