#include "Platform/Os/InstanceLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "EngineTestSupport.h"

namespace {

// Points XDG_RUNTIME_DIR at a temporary folder for the test's life.
class RuntimeFolderTest : public testing::Test {
  protected:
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
    EXPECT_EQ(first.TryAcquire(), os::InstanceLock::Result::Acquired);
    EXPECT_EQ(second.TryAcquire(), os::InstanceLock::Result::HeldByOther);
    first.Release();
    EXPECT_EQ(second.TryAcquire(), os::InstanceLock::Result::Acquired);

    struct stat info {};
    ASSERT_EQ(::stat(m_folder.Path("q5updater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(::access(m_folder.Path("q5updater/KestPCAppMutex").c_str(), F_OK), 0);
}

TEST_F(RuntimeFolderTest, OpenFolderIsMadePrivate) {
    ASSERT_EQ(::mkdir(m_folder.Path("q5updater").c_str(), 0777), 0);
    ::chmod(m_folder.Path("q5updater").c_str(), 0777);
    EXPECT_EQ(os::GetRuntimeFolder(), m_folder.Path("q5updater"));
    struct stat info {};
    ASSERT_EQ(::stat(m_folder.Path("q5updater").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(RuntimeFolderTest, LinkOrFileInThePlaceOfTheFolderIsRefused) {
    ASSERT_EQ(::symlink(m_folder.Root().c_str(), m_folder.Path("q5updater").c_str()), 0);
    std::string error;
    os::InstanceLock lock;
    EXPECT_EQ(lock.TryAcquire(&error), os::InstanceLock::Result::Error);
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

TEST_F(RuntimeFolderTest, FolderOfAnotherUserIsRefused) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "needs root to give the folder away";
    }
    ASSERT_EQ(::mkdir(m_folder.Path("q5updater").c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_folder.Path("q5updater").c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_EQ(os::GetRuntimeFolder(&error), "");
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
}
