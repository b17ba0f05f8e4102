// The one trace function of the system. Silent by default; Q5_TRACE=1 in the environment sends
// every line to standard error; a TraceCapture collects lines for tests.
#pragma once

#include <string>
#include <vector>

#if defined(__GNUC__)
#define Q5_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define Q5_PRINTF_FORMAT(fmt, args)
#endif

// Formats like printf. The text is passed on as it is: callers put the newline in the format where
// the line has one (some of the system's lines deliberately have none).
void Trace(const char* format, ...) Q5_PRINTF_FORMAT(1, 2);

namespace os {

// While an instance lives, every trace is appended to it (and still goes to standard error when
// Q5_TRACE=1). Captures nest; the innermost one receives the text. Not thread-safe: traces come
// from the GUI thread only.
class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    const std::string& Text() const { return m_text; }
    // The captured text cut at each '\n' (the newline itself dropped); text after the last newline
    // is the last element when not empty.
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& fragment) const;
    void Clear() { m_text.clear(); }

    void Append(const char* text, size_t length) { m_text.append(text, length); }

  private:
    std::string m_text;
    TraceCapture* m_previous;
};

}  // namespace os
