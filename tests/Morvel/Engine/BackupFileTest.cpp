#include "Morvel/Engine/BackupFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "EngineTestSupport.h"

TEST(BackupFile, CommitReplacesTheTargetOnlyWhenComplete) {
    TempFolder folder;
    const std::string target = folder.Path("b.kst");
    WriteBytes(target, {1, 2, 3});
    ::chmod(target.c_str(), 0640);

    CBackupFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Write("\x09\x08", 2));
    // Until the commit the old content is what the target holds.
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(folder.Names().size(), 2u);
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"b.kst"}));
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(BackupFile, AbandonAndDestructionKeepTheOldFile) {
    TempFolder folder;
    const std::string target = folder.Path("b.kst");
    WriteBytes(target, {1, 2, 3});
    {
        CBackupFile file;
        ASSERT_TRUE(file.Create(target));
        ASSERT_TRUE(file.Write("x", 1));
    }
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"b.kst"}));
}

TEST(BackupFile, UnwritablePlacesFailWithoutLeavingFiles) {
    TempFolder folder;
    CBackupFile file;
    EXPECT_FALSE(file.Create(folder.Path("missing/b.kst")));
    EXPECT_FALSE(file.Create(""));
    EXPECT_FALSE(file.Write("x", 1));
    EXPECT_FALSE(file.Commit());
    // A folder in the target's place: the rename fails and the temporary file goes.
    ::mkdir(folder.Path("dir.kst").c_str(), 0755);
    ASSERT_TRUE(file.Create(folder.Path("dir.kst")));
    EXPECT_FALSE(file.Commit());
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"dir.kst"}));
}

TEST(BackupFile, VeryLongNamesStillGetATemporaryFileBeside) {
    TempFolder folder;
    const std::string target = folder.Path(std::string(250, 'n') + ".kst");
    CBackupFile file;
    ASSERT_TRUE(file.Create(target));
    ASSERT_TRUE(file.Write("ab", 2));
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadBytes(target).size(), 2u);
}
