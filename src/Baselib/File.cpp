/*
 * Implements CBaseFile over C stdio. Open closes any earlier stream, calls fopen, then drops a
 * stream that turns out to be a folder. Close calls fclose only on owned streams and always
 * forgets the pointer. The other methods forward to fread, fwrite, fflush, fseek, ftell, ferror
 * and feof, and the int-returning ones turn any nonzero result into -1.
 */
#include "Baselib/File.h"

#include <sys/stat.h>

#include "Baselib/baseassert.h"

// Close's result is discarded here, so a failed close is never reported from the destructor.
CBaseFile::~CBaseFile() {
    Close();
}

int CBaseFile::Open(const char* path, const char* mode) {
    BASELIB_ASSERT(path != nullptr);
    BASELIB_ASSERT(mode != nullptr);
    // Closing first keeps a reopened object from leaking the stream it held before.
    Close();
    m_pStream = std::fopen(path, mode);
    // Linux opens a folder for reading; the system expects that to fail, as it does elsewhere.
    struct stat st {};
    if (m_pStream != nullptr && fstat(fileno(m_pStream), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(m_pStream);
        m_pStream = nullptr;
    }
    m_bOwned = true;
    return m_pStream != nullptr ? 1 : 0;
}

int CBaseFile::Close() {
    int result = 0;
    // A borrowed stream is left open for its owner, and the result stays 0.
    if (m_pStream != nullptr && m_bOwned) {
        result = std::fclose(m_pStream) == 0 ? 0 : -1;
    }
    m_pStream = nullptr;
    m_bOwned = false;
    return result;
}

size_t CBaseFile::Read(void* data, size_t size) {
    BASELIB_ASSERT(m_pStream != nullptr);
    BASELIB_ASSERT(data != nullptr);
    return std::fread(data, 1, size, m_pStream);
}

size_t CBaseFile::Write(const void* data, size_t size) {
    BASELIB_ASSERT(m_pStream != nullptr);
    BASELIB_ASSERT(data != nullptr);
    return std::fwrite(data, 1, size, m_pStream);
}

int CBaseFile::Flush() {
    BASELIB_ASSERT(m_pStream != nullptr);
    return std::fflush(m_pStream) == 0 ? 0 : -1;
}

int CBaseFile::Seek(long offset, int origin) {
    BASELIB_ASSERT(m_pStream != nullptr);
    return std::fseek(m_pStream, offset, origin) == 0 ? 0 : -1;
}

long CBaseFile::Tell() {
    BASELIB_ASSERT(m_pStream != nullptr);
    return std::ftell(m_pStream);
}

bool CBaseFile::Error() {
    BASELIB_ASSERT(m_pStream != nullptr);
    return std::ferror(m_pStream) != 0;
}

bool CBaseFile::Eof() {
    BASELIB_ASSERT(m_pStream != nullptr);
    return std::feof(m_pStream) != 0;
}
