// Split over any text, quote, separator and trim flag. Beside the sanitizers' checks: every field
// is bounded, and a text without quote characters or LFs splits exactly as a plain cut at the
// separator (each field cut to its 8191 bytes).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Baselib/argcargv.h"
#include "FuzzInput.h"

namespace {

std::vector<std::string> PlainCut(const std::string& text, char separator) {
    std::vector<std::string> fields(1);
    for (const char c : text) {
        if (c == separator) {
            fields.emplace_back();
        } else if (fields.back().size() < 8191) {
            fields.back() += c;
        }
    }
    return fields;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const char quote = static_cast<char>(input.Byte());
    const char separator = static_cast<char>(input.Byte());
    const bool trim = (input.Byte() & 1) != 0;
    const size_t times = 1 + input.Byte();
    std::string text = fuzz::Repeat(input.Rest(), times, 20000);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

    CArgcArgv fields;
    const int count = fields.Split(text.c_str(), quote, separator, trim);
    if (count < 1 || count != fields.GetCount()) {
        std::abort();
    }
    for (int i = 0; i < count; ++i) {
        if (std::string(fields.GetAt(i)).size() > 8191) {
            std::abort();
        }
    }
    const bool plain = separator != '\0' && !trim && text.find('\n') == std::string::npos &&
                       (quote == '\0' || text.find(quote) == std::string::npos);
    if (plain) {
        const std::vector<std::string> expected = PlainCut(text, separator);
        if (expected.size() != static_cast<size_t>(count)) {
            std::abort();
        }
        for (int i = 0; i < count; ++i) {
            if (expected[static_cast<size_t>(i)] != fields.GetAt(i)) {
                std::abort();
            }
        }
    }
    return 0;
}
