// Reads which devices sit behind the connection and which regions each offers: the query walk that
// the main window's poll runs when a single product is present, and that q5cli list runs.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/NVMemMap.h"

inline constexpr int32_t MAX_MAPS_PER_DEVICE = 256;

using RegionList = std::vector<std::unique_ptr<CNVMemMap>>;

enum class RegionReadResult {
    NoAnswer,   // QueryProtocol failed: the device is not answering (expected to be resetting)
    Failed,     // a later query failed, or the protocol is not ours; no strips are to be made
    Succeeded,  // every device and map query that matters succeeded
};

// Runs the queries. `regions` is emptied (after `beforeEmpty`, where the caller drops what refers
// to the old records) once the device count is known, and then holds one record per region that
// offers an action, in device and map order. On NoAnswer, and on a failure before the count is
// known, `regions` is left as it was.
RegionReadResult ReadRegions(MorvelApi& api, RegionList& regions,
                             const std::function<void()>& beforeEmpty = {});
