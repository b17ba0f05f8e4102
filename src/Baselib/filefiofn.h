// Paths, file tests and a buffered stream with a line reader.
//
// The path rule, in Linux's form: an absolute path begins with '/'; there are no drives and no
// server roots; the separator is '/' and '\' is an ordinary character. A relative name is joined
// to its base directory (the current directory when there is none); a default extension is added
// to a result whose file name part has no extension. Every path is bounded by PATH_MAX: a longer
// result is refused (an empty, invalid path), never cut.
#pragma once

#include <climits>
#include <cstdint>
#include <string>

#include "Platform/Os/WinTypes.h"

class CBaseFile;

// The folder of the running executable, without a trailing '/' (but "/" for the root folder);
// "" when the executable's path cannot be read.
std::string GetProgramDirectory();

// The user's data folder: $XDG_DATA_HOME when it is absolute, else ~/.local/share; "" when no home
// folder can be found.
std::string GetUserDataFolder();

// Whether `path` names a folder (symbolic links followed).
bool IsFolder(const std::string& path);
// mkdir -p of an absolute path shorter than PATH_MAX; folders it makes get `mode`. True when the
// folder is there afterwards.
bool MakeFolders(const std::string& path, unsigned mode);
// Writes `content` to a new file beside `path` (mode 0644), flushes it to disk and renames it over
// `path`, so readers see the old file or the whole new one. On failure the new file is removed
// and `path` is untouched.
bool ReplaceFileContents(const std::string& path, const std::string& content);

namespace baselib {

// The path rule with the current directory given: `cwd` is an absolute folder, or null when the
// current directory is unknown (a relative name or base is then refused). `base` and
// `defaultExtension` may be null. "." components and repeated '/' are dropped; ".." is kept for
// the kernel to resolve, so that a symbolic link on the way means what it means to every other
// program. Returns false, with `out` empty, when the result would not fit PATH_MAX.
bool BuildPath(const char* name, const char* base, const char* defaultExtension, const char* cwd,
               std::string& out);

// The file name part: the text after the last '/', or the whole path when there is none.
const char* FileNamePart(const char* path);

// Whether `name` matches `mask`, where '*' stands for any run of bytes and '?' for one byte; every
// other byte (including '[' and '\') stands for itself. Case-sensitive, as Linux names are.
bool MatchWildcard(const char* mask, const char* name);

}  // namespace baselib

// A path held in fixed storage.
class CPathBuffer {
  public:
    // Builds the path from `name` against `base` (null: the current directory) with the optional
    // default extension, made absolute. An over-long result leaves the path empty and IsValid
    // false.
    CPathBuffer(const char* name, const char* base = nullptr,
                const char* defaultExtension = nullptr);

    const char* GetText() const { return m_szPath; }
    bool IsValid() const { return m_bValid; }
    // The file name part cut at its first '.': the title of /a/b.c.kst is "b".
    const char* GetFileTitle();
    // The path cut before its last '/' ("/" for a file in the root folder, "" without any '/').
    const char* GetDirectory();

  private:
    char m_szPath[PATH_MAX];
    char m_szPart[PATH_MAX];
    bool m_bValid = false;
};

// The same path rule and operations on a path held in a string.
class CPathName {
  public:
    CPathName() = default;
    CPathName(const char* name, const char* base = nullptr,
              const char* defaultExtension = nullptr) {
        Set(name, base, defaultExtension);
    }
    // Returns IsValid().
    bool Set(const char* name, const char* base = nullptr, const char* defaultExtension = nullptr);

    const std::string& GetText() const { return m_strPath; }
    bool IsValid() const { return m_bValid; }
    std::string GetFileTitle() const;
    std::string GetDirectory() const;

  private:
    std::string m_strPath;
    bool m_bValid = false;
};

// What the existence tests report of their first match.
struct FindFileData {
    static constexpr DWORD kAttributeReadOnly = 0x01;
    static constexpr DWORD kAttributeHidden = 0x02;  // the name begins with '.'
    static constexpr DWORD kAttributeDirectory = 0x10;
    static constexpr DWORD kAttributeNormal = 0x80;

    DWORD attributes = 0;
    uint64_t size = 0;
    int64_t lastWriteTime = 0;  // seconds since 1970
    char name[NAME_MAX + 1] = {};
};

// Whether a file (not a folder) matches `pattern`, whose last component may hold '*' and '?'.
// Returns 1 or 0; `info`, when not null, is cleared and then receives the first match.
int FileExists(const char* pattern, FindFileData* info = nullptr);
// The same for a folder.
int DirectoryExists(const char* pattern, FindFileData* info = nullptr);

// A buffered stream over a CBaseFile, either for reading (mode "r...") or for writing ("w..." or
// "a..."), with a line reader.
class CBufferedFile {
  public:
    CBufferedFile() = default;
    virtual ~CBufferedFile();
    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    // Opens `path` with `mode` and a buffer of `bufferSize` bytes (precondition bufferSize > 0).
    // Returns 1, or 0 when the file cannot be opened.
    int Open(const char* path, const char* mode, int bufferSize);
    // Writes out what is buffered and closes. Returns 0, or -1 when buffered data could not be
    // written or closing failed. Closing a closed stream does nothing.
    int Close();
    bool IsOpen() const { return m_bOpen; }

    // Bytes read (0 at the end of the file), or -1 on a closed stream, a stream opened for writing,
    // or a read error.
    virtual int Read(void* data, int n);
    // n, or -1 on a closed stream, a stream opened for reading, or a write error.
    virtual int Write(const void* data, int n);
    // Writes out the buffer. 0, or -1 on a closed stream or a write error.
    virtual int Flush();
    // The byte written, or -1 as Write.
    virtual int PutByte(int b);

    // Reads the next line into `buffer` (precondition: size >= 2) and returns it, or null when
    // there is no further line or a read fails. At most size - 1 bytes are stored; a longer line
    // comes in pieces. A line ends after an LF that is its first byte or follows a CR; with
    // `lfEnds`, after every LF. At the end of the file the bytes read so far are the last line.
    // With `removeEnd`, a final LF (unless the line ended at the end of the file) and then a final
    // CR are removed.
    char* ReadLine(char* buffer, int size, bool removeEnd, bool lfEnds);

  private:
    // Refills the buffer: bytes now in it, 0 at the end of the file, -1 on an error.
    int Fill();

    CBaseFile* m_pFile = nullptr;
    unsigned char* m_pBuffer = nullptr;
    unsigned char* m_pCursor = nullptr;
    int m_nPosition = 0;
    int m_nValid = 0;
    int m_nSize = 0;
    char m_szMode[8] = {};
    bool m_bOpen = false;
    bool m_bOwnsFile = false;
    bool m_bWriting = false;
};
