// Small helpers shared by the fuzz targets: cutting one input into parts and growing a part past
// the fixed limits (PATH_MAX, the 4095-byte line, the 8191-byte field) without huge inputs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    uint8_t Byte() {
        if (m_pos >= m_size) {
            return 0;
        }
        return m_data[m_pos++];
    }
    // The bytes up to the next 0 byte (or the end), the 0 taken too.
    std::string Part() {
        std::string part;
        while (m_pos < m_size && m_data[m_pos] != 0) {
            part += static_cast<char>(m_data[m_pos++]);
        }
        if (m_pos < m_size) {
            ++m_pos;
        }
        return part;
    }
    // Everything not yet taken.
    std::string Rest() {
        std::string rest(reinterpret_cast<const char*>(m_data) + m_pos, m_size - m_pos);
        m_pos = m_size;
        return rest;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// `text` repeated `times` times, but never longer than `limit` bytes.
inline std::string Repeat(const std::string& text, size_t times, size_t limit) {
    std::string out;
    if (text.empty()) {
        return out;
    }
    times = std::min(times, limit / text.size());
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

}  // namespace fuzz
