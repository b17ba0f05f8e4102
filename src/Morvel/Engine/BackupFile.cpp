/*
 * Judges where a settings backup may be written and writes it so that the file at the target is
 * replaced only after the new bytes are complete. CheckBackupTarget follows symbolic links with
 * lstat and readlink, then classifies the final path as Create, Replace, InPlace or Refused, with
 * English and translated reasons. CBackupFile::Create acts on that verdict: it opens the target
 * itself for InPlace, and otherwise an unnamed O_TMPFILE file or a named file found by
 * TryTemporaryNames. Write appends and counts bytes. Commit either truncates and syncs in place,
 * or syncs, links and renames, and any failure ends in Abandon.
 */
#include "Morvel/Engine/BackupFile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Os/Translate.h"

namespace {

// This flag is set only through ForceNamedTemporary. When it is true, Create skips O_TMPFILE and
// always uses a named temporary file.
bool s_forceNamed = false;

// Examples: 'a/b.cfg' gives 'a', '/b.cfg' gives '/', and 'b.cfg' gives '.'.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The reason in English for the traces, and in the user's language for the box.
BackupTarget Refuse(const char* pattern, std::initializer_list<std::string> args) {
    BackupTarget target;
    // kind stays Refused, its default, so every result from here refuses.
    target.reason = os::Fill(pattern, args);
    target.shownReason = os::Fill(os::Tr("BackupFile", pattern), args);
    return target;
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

// "%1 is ..., not a settings file" for the kind of node at %1.
const char* NotAFilePattern(mode_t mode) {
    if (S_ISDIR(mode)) {
        return Q5_TR_NOOP("BackupFile", "%1 is a folder, not a settings file; choose a file name");
    }
    if (S_ISFIFO(mode)) {
        return Q5_TR_NOOP("BackupFile",
                          "%1 is a FIFO (named pipe), not a settings file; choose a file name");
    }
    if (S_ISSOCK(mode)) {
        return Q5_TR_NOOP("BackupFile", "%1 is a socket, not a settings file; choose a file name");
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return Q5_TR_NOOP("BackupFile",
                          "%1 is a device node, not a settings file; choose a file name");
    }
    return Q5_TR_NOOP("BackupFile",
                      "%1 is not a regular file, not a settings file; choose a file name");
}

bool MayWrite(const std::string& path, int mode) {
    // The effective ids decide, as they do when the file is opened.
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// Tries fresh names beside `target` until `make` takes one: `make` returns 0 or an errno value.
// Beside the target under its own name, or under a short hidden name in its folder when that
// would make the name too long for the file system.
template <typename Make>
int TryTemporaryNames(const std::string& target, Make make, std::string& chosen) {
    // One counter serves every call in the process, so each suffix differs from those tried
    // before; pid 4711 gives '.q5part-4711-1', then '.q5part-4711-2', and so on.
    static unsigned s_counter = 0;
    const std::string folder = FolderOf(target) + "/";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".q5part-" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter);
        chosen = target + suffix;
        int error = make(chosen);
        // A name too long for the file system is tried once more as the bare suffix in the same
        // folder.
        if (error == ENAMETOOLONG) {
            chosen = folder + suffix;
            error = make(chosen);
        }
        // Only EEXIST moves on to the next suffix. Success returns 0 with chosen set, and any
        // other error returns at once with chosen cleared; after 100 taken names the result is
        // EEXIST.
        if (error != EEXIST) {
            if (error != 0) {
                chosen.clear();
            }
            return error;
        }
    }
    chosen.clear();
    return EEXIST;
}

}  // namespace

BackupTarget CheckBackupTarget(const std::string& targetPath) {
    // An empty path, or one ending in '/', is refused before any file system call.
    if (targetPath.empty() || targetPath.back() == '/') {
        return Refuse(Q5_TR_NOOP("BackupFile", "%1 names a folder, not a file"),
                      {Quoted(targetPath)});
    }
    std::string path = targetPath;
    struct stat info {};
    // links counts the hops followed. Once 40 hops have been followed, the next link is refused,
    // so a loop of links ends.
    for (int links = 0;; ++links) {
        if (::lstat(path.c_str(), &info) != 0) {
            // Only a missing file leads on to creating one. Any other lstat error refuses the
            // target.
            if (errno != ENOENT) {
                return Refuse(Q5_TR_NOOP("BackupFile", "cannot examine %1: %2"),
                              {Quoted(path), std::strerror(errno)});
            }
            // A dangling link also lands here, with path already at the link's destination, so the
            // new file is created there.
            const std::string folder = FolderOf(path);
            struct stat folderInfo {};
            if (::stat(folder.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
                return Refuse(Q5_TR_NOOP("BackupFile", "there is no folder %1"), {Quoted(folder)});
            }
            // Creating a file needs both write and search permission on the folder.
            if (!MayWrite(folder, W_OK | X_OK)) {
                return Refuse(Q5_TR_NOOP("BackupFile", "cannot create a file in the folder %1: %2"),
                              {Quoted(folder), std::strerror(errno)});
            }
            BackupTarget target;
            target.kind = BackupTarget::Kind::Create;
            target.path = path;
            return target;
        }
        if (!S_ISLNK(info.st_mode)) {
            break;
        }
        // Written through: the link stays, what it leads to is replaced.
        char link[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
        // A result that fills the whole buffer may have been cut short, so it is refused.
        if (length <= 0 || static_cast<size_t>(length) >= sizeof link || links >= 40) {
            return Refuse(Q5_TR_NOOP("BackupFile", "cannot follow the symbolic link %1"),
                          {Quoted(path)});
        }
        const std::string next(link, static_cast<size_t>(length));
        // A relative link is resolved against the link's own folder; for example, 'conf/a' leading
        // to 'b' gives 'conf/b'.
        path = next[0] == '/' ? next : FolderOf(path) + "/" + next;
    }
    // A link followed is named with where it leads: "'b' (where 'a' leads)".
    const char* through =
        path == targetPath ? "%1" : Q5_TR_NOOP("BackupFile", "%1 (where %2 leads)");
    const auto named = [&](bool shown) {
        return os::Fill(shown ? os::Tr("BackupFile", through) : std::string(through),
                        {Quoted(path), Quoted(targetPath)});
    };
    if (!S_ISREG(info.st_mode)) {
        BackupTarget target = Refuse(NotAFilePattern(info.st_mode), {named(false)});
        target.shownReason =
            os::Fill(os::Tr("BackupFile", NotAFilePattern(info.st_mode)), {named(true)});
        return target;
    }
    if (!MayWrite(path, W_OK)) {
        // errno is copied before the calls below can change it.
        const std::string error = std::strerror(errno);
        BackupTarget target =
            Refuse(Q5_TR_NOOP("BackupFile", "cannot write %1: %2"), {named(false), error});
        target.shownReason =
            os::Fill(os::Tr("BackupFile", "cannot write %1: %2"), {named(true), error});
        return target;
    }
    BackupTarget target;
    // A writable file in a writable folder is replaced by rename. If only the file is writable, it
    // is overwritten in place.
    target.kind = MayWrite(FolderOf(path), W_OK | X_OK) ? BackupTarget::Kind::Replace
                                                        : BackupTarget::Kind::InPlace;
    target.path = path;
    return target;
}

void CBackupFile::ForceNamedTemporary(bool force) {
    s_forceNamed = force;
}

bool CBackupFile::Create(const std::string& targetPath) {
    // Any earlier file of this object is closed and removed first, so one object can be reused for
    // several backups.
    Abandon();
    m_error.clear();
    m_size = 0;
    const BackupTarget target = CheckBackupTarget(targetPath);
    if (target.kind == BackupTarget::Kind::Refused) {
        m_error = target.reason;
        return false;
    }
    m_targetPath = target.path;
    if (target.kind == BackupTarget::Kind::InPlace) {
        // Not cut short here: the old content stays until the new one is written over it.
        // O_NONBLOCK: should a FIFO have taken the file's place, opening it must not hang.
        const int fd = ::open(m_targetPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat info {};
        // fstat checks what was actually opened, since the path may have changed after
        // CheckBackupTarget. O_NOFOLLOW makes the open fail on a link placed there.
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            m_error = "cannot write " + Quoted(m_targetPath) + ": " +
                      (fd < 0 ? std::strerror(errno) : "not a regular file");
            if (fd >= 0) {
                ::close(fd);
            }
            return false;
        }
        (void)::fcntl(fd, F_SETFL, 0);
        m_fd = fd;
        m_inPlace = true;
        return true;
    }

    // Unnamed where the file system has O_TMPFILE and /proc can link it in later.
    if (!s_forceNamed && ::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(FolderOf(m_targetPath).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_unnamed = true;
        } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            m_error =
                "cannot create a file beside " + Quoted(m_targetPath) + ": " + std::strerror(errno);
            return false;
        }
    }
    if (m_fd < 0) {
        const int error = TryTemporaryNames(
            m_targetPath,
            [this](const std::string& name) {
                // O_EXCL makes an existing name fail with EEXIST, which sends TryTemporaryNames on
                // to its next suffix.
                m_fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                return m_fd >= 0 ? 0 : errno;
            },
            m_tempPath);
        if (error != 0) {
            m_error =
                "cannot create a file beside " + Quoted(m_targetPath) + ": " + std::strerror(error);
            return false;
        }
    }
    // A replaced file keeps its permissions (and, where we may, its owner), as it did when it was
    // overwritten in place.
    struct stat existing {};
    // This runs only for Replace. A file that is created new keeps the mode made from 0666 and the
    // umask.
    if (target.kind == BackupTarget::Kind::Replace &&
        ::stat(m_targetPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // fchown is tried only when the owner or group differ from the effective ids, and its
        // failure is ignored.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            (void)::fchown(m_fd, existing.st_uid, existing.st_gid);
        }
        (void)::fchmod(m_fd, existing.st_mode & 07777);
    }
    return true;
}

bool CBackupFile::Write(const void* data, size_t count) {
    if (m_fd < 0) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t written = ::write(m_fd, p, count);
        // An interrupted write is retried. A return of 0 counts as a failure, so the loop cannot
        // spin.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_error = std::string("cannot write the file: ") +
                      (written < 0 ? std::strerror(errno) : "nothing written");
            return false;
        }
        p += written;
        // m_size counts every byte written. Commit uses it to cut an in-place file to the new
        // length.
        m_size += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool CBackupFile::LinkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    // AT_SYMLINK_FOLLOW links the file that the /proc entry refers to, rather than the entry
    // itself.
    auto link = [&self](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    };
    // Nothing at the target: linked in under its name at once, with no name in between.
    const int direct = link(m_targetPath);
    if (direct == 0) {
        return true;
    }
    if (direct != EEXIST) {
        m_error = "cannot link the file in: " + std::string(std::strerror(direct));
        return false;
    }
    // Replacing: linked in beside it for the few instructions until the rename.
    const int error = TryTemporaryNames(m_targetPath, link, m_tempPath);
    if (error != 0) {
        m_error = "cannot link the file in: " + std::string(std::strerror(error));
        return false;
    }
    return true;
}

bool CBackupFile::Commit() {
    if (m_fd < 0) {
        return false;
    }
    if (m_inPlace) {
        // The file was not truncated on open, so ftruncate to m_size drops the old tail; 300 old
        // bytes overwritten by 200 new ones leave 200.
        const bool written = ::ftruncate(m_fd, m_size) == 0 && ::fsync(m_fd) == 0;
        if (!written) {
            m_error = "cannot write " + Quoted(m_targetPath) + ": " + std::strerror(errno);
        }
        // The file is closed whether or not the write succeeded, and both must succeed for Commit
        // to return true.
        const bool closed = ::close(m_fd) == 0;
        m_fd = -1;
        m_inPlace = false;
        return written && closed;
    }
    // The data is flushed before it takes the target's name.
    bool done = ::fsync(m_fd) == 0;
    if (!done) {
        m_error = "cannot write the file: " + std::string(std::strerror(errno));
    }
    if (done && m_unnamed) {
        done = LinkUnnamed();
    }
    // close runs even after an earlier failure. A failed close also prevents the rename.
    done = ::close(m_fd) == 0 && done;
    m_fd = -1;
    m_unnamed = false;
    // m_tempPath is empty when LinkUnnamed linked straight onto a free target. In that case there
    // is nothing to rename.
    if (done && !m_tempPath.empty() && ::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        m_error = "cannot replace " + Quoted(m_targetPath) + ": " + std::strerror(errno);
        done = false;
    }
    if (!done) {
        // Abandon unlinks any named file, including one LinkUnnamed made. An unnamed file that was
        // never linked went away when its descriptor was closed.
        Abandon();
        return false;
    }
    // The name is cleared only after the rename, so a later Abandon has nothing to unlink.
    m_tempPath.clear();
    return true;
}

void CBackupFile::Abandon() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempPath.empty()) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
    }
    m_unnamed = false;
    // This leaves m_error, m_size and m_targetPath as they are; Create resets those itself.
    m_inPlace = false;
}
