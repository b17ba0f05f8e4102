// What a simulated product is made of: its devices, their memory maps and contents, and its timing.
// The default product is built in; others come from a JSON description file (docs/simulator.md).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Simulator/DeviceProtocol.h"
#include "Simulator/Fault.h"

namespace sim {

struct MapDescription {
    std::string name;     // at most 32 bytes go on the wire
    std::string version;  // at most 32 bytes go on the wire
    uint8_t memType = 1;
    uint8_t flags = 0;  // 0x04 update, 0x08 backup, 0x10 restore
    uint16_t fileType = 0xFFFF;
    uint32_t startAddress = 0;
    uint32_t pageSize = 0;
    uint32_t maxSize = 0;
    // The region's bytes, exactly maxSize of them.
    std::vector<uint8_t> content;
    // A description's content file, read by LoadProductDescription; "" for other contents.
    std::string contentFile;
    // When persistence is on: the file the region is loaded from and written back to.
    std::string persistFile;
};

struct DeviceDescription {
    std::string name;
    std::vector<MapDescription> maps;
};

struct ProductDescription {
    uint16_t vendorId = kVendorId;
    uint16_t productId = kProductId;
    // QueryProtocol's value; the updater serves only a product that reports 0.
    uint32_t protocol = 0;
    // QueryStatus polls answered busy (status 1) after a backup, a page write and the erase.
    uint32_t busyPolls = 2;
    // How long a product stays off the bus after SetMode 2 before it plugs back in, in ms.
    uint32_t resetMs = 1000;
    // Delay per report, each direction, on the current clock, in ms.
    uint32_t latencyMs = 0;
    // errno with which every read-write open of the product fails (0: none), so that a product
    // the user may not open can be shown from outside. Probes still see it.
    int openError = 0;
    // Memory is written back to the maps' persistFile after each NVMemEraseBackup.
    bool persist = false;
    std::string persistFolder;
    std::vector<DeviceDescription> devices;
    // How many products of this description are plugged in, at ports 1 to units, each with its
    // own memory, reset and serial number.
    uint32_t units = 1;
    // The serial number the product reports; UnitDescription sets it ("SIM0001" ...).
    std::string serial;
    // Armed when the product is made, in this order (docs/simulator.md, "Faults from outside").
    std::vector<Fault> faults;
};

// The deterministic content of a region: every byte depends on its device, map and offset.
std::vector<uint8_t> PatternContent(size_t deviceIndex, size_t mapIndex, uint32_t size);

// One connection with "Q5" (device 1) and "G8" (device 2); their eight maps together cover each
// combination of the flags 0x04, 0x08 and 0x10, file type 0xFFFF and fixed ones, page sizes from
// 64 bytes to 4 KiB, zero and non-zero start addresses and a 64 KiB region. Latency 0.
ProductDescription DefaultProduct();

// The most units a description may ask for.
inline constexpr uint32_t kMaxUnits = 64;

// The description of unit `unit` (from 1) of `product`: serial number "SIM" and the unit in four
// digits, only the faults armed on every unit or on this one, and with several units persistence
// files of its own ("unit2-1-0.bin").
ProductDescription UnitDescription(const ProductDescription& product, uint32_t unit);

// Reads a description file: a regular file of at most 1 MiB, and content and saved memory files
// that are regular files of at most maxSize bytes. Relative content and persistence paths are taken
// from the file's folder. With persistence on, a region whose file exists with the right size
// starts from it, and the folder is created. On failure returns false with a one-line reason in
// `error`; nothing throws.
bool LoadProductDescription(const std::string& path, ProductDescription& out, std::string& error);

// The JSON part of LoadProductDescription, touching no file: content files are named in
// MapDescription::contentFile (their regions left erased) and the persistence folder is not
// created. The maps together may hold at most `memoryLimit` bytes.
inline constexpr uint64_t kMaxProductMemory = uint64_t{256} << 20;
bool ParseProductDescription(const std::string& text, const std::string& folder,
                             ProductDescription& out, std::string& error,
                             uint64_t memoryLimit = kMaxProductMemory);

// The errno of a description's "openError" name (EACCES, EPERM, EBUSY, ENOENT, ENODEV, EIO).
bool OpenErrorFromName(const std::string& name, int& out);

// q5sim's --fault option: "kind=KIND,command=NAME,occurrence=N,..." with the keys of a fault in a
// description file. False with a one-line reason.
bool ParseFaultOption(const std::string& text, Fault& out, std::string& error);

// Checks what the product relies on: at least one device, names that fit, page size at least 1,
// content of maxSize bytes, maps of one device whose page numbers do not overlap.
bool ValidateProduct(const ProductDescription& product, std::string& error);

// Writes `content` to `path` through a temporary file renamed over it; false on any failure.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& content);

}  // namespace sim
