// Texts people read (the window, q5cli's human output) go through Tr, so that a loaded catalogue
// can show them in the user's language; with none loaded Tr returns the English source as it is.
// Trace lines, JSON keys and reason codes, file formats and registry names never do.
#pragma once

#include <initializer_list>
#include <string>

// Marks a text for the catalogue where it is defined; Tr translates it where it is shown.
#define Q5_TR_NOOP(context, text) text

namespace os {

// `source` in the user's language. With `n` >= 0 the catalogue's plural form for n is chosen, and
// every "%n" in the text becomes n.
std::string Tr(const char* context, const char* source, const char* disambiguation = nullptr,
               int n = -1);

// `pattern` with %1 to %9 replaced by `args` in one pass: what an argument brings (a file name
// with "%2" in it) is never replaced again. A translation may put the arguments in another order.
std::string Fill(const std::string& pattern, std::initializer_list<std::string> args);

// Where Tr looks its texts up: installed by the program that has a catalogue to offer. Returns
// the translation of `source` (with "%n" still in it), or null when the catalogue has none.
using TranslateHook = const char* (*)(const char* context, const char* source,
                                      const char* disambiguation, int n);
void SetTranslateHook(TranslateHook hook);

}  // namespace os
