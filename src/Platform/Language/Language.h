// The user's language: the program's own catalogue and Qt's, chosen by the locale (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG). English needs none: its texts are the sources.
#pragma once

namespace os {

// Loads the catalogues for the user's locale and sends os::Tr to them. Call once, early in main:
// a Qt application made afterwards gets them too (Qt's own dialogs and buttons).
// Returns whether the program's catalogue was found for the locale.
bool LoadLanguage();

// Back to the English sources (q5cli --json: its lines are the same in every locale).
void UnloadLanguage();

}  // namespace os
