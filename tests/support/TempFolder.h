// A fresh folder under the system's temporary folder ($TMPDIR, else /tmp), removed with everything
// in it at the end, folders a test made read-only included.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TempFolder {
  public:
    // mkdtemp fills in the XXXXXX in place. If it fails, m_path stays empty and the destructor
    // does nothing.
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "q5test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~TempFolder() {
        if (m_path.empty()) {
            return;
        }
        std::error_code ignored;
        namespace fs = std::filesystem;
        // Owner permissions are restored on the root and on each subfolder before removal, because
        // entries inside a read-only folder cannot be deleted. Symlinks are skipped so that no
        // folder outside this one is changed.
        fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(m_path, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        // Errors are collected into ignored instead of thrown, so the destructor never throws.
        fs::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Root() const { return m_path; }
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    // Names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            names.push_back(entry.path().filename().string());
        }
        // Sorted because directory_iterator yields entries in no fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string m_path;
};
