// Where the strips' file dialogs start. The program's own folder is a system folder once
// installed (/usr/bin), no place to look for settings files or to put backups: a dialog starts in
// the folder the user last chose a file in with that kind of dialog (kept per user, across runs),
// else in the user's documents folder, else in their home folder.
#pragma once

#include <string>

enum class DialogKind { Open, Save };

// An existing folder, or "" when the user has none of them (the dialog's own choice then).
std::string DialogStartFolder(DialogKind kind);

// Keeps the folder of `chosenPath` (an absolute path) as the start of the next dialog of `kind`.
// Failures are traced and otherwise ignored: the next dialog starts in the documents folder.
void RememberDialogFolder(DialogKind kind, const std::string& chosenPath);

// The file that keeps them: $XDG_STATE_HOME/q5updater/dialog-folders, by default under
// ~/.local/state. "" without a usable home.
std::string DialogFoldersFile();
