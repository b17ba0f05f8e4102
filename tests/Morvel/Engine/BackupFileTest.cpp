/*
 * Tests CBackupFile, which writes a settings file through a temporary file and puts it in the
 * target's place only on Commit, and CheckBackupTarget, which judges a path beforehand and gives
 * the refusal reason. The calls go Create, then Write, then Commit; destroying the object without
 * Commit leaves the old content as it was. Each parameterised test runs twice, once forcing the
 * named temporary file and once allowing the unnamed one. The tests check contents, permission
 * bits and the exact set of names left in the folder. The permission tests are skipped when run as
 * root.
 */
#include "Morvel/Engine/BackupFile.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "EngineTestSupport.h"

namespace {

// Every test runs with the unnamed temporary file and with the named one of file systems that
// lack O_TMPFILE.
class BackupFileTest : public testing::TestWithParam<bool> {
  protected:
    // ForceNamedTemporary is a static switch shared by every CBackupFile, so the constructor sets
    // it from the parameter and the destructor turns it off again for the tests that follow.
    BackupFileTest() { CBackupFile::ForceNamedTemporary(GetParam()); }
    ~BackupFileTest() override { CBackupFile::ForceNamedTemporary(false); }
    bool Named() const { return GetParam(); }

    TempFolder m_folder;
};

// lstat rather than stat, so a symbolic link reports its own mode and not its target's; 0 stands
// for a path that cannot be examined.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

}  // namespace

TEST_P(BackupFileTest, CommitReplacesTheTargetOnlyWhenComplete) {
    const std::string target = m_folder.Path("b.kst");
    WriteBytes(target, {1, 2, 3});
    ::chmod(target.c_str(), 0640);

    CBackupFile file;
    ASSERT_TRUE(file.Create(target)) << file.Error();
    EXPECT_EQ(file.IsUnnamed(), !Named());
    ASSERT_TRUE(file.Write("\x09\x08", 2));
    // Until the commit the old content is what the target holds; an unnamed file has no name
    // that a killed process could leave behind.
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    // With the named temporary the folder holds b.kst and the temporary's name; the unnamed one
    // adds no entry.
    EXPECT_EQ(m_folder.Names().size(), Named() ? 2u : 1u);
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"b.kst"}));
    // The target was set to 0640 before the write, and its replacement keeps exactly those bits.
    EXPECT_EQ(ModeOf(target) & 07777, 0640u);
}

TEST_P(BackupFileTest, NewFileIsLinkedInWhole) {
    const std::string target = m_folder.Path("new.kst");
    CBackupFile file;
    ASSERT_TRUE(file.Create(target)) << file.Error();
    // Before Commit a new target does not exist: the folder is empty for the unnamed file and
    // holds only the temporary's name for the named one.
    EXPECT_TRUE(m_folder.Names().size() == (Named() ? 1u : 0u));
    ASSERT_TRUE(file.Write("abc", 3));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"new.kst"}));
}

TEST_P(BackupFileTest, AbandonAndDestructionKeepTheOldFile) {
    const std::string target = m_folder.Path("b.kst");
    WriteBytes(target, {1, 2, 3});
    {
        CBackupFile file;
        ASSERT_TRUE(file.Create(target));
        ASSERT_TRUE(file.Write("x", 1));
    }
    // Leaving the scope without Commit destroyed the object; the target still holds 1,2,3 and no
    // temporary name is left.
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"b.kst"}));
}

TEST_P(BackupFileTest, SymbolicLinksAreWrittenThroughAndKept) {
    // One link to an existing file, one relative link to a file not made yet.
    const std::string real = m_folder.Path("real.kst");
    WriteBytes(real, {1});
    ::chmod(real.c_str(), 0600);
    ASSERT_EQ(::symlink(real.c_str(), m_folder.Path("link.kst").c_str()), 0);
    ASSERT_EQ(::symlink("later.kst", m_folder.Path("dangling.kst").c_str()), 0);
    for (const char* name : {"link.kst", "dangling.kst"}) {
        CBackupFile file;
        ASSERT_TRUE(file.Create(m_folder.Path(name))) << name << ": " << file.Error();
        ASSERT_TRUE(file.Write("zz", 2));
        ASSERT_TRUE(file.Commit()) << file.Error();
        // Each name is still a link after the commit, so the content went through to the link's
        // target instead of replacing the link.
        EXPECT_TRUE(S_ISLNK(ModeOf(m_folder.Path(name)))) << name;
    }
    EXPECT_EQ(ReadBytes(real), (std::vector<uint8_t>{'z', 'z'}));
    EXPECT_EQ(ModeOf(real) & 07777, 0600u);
    // The dangling link's relative target later.kst is resolved beside the link and created there.
    EXPECT_EQ(ReadBytes(m_folder.Path("later.kst")), (std::vector<uint8_t>{'z', 'z'}));
    EXPECT_EQ(m_folder.Names(),
              (std::vector<std::string>{"dangling.kst", "later.kst", "link.kst", "real.kst"}));
}

TEST_P(BackupFileTest, VeryLongNamesStillGetATemporaryFileBeside) {
    // A 254-character name leaves little room under the usual 255-byte limit for a temporary name
    // built from it; the commit must still work and leave one entry.
    const std::string target = m_folder.Path(std::string(250, 'n') + ".kst");
    WriteBytes(target, {1});
    CBackupFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Write("ab", 2));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(ReadBytes(target).size(), 2u);
    EXPECT_EQ(m_folder.Names().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Temporary, BackupFileTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "named" : "unnamed";
                         });

// What cannot take a settings file is refused before anything is written, with nothing left.
TEST(BackupTarget, NonFilesAreRefusedWithTheirKindNamed) {
    TempFolder folder;
    ASSERT_EQ(::mkdir(folder.Path("dir.kst").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(folder.Path("fifo.kst").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(folder.Path("dir.kst").c_str(), folder.Path("todir.kst").c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = folder.Path("sock.kst");
    // sun_path has a fixed size and a longer path would be cut, so the test stops instead of
    // binding a wrong name.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::vector<std::string> before = folder.Names();

    struct Case {
        std::string path;
        const char* reason;
    };
    // Each reason is a substring looked for in the refusal text; a trailing slash and the empty
    // path both count as naming a folder.
    const Case cases[] = {
        {folder.Path("dir.kst"), "is a folder, not a settings file"},
        {folder.Path("todir.kst"), "is a folder, not a settings file"},
        {folder.Path("fifo.kst"), "is a FIFO (named pipe)"},
        {socketPath, "is a socket"},
        {"/dev/null", "'/dev/null' is a device node"},
        {folder.Path("missing/b.kst"), "there is no folder"},
        {folder.Path("dir.kst/"), "names a folder"},
        {"", "names a folder"},
    };
    for (const Case& c : cases) {
        const BackupTarget target = CheckBackupTarget(c.path);
        EXPECT_EQ(target.kind, BackupTarget::Kind::Refused) << c.path;
        EXPECT_NE(target.reason.find(c.reason), std::string::npos) << target.reason;
        CBackupFile file;
        EXPECT_FALSE(file.Create(c.path)) << c.path;
        // Create refuses with exactly the reason CheckBackupTarget gives, and after a failed
        // Create both Write and Commit fail as well.
        EXPECT_EQ(file.Error(), target.reason);
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
    }
    // The listing taken before the loop shows that none of the refused attempts left a file.
    EXPECT_EQ(folder.Names(), before);
    EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null")));
    ::close(listener);
}

// Permissions: root may write anything, so these run only as an ordinary user.
class BackupFilePermissions : public testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "root may write every file";
        }
    }
    // The tests lock the folder to 0500; putting back 0700 makes it writable again once the test
    // is over.
    void TearDown() override { ::chmod(m_folder.Root().c_str(), 0700); }
    TempFolder m_folder;
};

TEST_F(BackupFilePermissions, ReadOnlyFileIsRefusedAndNewFilesNeedAWritableFolder) {
    const std::string readOnly = m_folder.Path("ro.kst");
    WriteBytes(readOnly, {1});
    ::chmod(readOnly.c_str(), 0444);
    BackupTarget target = CheckBackupTarget(readOnly);
    EXPECT_EQ(target.kind, BackupTarget::Kind::Refused);
    EXPECT_NE(target.reason.find("Permission denied"), std::string::npos) << target.reason;

    ::chmod(m_folder.Root().c_str(), 0500);
    // With the folder at 0500 nothing new can be created in it, so a target that does not exist
    // yet is refused.
    target = CheckBackupTarget(m_folder.Path("new.kst"));
    EXPECT_EQ(target.kind, BackupTarget::Kind::Refused);
    EXPECT_NE(target.reason.find("cannot create a file in the folder"), std::string::npos);
}

TEST_F(BackupFilePermissions, WritableFileInALockedFolderIsWrittenInPlace) {
    const std::string target = m_folder.Path("b.kst");
    WriteBytes(target, {1, 2, 3, 4, 5});
    ::chmod(target.c_str(), 0620);
    ::chmod(m_folder.Root().c_str(), 0500);
    // A writable file in a folder where no temporary file can be made is judged InPlace instead of
    // refused.
    EXPECT_EQ(CheckBackupTarget(target).kind, BackupTarget::Kind::InPlace);
    CBackupFile file;
    ASSERT_TRUE(file.Create(target)) << file.Error();
    ASSERT_TRUE(file.Write("ab", 2));
    ASSERT_TRUE(file.Commit()) << file.Error();
    // The five old bytes become two, so writing in place cuts the file to the new length, and its
    // 0620 bits are kept.
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{'a', 'b'}));
    EXPECT_EQ(ModeOf(target) & 07777, 0620u);
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"b.kst"}));
}
