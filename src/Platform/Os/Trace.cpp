/*
 * Formats each trace once and hands the same text to the innermost live TraceCapture and, when
 * Q5_TRACE is exactly "1", to standard error. Captures stack through g_capture: each constructor
 * pushes itself and its destructor restores the one it replaced, so captures must end in reverse
 * order of creation.
 */
#include "Platform/Os/Trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

os::TraceCapture* g_capture = nullptr;

bool TraceToStderr() {
    // Read once, on the first trace, so a later change to the environment is not seen; any value
    // other than "1", such as "true", leaves it off.
    static const bool enabled = [] {
        const char* value = std::getenv("Q5_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return enabled;
}

}  // namespace

void Trace(const char* format, ...) {
    const bool toStderr = TraceToStderr();
    if (g_capture == nullptr && !toStderr) {
        return;
    }
    char small[512];
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(copy);
        return;
    }
    std::string large;
    const char* text = small;
    // vsnprintf returns the full length without the terminator, so a 600-character line gives
    // needed = 600 >= 512 and is formatted again from the copy into 601 bytes.
    if (static_cast<size_t>(needed) >= sizeof small) {
        large.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(large.data(), large.size(), format, copy);
        text = large.data();
    }
    va_end(copy);
    if (g_capture != nullptr) {
        g_capture->Append(text, static_cast<size_t>(needed));
    }
    if (toStderr) {
        std::fwrite(text, 1, static_cast<size_t>(needed), stderr);
    }
}

namespace os {

TraceCapture::TraceCapture() : m_previous(g_capture) {
    g_capture = this;
}

TraceCapture::~TraceCapture() {
    g_capture = m_previous;
}

std::vector<std::string> TraceCapture::Lines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < m_text.size()) {
        const size_t end = m_text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(m_text.substr(start));
            break;
        }
        lines.push_back(m_text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool TraceCapture::Contains(const std::string& fragment) const {
    return m_text.find(fragment) != std::string::npos;
}

}  // namespace os
