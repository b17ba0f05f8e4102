// Text that came from the device (names, versions) or from a file name, made safe to print on a
// terminal: a control character in it could move the cursor, retitle the window or hide what
// follows.
#pragma once

#include <string>

// `text` with every C0 control character, DEL, C1 control (U+0080 to U+009F) and byte that is not
// part of valid UTF-8 written as \xNN (a C1 control as \u00NN), and the backslash doubled, so that
// what is printed names the bytes unambiguously. Printable UTF-8 passes unchanged.
std::string TerminalText(const std::string& text);
