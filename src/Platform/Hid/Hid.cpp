/*
 * Provides the shared pieces of the HID layer: readable names for transfer outcomes, ordered
 * delivery of device changes, the port path taken from an interface path, and the process-wide
 * backend pointer. SetBackend stores the pointer and CurrentBackend reads it, aborting when none
 * is set, so callers where a backend may be absent check HasBackend first.
 */
#include "Platform/Hid/Hid.h"

#include <cstdlib>

namespace hid {

const char* ToString(IoResult result) {
    switch (result) {
        case IoResult::Done:
            return "done";
        case IoResult::TimedOut:
            return "timed out";
        case IoResult::NotConnected:
            return "device not connected";
        case IoResult::InvalidHandle:
            return "invalid handle";
        case IoResult::OtherError:
            return "other error";
    }
    return "unknown";
}

void DeliverChange(const std::map<int, ChangeListener>& listeners, const DeviceChange& change) {
    // Ids are copied first and each is looked up again, and the listener is copied before the
    // call, so a listener that erases entries does not break the loop or destroy itself mid-call.
    std::vector<int> ids;
    for (const auto& [id, listener] : listeners) {
        ids.push_back(id);
    }
    for (int id : ids) {
        auto it = listeners.find(id);
        if (it != listeners.end()) {
            ChangeListener listener = it->second;
            listener(change);
        }
    }
}

std::string PortFromPath(const std::string& path) {
    const size_t slash = path.find('/');
    const std::string attachment = path.substr(0, slash);
    const size_t dash = attachment.rfind('-');
    // Traced: "usb-0000:00:14.0-2.3/input0" gives "usb-0000:00:14.0-2.3" before the slash, and its
    // last dash leaves "2.3"; a dash at index 3 is only the one in "usb-".
    if (path.compare(0, 4, "usb-") != 0 || dash == std::string::npos || dash < 4 ||
        dash + 1 == attachment.size()) {
        return path;
    }
    return attachment.substr(dash + 1);
}

namespace {
Backend* g_backend = nullptr;
}

bool HasBackend() {
    return g_backend != nullptr;
}

Backend& CurrentBackend() {
    // A missing backend is a start-up ordering fault, not a run-time condition.
    if (g_backend == nullptr) {
        std::abort();
    }
    return *g_backend;
}

void SetBackend(Backend* backend) {
    g_backend = backend;
}

}  // namespace hid
