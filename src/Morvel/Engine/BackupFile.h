// A settings file written so that the file already at the path survives every failure: the bytes
// go to a new file beside it, which replaces the target by rename only once it is complete and
// flushed to disk. Anything short of Commit removes the new file and leaves the old one as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CBackupFile {
  public:
    CBackupFile() = default;
    ~CBackupFile() { Abandon(); }
    CBackupFile(const CBackupFile&) = delete;
    CBackupFile& operator=(const CBackupFile&) = delete;

    // Creates the temporary file in the target's folder. False when it cannot be made there (no
    // such folder, no permission); nothing is left behind then.
    bool Create(const std::string& targetPath);
    // Appends `count` bytes; false on any short or failed write.
    bool Write(const void* data, size_t count);
    // Flushes, closes and renames the temporary file over the target. False on any failure, after
    // which the temporary file is gone and the target untouched.
    bool Commit();
    // Closes and removes the temporary file, if any. Safe to call at any time.
    void Abandon();

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& TemporaryPath() const { return m_tempPath; }

  private:
    int m_fd = -1;
    std::string m_targetPath;
    std::string m_tempPath;
};
