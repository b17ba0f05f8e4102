// The device command set on top of the frame exchange. Every operation returns the result code:
// S_OK, E_FAIL when the exchange itself failed, or 0x80000000 + the device's reply code. Output
// parameters are written only on success (NVMemWrite's reply code is always written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Morvel/Protocol/USBAPI.h"
#include "Platform/Os/WinTypes.h"

inline constexpr uint32_t MORVEL_FRAME_MAGIC = 0x2B94E13E;
inline constexpr size_t MORVEL_FRAME_HEADER = 8;
// Memory reads and writes carry at most 11 words per command.
inline constexpr uint32_t MORVEL_MAX_CHUNK_BYTES = 44;
// Reply code of a map query past the last map.
inline constexpr uint8_t MORVEL_REPLY_NO_SUCH_MAP = 5;

enum MorvelCommand : uint8_t {
    CMD_QUERY_STATUS = 0x10,
    CMD_QUERY_PROTOCOL = 0x12,
    CMD_QUERY_DEVICE_NAME = 0x14,
    CMD_QUERY_NUM_DEVICES = 0x16,
    CMD_QUERY_NVMEM_MAP = 0x30,
    CMD_NVMEM_READ = 0x32,
    CMD_NVMEM_BACKUP = 0x34,
    CMD_NVMEM_WRITE = 0x38,
    CMD_NVMEM_ERASE_BACKUP = 0x3A,
    CMD_QUERY_NVMEM_MAP_VERSION = 0x3C,
    CMD_SET_MODE = 0x50,
};

// Modes of SetMode: before a region is backed up and written, and after a successful update, on
// which the device resets into its new settings.
inline constexpr uint32_t MORVEL_MODE_WRITE = 1;
inline constexpr uint32_t MORVEL_MODE_RESET = 2;

class MorvelApi : public USBAPI {
  public:
    // One exchange. `status` holds the expected reply code on entry and the received code (0 when
    // the exchange failed) on return. `reply` may be null; `expectedReplySize` bytes are copied.
    HRESULT Send(uint8_t command, uint8_t device, uint8_t& status, const uint8_t* payload,
                 size_t payloadLength, uint8_t* reply, size_t expectedReplySize);
    // What the last failed command met, its name first: "NVMemWrite: reading the reply: device
    // not connected", "NVMemBackup: the device answered 0x7f, not 0x01". Kept until the next
    // failure.
    const std::string& Failure() const { return m_failure; }
    // "QueryStatus", "NVMemWrite", ...
    static const char* CommandName(uint8_t command);

    HRESULT QueryStatus(uint8_t device, uint32_t& status);
    HRESULT QueryProtocol(uint8_t device, uint32_t& protocol);
    HRESULT QueryDeviceName(uint8_t device, std::string& name);
    HRESULT QueryNumDevices(uint8_t device, uint32_t& count);
    HRESULT QueryNVMemMap(uint8_t device, int32_t mapIndex, uint8_t& memType, uint8_t& flags,
                          uint16_t& fileType, uint32_t& startAddress, uint32_t& pageSize,
                          uint32_t& maxSize, std::string& name);
    // `words` receives length / 4 host-order words; `length` is at most 44 and a multiple of 4.
    HRESULT NVMemRead(uint8_t device, uint32_t page, uint32_t offset, uint32_t* words,
                      uint32_t length);
    HRESULT NVMemBackup(uint8_t device, int32_t mapIndex);
    // `words` holds length / 4 host-order words; `length` is at most 44 and a multiple of 4.
    HRESULT NVMemWrite(uint8_t device, bool more, uint32_t page, uint32_t offset,
                       uint8_t& replyCode, const uint32_t* words, uint32_t length);
    HRESULT NVMemEraseBackup(uint8_t device);
    HRESULT QueryNVMemMapVersion(uint8_t device, int32_t mapIndex, std::string& version);
    HRESULT SetMode(uint8_t device, uint32_t mode);

  private:
    std::string m_failure;
};
