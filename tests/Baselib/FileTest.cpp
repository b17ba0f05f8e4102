/*
 * Tests the Baselib file helpers against files made in a fresh temporary folder per test.
 * ReadLines loads a file into a CArgcArgv, ending lines only at CR LF and cutting lines longer
 * than its buffer into pieces. CBufferedFile reads and writes through small buffers, answers -1
 * when closed or used against its open mode, and reports unwritten data at Close. FileExists and
 * DirectoryExists tell files from folders, match wildcards in the last component and fill or clear
 * a FindFileData.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "Baselib/argcargv.h"
#include "Baselib/filefiofn.h"
#include "CaseName.h"
#include "TempFolder.h"

namespace {

// A fresh folder per test, removed afterwards.
class FolderTest : public ::testing::Test {
  protected:
    // Fails the test at once if no folder was made, so Path never builds names from an empty root.
    void SetUp() override { ASSERT_FALSE(m_folder.empty()); }

    std::string Path(const std::string& name) const { return m_temp.Path(name); }
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = Path(name);
        // Binary mode writes the bytes exactly, with no newline translation.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempFolder m_temp;
    // Declared after m_temp, so the folder exists when this is initialised.
    const std::string m_folder = m_temp.Root();
};

std::vector<std::string> Entries(const CArgcArgv& array) {
    std::vector<std::string> entries;
    for (int i = 0; i < array.GetCount(); ++i) {
        entries.emplace_back(array.GetAt(i));
    }
    return entries;
}

struct LinesCase {
    const char* name;
    std::string content;
    std::vector<std::string> expected;
};

void PrintTo(const LinesCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLinesTest : public FolderTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(ReadLinesTest, ReadsEveryLine) {
    const LinesCase& c = GetParam();
    CArgcArgv lines;
    lines.Add("left over from before");
    // ReadLines returns 1 when the file was read; the entry added before must be gone afterwards.
    ASSERT_EQ(lines.ReadLines(Write("lines.txt", c.content).c_str()), 1);
    EXPECT_EQ(Entries(lines), c.expected);
    for (int i = 0; i < lines.GetCount(); ++i) {
        if (lines.GetAt(i)[0] == '\0') {
            EXPECT_EQ(*lines.GetSlot(i), nullptr) << "entry " << i;
        }
    }
}

// Only CR LF ends a line, while a lone LF stays in the text. Lines are cut at 4095 bytes, so 5000
// bytes give 4095 + 905. In the refill case 100 + 2 + 3993 puts the CR at byte 4095, and a NUL
// ends the entry's text.
INSTANTIATE_TEST_SUITE_P(
    Baselib, ReadLinesTest,
    ::testing::ValuesIn(std::vector<LinesCase>{
        {"CrLfEnds", "a\r\nb\r\n", {"a", "b"}},
        {"LfWithoutCrStaysInTheLine", "a\nb\n", {"a\nb\n"}},
        {"LfInsideACrLfLine", "a\nb\r\nc", {"a\nb", "c"}},
        {"LastLineWithoutEnd", "a\r\nlast", {"a", "last"}},
        {"CrBeforeTheEndOfFileRemoved", "a\r", {"a"}},
        {"EmptyFileGivesNoEntries", "", {}},
        {"EmptyLinesAreAbsentEntries", "\r\n\r\nx\r\n", {"", "", "x"}},
        {"LfAtTheStartOfALineEndsIt", "\nx", {"", "x"}},
        {"LineLongerThanTheBufferComesInPieces",
         std::string(5000, 'x') + "\r\ny\r\n",
         {std::string(4095, 'x'), std::string(905, 'x'), "y"}},
        {"CrLfAcrossARefillOfTheFileBuffer",
         std::string(100, 'a') + "\r\n" + std::string(3993, 'b') + "\r\nz",
         {std::string(100, 'a'), std::string(3993, 'b'), "z"}},
        {"NulByteKeepsTheRestOfTheLineOutOfTheEntry", std::string("a\0b\r\nc", 6), {"a", "c"}},
    }),
    CaseName());

using ReadLinesFailure = FolderTest;

TEST_F(ReadLinesFailure, MissingFileFolderAndNullPathGiveZero) {
    CArgcArgv lines;
    EXPECT_EQ(lines.ReadLines(nullptr), 0);
    EXPECT_EQ(lines.ReadLines(Path("missing").c_str()), 0);
    // A folder is not a readable file of lines.
    EXPECT_EQ(lines.ReadLines(m_folder.c_str()), 0);
}

using BufferedFile = FolderTest;

TEST_F(BufferedFile, ReadLineFlagsChooseTheEndsAndWhatIsRemoved) {
    const std::string path = Write("flags.txt", "a\nb\r\nc");
    char line[16];
    CBufferedFile file;
    // The last argument is the buffer size; 4 bytes forces refills within these short lines.
    ASSERT_EQ(file.Open(path.c_str(), "rb", 4), 1);
    // With these flags a lone LF ends a line too, and each line keeps its end bytes.
    EXPECT_STREQ(file.ReadLine(line, sizeof line, false, true), "a\n");
    EXPECT_STREQ(file.ReadLine(line, sizeof line, false, true), "b\r\n");
    EXPECT_STREQ(file.ReadLine(line, sizeof line, false, true), "c");
    EXPECT_EQ(file.ReadLine(line, sizeof line, false, true), nullptr);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.ReadLine(line, sizeof line, true, false), nullptr);
}

TEST_F(BufferedFile, WritesThroughASmallBufferAndReadsBack) {
    const std::string path = Path("out.bin");
    std::string data;
    for (int i = 0; i < 1000; ++i) {
        // i * 7 wraps in a char, giving varied bytes, zeros included.
        data += static_cast<char>(i * 7);
    }
    CBufferedFile out;
    // A 3-byte buffer makes nearly every write go through a flush.
    ASSERT_EQ(out.Open(path.c_str(), "wb", 3), 1);
    EXPECT_EQ(out.Write(data.data(), static_cast<int>(data.size())), 1000);
    // Only the low byte is written, and it is what PutByte returns.
    EXPECT_EQ(out.PutByte(0x1FF), 0xFF);
    EXPECT_EQ(out.Read(&data[0], 1), -1);  // opened for writing
    EXPECT_EQ(out.Close(), 0);
    data += '\xFF';

    CBufferedFile in;
    ASSERT_EQ(in.Open(path.c_str(), "rb", 7), 1);
    std::string back(2000, '\0');
    // Read returns how many bytes it got when fewer than asked remain, and 0 at the end.
    EXPECT_EQ(in.Read(&back[0], 2000), 1001);
    back.resize(1001);
    EXPECT_EQ(back, data);
    EXPECT_EQ(in.Read(&back[0], 10), 0);
    EXPECT_EQ(in.Write("x", 1), -1);  // opened for reading
}

TEST_F(BufferedFile, ClosedStreamGivesMinusOne) {
    CBufferedFile file;
    char byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), -1);
    EXPECT_EQ(file.Write(&byte, 1), -1);
    EXPECT_EQ(file.Flush(), -1);
    EXPECT_EQ(file.PutByte('x'), -1);
    // A failed Open returns 0 and leaves the object closed.
    EXPECT_EQ(file.Open(Path("missing").c_str(), "rb", 16), 0);
    EXPECT_FALSE(file.IsOpen());
}

TEST(BufferedFileFull, CloseReportsDataThatCouldNotBeWritten) {
    CBufferedFile file;
    // /dev/full opens normally but every write to it fails for lack of space.
    ASSERT_EQ(file.Open("/dev/full", "wb", 64), 1);
    EXPECT_EQ(file.Write("settings", 8), 8);  // still in the buffer
    // The flush at Close is where the write fails, and Close reports it as -1.
    EXPECT_EQ(file.Close(), -1);
}

// ---------------------------------------------------------------------------------------------
// Existence tests

class ExistenceTest : public FolderTest {
  protected:
    void SetUp() override {
        FolderTest::SetUp();
        // Square brackets and a leading dot test how the wildcard matching treats them.
        Write("Settings [old].kst", "12345");
        Write(".hidden", "");
        std::filesystem::create_directory(Path("sub"));
        std::filesystem::create_directory(Path("dir.kst.d"));
    }
};

TEST_F(ExistenceTest, FilesAndFoldersAreTellApart) {
    const std::string file = Path("Settings [old].kst");
    EXPECT_EQ(FileExists(file.c_str()), 1);
    EXPECT_EQ(DirectoryExists(file.c_str()), 0);
    EXPECT_EQ(FileExists(Path("sub").c_str()), 0);
    EXPECT_EQ(DirectoryExists(Path("sub").c_str()), 1);
    EXPECT_EQ(FileExists(Path("missing").c_str()), 0);
    EXPECT_EQ(DirectoryExists(Path("missing").c_str()), 0);
    EXPECT_EQ(FileExists(Path("missing/x").c_str()), 0);
    EXPECT_EQ(FileExists(""), 0);
    EXPECT_EQ(FileExists(nullptr), 0);
    EXPECT_EQ(DirectoryExists(Path(".").c_str()), 0);  // "." and ".." are skipped
}

TEST_F(ExistenceTest, WildcardsMatchInTheLastComponent) {
    FindFileData info;
    // With a pattern, the first match fills info with its name, size and attributes.
    EXPECT_EQ(FileExists(Path("*.kst").c_str(), &info), 1);
    EXPECT_STREQ(info.name, "Settings [old].kst");  // not the folder dir.kst.d
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.attributes & FindFileData::kAttributeDirectory, 0u);

    // '?' matches exactly one character, and DirectoryExists matches only folders.
    EXPECT_EQ(DirectoryExists(Path("s?b").c_str(), &info), 1);
    EXPECT_STREQ(info.name, "sub");
    EXPECT_NE(info.attributes & FindFileData::kAttributeDirectory, 0u);
    EXPECT_EQ(FileExists(Path("s?b").c_str()), 0);
    EXPECT_EQ(FileExists(Path(".h*").c_str()), 1);
    EXPECT_EQ(FileExists(Path("Settings [o*").c_str()), 1);  // '[' is no bracket expression
    EXPECT_EQ(FileExists(Path("*.bak").c_str()), 0);
}

TEST_F(ExistenceTest, InfoIsClearedWhenNothingMatches) {
    FindFileData info;
    info.attributes = 0xFFFF;
    info.name[0] = 'x';
    // A miss resets every field the test set before the call.
    EXPECT_EQ(FileExists(Path("nothing*").c_str(), &info), 0);
    EXPECT_EQ(info.attributes, 0u);
    EXPECT_STREQ(info.name, "");
}

TEST_F(ExistenceTest, OverLongPatternIsRefused) {
    // A pattern longer than PATH_MAX is answered 0 by both functions.
    const std::string tooLong = m_folder + "/" + std::string(PATH_MAX, '*');
    EXPECT_EQ(FileExists(tooLong.c_str()), 0);
    EXPECT_EQ(DirectoryExists(tooLong.c_str()), 0);
}

}  // namespace
