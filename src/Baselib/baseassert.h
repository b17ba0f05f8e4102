// Precondition checks of the base library. A violated precondition is a programming error: the
// check names the condition on standard error and aborts. It stays on in release builds, because
// going on past a bad index or size would read or write outside the containers' storage.
#pragma once

namespace baselib {
[[noreturn]] void AssertionFailed(const char* condition, const char* file, int line);
}

#define BASELIB_ASSERT(condition)                                       \
    do {                                                                \
        if (!(condition)) {                                             \
            ::baselib::AssertionFailed(#condition, __FILE__, __LINE__); \
        }                                                               \
    } while (false)
