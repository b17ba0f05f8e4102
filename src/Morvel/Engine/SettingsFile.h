// The .kst settings file: a 48-byte big-endian header (magic, file type, length, version text,
// CRC-32) followed by the region's content as big-endian 32-bit words. Held in memory as host-order
// words; converted at the file boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "Baselib/Endian.h"

class CNVMemMap;

inline constexpr uint32_t SETTINGS_FILE_MAGIC = 0x64A9CF52;
inline constexpr uint32_t SETTINGS_HEADER_SIZE = 48;
inline constexpr size_t SETTINGS_VERSION_SIZE = 32;
inline constexpr size_t SETTINGS_VERSION_OFFSET = 12;
inline constexpr size_t SETTINGS_CRC_OFFSET = 44;

// The header with its integers in host order once read; `version` is the raw 32-byte field (no
// terminating zero when the text fills it).
struct SettingsFileHeader {
    uint32_t magic = 0;
    uint32_t fileType = 0;
    uint32_t length = 0;
    char version[SETTINGS_VERSION_SIZE] = {};
    uint32_t crc = 0;

    // The version field as text: up to its first zero byte, at most 32 characters.
    std::string VersionText() const;
};

// The 256-entry table of the reflected polynomial 0xEDB88320. Built once, on first use, and
// shared by the whole process; calling it early only builds it early.
const uint32_t* Crc32Table();

// CRC-32 of ISO-HDLC (zlib's): initial 0xFFFFFFFF, reflected, final complement.
uint32_t ComputeCrc32(const void* data, size_t count);

// Reads the 48 header bytes from the file's current position (the start, for callers). False on
// any short read; `out` is then unchanged.
bool ReadSettingsFileHeader(FILE* file, SettingsFileHeader& out);
// The same from bytes already in memory; false when fewer than 48 bytes are given.
bool ParseSettingsFileHeader(const uint8_t* bytes, size_t count, SettingsFileHeader& out);

// Fit test, in its two halves and whole. The size difference is unsigned 32-bit, so a `length`
// below 48 counts as far too big.
bool SettingsFileSizeFits(const SettingsFileHeader& header, const CNVMemMap& map);
bool SettingsFileTypeFits(const SettingsFileHeader& header, const CNVMemMap& map);
bool SettingsFileFits(const SettingsFileHeader& header, const CNVMemMap& map);

// The version number of a version text: defined only when the text starts with a decimal digit;
// then the number that atof reads from its start (digits, optional point and digits, optional
// exponent), read the same whatever the process locale is.
bool VersionNumber(const std::string& text, double& number);

enum class VersionRelation {
    NotCompared,  // one of the texts does not start with a digit
    Older,        // the file's version is below the installed one
    Same,
    Newer,
};
VersionRelation CompareVersions(const std::string& fileVersion,
                                const std::string& installedVersion);

// Swaps every whole four-byte group of `count` bytes between big-endian and host order (the same
// operation both ways); trailing bytes of a count that is not a multiple of 4 are left alone.
void ConvertWordsBigEndian(uint8_t* bytes, size_t count);

// Writes the header of a backup of `map` with `dataBytes` data bytes into `image` (at least 48
// bytes) in host order, as the words of an image not yet sealed: magic, file type, length, version
// (at most 32 characters, zero-padded) and a zero CRC.
void PutSettingsHeaderHostOrder(uint8_t* image, const CNVMemMap& map, uint32_t dataBytes);

// Seals an image of `size` bytes (at least 48) that holds a host-order header and host-order data
// words: converts every four-byte group except the version bytes to big-endian, computes the CRC
// over the whole image with a zero CRC field and stores it big-endian. Returns the CRC.
uint32_t SealSettingsImage(uint8_t* image, size_t size);

struct SettingsCrcCheck {
    bool intact = false;
    uint32_t computed = 0;  // "CRC" of the traces
    uint32_t storedLE = 0;  // "checksum": the stored field's four bytes read little-endian
};
// Checks an image of `size` bytes (at least 48, as read from a file): takes the stored CRC, zeroes
// its four bytes in the image and computes the CRC over all of it. The data is not converted.
SettingsCrcCheck CheckSettingsImage(uint8_t* image, size_t size);

// The diagnostic check of a settings file at `path` when the action dialog opens: when the file
// can be read and holds at least a header, traces "CRC = 0x%08x, checksum=0x%08x\n" with the CRC
// of the file (its CRC field zeroed) and the complement of that field read little-endian. Returns
// whether it traced.
bool TraceDiagnosticCrc(const std::string& path);
