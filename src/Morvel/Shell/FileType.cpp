/*
 * Registers the settings file type in two independent steps: ten registry writes through a
 * replaceable store, then a per-user shared-mime-info package whose database is rebuilt by an
 * external tool. The tool runs only when the package was rewritten or the database is missing or
 * older than the package, so an unchanged, current install costs one read and two stats. It runs
 * as a child process with its standard streams on /dev/null and no signals blocked. It is polled
 * until it ends or its time bound passes, when it is killed and reaped.
 */
#include "Morvel/Shell/FileType.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Baselib/filefiofn.h"
#include "Platform/Os/Clock.h"

extern char** environ;

namespace {

// A package file larger than this is not ours as written; it is simply replaced.
constexpr off_t kMaxPackageFile = 64 * 1024;
// How often the start looks whether the database tool has ended.
constexpr uint32_t kToolPollMs = 2;

// The file's bytes when it is a regular file of a sensible size; false otherwise.
bool ReadSmallFile(const std::string& path, std::string& content) {
    // Starts empty, so a failed read leaves no bytes behind; the size is checked by fstat on the
    // open descriptor and again while reading, because the file may grow after the stat.
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxPackageFile;
    char buffer[4096];
    while (ok) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; any other error, or end of file, ends the loop, with ok
        // true only at end of file.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        content.append(buffer, static_cast<size_t>(got));
        ok = content.size() <= static_cast<size_t>(kMaxPackageFile);
    }
    close(fd);
    return ok;
}

// Strictly earlier: equal times are not older, so a database stamped with the package's exact time
// counts as current.
bool Older(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The database is stale when its glob list is missing or older than the package.
bool DatabaseStale(const std::string& mimeFolder, const std::string& package) {
    struct stat packageStat {};
    struct stat globsStat {};
    if (stat(package.c_str(), &packageStat) != 0) {
        return false;
    }
    if (stat((mimeFolder + "/globs2").c_str(), &globsStat) != 0) {
        return true;
    }
    // Example: globs2 at 10 s and the package at 12 s is stale; both at 12 s is not.
    return Older(globsStat.st_mtim, packageStat.st_mtim);
}

// Runs `program folder` with no input and its output discarded, for at most `timeoutMs`; a run
// still going then is killed, so the start goes on. True when it ended with status 0.
bool RunBounded(const std::string& program, const std::string& folder, uint32_t timeoutMs) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return false;
    }
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // Each standard stream is opened on /dev/null in the child, read-only for input and write-only
    // for output and errors; the results of these calls are ignored.
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // The caller may block signals for its own reasons; the tool starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    // The copies give argv writable char pointers, which posix_spawnp's argument array needs; they
    // live until the function returns.
    std::string argument0 = program;
    std::string argument1 = folder;
    char* argv[] = {argument0.data(), argument1.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;  // not installed, or not runnable
    }

    const uint32_t start = GetTickCount();
    for (;;) {
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, and the loop then sleeps
        // kToolPollMs between checks.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (ended < 0 && errno != EINTR) {
            return false;  // reaped elsewhere (SIGCHLD ignored): the outcome is unknown
        }
        if (GetTickCount() - start >= timeoutMs) {
            // The killed child is waited for, retrying on EINTR, so no zombie is left behind.
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        Sleep(kToolPollMs);
    }
}

}  // namespace

// A null argument 0 yields an empty path, so the icon reference is then just two quotes followed
// by ",0".
std::string FileTypeExecutablePath(const char* argument0, const char* programDirectory) {
    if (argument0 == nullptr) {
        return std::string();
    }
    const CPathName path(argument0, programDirectory, "exe");
    return path.IsValid() ? path.GetText() : std::string();
}

std::string FileTypeIconReference(const char* argument0, const char* programDirectory) {
    // Example: a path of /opt/app/tool gives "\"/opt/app/tool.exe\",0".
    return "\"" + FileTypeExecutablePath(argument0, programDirectory) + "\",0";
}

void WriteFileTypeKeys(const std::string& iconReference, CFileTypeStore& store) {
    // The per-user rows go under HKEY_CLASSES_ROOT by the type's bare name; the machine rows go
    // under Software\Classes of HKEY_LOCAL_MACHINE.
    const std::string type = kSettingsFileTypeName;
    const std::string machineType = "Software\\Classes\\" + type;
    const char* name = kSettingsFileTypeName;
    const char* icon = iconReference.c_str();

    store.CreateKey(HKEY_CLASSES_ROOT, ".kst");
    store.WriteString(HKEY_CLASSES_ROOT, ".kst", "", name);
    store.CreateKey(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kst");
    store.WriteString(HKEY_LOCAL_MACHINE, "Software\\Classes\\.kst", "", name);

    store.CreateKey(HKEY_CLASSES_ROOT, (type + "\\DefaultIcon").c_str());
    store.WriteString(HKEY_CLASSES_ROOT, (type + "\\DefaultIcon").c_str(), "", icon);
    store.WriteString(HKEY_CLASSES_ROOT, (type + "\\Shell").c_str(), "", "");
    store.WriteDword(HKEY_CLASSES_ROOT, name, "BrowserFlags", 8);
    store.WriteDword(HKEY_CLASSES_ROOT, name, "EditFlags", 0);

    store.CreateKey(HKEY_LOCAL_MACHINE, (machineType + "\\DefaultIcon").c_str());
    store.WriteString(HKEY_LOCAL_MACHINE, (machineType + "\\DefaultIcon").c_str(), "", icon);
    store.WriteString(HKEY_LOCAL_MACHINE, (machineType + "\\Shell").c_str(), "", "");
    store.WriteDword(HKEY_LOCAL_MACHINE, machineType.c_str(), "BrowserFlags", 8);
    store.WriteDword(HKEY_LOCAL_MACHINE, machineType.c_str(), "EditFlags", 0);
}

std::string MimePackageText() {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
               "  <mime-type type=\"") +
           kSettingsMimeType +
           "\">\n"
           "    <comment>" +
           kSettingsFileTypeName +
           "</comment>\n"
           "    <icon name=\"" +
           kUpdaterIconName +
           "\"/>\n"
           "    <glob pattern=\"*.kst\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
}

MimeRegistration DefaultMimeRegistration() {
    MimeRegistration registration;
    registration.dataHome = GetUserDataFolder();
    return registration;
}

bool RegisterMimeType(const MimeRegistration& registration) {
    // An empty or relative data home, or one of half PATH_MAX or longer, skips the MIME half
    // entirely.
    if (registration.dataHome.empty() || registration.dataHome[0] != '/' ||
        registration.dataHome.size() >= PATH_MAX / 2) {
        return false;
    }
    const std::string mimeFolder = registration.dataHome + "/mime";
    const std::string packages = mimeFolder + "/packages";
    const std::string package = packages + "/" + kSettingsMimePackageFile;
    // Folders made under the user's data home get 0700, as for any folder there.
    if (!MakeFolders(packages, 0700)) {
        return false;
    }
    const std::string text = MimePackageText();
    std::string present;
    // A package that cannot be read, is not a regular file, or exceeds 64 KiB counts as changed
    // and is rewritten.
    const bool changed = !ReadSmallFile(package, present) || present != text;
    if (changed && !ReplaceFileContents(package, text)) {
        return false;
    }
    // With an unchanged package the tool runs only when globs2 is missing or older; a rewritten
    // package always leads to a run.
    if (!changed && !DatabaseStale(mimeFolder, package)) {
        return false;
    }
    if (registration.updateProgram.empty()) {
        return false;
    }
    return RunBounded(registration.updateProgram, mimeFolder, registration.timeoutMs);
}

void RegisterFileType(const char* argument0, const char* programDirectory) {
    CFileTypeStore store;
    // The registry writes come first; the MIME half runs whatever they returned, and its own
    // result is dropped.
    WriteFileTypeKeys(FileTypeIconReference(argument0, programDirectory), store);
    RegisterMimeType(DefaultMimeRegistration());
}
