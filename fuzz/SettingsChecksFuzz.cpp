// The checks a settings file meets before it is written to a device: header parsing, the fit
// test, the version rule, the CRC check and word conversion, and the whole update check on the
// bytes as a file; plus the page walk over a region the input describes. Input: 16 bytes of region
// (file type, start address, page size, max size), 32 bytes of installed version, then the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "Morvel/Engine/PageWalk.h"
#include "Morvel/Engine/SettingsFile.h"
#include "Morvel/Engine/UpdateCheck.h"
#include "Morvel/Protocol/NVMemMap.h"

namespace {

uint32_t Word(fuzz::Input& in) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v = (v << 8) | in.Byte();
    }
    return v;
}

void CheckWalk(const CNVMemMap& map) {
    // Bounded so that one input stays fast; the walk itself must never stall or leave a page.
    const uint32_t words = (map.maxSize / 4) % 5000;
    CPageWalk walk;
    if (!walk.Start(map.startAddress, map.pageSize, words)) {
        if (map.pageSize >= 4) {
            std::abort();
        }
        return;
    }
    uint32_t covered = 0;
    for (uint32_t steps = 0; walk.m_nWordsLeft != 0; ++steps) {
        const uint32_t n = walk.ChunkWords();
        if (n == 0 || n > TRANSFER_CHUNK_WORDS || steps > words ||
            uint64_t{walk.m_nPageOffset} + 4u * n > map.pageSize) {
            std::abort();
        }
        covered += n;
        walk.Advance(n);
        walk.NextPageIfDone();
    }
    if (covered != words || walk.m_nCursor != words) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    CNVMemMap map;
    map.fileType = static_cast<uint16_t>(Word(in));
    map.startAddress = Word(in);
    map.pageSize = Word(in);
    map.maxSize = Word(in);
    for (int i = 0; i < 32; ++i) {
        const char c = static_cast<char>(in.Byte());
        if (c != '\0') {
            map.version += c;
        }
    }
    CheckWalk(map);

    const size_t skip = size < 48 ? size : 48;
    const uint8_t* file = data + skip;
    const size_t fileSize = size - skip;

    SettingsFileHeader header;
    if (ParseSettingsFileHeader(file, fileSize, header)) {
        (void)SettingsFileFits(header, map);
        (void)CompareVersions(header.VersionText(), map.version);
        std::vector<uint8_t> image(file, file + fileSize);
        (void)CheckSettingsImage(image.data(), image.size());
        ConvertWordsBigEndian(image.data() + SETTINGS_HEADER_SIZE,
                              image.size() - SETTINGS_HEADER_SIZE);
    }

    // The whole check on the bytes as a file, through the stream calls the strip uses.
    const int fd = ::memfd_create("kst", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (fileSize == 0 || ::write(fd, file, fileSize) == static_cast<ssize_t>(fileSize)) {
        CUpdateCheck check;
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        UpdateOutcome outcome = check.Open(path, map);
        if (outcome == UpdateOutcome::AskOlder || outcome == UpdateOutcome::AskSame) {
            outcome = UpdateOutcome::Ready;
        }
        if (outcome == UpdateOutcome::Ready && check.Load() == UpdateOutcome::Ready) {
            const uint32_t words = check.DataBytes() / 4;
            volatile uint32_t sum = 0;
            for (uint32_t i = 0; i < words; ++i) {
                sum = sum + check.Data()[i];
            }
        }
    }
    ::close(fd);
    return 0;
}
