// The running program's own file, as the kernel names it (/proc/self/exe): absolute, with symbolic
// links resolved.
#pragma once

#include <climits>
#include <string>

#include <unistd.h>

namespace os {

// The full path of the running executable, or "" when it cannot be read or does not fit PATH_MAX.
inline std::string GetExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) {
        return std::string();
    }
    return std::string(path, static_cast<size_t>(length));
}

}  // namespace os
