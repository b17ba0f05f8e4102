/*
 * Reads, checks and builds .kst settings images. It parses headers from a FILE or from memory,
 * tests a header's fit against a region, compares version texts, and computes the CRC-32 that
 * seals and checks images. A backup image is built in this order: PutSettingsHeaderHostOrder
 * writes the header, the data words are filled in host order, then SealSettingsImage converts them
 * to big-endian and stores the CRC. CheckSettingsImage recomputes the CRC of an image as read,
 * without converting it. Every CRC uses one table that is built once.
 */
#include "Morvel/Engine/SettingsFile.h"

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Morvel/Protocol/NVMemMap.h"
#include "Platform/Os/Trace.h"

namespace {

// Each of the 256 indexes is shifted right eight times, and the polynomial is XORed in whenever
// the bit shifted out is 1.
struct Crc32TableData {
    uint32_t entries[256];
    Crc32TableData() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1u) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            }
            entries[i] = c;
        }
    }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::string SettingsFileHeader::VersionText() const {
    size_t n = 0;
    // Stops at the first zero byte or after 32 bytes, so a field with no zero byte yields all 32
    // characters.
    while (n < SETTINGS_VERSION_SIZE && version[n] != '\0') {
        ++n;
    }
    return std::string(version, n);
}

const uint32_t* Crc32Table() {
    // A function-local static: built on the first call, and C++11 makes that initialisation happen
    // once even when threads race.
    static const Crc32TableData table;
    return table.entries;
}

uint32_t ComputeCrc32(const void* data, size_t count) {
    const uint32_t* table = Crc32Table();
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Register starts at all ones and is complemented at the end. With count 0 the loop does not
    // run and the result is ~0xFFFFFFFF, which is 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc = (crc >> 8) ^ table[(bytes[i] ^ crc) & 0xFFu];
    }
    return ~crc;
}

bool ParseSettingsFileHeader(const uint8_t* bytes, size_t count, SettingsFileHeader& out) {
    // Returns before `out` is touched, so a rejected buffer leaves the caller's header as it was.
    if (bytes == nullptr || count < SETTINGS_HEADER_SIZE) {
        return false;
    }
    // Fixed offsets: magic at 0, type at 4, length at 8, version bytes 12 to 43 copied raw with no
    // byte swap, and the CRC at 44.
    out.magic = GetBE32(bytes);
    out.fileType = GetBE32(bytes + 4);
    out.length = GetBE32(bytes + 8);
    std::memcpy(out.version, bytes + SETTINGS_VERSION_OFFSET, SETTINGS_VERSION_SIZE);
    out.crc = GetBE32(bytes + SETTINGS_CRC_OFFSET);
    return true;
}

bool ReadSettingsFileHeader(FILE* file, SettingsFileHeader& out) {
    uint8_t bytes[SETTINGS_HEADER_SIZE];
    // A file shorter than 48 bytes, or a read error, gives a short count and false. The file
    // position still moves by whatever was read.
    if (file == nullptr || std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) {
        return false;
    }
    return ParseSettingsFileHeader(bytes, sizeof bytes, out);
}

bool SettingsFileSizeFits(const SettingsFileHeader& header, const CNVMemMap& map) {
    // The explicit floor keeps a short length from fitting a region of 0xFFFFFFFF bytes.
    return header.length >= SETTINGS_HEADER_SIZE &&
           header.length - SETTINGS_HEADER_SIZE <= map.maxSize;
}

bool SettingsFileTypeFits(const SettingsFileHeader& header, const CNVMemMap& map) {
    // Only type is tested here. The rule that a typed region shadows an any-type region is applied
    // in RegionChoice, not here.
    return map.fileType == NVMEM_FILETYPE_ANY || header.fileType == map.fileType;
}

bool SettingsFileFits(const SettingsFileHeader& header, const CNVMemMap& map) {
    return SettingsFileTypeFits(header, map) && SettingsFileSizeFits(header, map);
}

bool VersionNumber(const std::string& text, double& number) {
    // Texts such as "v1.2", ".5" or " 1" are rejected, and `number` is left unchanged.
    if (text.empty() || !IsDigit(text[0])) {
        return false;
    }
    // Take only the decimal form atof reads here (strtod alone would also read hexadecimal), and
    // read it in the C locale: the GUI toolkit sets the user's locale, whose decimal point may be
    // a comma.
    size_t end = 0;
    // Scans the longest decimal prefix. For "1.2.3" it stops at the second point, giving 1.2. For
    // "1.0e-3beta" it gives 0.001. For "2e" or "2e+" it leaves the exponent out, giving 2.
    while (end < text.size() && IsDigit(text[end])) {
        ++end;
    }
    if (end < text.size() && text[end] == '.') {
        ++end;
        while (end < text.size() && IsDigit(text[end])) {
            ++end;
        }
    }
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        size_t exp = end + 1;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) {
            ++exp;
        }
        if (exp < text.size() && IsDigit(text[exp])) {
            while (exp < text.size() && IsDigit(text[exp])) {
                ++exp;
            }
            end = exp;
        }
    }
    const std::string prefix = text.substr(0, end);
    // Created once on the first call and kept for the whole process.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    // The prefix holds only decimal syntax, so "0x10" is read from the prefix "0" and gives 0,
    // never 16.
    number = strtod_l(prefix.c_str(), nullptr, cLocale);
    return true;
}

VersionRelation CompareVersions(const std::string& fileVersion,
                                const std::string& installedVersion) {
    double file = 0;
    double installed = 0;
    // The texts are compared as numbers, not as dotted parts. "1.10" against "1.9" is 1.1 < 1.9,
    // which is Older. "2.0" against "2" is Same.
    if (!VersionNumber(fileVersion, file) || !VersionNumber(installedVersion, installed)) {
        return VersionRelation::NotCompared;
    }
    if (file < installed) {
        return VersionRelation::Older;
    }
    if (file == installed) {
        return VersionRelation::Same;
    }
    return VersionRelation::Newer;
}

void ConvertWordsBigEndian(uint8_t* bytes, size_t count) {
    // The test `i + 4 <= count` cannot underflow when count is below 4. With count 10, the groups
    // at 0 and 4 are converted and bytes 8 and 9 stay as they are. memcpy avoids unaligned word
    // access.
    for (size_t i = 0; i + 4 <= count; i += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + i, 4);
        PutBE32(bytes + i, word);
    }
}

void PutSettingsHeaderHostOrder(uint8_t* image, const CNVMemMap& map, uint32_t dataBytes) {
    // The length field counts the header too, so 2048 data bytes give 2096.
    const uint32_t words[3] = {SETTINGS_FILE_MAGIC, map.fileType, dataBytes + SETTINGS_HEADER_SIZE};
    std::memcpy(image, words, sizeof words);
    // The field is zeroed first, so a short version text is zero-padded. A text longer than 32
    // characters is cut to 32 with no terminating zero.
    std::memset(image + SETTINGS_VERSION_OFFSET, 0, SETTINGS_VERSION_SIZE);
    std::memcpy(image + SETTINGS_VERSION_OFFSET, map.version.data(),
                std::min(map.version.size(), SETTINGS_VERSION_SIZE));
    const uint32_t zero = 0;
    // Placeholder only; SealSettingsImage computes and stores the real CRC.
    std::memcpy(image + SETTINGS_CRC_OFFSET, &zero, 4);
}

uint32_t SealSettingsImage(uint8_t* image, size_t size) {
    // The first call converts only bytes 0 to 11 (magic, type, length), because the version bytes
    // are text. The second converts the CRC field and every data word from byte 44 on.
    ConvertWordsBigEndian(image, SETTINGS_VERSION_OFFSET);
    ConvertWordsBigEndian(image + SETTINGS_CRC_OFFSET, size - SETTINGS_CRC_OFFSET);
    // The CRC covers the whole image with its own field at zero, the same rule CheckSettingsImage
    // uses.
    PutBE32(image + SETTINGS_CRC_OFFSET, 0);
    const uint32_t crc = ComputeCrc32(image, size);
    PutBE32(image + SETTINGS_CRC_OFFSET, crc);
    return crc;
}

SettingsCrcCheck CheckSettingsImage(uint8_t* image, size_t size) {
    SettingsCrcCheck result;
    // The stored value is read big-endian. storedLE holds the same four bytes read little-endian,
    // used only for traces.
    const uint32_t stored = GetBE32(image + SETTINGS_CRC_OFFSET);
    result.storedLE = ByteSwap32(stored);
    // The caller's image is changed: its CRC field stays zero after the check.
    std::memset(image + SETTINGS_CRC_OFFSET, 0, 4);
    result.computed = ComputeCrc32(image, size);
    result.intact = result.computed == stored;
    return result;
}

bool TraceDiagnosticCrc(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || bytes.size() < SETTINGS_HEADER_SIZE) {
        return false;
    }
    uint8_t* field = bytes.data() + SETTINGS_CRC_OFFSET;
    // Assembled byte by byte, so it is the little-endian reading whatever the host order is.
    const uint32_t stored =
        static_cast<uint32_t>(field[0]) | (static_cast<uint32_t>(field[1]) << 8) |
        (static_cast<uint32_t>(field[2]) << 16) | (static_cast<uint32_t>(field[3]) << 24);
    std::memset(field, 0, 4);
    // The CRC covers the whole file, including any bytes past the region's data. The second value
    // is the complement of the little-endian field.
    Trace("CRC = 0x%08x, checksum=0x%08x\n", ComputeCrc32(bytes.data(), bytes.size()), ~stored);
    return true;
}
