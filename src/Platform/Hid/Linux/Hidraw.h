// Report transfers on an open hidraw file descriptor, with time-outs. Kept apart from the backend
// so that they work on any descriptor with the same poll and read semantics (tests use pipes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Hid/Hid.h"

namespace hid::linux {

// What a failed read, write or ioctl on a hidraw node means for the caller.
IoResult MapErrno(int error);

// What poll's revents mean when the awaited event is not among them: hang-up or error is an
// unplugged device (the kernel sets both on a hidraw node whose device is gone), POLLNVAL a closed
// descriptor.
IoResult MapPollEvents(short revents);

// Writes `length` bytes as one report once the descriptor is writable, waiting at most
// `timeoutMs`. Done only when the whole report was taken.
IoResult WriteReport(int fd, const uint8_t* data, size_t length, uint32_t timeoutMs);

// Reads one report, waiting at most `timeoutMs` for one to arrive. A report longer than
// `capacity` is cut. With `prefixReportId` (a device without report ids, whose reports the kernel
// hands over without an id byte) byte 0 of `buffer` is set to 0 and the report follows it, so that
// byte 0 is always the report id. Reports still queued when the device goes are delivered first.
IoResult ReadReport(int fd, bool prefixReportId, uint8_t* buffer, size_t capacity,
                    size_t& bytesRead, uint32_t timeoutMs);

// Reads and drops queued reports until none is left. At most `limit` reports are dropped, so a
// device that keeps sending cannot hold the caller. False when a read fails otherwise than by an
// empty queue.
bool DrainReports(int fd, int limit = 256);

}  // namespace hid::linux
