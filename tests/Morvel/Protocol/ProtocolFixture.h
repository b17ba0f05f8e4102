// A MorvelApi on the scripted HID backend with one product interface whose replies the test sets.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "FakeHid.h"
#include "Morvel/Protocol/MorvelApi.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"

inline constexpr const char* kProductPath = "usb-0000:00:14.0-2/input0";

// An input report carrying a reply frame: report id, magic, code, length byte, two ignored bytes.
inline fake::Report ReplyReport(uint8_t code, std::vector<uint8_t> payload, int lengthByte = -1) {
    fake::Report r(64, 0);
    r[0] = 0x01;
    r[1] = 0x2B;
    r[2] = 0x94;
    r[3] = 0xE1;
    r[4] = 0x3E;
    r[5] = code;
    r[6] =
        static_cast<uint8_t>(lengthByte >= 0 ? lengthByte : static_cast<int>(payload.size() + 8));
    r[7] = 0xAA;  // ignored
    r[8] = 0x55;  // ignored
    for (size_t i = 0; i < payload.size() && 9 + i < r.size(); ++i) {
        r[9 + i] = payload[i];
    }
    return r;
}

class ProtocolTest : public ::testing::Test {
  protected:
    ProtocolTest() : m_useClock(m_clock), m_useBackend(m_backend) {
        m_product = &m_backend.Add(kProductPath, Q5_USB_VENDOR_ID, Q5_USB_PRODUCT_ID);
        m_product->answer = [this](const fake::Report&) {
            std::vector<fake::Report> out;
            if (!m_replies.empty()) {
                out.push_back(m_replies.front());
                m_replies.pop_front();
            }
            return out;
        };
    }

    void Reply(uint8_t code, std::vector<uint8_t> payload = {}, int lengthByte = -1) {
        m_replies.push_back(ReplyReport(code, std::move(payload), lengthByte));
    }

    os::VirtualClock m_clock;
    os::ScopedClock m_useClock;
    fake::Backend m_backend;
    hid::ScopedBackend m_useBackend;
    fake::Interface* m_product = nullptr;
    std::deque<fake::Report> m_replies;
};
