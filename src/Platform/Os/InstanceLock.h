// The single-instance lock of the updater: an exclusive flock on the file "KestPCAppMutex" in the
// per-user runtime folder. The kernel drops it when the process ends, however it ends. One holder
// per user session: the GUI, or a q5cli command that talks to the device.
#pragma once

#include <string>
#include <utility>

namespace os {

// The per-user runtime folder: $XDG_RUNTIME_DIR/q5updater when XDG_RUNTIME_DIR names an absolute
// folder of this user's, else q5updater/runtime-HOSTNAME in the user's cache folder
// ($XDG_CACHE_HOME when absolute, else ~/.cache; the account's own home when the environment
// names another user's), never a shared name another user could create first. A q5updater folder
// of another user's in XDG_RUNTIME_DIR (left by a run as root with sudo -E) is passed over for the
// cache folder, with a trace. Created with mode 0700 when missing. Refused (empty result and a
// one-line reason in `error`) when it is not a real folder (a symbolic link, a file) or another
// user owns it; group and other access of our own folder is taken away.
std::string GetRuntimeFolder(std::string* error = nullptr);

class InstanceLock {
  public:
    enum class Result {
        Acquired,     // this object holds the lock until Release or destruction
        HeldByOther,  // another process (or another InstanceLock object) holds it
        Error,        // the runtime folder or the lock file cannot be used; see the reason
    };

    // The lock file `fileName` in the runtime folder. A shared lock lets other shared holders in
    // and keeps every exclusive one out: each q5cli shares the session lock, which the window
    // takes exclusively, and takes its unit's lock exclusively.
    // A lock with `removeOnRelease` takes its file away when released, so that locks named after
    // passing things (units) leave nothing behind.
    explicit InstanceLock(std::string fileName = "KestPCAppMutex", bool shared = false,
                          bool removeOnRelease = false)
        : m_fileName(std::move(fileName)), m_shared(shared), m_removeOnRelease(removeOnRelease) {}
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Never waits. Acquiring again while held returns Acquired.
    Result TryAcquire(std::string* error = nullptr);
    // The name written into the lock file once the lock is taken ("q5updater", "q5cli"), so that
    // a program refused the lock can say who holds it. Set before TryAcquire.
    void SetProgramName(const std::string& name) { m_program = name; }
    // After HeldByOther: the holder's program name, or "" when it wrote none.
    const std::string& Holder() const { return m_holder; }
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

  private:
    std::string m_fileName;
    bool m_shared = false;
    bool m_removeOnRelease = false;
    std::string m_path;
    int m_fd = -1;
    std::string m_program;
    std::string m_holder;
};

}  // namespace os
