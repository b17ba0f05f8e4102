// A thin file class over the C runtime's streams. Preconditions (non-null path, mode and data; an
// open stream for every operation but Open and Close) are programming errors: assertions.
#pragma once

#include <cstddef>
#include <cstdio>

class CBaseFile {
  public:
    CBaseFile() = default;
    // Wraps a stream opened elsewhere; `owned` makes Close and the destructor close it.
    CBaseFile(FILE* stream, bool owned) : m_pStream(stream), m_bOwned(owned) {}
    virtual ~CBaseFile();
    CBaseFile(const CBaseFile&) = delete;
    CBaseFile& operator=(const CBaseFile&) = delete;

    // Opens `path` with fopen's `mode` ("rb", "wb", "ab", ...), closing any stream held before.
    // Returns 1, or 0 when the file cannot be opened.
    int Open(const char* path, const char* mode);
    // Closes the stream if owned and forgets it. Returns 0, or -1 when closing reported an error
    // (for a written file: its data may not have reached the disk).
    int Close();
    bool IsOpen() const { return m_pStream != nullptr; }
    FILE* GetStream() const { return m_pStream; }

    // Bytes transferred; fewer than `size` at the end of the file or on an error (see Error()).
    size_t Read(void* data, size_t size);
    size_t Write(const void* data, size_t size);
    // 0, or -1 on an error.
    int Flush();
    int Seek(long offset, int origin);
    long Tell();
    bool Error();
    bool Eof();

  private:
    FILE* m_pStream = nullptr;
    bool m_bOwned = false;
};
