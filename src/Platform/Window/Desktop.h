// What differs between desktops for a client's own top-level windows. On X11 a client places its
// windows itself; a Wayland compositor places them and moves them only on the user's drag, which
// a client hands over to it (the compositor's interactive move).
#pragma once

#include <functional>

class CWnd;

namespace win {

// Whether SetWindowPos places a top-level window on this platform (X11, offscreen: yes; Wayland:
// no, the compositor does).
bool ClientPlacesWindows();

// Hands the drag under way with the left button to the compositor, which moves the window with
// the pointer until the button is released. False when the platform offers no such move.
bool StartSystemMove(CWnd* pWnd);

// Tests: while set, the platform counts as one that does not let clients place windows, and
// StartSystemMove calls `handler` instead. An empty function goes back to the real platform.
void SetSystemMoveForTest(std::function<bool(CWnd*)> handler);

}  // namespace win
