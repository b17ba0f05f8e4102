/*
 * Tests os::ParseCommandLine against a small option table. A helper puts a program name in front
 * and passes the strings' own buffers as argv. A parameterised table then checks the operands, the
 * last --region value and the first error for each argument list. Further tests cover repeated and
 * optional values, the help and version flags, and a POSIXLY_CORRECT environment. A forked child
 * checks that descriptors 1 and 2, once closed, are reopened before any other file can take them.
 */
#include "Platform/Os/CommandLine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CaseName.h"

namespace {

using Value = os::OptionEntry::Value;

// Each entry gives a long name, a short letter (0 for none), whether a value is taken, the value's
// name as quoted in errors (NAME shows up in "needs a value (NAME)") and a description.
const std::vector<os::OptionEntry> kTable = {
    {"simulate", 0, Value::Optional, "FILE", "a simulated product"},
    {"region", 0, Value::Required, "NAME", "the region"},
    {"yes", 'y', Value::None, nullptr, "no question"},
    {"fault", 0, Value::Required, "KEY=VALUE", nullptr},
};

// The program name is inserted before any pointer is taken, because an insert may move the strings
// and leave earlier data() pointers dangling; argc is argv's size and no terminating null pointer
// is added.
os::CommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "program");
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    return os::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kTable);
}

// Expected results for one argument list; an empty region or error means none is expected, and
// name labels the case through CaseName.
struct ParseCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> operands;
    std::string region;  // the last --region
    std::string error;
};

class CommandLineCases : public testing::TestWithParam<ParseCase> {};

}  // namespace

TEST_P(CommandLineCases, GiveOperandsOptionsOrTheFirstError) {
    const ParseCase& c = GetParam();
    const os::CommandLine line = Parse(c.args);
    EXPECT_EQ(line.operands, c.operands);
    EXPECT_EQ(line.Value("region"), c.region);
    EXPECT_EQ(line.error, c.error);
}

// Parsing goes on after an error: in "unknownLong" the operand "a" and region "R" are still
// recorded after --bogus, while "firstErrorIsKept" keeps only the first of two messages; a
// required value takes the next word even when it starts with a dash, as "-z" does.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineCases,
    testing::Values(
        ParseCase{"optionsAnywhere",
                  {"update", "--region", "A", "f.kst", "-y"},
                  {"update", "f.kst"},
                  "A",
                  ""},
        ParseCase{"valueInTheSameWord", {"--region=B", "x"}, {"x"}, "B", ""},
        ParseCase{"valueThatLooksLikeAnOption", {"--region", "-z", "x"}, {"x"}, "-z", ""},
        ParseCase{"lastValueWins", {"--region", "A", "--region=C"}, {}, "C", ""},
        ParseCase{"dashesEndTheOptions",
                  {"a", "--", "--region", "-y", "-"},
                  {"a", "--region", "-y", "-"},
                  "",
                  ""},
        ParseCase{"singleDashIsAnOperand", {"-"}, {"-"}, "", ""},
        ParseCase{"unknownLong",
                  {"a", "--bogus", "--region", "R"},
                  {"a"},
                  "R",
                  "unknown option '--bogus'"},
        ParseCase{"unknownShort", {"-x"}, {}, "", "unknown option '-x'"},
        ParseCase{
            "missingValue", {"a", "--region"}, {"a"}, "", "option '--region' needs a value (NAME)"},
        ParseCase{"valueWhereNoneIsTaken", {"--yes=1"}, {}, "", "option '--yes' takes no value"},
        ParseCase{"firstErrorIsKept", {"--bogus", "-x"}, {}, "", "unknown option '--bogus'"}),
    CaseName());

// --fault keeps both values in order, and "--fault=b=2" splits at the first '='. --simulate
// without '=' counts as present with an empty value, so the default "unset" is not returned.
// --help and --version, absent from the table, set flags and are not stored as options.
TEST(CommandLine, RepeatedOptionsAndOptionalValuesAreKept) {
    const os::CommandLine line =
        Parse({"--fault", "a=1", "--simulate", "--fault=b=2", "--help", "--version"});
    EXPECT_EQ(line.options.at("fault"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_TRUE(line.Has("simulate"));
    EXPECT_EQ(line.Value("simulate", "unset"), "");
    EXPECT_EQ(Parse({"--simulate=unix:/s"}).Value("simulate"), "unix:/s");
    EXPECT_TRUE(line.help);
    EXPECT_TRUE(line.version);
    EXPECT_FALSE(line.Has("help"));
}

// With POSIXLY_CORRECT set, getopt stops at the first operand unless told otherwise: options after
// the command must still count.
TEST(CommandLine, OptionsAfterOperandsCountWhateverTheEnvironmentSays) {
    ::setenv("POSIXLY_CORRECT", "1", 1);
    // The variable is set only around this one parse and unset before any check, so other tests
    // never see it.
    const os::CommandLine line = Parse({"list", "--region", "A", "-y"});
    ::unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(line.operands, std::vector<std::string>{"list"});
    EXPECT_EQ(line.Value("region"), "A");
    EXPECT_TRUE(line.Has("yes"));
}

// In a child: descriptors 1 and 2 closed, then reopened; a file opened next must not get them.
TEST(ReopenClosedStandardStreams, ClosedDescriptorsGetDevNullBeforeAnythingElse) {
    // The work is done in a forked child so the runner's own stdout and stderr stay open; the
    // child reports through its exit status, since gtest assertions made there would not reach the
    // parent.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(STDOUT_FILENO);
        ::close(STDERR_FILENO);
        const unsigned closed = os::ReopenClosedStandardStreams();
        // next > 2 shows that descriptors 0 to 2 were already taken when this file was opened.
        const int next = ::open("/dev/null", O_RDONLY);
        struct stat info {};
        const bool isNull = ::fstat(STDOUT_FILENO, &info) == 0 && S_ISCHR(info.st_mode);
        ::_exit(closed == 6u && next > 2 && isNull ? 0 : 1);
    }
    int status = 0;
    // The parent waits for this child and passes only if it exited normally with status 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
