/*
 * Carries one frame out and one frame back over the USB device. The device is opened on first use,
 * the frame is placed behind the report id in the output report, and the reply is copied out of
 * the input report, with a short reason recorded on each failure.
 */
#include "Morvel/Protocol/USBAPI.h"

#include <algorithm>
#include <cstring>

#include "Morvel/Usb/USBDevice.h"
#include "Platform/Os/Trace.h"

USBAPI::USBAPI() : m_device(std::make_unique<CUSBDevice>()) {}

USBAPI::~USBAPI() {
    m_device.reset();
    m_opened = false;
}

bool USBAPI::USBOpen() {
    if (!m_device->ConnectUSBDevice(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID, 1)) {
        return false;
    }
    m_opened = true;
    return true;
}

bool USBAPI::USBSendCommand(const uint8_t* frame, size_t frameLength, uint8_t* reply) {
    if (!m_opened && !USBOpen()) {
        m_lastFailure = "no device to talk to";
        Trace("USBSendCommand: USBOpen failed\n");
        return false;
    }
    // A frame that does not fit a report goes to the transport as it is, which refuses it.
    const size_t reportLength = frameLength + 1;
    std::memset(m_outputReport, 0, sizeof m_outputReport);
    m_outputReport[0] = USB_OUTPUT_REPORT_ID;
    std::memcpy(m_outputReport + 1, frame, std::min(frameLength, USB_MAX_FRAME));

    int replyLength = 0;
    // A reply whose length byte is 0 gets the command sent once more; a send or read failure ends
    // the exchange at once, with no retry.
    for (int attempt = 0; attempt < 2 && replyLength == 0; ++attempt) {
        Trace("Trying USB command\n");
        if (!m_device->USBSend(m_outputReport, reportLength)) {
            m_lastFailure = m_device->LastFailure();
            Trace("USBSendCommand: Send command to USB device failed\n");
            return false;
        }
        std::memset(m_inputReport, 0, sizeof m_inputReport);
        if (!m_device->USBRead(m_inputReport, sizeof m_inputReport)) {
            m_lastFailure = m_device->LastFailure();
            Trace("USBSendCommand: Read reply from USB device failed\n");
            return false;
        }
        // Byte 6 of the input report is byte 5 of the frame copied out below, and holds the reply
        // length.
        replyLength = m_inputReport[6];
    }
    if (replyLength == 0) {
        m_lastFailure = "two replies of no length";
        Trace("USBSendCommand: Can't talk to USB\n");
        return false;
    }
    Trace("\tsucceeded, nByteCount=%d\n", replyLength);
    // Copies reply-length bytes from the frame's start, capped at 63: a length byte of 20 puts
    // frame bytes 0 to 19 into `reply`.
    std::memcpy(reply, m_inputReport + 1,
                std::min(static_cast<size_t>(replyLength), USB_MAX_FRAME));
    return true;
}

int USBAPI::USBCountDevices() {
    return m_device->CountConnectedUSBDevices(Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
}
