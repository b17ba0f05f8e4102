// For the programs that run the whole updater (screenshots, smoke runs): a private runtime folder,
// data folder and registry, so that a run meets no other updater and leaves nothing behind in the
// user's folders.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "Baselib/Registry.h"

namespace shelltest {

// Makes /tmp/PREFIX-XXXXXX and points the runtime and data folders and the registry roots into
// it; empty when it cannot be made.
inline std::string MakePrivateFolders(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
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
    const std::string command = "rm -rf '" + root + "'";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot remove %s\n", program, root.c_str());
    }
}

}  // namespace shelltest
