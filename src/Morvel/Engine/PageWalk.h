// How every pass (write, verify, read) walks a region: from byte 0 of page startAddress / pageSize,
// each page filled from offset 0 in chunks of at most 11 words before the next page begins.
#pragma once

#include <algorithm>
#include <cstdint>

inline constexpr uint32_t TRANSFER_CHUNK_WORDS = 11;

class CPageWalk {
  public:
    // Begins a pass over `words` words. A page size below 4 holds no whole word and 0 cannot
    // divide the start address: such a region cannot be walked and false is returned.
    bool Start(uint32_t startAddress, uint32_t pageSize, uint32_t words) {
        if (pageSize < 4) {
            return false;
        }
        m_nPage = startAddress / pageSize;
        m_nPageSize = pageSize;
        m_nWordsLeft = words;
        m_nPageWordsLeft = std::min(words, pageSize / 4);
        m_nPageOffset = 0;
        m_nCursor = 0;
        return true;
    }

    // Words of the next chunk.
    uint32_t ChunkWords() const { return std::min(m_nPageWordsLeft, TRANSFER_CHUNK_WORDS); }
    // More chunks of the current page follow the next one.
    bool More() const { return m_nPageWordsLeft > TRANSFER_CHUNK_WORDS; }

    void Advance(uint32_t words) {
        m_nCursor += words;
        m_nWordsLeft -= words;
        m_nPageWordsLeft -= words;
        m_nPageOffset += 4 * words;
    }

    // Moves to the next page when the current one is done and words are left; true when it did.
    bool NextPageIfDone() {
        if (m_nWordsLeft == 0 || m_nPageWordsLeft != 0) {
            return false;
        }
        m_nPageWordsLeft = std::min(m_nWordsLeft, m_nPageSize / 4);
        ++m_nPage;
        m_nPageOffset = 0;
        return true;
    }

    uint32_t m_nPage = 0;
    uint32_t m_nPageSize = 0;
    uint32_t m_nWordsLeft = 0;
    uint32_t m_nPageWordsLeft = 0;
    uint32_t m_nPageOffset = 0;
    uint32_t m_nCursor = 0;  // index of the next word, from the first word of the pass
};
