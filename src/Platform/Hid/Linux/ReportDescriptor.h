// A HID report descriptor reduced to what the USB layer needs: the longest input and output report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hid::linux {

struct ReportLengths {
    // Longest report in bytes with one report id byte counted, 0 when the descriptor declares no
    // report of that kind. Without report ids the kernel moves no id byte, but the byte is still
    // counted, as the original platform does (it always reserves byte 0 for the id).
    uint32_t inputBytes = 0;
    uint32_t outputBytes = 0;
    // True when the descriptor numbers its reports (a Report ID item appears).
    bool usesReportIds = false;
};

// Longest descriptor the kernel hands out (HID_MAX_DESCRIPTOR_SIZE).
inline constexpr size_t kMaxReportDescriptorSize = 4096;

// Walks the items of `descriptor` (short and long items, global Push and Pop) and sums the bits of
// the Input and Output main items per report id. Feature reports do not count. Returns false, with
// `out` cleared, for a descriptor that is truncated inside an item, declares report id 0, pops an
// empty global stack, pushes too deep, or declares a report longer than the kernel accepts.
bool ParseReportDescriptor(const uint8_t* descriptor, size_t length, ReportLengths& out);

}  // namespace hid::linux
