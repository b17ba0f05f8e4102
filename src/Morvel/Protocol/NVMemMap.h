// The memory map descriptor: one per region of a device, filled from the map queries by the region
// reading and read by the strip, the update engine and the command-line file matcher.
#pragma once

#include <cstdint>
#include <string>

class CNVMemMap {
  public:
    std::string deviceName;
    std::string name;
    std::string version;      // stays empty when the version query fails
    uint8_t deviceIndex = 0;  // owning device, from 1
    int32_t mapIndex = 0;     // within the device, from 0
    uint8_t memType = 0;
    uint8_t flags = 0;
    uint16_t fileType = 0;  // 0xFFFF accepts every file type
    uint32_t startAddress = 0;
    uint32_t pageSize = 0;
    uint32_t maxSize = 0;
};

// Bits of CNVMemMap::flags.
inline constexpr uint8_t NVMEM_FLAG_UPDATE = 0x04;
inline constexpr uint8_t NVMEM_FLAG_BACKUP = 0x08;
inline constexpr uint8_t NVMEM_FLAG_RESTORE = 0x10;
inline constexpr uint8_t NVMEM_FLAG_ANY_ACTION = 0x1C;
inline constexpr uint16_t NVMEM_FILETYPE_ANY = 0xFFFF;
