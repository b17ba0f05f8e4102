// Small helpers of the engine tests: a temporary folder and settings files written into it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FileContent.h"
#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Protocol/NVMemMap.h"
#include "TempFolder.h"

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    return ReadWholeFileBytes(path);
}

// A sealed settings file image for `map` whose data is `words` (host order).
inline std::vector<uint8_t> SettingsFileBytes(const CNVMemMap& map,
                                              const std::vector<uint32_t>& words,
                                              const std::string& version) {
    CNVMemMap withVersion = map;
    withVersion.version = version;
    std::vector<uint32_t> image(12 + words.size());
    std::copy(words.begin(), words.end(), image.begin() + 12);
    auto* bytes = reinterpret_cast<uint8_t*>(image.data());
    PutSettingsHeaderHostOrder(bytes, withVersion, static_cast<uint32_t>(words.size() * 4));
    SealSettingsImage(bytes, image.size() * 4);
    return std::vector<uint8_t>(bytes, bytes + image.size() * 4);
}

inline void PutBE(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    PutBE32(&bytes.at(offset + 3) - 3, value);
}

// The CRC field of a settings file image, as stored.
inline uint32_t StoredCrc(const std::vector<uint8_t>& file) {
    return GetBE32(&file.at(SETTINGS_CRC_OFFSET + 3) - 3);
}

// Recomputes the CRC of a changed file image.
inline void Reseal(std::vector<uint8_t>& bytes) {
    PutBE(bytes, SETTINGS_CRC_OFFSET, 0);
    PutBE(bytes, SETTINGS_CRC_OFFSET, ComputeCrc32(bytes.data(), bytes.size()));
}
