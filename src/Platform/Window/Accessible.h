// What assistive technology (screen readers, over AT-SPI on Linux) learns about the layer's
// windows, through Qt's accessibility: buttons are push buttons named by their text, static
// controls are labels, progress controls are progress bars with their value, and a child dialog
// (a strip) is a panel named by its first label. Message boxes and file dialogs are Qt's own.
#pragma once

#include <string>

class CWnd;

namespace win {

// Makes Qt describe the layer's windows as above. Idempotent; dialogs call it when they are made.
void InstallAccessibility();

// Text that tells what a control acts on ("Update Settings"), given as its accessible
// description.
void SetAccessibleDescription(CWnd* pWnd, const std::string& text);
// A name for a window that shows none (a dialog without caption), in place of its empty text.
void SetAccessibleName(CWnd* pWnd, const std::string& text);

// Tell a listening screen reader that the window's text (its name) or a button's pressed state
// changed. Nothing is done while none listens.
void NotifyAccessibleName(CWnd* pWnd);
void NotifyAccessiblePressed(CWnd* pWnd);

// A control kept hidden because its dialog paints it itself (the action dialog's progress bar):
// assistive technology is shown it at its place as if it were visible.
void SetPaintedByParent(CWnd* pWnd);

}  // namespace win
