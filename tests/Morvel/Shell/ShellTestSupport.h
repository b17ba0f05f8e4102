// What the shell's tests share: a private runtime folder (lock and hand-over file), temporary
// folders and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include "Baselib/Endian.h"
#include "FileContent.h"
#include "TempFolder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace shelltest {

using ::TempFolder;

// Points XDG_RUNTIME_DIR at a private folder for the life of the object, so the instance lock
// and the hand-over file of a test never meet those of a running updater.
class ScopedRuntimeFolder {
  public:
    ScopedRuntimeFolder() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        if (m_hadOld) {
            m_old = old;
        }
        setenv("XDG_RUNTIME_DIR", m_folder.Root().c_str(), 1);
    }
    ~ScopedRuntimeFolder() {
        if (m_hadOld) {
            setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
    ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;
    const std::string& Path() const { return m_folder.Root(); }

  private:
    TempFolder m_folder;
    std::string m_old;
    bool m_hadOld = false;
};

using ::ReadWholeFile;

inline void WriteWholeFile(const std::string& path, const std::string& content,
                           bool append = false) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out << content;
}

inline void PutBE32(std::string& bytes, size_t offset, uint32_t value) {
    ::PutBE32(reinterpret_cast<uint8_t*>(&bytes.at(offset + 3) - 3), value);
}

// A settings file header (48 bytes, big-endian) with the given type and length; only the header
// is written, which is all the command-line file matcher reads.
inline std::string SettingsHeader(uint32_t fileType, uint32_t length) {
    std::string bytes(48, '\0');
    PutBE32(bytes, 0, 0x64A9CF52);
    PutBE32(bytes, 4, fileType);
    PutBE32(bytes, 8, length);
    bytes.replace(12, 3, "1.0");
    return bytes;
}

class ScopedCurrentDirectory {
  public:
    ScopedCurrentDirectory() {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer) != nullptr) {
            m_path = buffer;
        }
    }
    ~ScopedCurrentDirectory() {
        if (!m_path.empty() && chdir(m_path.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << m_path;
        }
    }
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

  private:
    std::string m_path;
};

}  // namespace shelltest
