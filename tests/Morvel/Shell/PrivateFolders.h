// For the programs that run the whole updater (screenshots, smoke runs): a private runtime folder,
// data folder and registry, so that a run meets no other updater and leaves nothing behind in the
// user's folders.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "Baselib/Registry.h"

namespace shelltest {

// Makes PREFIX-XXXXXX in the temporary folder and points the runtime and data folders and the
// registry roots into it; empty when it cannot be made.
inline std::string MakePrivateFolders(const std::string& prefix) {
    std::error_code error;
    std::string pattern =
        (std::filesystem::temp_directory_path(error) / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        return std::string();
    }
    const std::string& root = pattern;
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    SetRegistryRootFolder(HKEY_CLASSES_ROOT, (root + "/hkcr").c_str());
    SetRegistryRootFolder(HKEY_LOCAL_MACHINE, (root + "/hklm").c_str());
    return root;
}

inline void RemovePrivateFolders(const std::string& root, const char* program) {
    std::error_code error;
    std::filesystem::remove_all(root, error);
    if (error) {
        std::fprintf(stderr, "%s: cannot remove %s: %s\n", program, root.c_str(),
                     error.message().c_str());
    }
}

}  // namespace shelltest
