/*
 * Tests os::InstanceLock and os::GetRuntimeFolder: where the runtime folder is, that it is made
 * private, and how locks in it keep each other out. RuntimeFolderTest points XDG_RUNTIME_DIR at a
 * temporary folder for each test, so locks land in its q5updater subfolder. The later tests use
 * ScopedEnvironment to unset or replace the XDG variables and HOME and check the fallback to the
 * user's cache folder. TryAcquire answers Acquired, HeldByOther or Error, and Release frees the
 * lock for another object.
 */
#include "Platform/Os/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "Platform/Os/Trace.h"

namespace {

// Points XDG_RUNTIME_DIR at a temporary folder for the test's life.
class RuntimeFolderTest : public testing::Test {
  protected:
    // Whether the variable existed is kept apart from its value, so the destructor can unset it
    // instead of leaving it set to an empty string.
    RuntimeFolderTest() {
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        m_hadOld = old != nullptr;
        m_old = m_hadOld ? old : "";
        ::setenv("XDG_RUNTIME_DIR", m_folder.Root().c_str(), 1);
    }
    ~RuntimeFolderTest() override {
        if (m_hadOld) {
            ::setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

    TempFolder m_folder;
    bool m_hadOld = false;
    std::string m_old;
};

}  // namespace

TEST_F(RuntimeFolderTest, LockIsExclusiveUntilReleased) {
    os::InstanceLock first;
    os::InstanceLock second;
    ASSERT_EQ(first.TryAcquire(), os::InstanceLock::Result::Acquired);
    // The holder may call TryAcquire again and still gets Acquired; another object is refused
    // until Release.
    EXPECT_EQ(first.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(second.TryAcquire(), os::InstanceLock::Result::HeldByOther);
    first.Release();
    EXPECT_EQ(second.TryAcquire(), os::InstanceLock::Result::Acquired);

    struct stat info {};
    ASSERT_EQ(::stat(m_folder.Path("q5updater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The q5updater folder is created with mode 0700 and the default lock's file is KestPCAppMutex
    // inside it.
    EXPECT_EQ(::access(m_folder.Path("q5updater/KestPCAppMutex").c_str(), F_OK), 0);
}

// q5cli processes share the session lock and each takes its unit's; the window takes the session
// lock alone.
TEST_F(RuntimeFolderTest, SharedLocksKeepOutTheExclusiveOneAndUnitLocksLeaveNothing) {
    // With true as second argument the two q5cli locks hold together, while the window's default
    // lock is refused; once the window holds it, a shared one is refused in turn.
    os::InstanceLock cli("KestPCAppMutex", true);
    os::InstanceLock otherCli("KestPCAppMutex", true);
    os::InstanceLock window;
    ASSERT_EQ(cli.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(otherCli.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(window.TryAcquire(), os::InstanceLock::Result::HeldByOther);
    cli.Release();
    otherCli.Release();
    ASSERT_EQ(window.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(cli.TryAcquire(), os::InstanceLock::Result::HeldByOther);

    // Unit locks, made with true as third argument, are exclusive among themselves and their file
    // is removed on Release.
    os::InstanceLock unit("unit-1.lock", false, true);
    os::InstanceLock sameUnit("unit-1.lock", false, true);
    unit.SetProgramName("q5cli (process 7)");
    ASSERT_EQ(unit.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(sameUnit.TryAcquire(), os::InstanceLock::Result::HeldByOther);
    // The refused object can read the holder's program name, as set before the holder acquired.
    EXPECT_EQ(sameUnit.Holder(), "q5cli (process 7)");
    unit.Release();
    EXPECT_EQ(::access(m_folder.Path("q5updater/unit-1.lock").c_str(), F_OK), -1);
    EXPECT_EQ(sameUnit.TryAcquire(), os::InstanceLock::Result::Acquired);
}

TEST_F(RuntimeFolderTest, OpenFolderIsMadePrivate) {
    // mkdir's mode is cut by the umask, so chmod sets 0777 explicitly; GetRuntimeFolder must
    // narrow it to 0700.
    ASSERT_EQ(::mkdir(m_folder.Path("q5updater").c_str(), 0777), 0);
    ::chmod(m_folder.Path("q5updater").c_str(), 0777);
    EXPECT_EQ(os::GetRuntimeFolder(), m_folder.Path("q5updater"));
    struct stat info {};
    ASSERT_EQ(::stat(m_folder.Path("q5updater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RuntimeFolderTest, LinkOrFileInThePlaceOfTheFolderIsRefused) {
    // A link at q5updater pointing to a real folder is still refused: TryAcquire gives Error and
    // says it is not a folder.
    ASSERT_EQ(::symlink(m_folder.Root().c_str(), m_folder.Path("q5updater").c_str()), 0);
    std::string error;
    os::InstanceLock lock;
    EXPECT_EQ(lock.TryAcquire(&error), os::InstanceLock::Result::Error);
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

namespace {

// Sets (or, given null, unsets) environment variables for the life of the object.
class ScopedEnvironment {
  public:
    // Each pair is a name and a value, and a null value unsets the name; the old state is saved
    // first so the destructor can put it back.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.push_back({name, old != nullptr, old != nullptr ? old : ""});
            if (value != nullptr) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
    }
    ~ScopedEnvironment() {
        for (const Saved& saved : m_saved) {
            if (saved.had) {
                ::setenv(saved.name, saved.value.c_str(), 1);
            } else {
                ::unsetenv(saved.name);
            }
        }
    }

  private:
    struct Saved {
        // Only the pointer is kept, so the name strings must outlive the object; string literals
        // do here.
        const char* name;
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

std::string HostName() {
    // The buffer is zero-filled and one byte longer than gethostname may use, so the name always
    // ends with a terminator.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

}  // namespace

// Without XDG_RUNTIME_DIR (ssh, su) the folder is in the user's own cache folder, never a name
// under /tmp that another user could have made first.
TEST(RuntimeFolderWithoutXdgRuntimeDir, LivesInTheUsersCacheFolder) {
    TempFolder folder;
    // The fallback folder's last part carries the host name.
    const std::string runtime = "q5updater/runtime-" + HostName();
    {
        ScopedEnvironment env(
            {{"XDG_RUNTIME_DIR", nullptr}, {"XDG_CACHE_HOME", folder.Path("cache").c_str()}});
        EXPECT_EQ(os::GetRuntimeFolder(), folder.Path("cache/" + runtime));
        os::InstanceLock lock;
        EXPECT_EQ(lock.TryAcquire(), os::InstanceLock::Result::Acquired);
        // Both the cache folder and its q5updater subfolder are created with mode 0700.
        for (const char* level : {"cache", "cache/q5updater"}) {
            struct stat info {};
            ASSERT_EQ(::stat(folder.Path(level).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0700u) << level;
        }
    }
    ScopedEnvironment env({{"XDG_RUNTIME_DIR", "relative/run"},
                           {"XDG_CACHE_HOME", "relative"},
                           {"HOME", folder.Root().c_str()}});
    // Relative values of both XDG variables are ignored, so the folder falls back to .cache under
    // HOME.
    EXPECT_EQ(os::GetRuntimeFolder(), folder.Path(".cache/" + runtime))
        << "relative XDG folders are ignored, as the XDG rules say";

    // A link planted at the folder's name is not followed.
    std::filesystem::remove_all(folder.Path(".cache/" + runtime));
    // The real folder is replaced by a link to the root, and GetRuntimeFolder must give an empty
    // path and a reason instead of following it.
    ASSERT_EQ(::symlink(folder.Root().c_str(), folder.Path(".cache/" + runtime).c_str()), 0);
    std::string error;
    EXPECT_EQ(os::GetRuntimeFolder(&error), "");
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

// A runtime folder that cannot be this user's is no dead end: another user's q5updater folder in
// XDG_RUNTIME_DIR (a run as root with sudo -E left it), or an XDG_RUNTIME_DIR that does not exist,
// or is another user's, sends the lock to the user's cache folder, and the trace says why.
TEST(RuntimeFolderOfAnotherUser, IsPassedOverForTheCacheFolder) {
    TempFolder folder;
    const std::string cacheRuntime = folder.Path("cache/q5updater/runtime-" + HostName());
    struct Case {
        const char* name;
        std::string runtime;      // XDG_RUNTIME_DIR
        bool giveAway;            // its q5updater folder (or itself) belongs to another user
        bool giveAwayTheRuntime;  // XDG_RUNTIME_DIR itself is given away
        const char* traced;
    };
    // The missing-folder case runs for every user; the two others need root, since only root may
    // chown to another user.
    std::vector<Case> cases = {{"missing", folder.Path("gone"), false, false, "is not a folder"}};
    if (::getuid() == 0) {
        ::mkdir(folder.Path("run1").c_str(), 0700);
        ::mkdir(folder.Path("run2").c_str(), 0700);
        cases.push_back(
            {"left by another user", folder.Path("run1"), true, false, "belongs to user"});
        cases.push_back({"another user's", folder.Path("run2"), false, true, "is not a folder"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.giveAway) {
            const std::string theirs = c.runtime + "/q5updater";
            ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
            // The folder is given to a user id other than the one running the test.
            ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        }
        if (c.giveAwayTheRuntime) {
            ASSERT_EQ(::chown(c.runtime.c_str(), 65534, 65534), 0);
        }
        ScopedEnvironment env({{"XDG_RUNTIME_DIR", c.runtime.c_str()},
                               {"XDG_CACHE_HOME", folder.Path("cache").c_str()}});
        os::TraceCapture trace;
        std::string error;
        // In every case the result is the cache runtime folder, and the trace must hold the case's
        // reason for passing the first choice over.
        EXPECT_EQ(os::GetRuntimeFolder(&error), cacheRuntime) << error;
        EXPECT_TRUE(trace.Contains(c.traced)) << trace.Text();
        os::InstanceLock lock;
        // A lock can then be taken in the fallback folder.
        EXPECT_EQ(lock.TryAcquire(), os::InstanceLock::Result::Acquired);
    }
}
