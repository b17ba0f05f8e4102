// The line reader over any file content, line buffer size, file buffer size and flags. Beside the
// sanitizers' checks: no line exceeds its buffer, and without end removal the lines put together
// give back the file exactly.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Baselib/argcargv.h"
#include "Baselib/filefiofn.h"
#include "FuzzInput.h"

namespace {

// One scratch file per process, on tmpfs where there is one.
const std::string& ScratchPath() {
    // Built before the clean-up is registered, so that it still lives when the clean-up runs.
    static std::string path;
    static const bool made = [] {
        char shm[] = "/dev/shm/q5-fuzz-lines-XXXXXX";
        char tmp[] = "/tmp/q5-fuzz-lines-XXXXXX";
        int fd = mkstemp(shm);
        path = shm;
        if (fd < 0) {
            fd = mkstemp(tmp);
            path = tmp;
        }
        if (fd < 0) {
            std::abort();
        }
        close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return true;
    }();
    (void)made;
    return path;
}

void WriteFile(const std::string& path, const std::string& content) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        std::abort();
    }
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const int lineSize = 2 + input.Byte() % 63;
    const int fileBufferSize = 1 + input.Byte() % 64;
    const uint8_t flags = input.Byte();
    const bool removeEnd = (flags & 1) != 0;
    const bool lfEnds = (flags & 2) != 0;
    const size_t times = 1 + input.Byte();
    const std::string content = fuzz::Repeat(input.Rest(), times, 16384);
    const std::string& path = ScratchPath();
    WriteFile(path, content);

    CBufferedFile file;
    if (file.Open(path.c_str(), "rb", fileBufferSize) != 1) {
        std::abort();
    }
    std::vector<char> line(static_cast<size_t>(lineSize));
    std::string joined;
    size_t lines = 0;
    while (file.ReadLine(line.data(), lineSize, removeEnd, lfEnds) != nullptr) {
        const size_t length = strnlen(line.data(), line.size());
        if (length > static_cast<size_t>(lineSize) - 1 || ++lines > content.size()) {
            std::abort();
        }
        joined.append(line.data(), length);
    }
    file.Close();
    if (!removeEnd && content.find('\0') == std::string::npos && joined != content) {
        std::abort();
    }

    CArgcArgv all;
    if (all.ReadLines(path.c_str()) != 1) {
        std::abort();
    }
    for (int i = 0; i < all.GetCount(); ++i) {
        if (std::strlen(all.GetAt(i)) > 4095) {
            std::abort();
        }
    }
    return 0;
}
