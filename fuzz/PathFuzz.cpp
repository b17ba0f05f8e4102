// The path rule, the path classes and the wildcard matcher over any names, bases, extensions and
// current folders. Beside the sanitizers' checks: a built path is absolute, tidy and shorter than
// PATH_MAX, and the matcher agrees with the C library's fnmatch wherever both read the mask alike.
#include <fnmatch.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Baselib/filefiofn.h"
#include "FuzzInput.h"

namespace {

bool EndsWith(const std::string& text, const char* tail) {
    const size_t length = std::strlen(tail);
    return text.size() >= length && text.compare(text.size() - length, length, tail) == 0;
}

void CheckBuilt(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX ||
        path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
        EndsWith(path, "/.")) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const uint8_t flags = input.Byte();
    const size_t nameTimes = 1 + static_cast<size_t>(input.Byte()) * 8;
    const size_t baseTimes = 1 + static_cast<size_t>(input.Byte()) * 8;
    const std::string name = fuzz::Repeat(input.Part(), nameTimes, 3 * PATH_MAX);
    const std::string base = fuzz::Repeat(input.Part(), baseTimes, 3 * PATH_MAX);
    const std::string extension = input.Part();
    const std::string cwd = ((flags & 8) != 0 ? "" : "/") + input.Part();
    const char* basePtr = (flags & 1) != 0 ? nullptr : base.c_str();
    const char* extensionPtr = (flags & 2) != 0 ? nullptr : extension.c_str();
    const char* cwdPtr = (flags & 4) != 0 ? nullptr : cwd.c_str();

    std::string built;
    if (baselib::BuildPath(name.c_str(), basePtr, extensionPtr, cwdPtr, built)) {
        CheckBuilt(built);
        FileExists(built.c_str());
    } else if (!built.empty()) {
        std::abort();
    }

    CPathBuffer buffer(name.c_str(), basePtr, extensionPtr);
    if (buffer.IsValid()) {
        CheckBuilt(buffer.GetText());
        if (std::strchr(buffer.GetFileTitle(), '/') != nullptr ||
            std::strlen(buffer.GetDirectory()) > std::strlen(buffer.GetText())) {
            std::abort();
        }
    } else if (buffer.GetText()[0] != '\0') {
        std::abort();
    }
    CPathName pathName(name.c_str(), basePtr, extensionPtr);
    if (pathName.IsValid() != buffer.IsValid() || pathName.GetText() != buffer.GetText()) {
        std::abort();
    }

    // fnmatch reads '[' as a bracket expression, where the matcher takes it literally; and it
    // backtracks deeply over many stars.
    const std::string mask = extension.substr(0, 64);
    const std::string file = name.substr(0, 64);
    if (mask.find('[') == std::string::npos && std::count(mask.begin(), mask.end(), '*') <= 6) {
        const bool ours = baselib::MatchWildcard(mask.c_str(), file.c_str());
        const bool libc = fnmatch(mask.c_str(), file.c_str(), FNM_NOESCAPE) == 0;
        if (ours != libc) {
            std::abort();
        }
    }
    return 0;
}
