// The registry's values file read from any content (it lives on disk, where anything may have
// written it), then one value written and read back. Beside the sanitizers' checks: the write
// succeeds and the value comes back with exactly its type and bytes.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Baselib/Registry.h"
#include "FuzzInput.h"

namespace {

// One registry root per process, on tmpfs where there is one, with the key "K".
const std::string& KeyFolder() {
    static const std::string folder = [] {
        char shm[] = "/dev/shm/q5-fuzz-registry-XXXXXX";
        char tmp[] = "/tmp/q5-fuzz-registry-XXXXXX";
        const char* root = mkdtemp(shm);
        if (root == nullptr) {
            root = mkdtemp(tmp);
        }
        if (root == nullptr) {
            std::abort();
        }
        static std::string rootFolder = root;
        SetRegistryRootFolder(HKEY_CLASSES_ROOT, root);
        std::atexit([] { std::filesystem::remove_all(rootFolder); });
        return rootFolder + "/K";
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = KeyFolder();
    fuzz::Input input(data, size);
    const uint8_t typeByte = input.Byte();
    const std::string content = input.Part();
    const std::string name = input.Part();
    const std::string value = input.Rest();
    const DWORD type = (typeByte & 3) == 0 ? REG_SZ : (typeByte & 3) == 1 ? REG_DWORD : typeByte;

    mkdir(folder.c_str(), 0755);
    FILE* file = std::fopen((folder + "/.values").c_str(), "wb");
    if (file == nullptr || std::fwrite(content.data(), 1, content.size(), file) != content.size()) {
        std::abort();
    }
    std::fclose(file);

    DWORD readType = 0;
    std::string readData;
    ReadRegistryValue(HKEY_CLASSES_ROOT, "K", name.c_str(), &readType, &readData);

    if (WriteRegistryValue(HKEY_CLASSES_ROOT, "K", name.c_str(), type, value.data(),
                           static_cast<DWORD>(value.size())) != S_OK) {
        std::abort();
    }
    if (ReadRegistryValue(HKEY_CLASSES_ROOT, "K", name.c_str(), &readType, &readData) != S_OK ||
        readType != type || readData != value) {
        std::abort();
    }
    return 0;
}
