#include "Platform/Os/InstanceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/Os/Trace.h"
#include "Platform/Os/Translate.h"

namespace os {

namespace {

// The reason in the user's language: the window's box and q5cli's message show it.
void SetError(std::string* error, const char* pattern, std::initializer_list<std::string> args) {
    if (error != nullptr) {
        *error = Fill(Tr("InstanceLock", pattern), args);
    }
}

// An environment variable that names an absolute folder, else "".
std::string AbsoluteFolderFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

// A folder (not a link) that exists and belongs to this user.
bool IsOwnFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid();
}

// The home folder of the user's account entry; "" when there is none.
std::string AccountHome() {
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_dir != nullptr && user->pw_dir[0] == '/' ? user->pw_dir
                                                                                : std::string();
}

// Without XDG_RUNTIME_DIR (ssh, su) the folder lives in the user's own cache folder: a fixed name
// under /tmp could be made first by another user, and the updater would then never start. The
// host's name keeps two machines that share a home folder from sharing one lock.
// Environment that names another user's folders (sudo -E keeps the invoking user's HOME) is
// passed over for the account's own home: a folder made there would lock that user out.
std::string FolderInUserCache(std::string* error) {
    std::string cache = AbsoluteFolderFromEnvironment("XDG_CACHE_HOME");
    struct stat info {};
    if (!cache.empty() && ::lstat(cache.c_str(), &info) == 0 && !IsOwnFolder(cache)) {
        cache.clear();
    }
    if (cache.empty()) {
        std::string home = AbsoluteFolderFromEnvironment("HOME");
        if (!IsOwnFolder(home)) {
            const std::string account = AccountHome();
            if (IsOwnFolder(account) || home.empty()) {
                home = account;
            }
        }
        if (home.empty()) {
            SetError(
                error,
                Q5_TR_NOOP("InstanceLock",
                           "no runtime folder: neither XDG_RUNTIME_DIR nor a home folder is set"),
                {});
            return std::string();
        }
        cache = home + "/.cache";
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
        std::strcpy(host, "localhost");
    }
    std::replace(host, host + std::strlen(host), '/', '_');
    // The cache folder and ours within it, as private as the runtime folder itself.
    for (const std::string& level : {cache, cache + "/q5updater"}) {
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            SetError(error, Q5_TR_NOOP("InstanceLock", "cannot create %1: %2"),
                     {level, std::strerror(errno)});
            return std::string();
        }
    }
    return cache + "/q5updater/runtime-" + host;
}

// Where the runtime folder is looked for first: in XDG_RUNTIME_DIR, when that is this user's and
// holds no q5updater folder of another user's (a run as root with sudo -E leaves one behind). ""
// otherwise, with the reason traced: the user's cache folder is used instead.
std::string FolderInRuntimeDir() {
    const std::string runtime = AbsoluteFolderFromEnvironment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
        return std::string();
    }
    if (!IsOwnFolder(runtime)) {
        Trace("GetRuntimeFolder: %s is not a folder of this user's; using the cache folder\n",
              runtime.c_str());
        return std::string();
    }
    const std::string folder = runtime + "/q5updater";
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid != ::getuid()) {
        Trace("GetRuntimeFolder: %s belongs to user %u; using the cache folder\n", folder.c_str(),
              static_cast<unsigned>(info.st_uid));
        return std::string();
    }
    return folder;
}

}  // namespace

std::string GetRuntimeFolder(std::string* error) {
    std::string folder = FolderInRuntimeDir();
    if (folder.empty()) {
        folder = FolderInUserCache(error);
        if (folder.empty()) {
            return folder;
        }
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "cannot create the runtime folder %1: %2"),
                 {folder, std::strerror(errno)});
        return std::string();
    }
    // lstat: a symbolic link at the name must not be followed.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "cannot examine the runtime folder %1: %2"),
                 {folder, std::strerror(errno)});
        return std::string();
    }
    if (!S_ISDIR(info.st_mode)) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "the runtime folder %1 is not a folder"),
                 {folder});
        return std::string();
    }
    if (info.st_uid != ::getuid()) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "the runtime folder %1 belongs to another user"),
                 {folder});
        return std::string();
    }
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "cannot make the runtime folder %1 private: %2"),
                 {folder, std::strerror(errno)});
        return std::string();
    }
    return folder;
}

InstanceLock::Result InstanceLock::TryAcquire(std::string* error) {
    if (m_fd >= 0) {
        return Result::Acquired;
    }
    const std::string folder = GetRuntimeFolder(error);
    if (folder.empty()) {
        return Result::Error;
    }
    const std::string path = folder + "/" + m_fileName;
    int fd = -1;
    // A file that is removed on release may be removed by its holder between our open and our
    // flock: the lock is good only on the file that is still at the name.
    for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            SetError(error, Q5_TR_NOOP("InstanceLock", "cannot open the lock file %1: %2"),
                     {path, std::strerror(errno)});
            return Result::Error;
        }
        int rc;
        do {
            rc = ::flock(fd, (m_shared ? LOCK_SH : LOCK_EX) | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            const int saved = errno;
            if (saved == EWOULDBLOCK) {
                char name[64];
                const ssize_t length = ::pread(fd, name, sizeof name - 1, 0);
                m_holder.assign(name, length > 0 ? static_cast<size_t>(length) : 0);
                m_holder.erase(std::min(m_holder.find('\n'), m_holder.size()));
                ::close(fd);
                return Result::HeldByOther;
            }
            ::close(fd);
            SetError(error, Q5_TR_NOOP("InstanceLock", "cannot lock %1: %2"),
                     {path, std::strerror(saved)});
            return Result::Error;
        }
        struct stat held {};
        struct stat named {};
        if (m_removeOnRelease && (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 ||
                                  held.st_dev != named.st_dev || held.st_ino != named.st_ino)) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        SetError(error, Q5_TR_NOOP("InstanceLock", "cannot lock %1: it keeps being replaced"),
                 {path});
        return Result::Error;
    }
    m_path = path;
    m_fd = fd;
    m_holder.clear();
    if (!m_program.empty()) {
        const std::string line = m_program + "\n";
        // Should this fail, only another program's refusal message is the poorer for it.
        const bool written = ::ftruncate(fd, 0) == 0 && ::pwrite(fd, line.data(), line.size(), 0) ==
                                                            static_cast<ssize_t>(line.size());
        static_cast<void>(written);
    }
    return Result::Acquired;
}

void InstanceLock::Release() {
    if (m_fd >= 0) {
        if (m_removeOnRelease) {
            ::unlink(m_path.c_str());  // while still held: nobody can lock the file going away
        }
        ::close(m_fd);  // closing the only descriptor drops the flock
        m_fd = -1;
    }
}

}  // namespace os
