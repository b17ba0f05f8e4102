/*
 * Checks how baselib::BuildPath, CPathBuffer and CPathName turn a file name, an optional base
 * folder, an optional default extension and a current folder into one absolute path. It also
 * checks GetProgramDirectory and MatchWildcard. One parameterized body runs every PathCase row
 * through BuildPath with an output that already holds text. An empty expected string means the
 * call must fail and leave the output empty. The rows cover joining, extensions, dropped "." parts
 * and doubled slashes, a ".." left as given, and the PATH_MAX length limit. The class tests then
 * check that the buffer and name classes follow the same rule and add the file title and folder.
 */
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Baselib/filefiofn.h"
#include "CaseName.h"

namespace {

constexpr const char* kCwd = "/home/user/work";
// The test body tells refusal from success only by expected.empty(), so every row meant to succeed
// must give a non-empty expected path.
const std::string kRefused;  // no built path is ever empty

struct PathCase {
    const char* name;
    std::string file;
    const char* base;
    const char* extension;
    const char* cwd;
    std::string expected;  // kRefused: the path is refused
};

// Found by gtest through argument lookup, so a failing row prints its name only, instead of the
// field dump that the rows with PATH_MAX-long names would make.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

class PathRuleTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRuleTest, BuildsTheAbsolutePath) {
    const PathCase& c = GetParam();
    // Starts with text so that a refused call must clear the output itself; a call that left it
    // untouched would fail the empty check.
    std::string out = "stale";
    const bool built = baselib::BuildPath(c.file.c_str(), c.base, c.extension, c.cwd, out);
    if (c.expected.empty()) {
        EXPECT_FALSE(built);
        EXPECT_EQ(out, "");
    } else {
        EXPECT_TRUE(built);
        EXPECT_EQ(out, c.expected);
    }
}

// One slash plus PATH_MAX - 10 letters gives PATH_MAX - 9 bytes. With a joining slash and a
// 20-letter name the result is PATH_MAX + 12 bytes, so it is refused. The string lives at
// namespace scope, so the c_str() pointer held by its row stays valid.
const std::string kLongFolder = "/" + std::string(PATH_MAX - 10, 'd');

// Length rows: "/" plus PATH_MAX - 2 letters is PATH_MAX - 1 characters, which fills PATH_MAX with
// the terminating zero and is accepted. One more letter is refused. "/" plus PATH_MAX - 3 letters
// plus ".kst" is PATH_MAX + 2 and is refused. 3 * PATH_MAX slashes are refused even though
// dropping repeated slashes would leave only "/".
INSTANTIATE_TEST_SUITE_P(
    Baselib, PathRuleTest,
    ::testing::ValuesIn(std::vector<PathCase>{
        {"HandOverFileInProgramFolder", "$$list$$.$$$", "/opt/q5", nullptr, kCwd,
         "/opt/q5/$$list$$.$$$"},
        {"DefaultExtensionAdded", "Tool", "/opt/q5", "exe", kCwd, "/opt/q5/Tool.exe"},
        {"AbsoluteNameKeepsItsOwnExtension", "/x/y.bin", "/opt/q5", "exe", kCwd, "/x/y.bin"},
        {"AbsoluteNameIgnoresTheBase", "/tmp/a", "/opt/q5", nullptr, kCwd, "/tmp/a"},
        {"BackslashIsAnOrdinaryCharacter", "\\tmp\\a", "/opt/q5", nullptr, kCwd,
         "/opt/q5/\\tmp\\a"},
        {"NoBaseMeansTheCurrentFolder", "f.kst", nullptr, nullptr, kCwd, "/home/user/work/f.kst"},
        {"RelativeBaseJoinsTheCurrentFolder", "f", "sub/dir", nullptr, kCwd,
         "/home/user/work/sub/dir/f"},
        {"EmptyBaseIsTheCurrentFolder", "f", "", nullptr, kCwd, "/home/user/work/f"},
        {"BaseEndingInSlash", "f", "/opt/", nullptr, kCwd, "/opt/f"},
        {"RootBase", "f", "/", nullptr, kCwd, "/f"},
        {"ExtensionGivenWithItsDot", "f", "/opt", ".kst", kCwd, "/opt/f.kst"},
        {"NameEndingInDotGetsNoSecondDot", "f.", "/opt", "kst", kCwd, "/opt/f.kst"},
        {"DotInAFolderIsNoExtension", "dir.d/f", "/opt", "kst", kCwd, "/opt/dir.d/f.kst"},
        {"EmptyDefaultExtensionAddsNothing", "f", "/opt", "", kCwd, "/opt/f"},
        {"LeadingDotNameHasAnExtension", ".profile", "/opt", "kst", kCwd, "/opt/.profile"},
        {"DotComponentsAndRepeatedSlashesDropped", "./a//b/./c", "/opt//", nullptr, kCwd,
         "/opt/a/b/c"},
        {"DotDotLeftToTheKernel", "../x.kst", "/opt/q5/bin", nullptr, kCwd, "/opt/q5/bin/../x.kst"},
        {"TrailingSlashKept", "sub/", "/opt", nullptr, kCwd, "/opt/sub/"},
        {"NoCurrentFolderRefusesARelativePath", "f", nullptr, nullptr, nullptr, kRefused},
        {"NoCurrentFolderAbsoluteBaseServes", "f", "/opt", nullptr, nullptr, "/opt/f"},
        {"LongestPathAccepted", std::string(PATH_MAX - 2, 'n'), "/", nullptr, kCwd,
         "/" + std::string(PATH_MAX - 2, 'n')},
        {"OneByteTooLongRefused", std::string(PATH_MAX - 1, 'n'), "/", nullptr, kCwd, kRefused},
        {"JoinedResultTooLongRefused", std::string(20, 'n'), kLongFolder.c_str(), nullptr, kCwd,
         kRefused},
        {"ExtensionMakesItTooLong", std::string(PATH_MAX - 3, 'n'), "/", "kst", kCwd, kRefused},
        {"HugeNameRefused", std::string(3 * PATH_MAX, '/'), nullptr, nullptr, kCwd, kRefused},
    }),
    CaseName());

}  // namespace

// The file title is expected to end at the first dot of the last part: "b.c.kst" gives "b" and
// ".hidden" gives "". The folder of a top-level name is "/".
TEST(PathBuffer, UsesTheRealCurrentFolderAndTakesTitlesAndFolders) {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    CPathBuffer relative("Settings.old.kst");
    EXPECT_TRUE(relative.IsValid());
    // The slash is left out when the test runs in "/", where joining would otherwise give
    // "//Settings.old.kst".
    EXPECT_EQ(std::string(relative.GetText()),
              std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + "Settings.old.kst");
    EXPECT_STREQ(relative.GetFileTitle(), "Settings");

    CPathBuffer nested("/a/b.c.kst");
    EXPECT_STREQ(nested.GetFileTitle(), "b");
    EXPECT_STREQ(nested.GetDirectory(), "/a");
    EXPECT_STREQ(CPathBuffer("/top").GetDirectory(), "/");
    EXPECT_STREQ(CPathBuffer("/x/.hidden").GetFileTitle(), "");

    // PATH_MAX letters under "/" make PATH_MAX + 1 characters. The object must report itself
    // invalid and hand out empty text and title, not a cut-down path.
    CPathBuffer refused(std::string(PATH_MAX, 'n').c_str(), "/");
    EXPECT_FALSE(refused.IsValid());
    EXPECT_STREQ(refused.GetText(), "");
    EXPECT_STREQ(refused.GetFileTitle(), "");
}

// Set returns false on refusal and also clears the text held from the earlier, valid path.
TEST(PathName, FollowsTheSameRule) {
    CPathName path("Tool", "/opt/q5", "exe");
    EXPECT_TRUE(path.IsValid());
    EXPECT_EQ(path.GetText(), "/opt/q5/Tool.exe");
    EXPECT_EQ(path.GetFileTitle(), "Tool");
    EXPECT_EQ(path.GetDirectory(), "/opt/q5");
    EXPECT_EQ(CPathName("/top").GetDirectory(), "/");
    EXPECT_FALSE(path.Set(std::string(PATH_MAX, 'n').c_str(), "/"));
    EXPECT_EQ(path.GetText(), "");
}

// Expects an absolute folder with no trailing slash that holds the running binary named
// baselib_tests.
TEST(ProgramDirectory, IsTheFolderOfTheRunningExecutable) {
    const std::string folder = GetProgramDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder[0], '/');
    EXPECT_NE(folder.back(), '/');
    EXPECT_EQ(FileExists((folder + "/baselib_tests").c_str()), 1);
}

struct WildcardCase {
    const char* mask;
    const char* name;
    bool matches;
};

// Brackets and backslashes must match only themselves, the match is case-sensitive, "?" needs
// exactly one character and "*" may match nothing. For "a*b*c" against "aXbYbZc" the first star
// must give up its first try at "b" for the final "c" to match.
TEST(Wildcard, StarAndQuestionMarkOnlyEverythingElseLiteral) {
    const WildcardCase cases[] = {
        {"*.kst", "a.kst", true},
        {"*.kst", "a.kst.bak", false},
        {"*.kst", ".kst", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"?", "", false},
        {"?", "x", true},
        {"*", "", true},
        {"**a", "bbba", true},
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"a\\b", "a\\b", true},
        {"Settings [o*", "Settings [old].kst", true},
        {"A.kst", "a.kst", false},
    };
    // The rows have no names, so each failure message prints the mask and the name.
    for (const WildcardCase& c : cases) {
        EXPECT_EQ(baselib::MatchWildcard(c.mask, c.name), c.matches)
            << "mask '" << c.mask << "' name '" << c.name << "'";
    }
}
