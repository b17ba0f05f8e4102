/*
 * Finds who holds a flock on a file by matching its device and inode against the kernel's
 * /proc/locks table, then names that process from /proc/PID/comm. FlockHolder and FlockHolderOfFd
 * differ only in how they get the file's stat; both go through HolderOf, which stops at the first
 * matching line whose process is not exceptPid.
 */
#include "Platform/Os/LockHolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace os {

namespace {

// The program name of a process, from /proc; "" when it is gone or hidden.
std::string ProgramOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    // The zeroed buffer keeps one byte spare; the trailing newline is cut below.
    char name[32] = {};
    const ssize_t length = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, length > 0 ? static_cast<size_t>(length) : 0);
    text.erase(std::min(text.find('\n'), text.size()));
    // The name is chosen by whoever started the process: keep only what prints plainly.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            c = '?';
        }
    }
    return text;
}

std::string HolderOf(const struct stat& info, pid_t exceptPid) {
    FILE* table = std::fopen("/proc/locks", "re");
    if (table == nullptr) {
        return std::string();
    }
    std::string found;
    char line[256];
    // Stops at the first matching holder, so several shared holders yield only one name.
    while (found.empty() && std::fgets(line, sizeof line, table) != nullptr) {
        pid_t pid = 0;
        if (ParseLocksLine(line, major(info.st_dev), minor(info.st_dev), info.st_ino, pid) &&
            pid != exceptPid) {
            const std::string program = ProgramOf(pid);
            found = (program.empty() ? std::string("a process") : program) + " (process " +
                    std::to_string(pid) + ")";
        }
    }
    std::fclose(table);
    return found;
}

}  // namespace

bool ParseLocksLine(const std::string& line, unsigned major, unsigned minor, unsigned long inode,
                    pid_t& pid) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:123 0 EOF"; waiters are listed as "1: -> FLOCK ...".
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    int holder = 0;
    unsigned lineMajor = 0;
    unsigned lineMinor = 0;
    unsigned long lineInode = 0;
    // %*d: skips the ordinal; the device is hex major:minor and the inode decimal, so "00:05:123"
    // gives major 0, minor 5 and inode 123.
    if (std::sscanf(line.c_str(), "%*d: %15s %15s %15s %d %x:%x:%lu", kind, mode, access, &holder,
                    &lineMajor, &lineMinor, &lineInode) != 7) {
        return false;
    }
    // A waiter line reads "->" as its kind and fails the FLOCK check; other lock kinds are skipped
    // the same way.
    if (std::strcmp(kind, "FLOCK") != 0 || holder <= 0 || lineMajor != major ||
        lineMinor != minor || lineInode != inode) {
        return false;
    }
    pid = holder;
    return true;
}

std::string FlockHolder(const std::string& path, pid_t exceptPid) {
    struct stat info {};
    // stat follows a link at the path, so the lock on the target file is looked for; a missing
    // file gives "".
    if (::stat(path.c_str(), &info) != 0) {
        return std::string();
    }
    return HolderOf(info, exceptPid);
}

std::string FlockHolderOfFd(int fd, pid_t exceptPid) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::string();
    }
    return HolderOf(info, exceptPid);
}

}  // namespace os
