// The device side of the command protocol: frame layout, command and reply codes. Kept apart from
// the updater's own protocol code on purpose, so that the simulated product is an independent
// implementation of the same wire format that the two can be tested against.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Baselib/Endian.h"

namespace sim {

inline constexpr uint16_t kVendorId = 0x2B94;
inline constexpr uint16_t kProductId = 0x5105;

inline constexpr size_t kReportSize = 64;
inline constexpr uint8_t kOutputReportId = 2;
// The product puts this id in byte 0 of its input reports; the host ignores it.
inline constexpr uint8_t kInputReportId = 1;

// Request and reply frames: magic (4, big-endian), code, length (payload + 8), reserved, device
// number (request) or reserved (reply), payload. Everything big-endian.
inline constexpr uint32_t kFrameMagic = 0x2B94E13E;
inline constexpr size_t kFrameHeader = 8;
inline constexpr size_t kMaxFrame = kReportSize - 1;
inline constexpr size_t kMaxPayload = kMaxFrame - kFrameHeader;
inline constexpr size_t kNameField = 32;

enum Command : uint8_t {
    kQueryStatus = 0x10,
    kQueryProtocol = 0x12,
    kQueryDeviceName = 0x14,
    kQueryNumDevices = 0x16,
    kQueryNVMemMap = 0x30,
    kNVMemRead = 0x32,
    kNVMemBackup = 0x34,
    kNVMemWrite = 0x38,
    kNVMemEraseBackup = 0x3A,
    kQueryNVMemMapVersion = 0x3C,
    kSetMode = 0x50,
};

// Reply codes. A successful command answers with its own code + 1, except the memory commands:
// NVMemBackup, NVMemEraseBackup and the last chunk of an NVMemWrite answer kReplyDone, further
// chunks and SetMode answer kReplyAck.
inline constexpr uint8_t kReplyAck = 0x00;
inline constexpr uint8_t kReplyDone = 0x01;
// Errors of the product. Only kNoSuchMap is interpreted by the updater.
inline constexpr uint8_t kNoSuchMap = 0x05;
inline constexpr uint8_t kBadArgument = 0x06;  // device number, address, length or mode
inline constexpr uint8_t kUnknownCommand = 0x07;
inline constexpr uint8_t kBadFrame = 0x08;  // magic or length byte wrong

// "QueryStatus", "NVMemWrite", ...; "Unknown" for codes outside the command set.
const char* CommandName(uint8_t command);

}  // namespace sim
