/*
 * Turns a JSON product description into a ProductDescription for the simulator, checks it, and
 * supplies helpers around it. LoadProductDescription reads a size-limited regular file,
 * ParseProductDescription converts its scalar fields, devices, maps and faults, ValidateProduct
 * checks names, sizes and page ranges, and LoadMapFiles then fills regions from content files and
 * saved memory. Numbers may be JSON integers or text and are bounded by their field's type or an
 * explicit limit. UnitDescription derives one unit's copy of a product with several units,
 * ParseFaultOption feeds the key=value form of a fault into the same fault parser, and
 * WriteFileAtomically replaces a file through a temporary and a rename.
 */
#include "Simulator/ProductDescription.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

namespace sim {

namespace {

using nlohmann::json;

// Outcome of ReadRegularFile. Missing is kept apart from Failed so callers can treat an absent
// file, such as saved memory not written yet, as normal; NotRegular and TooLarge get their own
// messages in ReadError.
enum class ReadResult { Ok, Missing, NotRegular, TooLarge, Failed };

// Reads a whole regular file of at most `maxBytes`. Anything else (a FIFO, a device such as
// /dev/zero, a folder) is refused before a byte is read, so that no file can hang the reader or
// make it take more memory than its limit.
ReadResult ReadRegularFile(const std::string& path, uint64_t maxBytes,
                           std::vector<uint8_t>& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, so the fstat check below
    // can refuse it; O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // Only ENOENT counts as Missing; permission and other errors are Failed, with errno left
        // for ReadError.
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    }
    struct stat info {};
    ReadResult result = ReadResult::Ok;
    if (::fstat(fd, &info) != 0) {
        result = ReadResult::Failed;
    } else if (!S_ISREG(info.st_mode)) {
        result = ReadResult::NotRegular;
    } else if (static_cast<uint64_t>(info.st_size) > maxBytes) {
        result = ReadResult::TooLarge;
    } else {
        // One byte more than the limit tells a file that grew since fstat.
        bytes.resize(static_cast<size_t>(info.st_size) + 1);
        size_t got = 0;
        // Runs until the buffer is full or read returns 0 at end of file; a short read just
        // continues. Example: a 10-byte file gets an 11-byte buffer, reads 10, then 0, and ends
        // with got 10.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            // A read interrupted by a signal is retried rather than treated as a failure.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                result = ReadResult::Failed;
                break;
            }
            if (n == 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        // Example: with maxBytes 100 and a file of 100 bytes at fstat time that has grown since,
        // the 101st byte is read, got becomes 101 and the file counts as TooLarge.
        if (result == ReadResult::Ok && got > maxBytes) {
            result = ReadResult::TooLarge;
        }
    }
    // close may change errno; restoring it lets ReadError's strerror describe the open, fstat or
    // read failure.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // On any failure the caller gets an empty vector, never part of a file.
    if (result != ReadResult::Ok) {
        bytes.clear();
    }
    return result;
}

// The one-line reason for a failed ReadRegularFile; `limit` names the size limit.
std::string ReadError(ReadResult result, const std::string& path, const std::string& limit) {
    // The default case reads errno, so this must be called right after the failing
    // ReadRegularFile, with no call in between that may set errno.
    switch (result) {
        case ReadResult::NotRegular:
            return path + " is not a regular file";
        case ReadResult::TooLarge:
            return path + " is larger than " + limit;
        case ReadResult::Missing:
            return "cannot read " + path + ": no such file";
        default:
            return "cannot read " + path + ": " + std::strerror(errno);
    }
}

// Numbers may be written as JSON integers or as text ("0x1000", "4096").
bool GetNumber(const json& object, const char* key, uint64_t max, uint64_t& out,
               std::string& error) {
    // An absent key is not an error and leaves `out` as it was, so callers preset their defaults
    // in it.
    auto it = object.find(key);
    if (it == object.end()) {
        return true;
    }
    uint64_t value = 0;
    // Non-negative JSON literals are stored unsigned; a negative integer fails the >= 0 test and,
    // like a float, a boolean or null, ends in "is not a number".
    if (it->is_number_unsigned()) {
        value = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        value = static_cast<uint64_t>(it->get<int64_t>());
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 lets strtoull take "0x1000" as 4096 and "4096" as decimal; a leading 0 reads
        // octal, so "010" gives 8.
        value = std::strtoull(text.c_str(), &end, 0);
        // strtoull accepts a leading minus and wraps the value, so text starting with '-' is
        // refused here; *end catches trailing characters such as "12k", errno catches values
        // beyond 64 bits, and the empty check refuses "".
        if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
            error = std::string("\"") + key + "\" is not a number: " + text;
            return false;
        }
    } else {
        error = std::string("\"") + key + "\" is not a number";
        return false;
    }
    // The bound applies to both forms; with max 255, both 256 and "0x100" fail.
    if (value > max) {
        error = std::string("\"") + key + "\" is too large";
        return false;
    }
    out = value;
    return true;
}

// Reads an unsigned field of type T with T's own range as the limit: ~T{0} cast back to T is the
// largest T, so a uint8_t field takes 0 to 255 and a uint16_t field 0 to 65535. The field's
// current value is passed in as the default, so an absent key leaves it untouched.
template <typename T>
bool Get(const json& object, const char* key, T& field, std::string& error) {
    uint64_t value = field;
    if (!GetNumber(object, key, static_cast<uint64_t>(static_cast<T>(~T{0})), value, error)) {
        return false;
    }
    field = static_cast<T>(value);
    return true;
}

// As in GetNumber, an absent key leaves `field` as it was; any value that is not a string, a
// number included, is refused.
bool GetText(const json& object, const char* key, std::string& field, std::string& error) {
    auto it = object.find(key);
    if (it == object.end()) {
        return true;
    }
    if (!it->is_string()) {
        error = std::string("\"") + key + "\" is not a text";
        return false;
    }
    field = it->get<std::string>();
    return true;
}

// 1 MiB for the description file itself, 64 MiB for any one map region.
constexpr uint64_t kMaxDescriptionFile = 1 << 20;
constexpr uint64_t kMaxMapSize = 64u << 20;
// Maps of one device are checked against each other for shared pages: keep that bounded.
constexpr size_t kMaxMaps = 255;

// Pairs each FaultKind with its spelling; kFaultNames is the one table both FaultKindName and
// FaultKindFromName search, so each kind needs exactly one row here.
struct FaultName {
    FaultKind kind;
    const char* name;
};
constexpr FaultName kFaultNames[] = {
    {FaultKind::UnplugBeforeCommand, "UnplugBeforeCommand"},
    {FaultKind::UnplugAfterCommand, "UnplugAfterCommand"},
    {FaultKind::WrongReplyCode, "WrongReplyCode"},
    {FaultKind::ZeroLengthReply, "ZeroLengthReply"},
    {FaultKind::ReadTimeout, "ReadTimeout"},
    {FaultKind::WriteTimeout, "WriteTimeout"},
    {FaultKind::CorruptReadWord, "CorruptReadWord"},
    {FaultKind::BusyForever, "BusyForever"},
    {FaultKind::SecondProduct, "SecondProduct"},
    {FaultKind::EmptyReport, "EmptyReport"},
    {FaultKind::CustomReply, "CustomReply"},
    {FaultKind::ForeignDevice, "ForeignDevice"},
};

// "01 2B 94 E1 3E": hexadecimal bytes separated by spaces.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& bytes, std::string& error) {
    bytes.clear();
    std::istringstream words(text);
    std::string word;
    // Words are split on whitespace; empty text gives zero bytes and succeeds, which is what an
    // absent "report" yields. Each word must be exactly two hex digits: "01 2B" gives {0x01,
    // 0x2B}, while "1" or "012B" is refused. The size check runs before each push, so a 65th byte
    // fails.
    while (words >> word) {
        if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
            !std::isxdigit(static_cast<unsigned char>(word[1]))) {
            error = "\"report\" must be hexadecimal bytes separated by spaces";
            return false;
        }
        if (bytes.size() == kReportSize) {
            error = "\"report\" is longer than 64 bytes";
            return false;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
    }
    return true;
}

// Takes "any", a name CommandName returns (tried against all 256 codes), or a number as a JSON
// integer or text such as "0x38" or "56", bounded to 255. A string whose first character is a
// digit skips the name error and is read by GetNumber. An absent key leaves `command` as it was,
// kAnyCommand for a fresh Fault.
bool ParseCommand(const json& object, int& command, std::string& error) {
    auto it = object.find("command");
    if (it == object.end()) {
        return true;
    }
    if (it->is_string()) {
        const std::string name = it->get<std::string>();
        if (name == "any") {
            command = kAnyCommand;
            return true;
        }
        for (int code = 0; code < 256; ++code) {
            if (name == CommandName(static_cast<uint8_t>(code))) {
                command = code;
                return true;
            }
        }
        if (name.empty() || name[0] < '0' || name[0] > '9') {
            error = "unknown command \"" + name + "\"";
            return false;
        }
    }
    uint64_t code = 0;
    if (!GetNumber(object, "command", 255, code, error)) {
        return false;
    }
    command = static_cast<int>(code);
    return true;
}

bool ParseFault(const json& object, Fault& fault, std::string& error) {
    // Unknown keys are refused before any value is read, so a misspelt key such as "ocurrence" is
    // reported instead of being passed over.
    if (!object.is_object()) {
        error = "each fault must be an object";
        return false;
    }
    static const char* const kKeys[] = {"kind",      "command",   "occurrence", "repeat", "delayMs",
                                        "replyCode", "wordIndex", "xorMask",    "report", "unit"};
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(std::begin(kKeys), std::end(kKeys), it.key()) == std::end(kKeys)) {
            error = "a fault has no \"" + it.key() + "\"";
            return false;
        }
    }
    std::string kind;
    if (!GetText(object, "kind", kind, error)) {
        return false;
    }
    // "kind" is in effect required: when it is absent, kind stays empty and no table row matches.
    if (!FaultKindFromName(kind, fault.kind)) {
        error = "unknown fault kind \"" + kind + "\"";
        return false;
    }
    // The int fields go through uint64_t locals so their bounds (INT_MAX, wordIndex up to
    // kMaxPayload / 4, which is 55 / 4 = 13, and the unit limit) are checked before the narrowing
    // casts below.
    uint64_t occurrence = 1;
    uint64_t repeat = 1;
    uint64_t wordIndex = 0;
    uint64_t unit = 0;
    std::string report;
    // The chain stops at the first failure, so `error` names that key; fields already written into
    // `fault` stay, so on false the Fault is to be discarded.
    if (!ParseCommand(object, fault.command, error) ||
        !GetNumber(object, "occurrence", INT_MAX, occurrence, error) ||
        !GetNumber(object, "repeat", INT_MAX, repeat, error) ||
        !Get(object, "delayMs", fault.delayMs, error) ||
        !Get(object, "replyCode", fault.replyCode, error) ||
        !GetNumber(object, "wordIndex", kMaxPayload / 4, wordIndex, error) ||
        !GetNumber(object, "unit", kMaxUnits, unit, error) ||
        !Get(object, "xorMask", fault.xorMask, error) ||
        !GetText(object, "report", report, error) || !ParseHexBytes(report, fault.report, error)) {
        return false;
    }
    // repeat 0 is accepted and, as Fault documents, means every matching frame until ClearFaults;
    // only occurrence 0 is refused.
    if (occurrence == 0) {
        error = "\"occurrence\" counts from 1";
        return false;
    }
    fault.occurrence = static_cast<int>(occurrence);
    fault.repeat = static_cast<int>(repeat);
    fault.wordIndex = static_cast<int>(wordIndex);
    fault.unit = static_cast<int>(unit);
    return true;
}

// Relative paths resolve against the description's folder; when that folder is empty, base / p is
// just p, taken against the working directory.
std::string Resolve(const std::filesystem::path& base, const std::string& path) {
    std::filesystem::path p(path);
    return p.is_absolute() ? p.string() : (base / p).string();
}

// Needs out.maxSize already parsed, since every branch sizes the region from it. When an object
// has both "fill" and "file", "fill" wins.
bool LoadContent(const json& map, const std::filesystem::path& base, size_t deviceIndex,
                 size_t mapIndex, MapDescription& out, std::string& error) {
    auto it = map.find("content");
    // No "content", or "pattern", gives the same bytes DefaultProduct uses for the same device and
    // map positions.
    if (it == map.end() || (it->is_string() && it->get<std::string>() == "pattern")) {
        out.content = PatternContent(deviceIndex, mapIndex, out.maxSize);
        return true;
    }
    if (!it->is_object()) {
        error = "map \"" + out.name + "\": \"content\" must be \"pattern\" or an object";
        return false;
    }
    if (it->contains("fill")) {
        uint8_t fill = 0;
        if (!Get(*it, "fill", fill, error)) {
            return false;
        }
        out.content.assign(out.maxSize, fill);
        return true;
    }
    std::string file;
    if (!GetText(*it, "file", file, error)) {
        return false;
    }
    // Reached by an object with neither key, or with "file" set to "".
    if (file.empty()) {
        error = "map \"" + out.name + "\": \"content\" needs \"fill\" or \"file\"";
        return false;
    }
    // Read by LoadMapFiles; until then the region is erased memory.
    out.contentFile = Resolve(base, file);
    out.content.assign(out.maxSize, 0xFF);
    return true;
}

// Reads the maps' content files and, with persistence on, their saved memory.
bool LoadMapFiles(ProductDescription& product, std::string& error) {
    // Runs after parsing and validation, so each content already holds maxSize bytes; the content
    // file is read with maxSize as its limit, so the copy below stays inside the region.
    for (DeviceDescription& device : product.devices) {
        for (MapDescription& map : device.maps) {
            std::vector<uint8_t> bytes;
            if (!map.contentFile.empty()) {
                const ReadResult read = ReadRegularFile(map.contentFile, map.maxSize, bytes);
                if (read != ReadResult::Ok) {
                    error =
                        "map \"" + map.name + "\": " + ReadError(read, map.contentFile, "maxSize");
                    return false;
                }
                // A shorter file leaves the rest of the region erased (0xFF).
                std::copy(bytes.begin(), bytes.end(), map.content.begin());
            }
            if (map.persistFile.empty()) {
                continue;
            }
            // Saved memory of another size belongs to another description: start afresh.
            const ReadResult read = ReadRegularFile(map.persistFile, map.maxSize, bytes);
            // A shorter saved file reads Ok but fails the size check and is ignored, as are
            // Missing and TooLarge ones; only a non-regular file or a read error stops loading.
            // bytes is reused across maps because ReadRegularFile clears it first.
            if (read == ReadResult::Ok && bytes.size() == map.maxSize) {
                map.content = std::move(bytes);
            } else if (read != ReadResult::Ok && read != ReadResult::Missing &&
                       read != ReadResult::TooLarge) {
                error = ReadError(read, map.persistFile, "maxSize");
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Linear search over kFaultNames; "Unknown" for a value that has no row.
const char* FaultKindName(FaultKind kind) {
    for (const FaultName& entry : kFaultNames) {
        if (entry.kind == kind) {
            return entry.name;
        }
    }
    return "Unknown";
}

// Exact, case-sensitive match; on false `kind` is left untouched.
bool FaultKindFromName(const std::string& name, FaultKind& kind) {
    for (const FaultName& entry : kFaultNames) {
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Byte i is (i * 7) ^ (i >> 8) ^ (deviceIndex * 0x40) ^ (mapIndex * 0x11), kept to its low 8 bits.
// Example for device 1, map 0: i = 0 gives 0x40, i = 1 gives 0x47, and i = 256 gives 0x700 ^ 0x1 ^
// 0x40, low byte 0x41. Callers pass a device index counted from 1 and a map index counted from 0.
std::vector<uint8_t> PatternContent(size_t deviceIndex, size_t mapIndex, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] =
            static_cast<uint8_t>((i * 7u) ^ (i >> 8) ^ (deviceIndex * 0x40u) ^ (mapIndex * 0x11u));
    }
    return bytes;
}

// Builds two devices, Q5 and G8, with four maps each, every map filled by PatternContent.
ProductDescription DefaultProduct() {
    struct Row {
        const char* name;
        const char* version;
        uint8_t memType;
        uint8_t flags;
        uint16_t fileType;
        uint32_t start;
        uint32_t page;
        uint32_t size;
    };
    // Page numbers of one device's maps do not overlap: Settings 0x10-0x17, Scenes 0x20-0x2F,
    // Firmware 0x00-0x0F, Calibration 0x30-0x33; Presets 0x00-0x07, Log 0x10-0x17, Config
    // 0x30-0x32, Boot 0x40-0x41.
    static const Row q5[] = {
        {"Settings", "1.02", 1, 0x0C, 0x0101, 0x1000, 0x100, 0x800},
        {"Scenes", "2.10", 2, 0x18, 0xFFFF, 0x20000, 0x1000, 0x10000},
        {"Firmware", "4.7.1", 2, 0x00, 0x0300, 0x0, 0x200, 0x2000},
        {"Calibration", "1.00", 1, 0x04, 0x0102, 0xC00, 0x40, 0x100},
    };
    static const Row g8[] = {
        {"Presets", "3.01", 1, 0x10, 0x0201, 0x0, 0x40, 0x200},
        {"Log", "1.00", 1, 0x08, 0xFFFF, 0x800, 0x80, 0x400},
        {"Config", "2.00", 1, 0x1C, 0x0202, 0x3000, 0x100, 0x300},
        {"Boot", "1.10", 2, 0x14, 0x0203, 0x8000, 0x200, 0x400},
    };
    ProductDescription product;
    auto addDevice = [&](const char* name, const Row* rows, size_t count) {
        DeviceDescription device;
        device.name = name;
        for (size_t i = 0; i < count; ++i) {
            MapDescription map;
            map.name = rows[i].name;
            map.version = rows[i].version;
            map.memType = rows[i].memType;
            map.flags = rows[i].flags;
            map.fileType = rows[i].fileType;
            map.startAddress = rows[i].start;
            map.pageSize = rows[i].page;
            map.maxSize = rows[i].size;
            // product.devices.size() + 1 is taken before this device is pushed, so Q5 gets index 1
            // and G8 index 2, the same numbering ParseProductDescription uses.
            map.content = PatternContent(product.devices.size() + 1, i, rows[i].size);
            device.maps.push_back(std::move(map));
        }
        product.devices.push_back(std::move(device));
    };
    addDevice("Q5", q5, std::size(q5));
    addDevice("G8", g8, std::size(g8));
    return product;
}

// Checks what the field readers cannot: 1 to 255 devices (an empty "devices" array is caught only
// here), names and versions that fit the 32-byte name field, content of exactly maxSize bytes,
// and, per device, no two maps sharing a page number.
bool ValidateProduct(const ProductDescription& product, std::string& error) {
    if (product.devices.empty() || product.devices.size() > 255) {
        error = "a product needs 1 to 255 devices";
        return false;
    }
    for (const DeviceDescription& device : product.devices) {
        if (device.name.size() > kNameField) {
            error = "device name longer than 32 bytes: " + device.name;
            return false;
        }
        for (size_t i = 0; i < device.maps.size(); ++i) {
            const MapDescription& map = device.maps[i];
            if (map.name.size() > kNameField || map.version.size() > kNameField) {
                error = "map name or version longer than 32 bytes: " + map.name;
                return false;
            }
            if (map.content.size() != map.maxSize) {
                error = "map \"" + map.name + "\": content is not maxSize bytes";
                return false;
            }
            if (map.pageSize == 0) {
                continue;  // no addressable pages; reads and writes are refused
            }
            // Pages form the half-open range [first, end): the start is rounded down to its page
            // and maxSize rounded up to whole pages. Example: Scenes, start 0x20000, page 0x1000,
            // size 0x10000, gives first 0x20 and end 0x30. A maxSize of 0 gives an empty range
            // that overlaps nothing.
            const uint64_t first = map.startAddress / map.pageSize;
            const uint64_t end = first + (uint64_t{map.maxSize} + map.pageSize - 1) / map.pageSize;
            // end is one past the last page, so the limit 0x1000000 still allows a last page of
            // 0xFFFFFF.
            if (end > 0x1000000) {
                error = "map \"" + map.name + "\": pages beyond the 24-bit page number";
                return false;
            }
            // Each map is compared only with the earlier ones, which covers every pair once; the
            // work grows with the square of the map count, which kMaxMaps bounds.
            for (size_t j = 0; j < i; ++j) {
                const MapDescription& other = device.maps[j];
                if (other.pageSize == 0) {
                    continue;
                }
                const uint64_t otherFirst = other.startAddress / other.pageSize;
                const uint64_t otherEnd =
                    otherFirst + (uint64_t{other.maxSize} + other.pageSize - 1) / other.pageSize;
                if (first < otherEnd && otherFirst < end) {
                    error = "maps \"" + other.name + "\" and \"" + map.name + "\" of device " +
                            device.name + " share page numbers";
                    return false;
                }
            }
        }
    }
    return true;
}

// Maps an openError spelling to its errno value; only these six names are accepted.
bool OpenErrorFromName(const std::string& name, int& out) {
    static const std::pair<const char*, int> kNames[] = {{"EACCES", EACCES}, {"EPERM", EPERM},
                                                         {"EBUSY", EBUSY},   {"ENOENT", ENOENT},
                                                         {"ENODEV", ENODEV}, {"EIO", EIO}};
    for (const auto& [text, value] : kNames) {
        if (name == text) {
            out = value;
            return true;
        }
    }
    return false;
}

bool ParseProductDescription(const std::string& text, const std::string& folder,
                             ProductDescription& out, std::string& error, uint64_t memoryLimit) {
    // With exceptions off, a syntax error gives a discarded value instead of throwing.
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = "not a JSON object";
        return false;
    }
    const std::filesystem::path base(folder);
    ProductDescription product;
    // latencyMs defaults to 1 here; other fields keep ProductDescription's own defaults when their
    // keys are absent.
    product.latencyMs = 1;
    if (!Get(root, "vendorId", product.vendorId, error) ||
        !Get(root, "productId", product.productId, error) ||
        !Get(root, "protocol", product.protocol, error) ||
        !Get(root, "busyPolls", product.busyPolls, error) ||
        !Get(root, "resetMs", product.resetMs, error) ||
        !Get(root, "latencyMs", product.latencyMs, error) ||
        !Get(root, "units", product.units, error)) {
        return false;
    }
    // Get bounds units only by its type, so the real range is checked here.
    if (product.units == 0 || product.units > kMaxUnits) {
        error = "\"units\" must be 1 to " + std::to_string(kMaxUnits);
        return false;
    }
    std::string openError;
    if (!GetText(root, "openError", openError, error)) {
        return false;
    }
    if (!openError.empty() && !OpenErrorFromName(openError, product.openError)) {
        error = "\"openError\" must be one of EACCES, EPERM, EBUSY, ENOENT, ENODEV, EIO";
        return false;
    }
    std::string persistFolder;
    if (!GetText(root, "persist", persistFolder, error)) {
        return false;
    }
    // Persistence is switched on by a non-empty "persist" folder; LoadProductDescription creates
    // that folder later, this function does not.
    product.persist = !persistFolder.empty();
    if (product.persist) {
        product.persistFolder = Resolve(base, persistFolder);
    }
    auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) {
        error = "\"devices\" must be an array";
        return false;
    }
    // Checked before any device is parsed so the work stays bounded; the lower bound of 1 is
    // ValidateProduct's.
    if (devices->size() > 255) {
        error = "a product needs 1 to 255 devices";
        return false;
    }
    // Sum of the maxSize of every map of every device, checked per map before LoadContent
    // allocates it, so a description over memoryLimit fails without allocating the map that
    // crosses it. Example: with a limit of 128 MiB, three maps of 64 MiB fail at the third (192
    // MiB).
    uint64_t memory = 0;
    for (const json& deviceJson : *devices) {
        if (!deviceJson.is_object()) {
            error = "each device must be an object";
            return false;
        }
        DeviceDescription device;
        if (!GetText(deviceJson, "name", device.name, error)) {
            return false;
        }
        auto maps = deviceJson.find("maps");
        if (maps != deviceJson.end() && !maps->is_array()) {
            error = "\"maps\" must be an array";
            return false;
        }
        if (maps != deviceJson.end() && maps->size() > kMaxMaps) {
            error = "a device has at most " + std::to_string(kMaxMaps) + " maps";
            return false;
        }
        // Counted from 1, like DefaultProduct, and taken before this device is pushed.
        const size_t deviceIndex = product.devices.size() + 1;
        if (maps != deviceJson.end()) {
            for (const json& mapJson : *maps) {
                if (!mapJson.is_object()) {
                    error = "each map must be an object";
                    return false;
                }
                MapDescription map;
                if (!GetText(mapJson, "name", map.name, error) ||
                    !GetText(mapJson, "version", map.version, error) ||
                    !Get(mapJson, "memType", map.memType, error) ||
                    !Get(mapJson, "flags", map.flags, error) ||
                    !Get(mapJson, "fileType", map.fileType, error) ||
                    !Get(mapJson, "startAddress", map.startAddress, error) ||
                    !Get(mapJson, "pageSize", map.pageSize, error) ||
                    !Get(mapJson, "maxSize", map.maxSize, error)) {
                    return false;
                }
                // Regions live in memory: keep a description from asking for gigabytes.
                if (map.maxSize > kMaxMapSize) {
                    error = "map \"" + map.name + "\": maxSize above 64 MiB";
                    return false;
                }
                memory += map.maxSize;
                if (memory > memoryLimit) {
                    error = "the maps together hold more than " +
                            std::to_string(memoryLimit >> 20) + " MiB";
                    return false;
                }
                const size_t mapIndex = device.maps.size();
                if (!LoadContent(mapJson, base, deviceIndex, mapIndex, map, error)) {
                    return false;
                }
                // Example: persist "state", device 1, map 0 gives "state/1-0.bin", with "state"
                // already resolved against the description's folder.
                if (product.persist) {
                    map.persistFile = product.persistFolder + "/" + std::to_string(deviceIndex) +
                                      "-" + std::to_string(mapIndex) + ".bin";
                }
                device.maps.push_back(std::move(map));
            }
        }
        product.devices.push_back(std::move(device));
    }
    auto faults = root.find("faults");
    if (faults != root.end()) {
        if (!faults->is_array()) {
            error = "\"faults\" must be an array";
            return false;
        }
        for (const json& faultJson : *faults) {
            Fault fault;
            if (!ParseFault(faultJson, fault, error)) {
                return false;
            }
            product.faults.push_back(std::move(fault));
        }
    }
    // out is assigned only after validation, so on false it is left as it was.
    if (!ValidateProduct(product, error)) {
        return false;
    }
    out = std::move(product);
    return true;
}

bool LoadProductDescription(const std::string& path, ProductDescription& out, std::string& error) {
    std::vector<uint8_t> bytes;
    const ReadResult read = ReadRegularFile(path, kMaxDescriptionFile, bytes);
    if (read != ReadResult::Ok) {
        error = ReadError(read, path, "1 MiB");
        return false;
    }
    ProductDescription product;
    // Relative content and persist paths are taken against this folder. Map files are read only
    // after a successful parse, and the persist folder is created last, so an earlier failure
    // creates no folder.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (!ParseProductDescription(std::string(bytes.begin(), bytes.end()), folder, product, error)) {
        // Only parse errors get the path prefix; ReadError and LoadMapFiles messages already name
        // their file.
        error = path + ": " + error;
        return false;
    }
    if (!LoadMapFiles(product, error)) {
        return false;
    }
    if (product.persist) {
        std::error_code ec;
        std::filesystem::create_directories(product.persistFolder, ec);
        if (ec) {
            error = "cannot create " + product.persistFolder + ": " + ec.message();
            return false;
        }
    }
    out = std::move(product);
    return true;
}

// Works on a copy: the serial is "SIM" with the unit padded to four digits (unit 3 gives
// "SIM0003"), units becomes 1, and only faults armed on unit 0, meaning every unit, or on this
// unit are kept.
ProductDescription UnitDescription(const ProductDescription& product, uint32_t unit) {
    ProductDescription copy = product;
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM%04u", unit);
    copy.serial = serial;
    copy.units = 1;
    std::erase_if(copy.faults, [unit](const Fault& fault) {
        return fault.unit != 0 && static_cast<uint32_t>(fault.unit) != unit;
    });
    // With several units, each gets its own saved file: "state/1-0.bin" becomes
    // "state/unit3-1-0.bin" for unit 3. When that file is absent, unreadable or not exactly
    // maxSize, the content from the shared description stays; read failures are not reported here.
    if (product.units > 1) {
        for (DeviceDescription& device : copy.devices) {
            for (MapDescription& map : device.maps) {
                if (map.persistFile.empty()) {
                    continue;
                }
                const std::filesystem::path file(map.persistFile);
                map.persistFile = (file.parent_path() /
                                   ("unit" + std::to_string(unit) + "-" + file.filename().string()))
                                      .string();
                // The unit's own saved memory, when there is any of the right size.
                std::vector<uint8_t> bytes;
                if (ReadRegularFile(map.persistFile, map.maxSize, bytes) == ReadResult::Ok &&
                    bytes.size() == map.maxSize) {
                    map.content = std::move(bytes);
                }
            }
        }
    }
    return copy;
}

bool ParseFaultOption(const std::string& text, Fault& out, std::string& error) {
    // "key=value,key=value": the keys of a fault in a description file, every value a text.
    json object = json::object();
    // Items are split at commas and each at its first '=', so a value may hold '=' but not ',';
    // e.g. "kind=CorruptReadWord,command=NVMemRead,wordIndex=3". Empty text, the empty item after
    // a trailing comma, or an item with no key all fail as not KEY=VALUE.
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(at, end - at);
        const size_t equals = item.find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "--fault: \"" + item + "\" is not KEY=VALUE";
            return false;
        }
        // A repeated key keeps its last value. Values stay text, which GetNumber and ParseCommand
        // accept, and "report=01 02" passes its spaces through to ParseHexBytes.
        object[item.substr(0, equals)] = item.substr(equals + 1);
        at = end + 1;
    }
    // The same parser as for description files, so unknown keys and value ranges are checked
    // alike.
    if (!ParseFault(object, out, error)) {
        error = "--fault: " + error;
        return false;
    }
    return true;
}

// Writes path + ".tmp" in the same folder and renames it over path, so on a POSIX filesystem a
// reader sees either the old file or the whole new one; the fsync before the rename puts the data
// on disk first.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& content) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok =
        content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size();
    // Each step runs even after an earlier one failed, so the file is always closed; ok records
    // whether any step failed.
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // On any failure the temporary is removed and the file at path is left as it was.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
