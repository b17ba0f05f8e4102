// Inside the window layer: the modal loops it runs (dialogs, message boxes, file dialogs, the
// system menu) and the quit that ends them. Not for use above Platform/Window.
#pragma once

#include <memory>
#include <vector>

class QEventLoop;

namespace win {

// Whether CWinApp runs the application's main loop (a posted quit then ends it too).
void SetMainLoopRunning(bool running);
bool MainLoopRunning();
// The running modal loops, innermost last; a posted quit ends them all.
std::vector<QEventLoop*>& ModalLoops();

// Held around every modal loop of this layer: a timer whose tick is being handled around the loop
// keeps ticking inside it, as WM_TIMER does.
class ModalLoopScope {
  public:
    ModalLoopScope();
    ~ModalLoopScope();
    ModalLoopScope(const ModalLoopScope&) = delete;
    ModalLoopScope& operator=(const ModalLoopScope&) = delete;

  private:
    struct Started;
    std::unique_ptr<Started> m_started;
};

}  // namespace win
