/*
 * Reduces a HID report descriptor to the longest input and output report in bytes by walking its
 * items once. The global Report Size, Report Count and Report ID values live in a Globals record,
 * which a bounded Push/Pop stack can save and restore. Each Input or Output main item adds size
 * times count bits to a 256-slot table for the current report id. After the walk, each id's bits
 * become bytes plus one id byte, and the largest per kind is returned. `out` is cleared first, so
 * every early `false` leaves it zeroed.
 */
#include "Platform/Hid/Linux/ReportDescriptor.h"

#include <array>

namespace hid::linux {

namespace {

// Limits of the kernel's HID parser: a report it accepts is shorter than HID_MAX_BUFFER_SIZE
// bytes, and its global stack is 4 deep.
constexpr uint64_t kMaxReportBits = (16384 - 1) * 8;
constexpr size_t kGlobalStackDepth = 4;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2, kReserved = 3 };

enum MainTag : uint8_t { kInput = 0x8, kOutput = 0x9 };
enum GlobalTag : uint8_t {
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB
};

constexpr uint8_t kLongItemPrefix = 0xFE;

// Report id 0 stands for "no Report ID item seen yet", so bits declared before any id go to slot
// 0.
struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint32_t reportId = 0;
};

// Item data is little-endian and read unsigned; for example, bytes 0x00 0x01 give 256.
uint32_t ItemValue(const uint8_t* data, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    return value;
}

// Rounds up to whole bytes and adds the id byte: 64 bits give 9, 1 bit gives 2, and 0 stays 0 so
// ids with no report of that kind do not count.
uint32_t BytesWithIdByte(uint64_t bits) {
    return bits == 0 ? 0 : static_cast<uint32_t>((bits + 7) / 8 + 1);
}

}  // namespace

bool ParseReportDescriptor(const uint8_t* descriptor, size_t length, ReportLengths& out) {
    out = ReportLengths{};
    // A null descriptor of length 0 is accepted and yields all zeros.
    if (descriptor == nullptr && length != 0) {
        return false;
    }
    // Bits so far per report id, for input and output reports.
    std::array<uint64_t, 256> inputBits{};
    std::array<uint64_t, 256> outputBits{};
    std::array<Globals, kGlobalStackDepth> stack{};
    size_t stackDepth = 0;
    Globals globals;
    bool usesReportIds = false;

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long items carry vendor data only; skip them whole.
            if (length - pos < 3) {
                return false;
            }
            // A long item is prefix, data-size byte and long-tag byte, followed by the data, hence
            // the 3.
            const size_t dataSize = descriptor[pos + 1];
            if (length - pos - 3 < dataSize) {
                return false;
            }
            pos += 3 + dataSize;
            continue;
        }
        // Short item prefix: bits 0-1 size code (3 means 4 bytes), bits 2-3 type, bits 4-7 tag;
        // for example, 0x75 0x08 is global tag 7, Report Size 8.
        const size_t sizeCode = prefix & 0x3;
        const size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        const uint8_t type = (prefix >> 2) & 0x3;
        const uint8_t tag = prefix >> 4;
        // `pos < length` holds here, so the subtraction cannot wrap.
        if (length - pos - 1 < dataSize) {
            return false;
        }
        const uint32_t value = ItemValue(descriptor + pos + 1, dataSize);
        pos += 1 + dataSize;

        if (type == kGlobal) {
            switch (tag) {
                case kReportSize:
                    globals.reportSize = value;
                    break;
                case kReportCount:
                    globals.reportCount = value;
                    break;
                case kReportId:
                    // Ids above 255 would index past the 256-slot tables.
                    if (value == 0 || value > 255) {
                        return false;
                    }
                    globals.reportId = value;
                    usesReportIds = true;
                    break;
                case kPush:
                    if (stackDepth == stack.size()) {
                        return false;
                    }
                    stack[stackDepth++] = globals;
                    break;
                case kPop:
                    if (stackDepth == 0) {
                        return false;
                    }
                    globals = stack[--stackDepth];
                    break;
                default:
                    break;
            }
        } else if (type == kMain && (tag == kInput || tag == kOutput)) {
            auto& bits = tag == kInput ? inputBits : outputBits;
            // Report Size 8 with Count 64 adds 512 bits. The product of two 32-bit values fits in
            // 64 bits, and the running sum is capped right after, so it cannot overflow.
            bits[globals.reportId] +=
                static_cast<uint64_t>(globals.reportSize) * globals.reportCount;
            if (bits[globals.reportId] > kMaxReportBits) {
                return false;
            }
        }
        // Local items and the other main items (collections, Feature) do not change lengths.
    }

    ReportLengths lengths;
    lengths.usesReportIds = usesReportIds;
    // Input and output maxima may come from different report ids.
    for (size_t id = 0; id < inputBits.size(); ++id) {
        const uint32_t inputBytes = BytesWithIdByte(inputBits[id]);
        const uint32_t outputBytes = BytesWithIdByte(outputBits[id]);
        if (inputBytes > lengths.inputBytes) {
            lengths.inputBytes = inputBytes;
        }
        if (outputBytes > lengths.outputBytes) {
            lengths.outputBytes = outputBytes;
        }
    }
    out = lengths;
    return true;
}

}  // namespace hid::linux
