/*
 * Tests how the holder of a file's flock is found. ParseLocksLine is checked on single lines in
 * the kernel lock table's layout against one device and inode. FlockHolder and FlockHolderOfFd are
 * then checked on a temporary file that this process locks itself.
 */
#include "Platform/Os/LockHolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "CaseName.h"

namespace {

// One line of the lock table, with whether it should count as a flock held on the file looked for.
struct LocksLineCase {
    const char* name;
    const char* line;
    bool matches;
};

// The file looked for: device 00:1a, inode 4711.
const LocksLineCase kLocksLines[] = {
    {"FlockOfTheFile", "3: FLOCK  ADVISORY  WRITE 1234 00:1a:4711 0 EOF", true},
    {"SharedFlockOfTheFile", "3: FLOCK  ADVISORY  READ 1234 00:1a:4711 0 EOF", true},
    {"PosixLockIsNotAFlock", "1: POSIX  ADVISORY  WRITE 1234 00:1a:4711 0 EOF", false},
    {"WaiterIsNoHolder", "3: -> FLOCK  ADVISORY  WRITE 99 00:1a:4711 0 EOF", false},
    {"OtherInode", "3: FLOCK  ADVISORY  WRITE 1234 00:1a:4712 0 EOF", false},
    {"OtherDevice", "3: FLOCK  ADVISORY  WRITE 1234 00:1b:4711 0 EOF", false},
    {"CutShort", "3: FLOCK  ADVISORY  WRITE 1234", false},
};

class LocksLine : public testing::TestWithParam<LocksLineCase> {};

TEST_P(LocksLine, IsTheFilesFlock) {
    pid_t pid = 0;
    // 0 and 0x1a are the device's two parts and 4711 the inode, as in "00:1a:4711"; POSIX locks,
    // waiters marked "->" and lines cut short all fail, and pid is checked only on a match.
    EXPECT_EQ(os::ParseLocksLine(GetParam().line, 0, 0x1a, 4711, pid), GetParam().matches);
    if (GetParam().matches) {
        EXPECT_EQ(pid, 1234);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LocksLine, testing::ValuesIn(kLocksLines), CaseName());

// The kernel's own table: a lock this process holds is named, by program and process id.
TEST(FlockHolder, NamesTheProcessHoldingTheLock) {
    // mkstemp replaces the XXXXXX in place, so path names the file it created.
    char path[] = "/tmp/q5lockXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    // An unlocked file has no holder, which gives an empty string.
    EXPECT_EQ(os::FlockHolder(path), "");
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string holder = os::FlockHolder(path);
    EXPECT_NE(holder.find(" (process " + std::to_string(::getpid()) + ")"), std::string::npos)
        << holder;
    EXPECT_EQ(os::FlockHolderOfFd(fd), holder);
    // With this process's own id as the second argument the result is empty, because this process
    // is the only holder.
    EXPECT_EQ(os::FlockHolder(path, ::getpid()), "");
    ::close(fd);
    ::unlink(path);
}

}  // namespace
