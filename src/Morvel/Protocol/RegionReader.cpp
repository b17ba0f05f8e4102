/*
 * Walks the query protocol: checks the protocol version through device 1, learns the device count,
 * then asks each device for its name and each of its maps in turn, keeping only the maps whose
 * flags offer an action.
 */
#include "Morvel/Protocol/RegionReader.h"

RegionReadResult ReadRegions(MorvelApi& api, RegionList& regions,
                             const std::function<void()>& beforeEmpty) {
    uint32_t protocol = 0;
    if (FAILED(api.QueryProtocol(1, protocol))) {
        return RegionReadResult::NoAnswer;
    }
    // Only protocol 0 is accepted; a device that answers with any other value fails the read.
    if (protocol != 0) {
        return RegionReadResult::Failed;
    }
    uint32_t deviceCount = 0;
    if (FAILED(api.QueryNumDevices(1, deviceCount))) {
        return RegionReadResult::Failed;
    }
    if (beforeEmpty) {
        beforeEmpty();
    }
    regions.clear();

    // Device numbers travel in one byte; a count beyond that cannot be addressed.
    const uint32_t lastDevice = deviceCount > 255 ? 255 : deviceCount;
    for (uint32_t i = 1; i <= lastDevice; ++i) {
        const auto device = static_cast<uint8_t>(i);
        std::string deviceName;
        // Failing here leaves `regions` holding only the records of earlier devices.
        if (FAILED(api.QueryDeviceName(device, deviceName))) {
            return RegionReadResult::Failed;
        }
        // A device that never answers "no such map" must not keep the walk going forever.
        for (int32_t m = 0; m < MAX_MAPS_PER_DEVICE; ++m) {
            auto map = std::make_unique<CNVMemMap>();
            map->deviceIndex = device;
            map->mapIndex = m;
            map->deviceName = deviceName;
            // Any failing map query, whether the reply was "no such map" or the exchange broke,
            // ends this device's walk without failing the read; maps already found stay.
            if (FAILED(api.QueryNVMemMap(device, m, map->memType, map->flags, map->fileType,
                                         map->startAddress, map->pageSize, map->maxSize,
                                         map->name))) {
                break;
            }
            // Its result is ignored: on failure the version stays empty and the map is still kept.
            api.QueryNVMemMapVersion(device, m, map->version);
            if ((map->flags & NVMEM_FLAG_ANY_ACTION) != 0) {
                regions.push_back(std::move(map));
            }
        }
    }
    return RegionReadResult::Succeeded;
}
