#pragma once

// State the application object shares with the strips and the action dialog: the strips guard
// their buttons with m_busyCount, and a finished update sets m_resetState so that the main
// window reconnects after the product has reset.
// Where the main window stands with a product that resets.
enum class ResetState {
    Idle,      // nothing resets
    Expected,  // an update told the product to reset (or it stopped answering): open the wait
    Waiting,   // the wait dialog shows until the product answers again
};

struct CAppState {
    int m_busyCount = 0;  // > 0 while a transfer, backup or modal question runs
    ResetState m_resetState = ResetState::Idle;
    int m_transfers = 0;  // action dialogs running a transfer
    // The program was asked to end (a signal) while a transfer ran: it ends once that is done.
    bool m_closeWhenDone = false;
};

// The one process-wide instance; CMorvelApp uses the same object.
CAppState& AppState();

// Ends the program as Exit does (every modal run ends, so the lock is released and nothing is
// left behind), or, while a transfer runs, as soon as it has ended: a region is never left half
// written because the session ended.
void RequestProgramEnd();
