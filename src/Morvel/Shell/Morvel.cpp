#include "Morvel/Shell/Morvel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "Baselib/filefiofn.h"
#include "Morvel/Shell/MorvelDlg.h"
#include "Morvel/Shell/ShellResources.h"
#include "Platform/Hid/Hid.h"
#include "Platform/Os/Clock.h"
#include "Platform/Os/Trace.h"
#include "Platform/Window/EndSignals.h"
#include "Platform/Window/HidPump.h"
#include "Platform/Window/Prompts.h"

namespace {
CMorvelApp* g_app = nullptr;
}  // namespace

CMorvelApp* GetMorvelApp() {
    return g_app;
}

std::string HandOverFilePath() {
    const std::string folder = os::GetRuntimeFolder();
    if (folder.empty()) {
        return std::string();
    }
    return folder + "/" + kHandOverFileName;
}

bool IsExistingFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsHandOverFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void DiscardStaleHandOver() {
    const std::string path = HandOverFilePath();
    if (path.empty()) {
        return;
    }
    for (const std::string& file : {path + kTakenSuffix, path}) {
        if (!IsHandOverFile(file)) {
            continue;
        }
        CArgcArgv lines;
        if (lines.ReadLines(file.c_str())) {
            for (int i = 0; i < lines.GetCount(); ++i) {
                Trace("CMorvelApp::InitInstance: dropped stale hand-over '%s'\n", lines.GetAt(i));
            }
        }
        std::remove(file.c_str());
    }
}

namespace {

// The hand-over file is only ever a regular file of its own: a symbolic link at its name is not
// followed (a line would be appended to whatever it points at), and a FIFO neither blocks the open
// nor is written.
FILE* OpenHandOverFileToAppend(const std::string& path) {
    const int fd = open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    FILE* file = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        file = fdopen(fd, "ab");
    }
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

}  // namespace

CMorvelApp::CMorvelApp()
    : m_busyCount(AppState().m_busyCount), m_resetState(AppState().m_resetState) {
    g_app = this;
}

CMorvelApp::~CMorvelApp() {
    if (g_app == this) {
        g_app = nullptr;
    }
}

void CMorvelApp::SetCommandLine(std::vector<std::string> arguments, std::string startDirectory) {
    m_rawArguments = std::move(arguments);
    m_startDirectory = std::move(startDirectory);
}

void CMorvelApp::CopyArguments() {
    m_arguments.RemoveAll();
    for (size_t i = 0; i < m_rawArguments.size(); ++i) {
        const std::string& argument = m_rawArguments[i];
        // Start-up changes folder, and a forwarded path is read by another process: a relative
        // file argument only means what the user meant against the folder it was given in.
        if (i > 0 && !argument.empty() && argument[0] != '/' && !m_startDirectory.empty()) {
            CPathName absolute(argument.c_str(), m_startDirectory.c_str());
            if (absolute.IsValid()) {
                m_arguments.Add(absolute.GetText().c_str());
                continue;
            }
        }
        m_arguments.Add(argument.c_str());
    }
}

BOOL CMorvelApp::InitInstance() {
    const std::string programDirectory = GetProgramDirectory();
    if (!programDirectory.empty() && chdir(programDirectory.c_str()) != 0) {
        Trace("CMorvelApp::InitInstance: cannot change to %s\n", programDirectory.c_str());
    }
    CopyArguments();

    std::string error;
    m_instanceLock.SetProgramName("q5updater");
    switch (m_instanceLock.TryAcquire(&error)) {
        case os::InstanceLock::Result::Acquired:
            DiscardStaleHandOver();
            break;
        case os::InstanceLock::Result::HeldByOther:
            // q5cli never reads the hand-over file: a line left there would be opened by the
            // next window start, long after the user gave up on it.
            if (m_instanceLock.Holder() == "q5cli") {
                const std::string text = os::Tr("Messages", kHeldByCliText);
                std::fprintf(stderr, "q5updater: %s\n", text.c_str());
                AfxMessageBox(text.c_str(), MB_OK | MB_ICONEXCLAMATION);
                m_exitCode = 1;
                return FALSE;
            }
            ForwardCommandLine();
            return FALSE;
        case os::InstanceLock::Result::Error:
            CannotStart(error, kRuntimeFolderFix);
            return FALSE;
    }

    hid::Backend* backend = nullptr;
    if (m_backendFactory) {
        backend = m_backendFactory(error);
        if (backend == nullptr) {
            CannotStart(error, kDeviceDatabaseFix);
            return FALSE;
        }
    }
    // The backend is made only now, so the application's own pump is not running: start one
    // for the life of the window.
    std::unique_ptr<hid::ScopedBackend> useBackend;
    std::unique_ptr<win::HidEventPump> pump;
    if (backend != nullptr) {
        useBackend = std::make_unique<hid::ScopedBackend>(*backend);
        pump = std::make_unique<win::HidEventPump>(*backend);
    }

    RegisterShellResources();
    {
        // A logout, a shutdown or kill ends the window as Exit does, after a running transfer.
        win::EndSignals endSignals([](int signal) {
            Trace("CMorvelApp: signal %d\n", signal);
            RequestProgramEnd();
        });
        CMorvelDlg dlg;
        m_pMainWnd = &dlg;
        win::SetMainWnd(&dlg);
        dlg.DoModal();
        win::SetMainWnd(nullptr);
        m_pMainWnd = nullptr;
    }
    return FALSE;
}

void CMorvelApp::CannotStart(const std::string& reason, const char* fix) {
    std::fprintf(stderr, "q5updater: %s\n", reason.c_str());
    // Started from the desktop's menu, nobody reads standard error: the window that does not
    // come says why.
    const std::string text = os::Fill(os::Tr("Messages", "Q5 Updater cannot start: %1.\n\n%2"),
                                      {reason, os::Tr("Messages", fix)});
    AfxMessageBox(text.c_str(), MB_OK | MB_ICONHAND);
    m_exitCode = 1;
}

int CMorvelApp::ExitInstance() {
    m_instanceLock.Release();
    const int status = CWinApp::ExitInstance();
    return m_exitCode != 0 ? m_exitCode : status;
}

int CMorvelApp::ForwardCommandLine() {
    const std::string path = HandOverFilePath();
    for (int attempt = 0; attempt < FORWARD_ATTEMPTS; ++attempt) {
        FILE* file = path.empty() ? nullptr : OpenHandOverFileToAppend(path);
        if (file != nullptr) {
            if (m_arguments.GetCount() > 1) {
                std::fprintf(file, "%s\r\n", m_arguments.GetAt(1));
            }
            std::fclose(file);
            return 1;
        }
        Sleep(FORWARD_PAUSE_MS);
    }
    return 0;
}
