/*
 * Keeps the last folder chosen in the open and save dialogs in a per-user state file and picks the
 * folder a dialog starts in. The file holds at most one line per kind, "open PATH" or "save PATH".
 * DialogStartFolder reads it with ReadFoldersFile and KeptFolder, then falls back to Documents and
 * then to HOME. RememberDialogFolder rewrites both lines, carrying over the other kind's value,
 * through a temporary file renamed over the old one.
 */
#include "Morvel/Ui/DialogFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStandardPaths>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform/Os/Trace.h"

namespace {

// One line per kind: "open PATH" or "save PATH".
constexpr const char* kKeys[] = {"open ", "save "};
// Two paths and their keys: anything longer is not ours.
constexpr size_t kMaxFileBytes = 2 * (PATH_MAX + 8);

const char* KeyOf(DialogKind kind) {
    return kKeys[kind == DialogKind::Open ? 0 : 1];
}

// Only an absolute path that stat, following links, finds to be a directory counts; an empty or
// relative path is refused.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) : std::string();
}

std::string ReadFoldersFile() {
    const std::string path = DialogFoldersFile();
    if (path.empty()) {
        return std::string();
    }
    // O_NOFOLLOW refuses a symbolic link at the path, and O_NONBLOCK keeps the open from hanging
    // on a FIFO, which fstat then refuses as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::string();
    }
    std::string text;
    struct stat info {};
    // A file larger than two lines can be is ignored whole, so the result is "". One read of the
    // stack buffer takes the rest.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<size_t>(info.st_size) <= kMaxFileBytes) {
        char buffer[kMaxFileBytes];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.assign(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return text;
}

// The folder kept for `key` in `text`, "" when there is none.
std::string KeptFolder(const std::string& text, const char* key) {
    // The key carries its trailing space, and the first line that starts with it wins. For "open
    // /a\nsave /b\n" and key "save ", the line starts at 8, end is 15, and the substring from 13
    // of length 2 is "/b".
    const size_t keyLength = std::strlen(key);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.compare(start, keyLength, key) == 0) {
            return text.substr(start + keyLength, end - start - keyLength);
        }
        start = end + 1;
    }
    return std::string();
}

bool MakeFolder(const std::string& path) {
    // Makes each prefix ending at a slash after the leading one, so "/a/b" makes "/a" and then
    // "/a/b". The mode is 0700, a folder that already exists is accepted, and the loop ends after
    // the whole path (substr up to npos).
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

}  // namespace

// XDG_STATE_HOME is used only when absolute, otherwise ~/.local/state; the result is "" when
// neither gives an absolute folder.
std::string DialogFoldersFile() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/q5updater/dialog-folders";
    }
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.local/state/q5updater/dialog-folders";
}

std::string DialogStartFolder(DialogKind kind) {
    const std::string kept = KeptFolder(ReadFoldersFile(), KeyOf(kind));
    if (IsFolder(kept)) {
        return kept;
    }
    const std::string documents =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (IsFolder(documents)) {
        return documents;
    }
    const std::string home = HomeFolder();
    return IsFolder(home) ? home : std::string();
}

void RememberDialogFolder(DialogKind kind, const std::string& chosenPath) {
    const size_t slash = chosenPath.rfind('/');
    // A path without a slash has no folder, and a newline would split the one-line-per-kind
    // format, so such paths are not kept.
    if (slash == std::string::npos || chosenPath.find('\n') != std::string::npos) {
        return;
    }
    // A file in the root, such as "/x.kst", keeps the folder "/".
    const std::string folder = slash == 0 ? "/" : chosenPath.substr(0, slash);
    const std::string file = DialogFoldersFile();
    // The PATH_MAX cap keeps each line within PATH_MAX + 8 bytes, so two lines stay under
    // kMaxFileBytes and the file reads back.
    if (file.empty() || folder.size() > PATH_MAX) {
        return;
    }
    const std::string old = ReadFoldersFile();
    std::string text;
    // The lines are always written open first, then save; an empty value writes no line.
    for (DialogKind k : {DialogKind::Open, DialogKind::Save}) {
        const std::string value = k == kind ? folder : KeptFolder(old, KeyOf(k));
        if (!value.empty()) {
            text += std::string(KeyOf(k)) + value + "\n";
        }
    }
    // Written beside and renamed over, so that a reader never meets half a file.
    const std::string temporary = file + ".new";
    FILE* out = nullptr;
    if (MakeFolder(file.substr(0, file.rfind('/')))) {
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        out = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (out == nullptr && fd >= 0) {
            ::close(fd);
        }
    }
    // fclose runs even when the write failed, so the stream is closed. Any failure leaves the old
    // file as it was and removes the temporary one.
    const bool written = out != nullptr && std::fputs(text.c_str(), out) >= 0;
    const bool closed = out != nullptr && std::fclose(out) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), file.c_str()) != 0) {
        Trace("RememberDialogFolder: cannot keep the folder in %s\n", file.c_str());
        ::unlink(temporary.c_str());
    }
}
