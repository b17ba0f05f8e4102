#pragma once

// State the application object shares with the strips and the action dialog: the strips guard
// their buttons with m_busyCount, and a finished update sets m_resetState so that the main
// window reconnects after the product has reset.
struct CAppState {
    int m_busyCount = 0;   // > 0 while a transfer, backup or modal question runs
    int m_resetState = 0;  // 1 after an update told the product to reset (SetMode 2)
};

// The one process-wide instance; CMorvelApp uses the same object.
CAppState& AppState();
