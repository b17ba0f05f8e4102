/*
 * Tr asks the hook installed by SetTranslateHook for a translation and falls back to the source,
 * then puts n in place of "%n"; Fill places arguments into the result. Without a hook every text
 * stays English.
 */
#include "Platform/Os/Translate.h"

namespace os {

namespace {

TranslateHook g_hook = nullptr;

}  // namespace

void SetTranslateHook(TranslateHook hook) {
    g_hook = hook;
}

std::string Tr(const char* context, const char* source, const char* disambiguation, int n) {
    const char* found = g_hook != nullptr ? g_hook(context, source, disambiguation, n) : nullptr;
    std::string text = found != nullptr ? found : source;
    if (n < 0) {
        return text;
    }
    const std::string number = std::to_string(n);
    // Each match is replaced in turn: with n = 3, "%n of %n" becomes "3 of 3".
    for (size_t at = text.find("%n"); at != std::string::npos; at = text.find("%n", at)) {
        text.replace(at, 2, number);
        at += number.size();
    }
    return text;
}

std::string Fill(const std::string& pattern, std::initializer_list<std::string> args) {
    std::string text;
    text.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        const size_t index = static_cast<size_t>(next - '1');
        // An index past the arguments leaves the text as written: with two arguments "%3" stays
        // "%3".
        if (pattern[i] == '%' && next >= '1' && next <= '9' && index < args.size()) {
            text += *(args.begin() + index);
            ++i;
        } else {
            text += pattern[i];
        }
    }
    return text;
}

}  // namespace os
