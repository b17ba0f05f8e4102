// The application object: makes the Qt application, the stand-in fonts and the HID event pump,
// then runs InitInstance. A dialog-based program runs its main dialog modally inside
// InitInstance and returns FALSE; a TRUE return runs the main event loop until PostQuitMessage.
#pragma once

#include <memory>

#include "Platform/Window/Wnd.h"

class QApplication;

namespace win {
class HidEventPump;
}

class CWinApp {
  public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Its result is the program's exit status.
    virtual int ExitInstance();

    // Makes the Qt application (unless one exists), then InitInstance, the loop and ExitInstance.
    // `argc` and `argv` must live as long as the call. The HID pump is started when a HID
    // backend is installed.
    int Run(int& argc, char** argv);

    CWnd* m_pMainWnd = nullptr;

  private:
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<win::HidEventPump> m_pump;
};
