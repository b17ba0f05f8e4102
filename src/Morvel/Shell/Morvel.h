// The application object: start-up, the single-instance lock, the copy of the arguments, the
// hand-over of a later start's file argument, and the modal run of the main window.
//
// On Linux the named mutex is an exclusive lock on "KestPCAppMutex" in the per-user runtime
// folder, and the hand-over file "$$list$$.$$$" lives beside it (the program's own folder is not
// writable once installed).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Baselib/argcargv.h"
#include "Morvel/Ui/AppState.h"
#include "Platform/Os/InstanceLock.h"
#include "Platform/Os/Translate.h"
#include "Platform/Window/App.h"

namespace hid {
class Backend;
}

inline constexpr const char* kHandOverFileName = "$$list$$.$$$";
inline constexpr int FORWARD_ATTEMPTS = 100;
inline constexpr uint32_t FORWARD_PAUSE_MS = 50;
// Shown (and written to standard error) when a start finds q5cli holding the lock.
inline constexpr const char* kHeldByCliText =
    Q5_TR_NOOP("Messages", "q5cli is using the device. Start Q5 Updater again once it has ended.");

// What to do when a start fails, after its one-line reason.
inline constexpr const char* kRuntimeFolderFix = Q5_TR_NOOP(
    "Messages",
    "The runtime folder holds the lock that lets one Q5 Updater run per session, and it must be a "
    "folder of your own. Remove what stands in its place (a link, a file, or a folder an earlier "
    "run as another user left behind, with sudo rm -r and its name), or set XDG_RUNTIME_DIR to a "
    "folder of your own, then start Q5 Updater again.");
inline constexpr const char* kDeviceDatabaseFix = Q5_TR_NOOP(
    "Messages",
    "Q5 Updater finds the Q5 through udev, the system's device database. Check that the udev "
    "daemon runs and that /run/udev can be read, then start Q5 Updater again.");

// The hand-over file in the runtime folder; "" when that folder cannot be used.
std::string HandOverFilePath();
// Where the first instance takes the hand-over file aside to read it.
inline constexpr const char* kTakenSuffix = ".taken";

// Removes what the hand-over file and its taken-aside copy hold, tracing each dropped line. Run by
// the first instance as soon as it holds the lock: nothing in them can have been meant for it,
// only for an instance that ended (or was killed) before it read them.
void DiscardStaleHandOver();

// Whether `path` names an existing regular file (no wildcards: a name is taken as it stands).
bool IsExistingFile(const std::string& path);
// Whether `path` is a regular file itself, not a symbolic link to one: the test for the hand-over
// file, which is never read or written through a link.
bool IsHandOverFile(const std::string& path);

class CMorvelApp : public CWinApp {
  public:
    // Makes the HID backend for the first instance once it holds the lock. Returns null, with a
    // one-line reason in `error`, when no backend can be had. The caller keeps it alive.
    using BackendFactory = std::function<hid::Backend*(std::string& error)>;

    CMorvelApp();
    ~CMorvelApp() override;

    // The arguments as the program got them, options taken off, and the folder it was started
    // from (read before start-up changes folder).
    void SetCommandLine(std::vector<std::string> arguments, std::string startDirectory);
    void SetBackendFactory(BackendFactory factory) { m_backendFactory = std::move(factory); }

    // Always FALSE: the main window runs its own modal loop inside.
    BOOL InitInstance() override;
    int ExitInstance() override;

    // Copies the arguments into m_arguments: an empty one as an absent entry, and a relative one
    // after the program path made absolute against the start folder.
    void CopyArguments();
    // The second instance's half of the hand-over: appends argument 1 (if any) as a line to the
    // hand-over file, trying 100 times 50 ms apart. 1 when the file was opened, else 0.
    int ForwardCommandLine();

    CArgcArgv m_arguments;
    // Shared with the strips through AppState().
    int& m_busyCount;
    ResetState& m_resetState;
    // Stands in for the named mutex: held for the life of the first instance.
    os::InstanceLock m_instanceLock;

  private:
    // A start that cannot go on: the reason on standard error and, with the fix, in a message
    // box; the program ends with status 1.
    void CannotStart(const std::string& reason, const char* fix);

    std::vector<std::string> m_rawArguments;
    std::string m_startDirectory;
    BackendFactory m_backendFactory;
    int m_exitCode = 0;
};

// The one application object (the last constructed that still lives); null when there is none.
CMorvelApp* GetMorvelApp();
