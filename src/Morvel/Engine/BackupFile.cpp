#include "Morvel/Engine/BackupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

int OpenExclusive(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

bool CBackupFile::Create(const std::string& targetPath) {
    Abandon();
    if (targetPath.empty() || targetPath.back() == '/') {
        return false;
    }
    const size_t slash = targetPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : targetPath.substr(0, slash + 1);
    static unsigned s_counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string suffix =
            ".q5part-" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter);
        // Beside the target under its own name, or under a short hidden name when that would
        // make the name too long for the file system.
        std::string candidate = targetPath + suffix;
        int fd = OpenExclusive(candidate);
        if (fd < 0 && errno == ENAMETOOLONG) {
            candidate = folder + suffix;
            fd = OpenExclusive(candidate);
        }
        if (fd >= 0) {
            // A replaced file keeps its permissions, as it did when it was overwritten in place.
            struct stat existing {};
            if (::stat(targetPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
                (void)::fchmod(fd, existing.st_mode & 07777);
            }
            m_fd = fd;
            m_targetPath = targetPath;
            m_tempPath = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool CBackupFile::Write(const void* data, size_t count) {
    if (m_fd < 0) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (count > 0) {
        const ssize_t written = ::write(m_fd, p, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        p += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool CBackupFile::Commit() {
    if (m_fd < 0) {
        return false;
    }
    const bool synced = ::fsync(m_fd) == 0;
    const bool closed = ::close(m_fd) == 0;
    m_fd = -1;
    if (!synced || !closed || ::rename(m_tempPath.c_str(), m_targetPath.c_str()) != 0) {
        Abandon();
        return false;
    }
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
}
