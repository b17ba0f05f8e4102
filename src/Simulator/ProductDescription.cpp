#include "Simulator/ProductDescription.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace sim {

namespace {

using nlohmann::json;

std::vector<uint8_t> ReadWholeFile(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    if (!ok) {
        return {};
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    ok = !in.bad();
    return bytes;
}

// Numbers may be written as JSON integers or as text ("0x1000", "4096").
bool GetNumber(const json& object, const char* key, uint64_t max, uint64_t& out,
               std::string& error) {
    auto it = object.find(key);
    if (it == object.end()) {
        return true;
    }
    uint64_t value = 0;
    if (it->is_number_unsigned()) {
        value = it->get<uint64_t>();
    } else if (it->is_number_integer() && it->get<int64_t>() >= 0) {
        value = static_cast<uint64_t>(it->get<int64_t>());
    } else if (it->is_string()) {
        const std::string text = it->get<std::string>();
        char* end = nullptr;
        errno = 0;
        value = std::strtoull(text.c_str(), &end, 0);
        if (text.empty() || *end != '\0' || errno != 0 || text[0] == '-') {
            error = std::string("\"") + key + "\" is not a number: " + text;
            return false;
        }
    } else {
        error = std::string("\"") + key + "\" is not a number";
        return false;
    }
    if (value > max) {
        error = std::string("\"") + key + "\" is too large";
        return false;
    }
    out = value;
    return true;
}

template <typename T>
bool Get(const json& object, const char* key, T& field, std::string& error) {
    uint64_t value = field;
    if (!GetNumber(object, key, static_cast<uint64_t>(static_cast<T>(~T{0})), value, error)) {
        return false;
    }
    field = static_cast<T>(value);
    return true;
}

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

std::string Resolve(const std::filesystem::path& base, const std::string& path) {
    std::filesystem::path p(path);
    return p.is_absolute() ? p.string() : (base / p).string();
}

bool LoadContent(const json& map, const std::filesystem::path& base, size_t deviceIndex,
                 size_t mapIndex, MapDescription& out, std::string& error) {
    auto it = map.find("content");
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
    if (file.empty()) {
        error = "map \"" + out.name + "\": \"content\" needs \"fill\" or \"file\"";
        return false;
    }
    bool ok = false;
    out.content = ReadWholeFile(Resolve(base, file), ok);
    if (!ok) {
        error = "map \"" + out.name + "\": cannot read " + file;
        return false;
    }
    // A shorter file leaves the rest of the region erased (0xFF); a longer one is refused.
    if (out.content.size() > out.maxSize) {
        error = "map \"" + out.name + "\": " + file + " is larger than maxSize";
        return false;
    }
    out.content.resize(out.maxSize, 0xFF);
    return true;
}

}  // namespace

std::vector<uint8_t> PatternContent(size_t deviceIndex, size_t mapIndex, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i < size; ++i) {
        bytes[i] =
            static_cast<uint8_t>((i * 7u) ^ (i >> 8) ^ (deviceIndex * 0x40u) ^ (mapIndex * 0x11u));
    }
    return bytes;
}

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
            map.content = PatternContent(product.devices.size() + 1, i, rows[i].size);
            device.maps.push_back(std::move(map));
        }
        product.devices.push_back(std::move(device));
    };
    addDevice("Q5", q5, std::size(q5));
    addDevice("G8", g8, std::size(g8));
    return product;
}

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
            const uint64_t first = map.startAddress / map.pageSize;
            const uint64_t end = first + (uint64_t{map.maxSize} + map.pageSize - 1) / map.pageSize;
            if (end > 0x1000000) {
                error = "map \"" + map.name + "\": pages beyond the 24-bit page number";
                return false;
            }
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

bool LoadProductDescription(const std::string& path, ProductDescription& out, std::string& error) {
    bool ok = false;
    const std::vector<uint8_t> text = ReadWholeFile(path, ok);
    if (!ok) {
        error = "cannot read " + path;
        return false;
    }
    const json root = json::parse(text.begin(), text.end(), nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        error = path + " is not a JSON object";
        return false;
    }
    const std::filesystem::path base = std::filesystem::path(path).parent_path();
    ProductDescription product;
    product.latencyMs = 1;
    if (!Get(root, "vendorId", product.vendorId, error) ||
        !Get(root, "productId", product.productId, error) ||
        !Get(root, "protocol", product.protocol, error) ||
        !Get(root, "busyPolls", product.busyPolls, error) ||
        !Get(root, "resetMs", product.resetMs, error) ||
        !Get(root, "latencyMs", product.latencyMs, error)) {
        return false;
    }
    std::string persistFolder;
    if (!GetText(root, "persist", persistFolder, error)) {
        return false;
    }
    product.persist = !persistFolder.empty();
    auto devices = root.find("devices");
    if (devices == root.end() || !devices->is_array()) {
        error = "\"devices\" must be an array";
        return false;
    }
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
                if (map.maxSize > (64u << 20)) {
                    error = "map \"" + map.name + "\": maxSize above 64 MiB";
                    return false;
                }
                const size_t mapIndex = device.maps.size();
                if (!LoadContent(mapJson, base, deviceIndex, mapIndex, map, error)) {
                    return false;
                }
                if (product.persist) {
                    map.persistFile = Resolve(base, persistFolder) + "/" +
                                      std::to_string(deviceIndex) + "-" + std::to_string(mapIndex) +
                                      ".bin";
                    bool saved = false;
                    std::vector<uint8_t> bytes = ReadWholeFile(map.persistFile, saved);
                    if (saved && bytes.size() == map.maxSize) {
                        map.content = std::move(bytes);
                    }
                }
                device.maps.push_back(std::move(map));
            }
        }
        product.devices.push_back(std::move(device));
    }
    if (!ValidateProduct(product, error)) {
        return false;
    }
    if (product.persist) {
        std::error_code ec;
        std::filesystem::create_directories(Resolve(base, persistFolder), ec);
        if (ec) {
            error = "cannot create " + persistFolder + ": " + ec.message();
            return false;
        }
    }
    out = std::move(product);
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& content) {
    const std::string temporary = path + ".tmp";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok =
        content.empty() || std::fwrite(content.data(), 1, content.size(), file) == content.size();
    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace sim
