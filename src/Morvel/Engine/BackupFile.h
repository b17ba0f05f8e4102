// A settings file written so that the file already at the path survives every failure: the bytes
// go to a new file beside it, which replaces the target by rename only once it is complete and
// flushed to disk. Anything short of Commit removes the new file and leaves the old one as it was.
//
// The new file is unnamed (O_TMPFILE) where the file system allows it, so that a process killed
// half way leaves nothing behind; elsewhere it is a named file beside the target. What is at the
// target is judged before anything is written (CheckBackupTarget): a symbolic link is written
// through, and the one case that cannot be done by rename, an existing writable file in a folder we
// may not write, is written in place: a failure while writing it loses the old content.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

// How a backup will be written to a path.
struct BackupTarget {
    enum class Kind {
        Refused,  // cannot be written; `reason` says why in one line
        Create,   // nothing there yet: a new file
        Replace,  // an existing regular file, replaced by rename; it keeps its mode
        InPlace,  // an existing writable regular file in a folder we may not write
    };
    Kind kind = Kind::Refused;
    // The path written: the target itself, or where its symbolic links lead.
    std::string path;
    std::string reason;       // in English, for the traces
    std::string shownReason;  // the same in the user's language
};

// Judges `targetPath` without changing anything: follows symbolic links (to a target that may not
// exist yet), refuses folders, FIFOs, sockets and device nodes, refuses an existing file we may
// not write and a new file in a folder we may not write.
BackupTarget CheckBackupTarget(const std::string& targetPath);

class CBackupFile {
  public:
    CBackupFile() = default;
    ~CBackupFile() { Abandon(); }
    CBackupFile(const CBackupFile&) = delete;
    CBackupFile& operator=(const CBackupFile&) = delete;

    // Judges the target (CheckBackupTarget) and opens the file the bytes go to. False when the
    // target is refused or the file cannot be made; Error() says why; nothing is left behind.
    bool Create(const std::string& targetPath);
    // Appends `count` bytes; false on any short or failed write.
    bool Write(const void* data, size_t count);
    // Flushes and closes the file and puts it in the target's place. False on any failure, after
    // which the temporary file is gone and the target untouched (in place: possibly cut short).
    bool Commit();
    // Closes and removes the temporary file, if any. Safe to call at any time.
    void Abandon();

    bool IsOpen() const { return m_fd >= 0; }
    // The named temporary file; empty while the file is unnamed or written in place.
    const std::string& TemporaryPath() const { return m_tempPath; }
    bool IsUnnamed() const { return m_unnamed; }
    const std::string& Error() const { return m_error; }

    // Tests only: behave as on a file system without O_TMPFILE.
    static void ForceNamedTemporary(bool force);

  private:
    bool OpenNamed(const std::string& folder);
    bool LinkUnnamed();

    int m_fd = -1;
    bool m_unnamed = false;
    bool m_inPlace = false;
    std::string m_targetPath;  // the final path, symbolic links followed
    std::string m_tempPath;
    std::string m_error;
    off_t m_size = 0;
};
