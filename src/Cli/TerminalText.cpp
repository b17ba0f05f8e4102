#include "Cli/TerminalText.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at `s[i]` (shortest form, no surrogates, at most U+10FFFF),
// or 0 when there is none.
size_t Utf8Length(const std::string& s, size_t i) {
    const auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    size_t length;
    unsigned minimum;
    unsigned value;
    // 0xC0 and 0xC1 are excluded because they could only encode values below 0x80, and leads above
    // 0xF4 would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // Checked before any continuation byte is read, so a sequence cut off at the end of the string
    // is rejected without reading past it.
    if (i + length > s.size()) {
        return 0;
    }
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (byte(i + k) & 0x3Fu);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string TerminalText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    char escape[8];
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
            ++i;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x80) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
            ++i;
        } else if (const size_t length = Utf8Length(text, i); length == 0) {
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned char>(text[i + 1]));
            out += escape;
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
