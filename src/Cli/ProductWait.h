// q5cli's wait for a product that is resetting. After an update the device is told to reset into
// its new settings and drops off the bus for a while; a script that runs the next command at once
// must not be told that no device is connected.
#pragma once

#include <cstdint>
#include <functional>

#include "Morvel/Protocol/MorvelApi.h"
#include "Morvel/Protocol/RegionReader.h"

// How long an update waits for the device to come back, and a later command for one that is still
// resetting, unless told otherwise.
inline constexpr uint32_t RESET_WAIT_MS = 30000;

// Waits, at most `limitMs`, until exactly one product is connected and answers, and reads its
// regions into `regions`. Delivers the backend's arrivals and removals between tries. Gives up
// early when `stop` returns true. Returns the last read's result (NoAnswer when the product never
// answered or never came).
RegionReadResult WaitForProduct(MorvelApi& api, RegionList& regions, uint32_t limitMs,
                                const std::function<bool()>& stop = {});

// Waits until the product has gone away after its reset was asked for (at most `limitMs`), so
// that a device still answering just before it resets is not taken for the device come back.
void WaitForDeparture(MorvelApi& api, uint32_t limitMs, const std::function<bool()>& stop = {});

// A mark in the runtime folder that an update has just asked the device to reset, so that the
// next q5cli within RESET_WAIT_MS waits for it too. Set, cleared, and the time that is left of the
// wait (0 when there is no recent mark).
void MarkResetPending();
void ClearResetPending();
uint32_t ResetPendingMs();
