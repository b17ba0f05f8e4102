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
