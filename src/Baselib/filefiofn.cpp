/*
 * Implements the Linux path rule, file existence tests and a buffered stream over CBaseFile.
 * CPathBuffer and CPathName read the current directory and pass it to baselib::BuildPath, which
 * joins the name to its base, adds a default extension and tidies the result. FileExists and
 * DirectoryExists both go through FindFile, which either stats one path or scans a folder with
 * MatchWildcard and reports the first entry that passes Matches. CBufferedFile allocates its
 * CBaseFile and buffer in Open and releases both in Close, which the destructor also calls. Reads
 * refill the buffer through Fill; writes gather in it until Flush.
 */
#include "Baselib/filefiofn.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Baselib/File.h"
#include "Baselib/baseassert.h"
#include "Platform/Os/ExecutablePath.h"

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty() || path[0] != '/' || path.size() >= PATH_MAX) {
        return false;
    }
    // The search starts at index 1 so the root '/' is skipped. Each prefix up to a slash is made
    // in turn, then the whole path once find returns npos: "/a/b" makes "/a", then "/a/b".
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        // EEXIST is accepted for every prefix, whether it is a folder or a file. A file in the
        // middle makes the next mkdir fail; a file at the end is caught by the IsFolder test
        // below.
        if (mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return IsFolder(path);
}

bool ReplaceFileContents(const std::string& path, const std::string& content) {
    std::string temporary = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in `temporary` in place and creates the file with mode 0600,
    // hence the fchmod.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < content.size();) {
        const ssize_t written = write(fd, content.data() + done, content.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure, so the loop cannot spin without progress.
        ok = written > 0;
        done += ok ? static_cast<size_t>(written) : 0;
    }
    ok = ok && fsync(fd) == 0;
    // close comes first in the expression so the descriptor is closed even when an earlier step
    // failed.
    ok = close(fd) == 0 && ok;
    // The rename stays inside one folder, so `path` names either the old file or the complete new
    // one.
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
    }
    return ok;
}

std::string GetUserDataFolder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as is a relative HOME below.
    if (xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') {
        return std::string();
    }
    return std::string(home) + "/.local/share";
}

std::string GetProgramDirectory() {
    const std::string exe = os::GetExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    // "/usr/bin/app" gives "/usr/bin"; "/app" gives "/".
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// ---------------------------------------------------------------------------------------------
// The path rule

namespace baselib {
namespace {

void Join(std::string& dir, const char* name) {
    // Adds a '/' only when neither side has one, or when `dir` is empty: "/a" + "b" and "/a/" +
    // "b" both give "/a/b". A doubled '/' from "/a/" + "/b" is left for Tidy to drop.
    if (dir.empty() || (dir.back() != '/' && name[0] != '/')) {
        dir += '/';
    }
    dir += name;
}

bool HasExtension(const std::string& path) {
    const char* part = FileNamePart(path.c_str());
    const char* dot = std::strrchr(part, '.');
    // A dot must be followed by at least one byte: "b." has no extension, while ".profile" counts
    // as having one.
    return dot != nullptr && dot[1] != '\0';
}

// Drops empty and "." components; keeps a trailing '/'. `path` begins with '/'.
std::string Tidy(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        size_t end = path.find('/', i);
        if (end == std::string::npos) {
            end = path.size();
        }
        const size_t length = end - i;
        // Empty components, from repeated '/', and "." components are skipped. ".." is copied like
        // any other name.
        if (length > 0 && !(length == 1 && path[i] == '.')) {
            out += '/';
            out.append(path, i, length);
        }
        i = end;
    }
    const bool endsInFolder =
        path.back() == '/' || (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0);
    if (out.empty() || endsInFolder) {
        out += '/';
    }
    return out;
}

}  // namespace

const char* FileNamePart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool BuildPath(const char* name, const char* base, const char* defaultExtension, const char* cwd,
               std::string& out) {
    out.clear();
    if (name == nullptr) {
        name = "";
    }
    // Inputs are bounded before any work, so that no step handles more than a few PATH_MAX.
    const auto fits = [](const char* text) {
        // strnlen bounds the scan, so an unterminated or huge input is never measured past
        // PATH_MAX.
        return text == nullptr || strnlen(text, PATH_MAX) < PATH_MAX;
    };
    if (!fits(name) || !fits(base) || !fits(defaultExtension) || !fits(cwd)) {
        return false;
    }
    std::string path;
    // An absolute name ignores both base and cwd. A relative base is joined onto cwd; an absolute
    // base stands alone. Example: name "x", base "data", cwd "/home/u" and extension ".kst" give
    // "/home/u/data/x.kst".
    if (name[0] == '/') {
        path = name;
    } else {
        if (base == nullptr || base[0] != '/') {
            if (cwd == nullptr || cwd[0] != '/') {
                return false;
            }
            path = cwd;
            if (base != nullptr) {
                Join(path, base);
            }
        } else {
            path = base;
        }
        Join(path, name);
    }
    if (defaultExtension != nullptr && defaultExtension[0] != '\0' && !HasExtension(path)) {
        if (path.back() != '.') {
            path += '.';
        }
        // A leading '.' in the extension is dropped, so "kst" and ".kst" give the same result.
        path += defaultExtension[0] == '.' ? defaultExtension + 1 : defaultExtension;
    }
    path = Tidy(path);
    // The limit is checked after Tidy, because tidying can bring an over-long joined path back
    // under PATH_MAX.
    if (path.size() >= PATH_MAX) {
        return false;
    }
    out = std::move(path);
    return true;
}

bool MatchWildcard(const char* mask, const char* name) {
    // On a mismatch, matching restarts just after the last '*', with that star absorbing one more
    // byte of the name. Example: "*.c" against "a.b.c" backtracks until the final ".c" lines up.
    const char* star = nullptr;  // the last '*' seen, and where its run began in name
    const char* resume = nullptr;
    while (*name != '\0') {
        if (*mask == '*') {
            star = mask++;
            resume = name;
        } else if (*mask == '?' || *mask == *name) {
            ++mask;
            ++name;
        } else if (star != nullptr) {
            mask = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name: "a*" matches "a".
    while (*mask == '*') {
        ++mask;
    }
    return *mask == '\0';
}

}  // namespace baselib

namespace {

bool CurrentDirectory(char (&cwd)[PATH_MAX]) {
    // A result that does not begin with '/' is treated like a failure.
    return getcwd(cwd, sizeof cwd) != nullptr && cwd[0] == '/';
}

}  // namespace

CPathBuffer::CPathBuffer(const char* name, const char* base, const char* defaultExtension) {
    m_szPath[0] = '\0';
    m_szPart[0] = '\0';
    char cwd[PATH_MAX];
    const bool haveCwd = CurrentDirectory(cwd);
    std::string path;
    m_bValid = baselib::BuildPath(name, base, defaultExtension, haveCwd ? cwd : nullptr, path);
    if (m_bValid) {
        // BuildPath keeps the size below PATH_MAX, so the text and its terminator fit m_szPath. On
        // failure m_szPath stays "".
        std::memcpy(m_szPath, path.c_str(), path.size() + 1);
    }
}

// The result lives in m_szPart and is overwritten by the next GetFileTitle or GetDirectory call.
const char* CPathBuffer::GetFileTitle() {
    const char* part = baselib::FileNamePart(m_szPath);
    const size_t length = std::strcspn(part, ".");
    std::memcpy(m_szPart, part, length);
    m_szPart[length] = '\0';
    return m_szPart;
}

const char* CPathBuffer::GetDirectory() {
    const char* slash = std::strrchr(m_szPath, '/');
    // "/a/b" gives "/a" and "/b" gives "/"; with no '/' at all (an invalid, empty path) the result
    // is "".
    const size_t length = slash == nullptr ? 0 : (slash == m_szPath ? 1 : slash - m_szPath);
    std::memcpy(m_szPart, m_szPath, length);
    m_szPart[length] = '\0';
    return m_szPart;
}

bool CPathName::Set(const char* name, const char* base, const char* defaultExtension) {
    char cwd[PATH_MAX];
    const bool haveCwd = CurrentDirectory(cwd);
    // BuildPath clears m_strPath first, so a failed Set leaves the path empty.
    m_bValid = baselib::BuildPath(name, base, defaultExtension, haveCwd ? cwd : nullptr, m_strPath);
    return m_bValid;
}

std::string CPathName::GetFileTitle() const {
    const char* part = baselib::FileNamePart(m_strPath.c_str());
    return std::string(part, std::strcspn(part, "."));
}

std::string CPathName::GetDirectory() const {
    const size_t slash = m_strPath.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return m_strPath.substr(0, slash == 0 ? 1 : slash);
}

// ---------------------------------------------------------------------------------------------
// Existence tests

namespace {

bool HasWildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

bool IsDotEntry(const char* name) {
    return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Fills `info` from the entry at `path` named `name`; false when it cannot be examined.
bool Examine(const std::string& path, const char* name, FindFileData& info) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    // The fields are reset only after stat succeeds, so an entry that cannot be examined leaves
    // `info` as it was.
    info = FindFileData{};
    if (S_ISDIR(st.st_mode)) {
        info.attributes |= FindFileData::kAttributeDirectory;
    }
    if (name[0] == '.') {
        info.attributes |= FindFileData::kAttributeHidden;
    }
    // access checks writability for the real user, so the read-only flag depends on who runs the
    // program.
    if (access(path.c_str(), W_OK) != 0) {
        info.attributes |= FindFileData::kAttributeReadOnly;
    }
    // Normal is reported only when no other flag applies.
    if (info.attributes == 0) {
        info.attributes = FindFileData::kAttributeNormal;
    }
    info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    info.lastWriteTime = static_cast<int64_t>(st.st_mtime);
    // info.name has NAME_MAX + 1 bytes, so a name cut at NAME_MAX still fits with its terminator.
    const size_t length = strnlen(name, NAME_MAX);
    std::memcpy(info.name, name, length);
    info.name[length] = '\0';
    return true;
}

bool Matches(DWORD attributes, DWORD filter) {
    const DWORD dir = FindFileData::kAttributeDirectory;
    // The directory bit must agree exactly: filter 0 accepts only non-folders, and a filter with
    // the bit accepts only folders.
    if ((attributes & dir) != (filter & dir)) {
        return false;
    }
    // When the filter holds any low-byte flags, at least one must also be set in the entry. For
    // DirectoryExists this is the directory bit itself.
    return (filter & 0xFF) == 0 || (attributes & filter & 0xFF) != 0;
}

int FindFile(const char* pattern, DWORD filter, FindFileData* info) {
    if (info != nullptr) {
        *info = FindFileData{};
    }
    if (pattern == nullptr || pattern[0] == '\0' || strnlen(pattern, PATH_MAX) >= PATH_MAX) {
        return 0;
    }
    const char* mask = baselib::FileNamePart(pattern);
    // A pattern ending in '/', or a last component of "." or "..", matches nothing.
    if (mask[0] == '\0' || IsDotEntry(mask)) {
        return 0;
    }
    FindFileData found;
    if (!HasWildcard(mask)) {
        // Without a wildcard the pattern is stat'ed as given; a relative pattern resolves against
        // the current directory.
        if (!Examine(pattern, mask, found) || !Matches(found.attributes, filter)) {
            return 0;
        }
        if (info != nullptr) {
            *info = found;
        }
        return 1;
    }
    // The folder keeps its trailing '/', so folder + d_name is a usable path. With no '/', "." is
    // scanned and the bare names resolve in the current directory.
    const std::string folder(pattern, static_cast<size_t>(mask - pattern));
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int result = 0;
    // readdir returns entries in no set order, so with several matches, which one is reported is
    // not fixed.
    while (const dirent* entry = readdir(dir)) {
        if (IsDotEntry(entry->d_name) || !baselib::MatchWildcard(mask, entry->d_name)) {
            continue;
        }
        if (Examine(folder + entry->d_name, entry->d_name, found) &&
            Matches(found.attributes, filter)) {
            if (info != nullptr) {
                *info = found;
            }
            result = 1;
            break;
        }
    }
    closedir(dir);
    return result;
}

}  // namespace

int FileExists(const char* pattern, FindFileData* info) {
    return FindFile(pattern, 0, info);
}

int DirectoryExists(const char* pattern, FindFileData* info) {
    return FindFile(pattern, FindFileData::kAttributeDirectory, info);
}

// ---------------------------------------------------------------------------------------------
// CBufferedFile

CBufferedFile::~CBufferedFile() {
    Close();
}

int CBufferedFile::Open(const char* path, const char* mode, int bufferSize) {
    BASELIB_ASSERT(path != nullptr);
    BASELIB_ASSERT(mode != nullptr);
    BASELIB_ASSERT(bufferSize > 0);
    // Reopening first closes the stream that is already open and writes out its buffer.
    Close();
    auto* file = new CBaseFile();
    if (!file->Open(path, mode)) {
        delete file;
        return 0;
    }
    m_pBuffer = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bufferSize)));
    if (m_pBuffer == nullptr) {
        delete file;
        throw std::bad_alloc();
    }
    m_pFile = file;
    m_bOwnsFile = true;
    m_pCursor = m_pBuffer;
    m_nPosition = 0;
    m_nValid = 0;
    m_nSize = bufferSize;
    // The mode is cut to fit m_szMode. Only its first byte decides the direction, so "r+" opens a
    // stream for reading only.
    const size_t modeLength = strnlen(mode, sizeof m_szMode - 1);
    std::memcpy(m_szMode, mode, modeLength);
    m_szMode[modeLength] = '\0';
    m_bWriting = mode[0] == 'w' || mode[0] == 'a';
    m_bOpen = true;
    return 1;
}

int CBufferedFile::Close() {
    if (!m_bOpen) {
        return 0;
    }
    int result = 0;
    // The remaining steps run even when flushing or closing fails, so Close always leaves the
    // stream closed and its buffer freed.
    if (m_bWriting && Flush() != 0) {
        result = -1;
    }
    if (m_pFile->Close() != 0) {
        result = -1;
    }
    if (m_bOwnsFile) {
        delete m_pFile;
    }
    m_pFile = nullptr;
    std::free(m_pBuffer);
    m_pBuffer = nullptr;
    m_pCursor = nullptr;
    m_nPosition = 0;
    m_nValid = 0;
    m_nSize = 0;
    m_szMode[0] = '\0';
    m_bOpen = false;
    m_bOwnsFile = false;
    m_bWriting = false;
    return result;
}

int CBufferedFile::Fill() {
    const size_t got = m_pFile->Read(m_pBuffer, static_cast<size_t>(m_nSize));
    m_pCursor = m_pBuffer;
    m_nPosition = 0;
    m_nValid = static_cast<int>(got);
    // Returning no bytes is an error only when the file reports one; otherwise it is the end of
    // the file.
    if (got == 0 && m_pFile->Error()) {
        return -1;
    }
    return m_nValid;
}

int CBufferedFile::Read(void* data, int n) {
    if (!m_bOpen || m_bWriting || n < 0) {
        return -1;
    }
    BASELIB_ASSERT(data != nullptr || n == 0);
    auto* out = static_cast<unsigned char*>(data);
    int done = 0;
    while (done < n) {
        // Throughout, m_pCursor is m_pBuffer + m_nPosition and m_nPosition stays within
        // 0..m_nValid, so this condition means the buffer is used up.
        if (m_nPosition >= m_nValid) {
            const int filled = Fill();
            if (filled < 0) {
                // A read error returns -1 even when bytes were already copied to `data`.
                return -1;
            }
            if (filled == 0) {
                break;
            }
        }
        const int take = std::min(n - done, m_nValid - m_nPosition);
        std::memcpy(out + done, m_pCursor, static_cast<size_t>(take));
        m_pCursor += take;
        m_nPosition += take;
        done += take;
    }
    return done;
}

int CBufferedFile::Write(const void* data, int n) {
    if (!m_bOpen || !m_bWriting || n < 0) {
        return -1;
    }
    BASELIB_ASSERT(data != nullptr || n == 0);
    const auto* in = static_cast<const unsigned char*>(data);
    int done = 0;
    while (done < n) {
        // The buffer is written out only when full. With a size of 4 and 10 bytes to write, 8
        // bytes go out in two flushes and 2 stay buffered.
        if (m_nPosition >= m_nSize && Flush() != 0) {
            return -1;
        }
        const int take = std::min(n - done, m_nSize - m_nPosition);
        std::memcpy(m_pCursor, in + done, static_cast<size_t>(take));
        m_pCursor += take;
        m_nPosition += take;
        done += take;
    }
    return n;
}

int CBufferedFile::Flush() {
    if (!m_bOpen) {
        return -1;
    }
    if (!m_bWriting) {
        return 0;
    }
    const size_t pending = static_cast<size_t>(m_nPosition);
    // The cursor is reset before the write, so bytes whose write failed are not sent again by a
    // later Flush.
    m_pCursor = m_pBuffer;
    m_nPosition = 0;
    if (pending > 0 && m_pFile->Write(m_pBuffer, pending) != pending) {
        return -1;
    }
    return m_pFile->Flush();
}

int CBufferedFile::PutByte(int b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    // The byte is returned as 0 to 255, so it cannot be confused with -1.
    return Write(&byte, 1) == 1 ? byte : -1;
}

char* CBufferedFile::ReadLine(char* buffer, int size, bool removeEnd, bool lfEnds) {
    BASELIB_ASSERT(buffer != nullptr);
    BASELIB_ASSERT(size >= 2);
    if (!m_bOpen || m_bWriting) {
        return nullptr;
    }
    int length = 0;
    bool atEnd = false;
    while (length < size - 1) {
        if (m_nPosition >= m_nValid) {
            const int filled = Fill();
            if (filled < 0) {
                return nullptr;
            }
            if (filled == 0) {
                atEnd = true;
                break;
            }
        }
        const char c = static_cast<char>(*m_pCursor++);
        ++m_nPosition;
        buffer[length++] = c;
        // Checking `length == 1` joins a CR LF pair split across pieces. With size 4, "ab\r\n"
        // comes as "ab\r" and then "\n". Without lfEnds, a bare LF inside the line is kept:
        // "a\nb\r\n" is one line.
        if (c == '\n' && (lfEnds || length == 1 || buffer[length - 2] == '\r')) {
            break;
        }
    }
    if (atEnd && length == 0) {
        return nullptr;
    }
    if (removeEnd) {
        // At the end of the file a final LF did not end the line, so it is kept. A final CR is
        // still removed: "x\r" at the end gives "x".
        if (!atEnd && buffer[length - 1] == '\n') {
            --length;
        }
        if (length > 0 && buffer[length - 1] == '\r') {
            --length;
        }
    }
    buffer[length] = '\0';
    return buffer;
}
