/*
 * Run drives the program: it builds the Qt application and the HID pump, calls InitInstance, runs
 * the event loop only when that returned TRUE and no quit was posted, then takes the exit status
 * from ExitInstance before the pump is dropped.
 */
#include "Platform/Window/App.h"

#include <QApplication>

#include "Platform/Hid/Hid.h"
#include "Platform/Window/HidPump.h"
#include "Platform/Window/WndHost.h"

CWinApp::CWinApp() = default;
CWinApp::~CWinApp() = default;

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return win::QuitCode();
}

int CWinApp::Run(int& argc, char** argv) {
    if (QApplication::instance() == nullptr) {
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    // Closing the last window does not end the loop by itself.
    QApplication::setQuitOnLastWindowClosed(false);
    win::RegisterStandInFonts();
    if (hid::HasBackend()) {
        m_pump = std::make_unique<win::HidEventPump>(hid::CurrentBackend());
    }
    if (InitInstance() && !win::QuitPosted()) {
        // A main window set in InitInstance is handed to the layer only when none was registered
        // there already.
        if (m_pMainWnd != nullptr && win::GetMainWnd() == nullptr) {
            win::SetMainWnd(m_pMainWnd);
        }
        win::SetMainLoopRunning(true);
        QApplication::exec();
        win::SetMainLoopRunning(false);
    }
    const int status = ExitInstance();
    m_pump.reset();
    return status;
}
