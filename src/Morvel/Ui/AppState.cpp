#include "Morvel/Ui/AppState.h"

#include "Platform/Os/Trace.h"
#include "Platform/Window/Wnd.h"

CAppState& AppState() {
    static CAppState state;
    return state;
}

void RequestProgramEnd() {
    CAppState& state = AppState();
    if (state.m_transfers > 0) {
        // A second request while waiting still waits: the action dialog ends the program.
        Trace("CMorvelApp: asked to end; the transfer runs to its end first\n");
        state.m_closeWhenDone = true;
        return;
    }
    Trace("CMorvelApp: asked to end\n");
    PostQuitMessage(0);
}
