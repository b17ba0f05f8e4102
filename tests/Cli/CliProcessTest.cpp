// q5cli as a process of its own on the simulated product inside it (1 ms per report): what a
// script or a terminal does to it. A closed output pipe, a hang-up, Ctrl-C, SIGTERM and SIGKILL
// arrive while a backup of the 64 KiB region runs (about 3000 reports, seconds of work), after its
// first progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CaseName.h"
#include "CliProcess.h"
#include "EngineTestSupport.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Platform/Os/InstanceLock.h"
#include "Platform/Os/Version.h"

namespace {

class CliProcessTest : public testing::Test {
  protected:
    CliProcessTest() { ::mkdir(m_runtime.c_str(), 0700); }

    // A backup of the 64 KiB region with JSON lines: the first line is its first progress.
    std::vector<std::string> BackupArgs() const {
        return {"--simulate", "--json", "backup", "Scenes", m_folder.Path("scenes.kst")};
    }
    void ExpectCompleteBackup() const {
        const std::vector<uint8_t> file = ReadBytes(m_folder.Path("scenes.kst"));
        EXPECT_EQ(file.size(), 48u + 0x10000u);
        EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"scenes.kst"});
    }

    TempFolder m_folder;
    TempFolder m_other;
    const std::string m_runtime = m_other.Path("run");
};

}  // namespace

// The transfer is finished, and the lost output is still a failure: whoever reads the status
// learns that the result line never arrived.
TEST_F(CliProcessTest, ClosedOutputPipeNeitherKillsNorStopsTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.CloseOutput();
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_EQ(cli.Error(),
              "q5cli: standard output could not be written (Broken pipe); the backup itself "
              "succeeded\n");
    ExpectCompleteBackup();
}

TEST_F(CliProcessTest, UpdateWritingToAClosedPipeStillFinishes) {
    CNVMemMap settings;
    settings.fileType = 0x0101;
    std::vector<uint32_t> words(0x800 / 4, 0x5A5A0000u);
    const std::string path = m_folder.Path("settings.kst");
    WriteBytes(path, SettingsFileBytes(settings, words, "9.0"));
    CliProcess cli({"--simulate", "update", path}, m_runtime);
    cli.CloseOutput();  // before its first line
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_NE(cli.Error().find("the update itself succeeded"), std::string::npos) << cli.Error();
}

TEST_F(CliProcessTest, HangUpDoesNotStopTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.Signal(SIGHUP);
    const std::string rest = cli.ReadAll();
    EXPECT_NE(rest.find("\"caption\":\"Backup Succeeded\""), std::string::npos) << rest;
    EXPECT_EQ(cli.Wait(), 0) << cli.Error();
    ExpectCompleteBackup();
}

class CliStopSignal : public CliProcessTest, public testing::WithParamInterface<int> {};

TEST_P(CliStopSignal, StopsTheBackupAtAStepAndSaysSo) {
    const std::string target = m_folder.Path("scenes.kst");
    WriteBytes(target, {1, 2, 3});
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.Signal(GetParam());
    const std::string rest = cli.ReadAll();
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    EXPECT_NE(rest.find("\"detail\":\"interrupted: '" + target +
                        "' was not written, and the device is as it was"),
              std::string::npos)
        << rest;
    EXPECT_EQ(ReadBytes(target), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{"scenes.kst"});
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignal, testing::Values(SIGINT, SIGTERM),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "interrupt" : "terminate");
                         });

TEST_F(CliProcessTest, KilledBackupLeavesNoTemporaryFile) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_TRUE(cli.ReadUntil("\"event\":\"progress\""));
    cli.Signal(SIGKILL);
    EXPECT_EQ(cli.Wait(), 128 + SIGKILL);
    EXPECT_TRUE(m_folder.Names().empty());
}

struct HolderCase {
    const char* name;
    const char* holder;
    const char* message;
};

class CliLockHolder : public CliProcessTest, public testing::WithParamInterface<HolderCase> {};

TEST_P(CliLockHolder, RefusalNamesTheProgramThatHoldsTheLock) {
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
    os::InstanceLock lock;
    lock.SetProgramName(GetParam().holder);
    const os::InstanceLock::Result result = lock.TryAcquire();
    previous != nullptr ? ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1)
                        : ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(result, os::InstanceLock::Result::Acquired);

    CliProcess cli({"--simulate", "list"}, m_runtime);
    EXPECT_EQ(cli.ReadAll(), "");
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(cli.Error(), std::string("q5cli: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliLockHolder,
    testing::Values(HolderCase{"window", "q5updater",
                               "the Q5 Updater window is running; close it before using q5cli"},
                    HolderCase{"otherCli", "q5cli",
                               "another q5cli is using the device; wait until it has ended"}),
    CaseName());

TEST_F(CliProcessTest, HelpNamesEveryCommandAndTheExitStatuses) {
    CliProcess help({"--help"}, m_runtime);
    const std::string text = help.ReadAll();
    EXPECT_EQ(help.Wait(), 0);
    for (const char* part :
         {"list", "backup REGION FILE", "update FILE", "verify FILE", "--region NAME", "--yes",
          "--json", "--simulate", "exit status: 0", "2 usage error"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    CliProcess wrong({"--simulate", "frobnicate"}, m_runtime);
    EXPECT_EQ(wrong.Wait(), 2);
    EXPECT_NE(wrong.Error().find("unknown command 'frobnicate'"), std::string::npos);
}

namespace {

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;  // after --simulate, in the folder of the settings files
    int status;
    const char* error;  // the first line of standard error begins so ("" for none)
};

class CliArguments : public CliProcessTest, public testing::WithParamInterface<ArgumentCase> {
  protected:
    void SetUp() override {
        CNVMemMap settings;
        settings.fileType = 0x0101;
        const std::vector<uint8_t> file =
            SettingsFileBytes(settings, std::vector<uint32_t>(16, 0x12345678u), "9.0");
        WriteBytes(m_folder.Path("-x.kst"), file);
        WriteBytes(m_folder.Path("s.kst"), file);
    }
};

}  // namespace

// The whole line is judged before the device is touched: anything extra or unknown is status 2
// with the reason on the first line of standard error; `--` lets a file begin with '-'.
TEST_P(CliArguments, AreJudgedStrictly) {
    const ArgumentCase& c = GetParam();
    std::vector<std::string> args = {"--simulate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string folder = m_folder.Root();
    CliProcess cli(args, m_runtime, [&folder] { (void)::chdir(folder.c_str()); });
    const std::string out = cli.ReadAll();
    EXPECT_EQ(cli.Wait(), c.status) << out << cli.Error();
    const std::string error = cli.Error();
    EXPECT_EQ(error.substr(0, error.find('\n')).rfind(c.error, 0), 0u) << error;
    if (c.status == 2) {
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliArguments,
    testing::Values(
        ArgumentCase{"listExtra", {"list", "extra"}, 2, "q5cli: unexpected argument 'extra'"},
        ArgumentCase{"listUnknown", {"list", "--bogus"}, 2, "q5cli: unknown option '--bogus'"},
        ArgumentCase{"listUnknownShort", {"-z", "list"}, 2, "q5cli: unknown option '-z'"},
        ArgumentCase{
            "listAfterDashes", {"list", "--", "--json"}, 2, "q5cli: unexpected argument '--json'"},
        ArgumentCase{"listRegion",
                     {"list", "--region", "Settings"},
                     2,
                     "q5cli: --region does not apply to list"},
        ArgumentCase{
            "jsonWithValue", {"--json=yes", "list"}, 2, "q5cli: option '--json' takes no value"},
        ArgumentCase{"noCommand", {}, 2, "q5cli: no command given"},
        ArgumentCase{"unknownCommand", {"frobnicate"}, 2, "q5cli: unknown command 'frobnicate'"},
        ArgumentCase{"backupExtra",
                     {"backup", "Settings", "a.kst", "b.kst"},
                     2,
                     "q5cli: unexpected argument 'b.kst'"},
        ArgumentCase{"backupYes",
                     {"backup", "Settings", "a.kst", "-y"},
                     2,
                     "q5cli: --yes does not apply to backup"},
        ArgumentCase{"backupDashFile", {"backup", "Settings", "--", "-b.kst"}, 0, ""},
        ArgumentCase{
            "updateExtra", {"update", "s.kst", "t.kst"}, 2, "q5cli: unexpected argument 't.kst'"},
        ArgumentCase{
            "updateUnknown", {"update", "s.kst", "--force"}, 2, "q5cli: unknown option '--force'"},
        ArgumentCase{"updateRegionWithoutName",
                     {"update", "s.kst", "--region"},
                     2,
                     "q5cli: option '--region' needs a value"},
        ArgumentCase{"updateDashFileAsOption",
                     {"update", "-x.kst", "--yes"},
                     2,
                     "q5cli: unknown option '-x'"},
        ArgumentCase{"updateDashFile", {"update", "--yes", "--", "-x.kst"}, 0, ""},
        ArgumentCase{
            "updateOptionsAnywhere", {"--yes", "update", "--region=Settings", "s.kst"}, 0, ""},
        ArgumentCase{
            "verifyYes", {"verify", "s.kst", "--yes"}, 2, "q5cli: --yes does not apply to verify"},
        ArgumentCase{"verifyNoFile",
                     {"verify", "--region", "Settings"},
                     2,
                     "q5cli: verify takes a settings file"},
        ArgumentCase{"verifyDashFile",
                     {"verify", "--", "-x.kst"},
                     1,
                     "Verify: The region Q5 Settings differs from '-x.kst'."},
        ArgumentCase{"waitNotANumber",
                     {"--wait", "soon", "list"},
                     2,
                     "q5cli: --wait takes a whole number of seconds"}),
    CaseName());

TEST_F(CliProcessTest, VersionIsTheProgramsOne) {
    CliProcess cli({"--version"}, m_runtime);
    EXPECT_EQ(cli.ReadAll(), std::string("q5cli ") + Q5_VERSION + "\n");
    EXPECT_EQ(cli.Wait(), 0);
}

namespace {

// The runtime folder's files and their content: the lock file must come out of a run as it
// went in.
std::map<std::string, std::vector<uint8_t>> FolderContent(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> content;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) {
            content[entry.path().string()] = ReadBytes(entry.path().string());
        }
    }
    return content;
}

struct LostOutputCase {
    const char* name;
    std::function<void()> setUp;  // in the child: what becomes of descriptors 1 and 2
    bool errorSeen;               // standard error still reaches the test's file
    const char* cause;
};

class CliLostOutput : public CliProcessTest, public testing::WithParamInterface<LostOutputCase> {};

}  // namespace

// The backup is made all the same; the status says the output was lost, and standard error says
// why and that the backup itself succeeded. Nothing q5cli writes lands in the lock file.
TEST_P(CliLostOutput, EndsWithStatusOneAfterTheBackup) {
    const LostOutputCase& c = GetParam();
    {
        CliProcess warmUp({"--simulate", "list"}, m_runtime);
        warmUp.ReadAll();
        ASSERT_EQ(warmUp.Wait(), 0) << warmUp.Error();
    }
    const auto before = FolderContent(m_runtime + "/q5updater");
    ASSERT_FALSE(before.empty());
    const std::string target = m_folder.Path("settings.kst");
    CliProcess cli({"--simulate", "backup", "Settings", target}, m_runtime, c.setUp);
    cli.ReadAll();
    EXPECT_EQ(cli.Wait(), 1) << cli.Error();
    if (c.errorSeen) {
        EXPECT_EQ(cli.Error(), std::string("q5cli: standard output could not be written (") +
                                   c.cause + "); the backup itself succeeded\n");
    }
    EXPECT_EQ(ReadBytes(target).size(), 48u + 2048u);
    EXPECT_EQ(FolderContent(m_runtime + "/q5updater"), before);
}

INSTANTIATE_TEST_SUITE_P(Table, CliLostOutput,
                         testing::Values(LostOutputCase{"deviceFull",
                                                        [] {
                                                            const int full =
                                                                ::open("/dev/full", O_WRONLY);
                                                            ::dup2(full, STDOUT_FILENO);
                                                        },
                                                        true, "No space left on device"},
                                         LostOutputCase{"closedOutput",
                                                        [] { ::close(STDOUT_FILENO); }, true,
                                                        "Bad file descriptor"},
                                         LostOutputCase{"closedOutputAndError",
                                                        [] {
                                                            ::close(STDOUT_FILENO);
                                                            ::close(STDERR_FILENO);
                                                        },
                                                        false, ""}),
                         CaseName());

// Standard output a file on a file system that fills up part way through the lines: the first
// lines fit, a write is cut short, the rest fail. Needs a tmpfs of its own, mounted in a user and
// mount namespace of the child's.
TEST_F(CliProcessTest, OutputOnAFullFileSystemEndsWithStatusOne) {
    const std::string mount = m_other.Path("small");
    ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
    const std::string target = m_folder.Path("settings.kst");
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    CliProcess cli({"--simulate", "--json", "backup", "Settings", target}, m_runtime, [&] {
        auto put = [](const char* path, const std::string& text) {
            const int fd = ::open(path, O_WRONLY);
            return fd >= 0 &&
                   ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                   ::close(fd) == 0;
        };
        // One page of room, filled but for 1000 bytes: the backup's lines need more.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put("/proc/self/setgroups", "deny") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
            ::mount("none", mount.c_str(), "tmpfs", 0, "size=4k") != 0) {
            ::_exit(77);
        }
        const int fill = ::open((mount + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::vector<char> bytes(4096 - 1000, 'x');
        const int out = ::open((mount + "/out").c_str(), O_WRONLY | O_CREAT, 0600);
        if (fill < 0 || ::write(fill, bytes.data(), bytes.size()) < 0 || out < 0) {
            ::_exit(77);
        }
        ::dup2(out, STDOUT_FILENO);
    });
    cli.ReadAll();
    const int status = cli.Wait();
    if (status == 77) {
        GTEST_SKIP() << "no tmpfs of our own here (user namespaces are not allowed)";
    }
    EXPECT_EQ(status, 1) << cli.Error();
    EXPECT_EQ(cli.Error(),
              "q5cli: standard output could not be written (No space left on "
              "device); the backup itself succeeded\n");
    EXPECT_EQ(ReadBytes(target).size(), 48u + 2048u);
}

// A relative name is opened from the current folder, however deep it lies: nothing makes it
// absolute first, which would pass the system's limit on a path's length.
TEST_F(CliProcessTest, RelativeNamesWorkInAFolderDeeperThanAPathMayBeLong) {
    const std::string part(200, 'd');
    std::string depth;
    int folder = ::open(m_folder.Root().c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(::mkdirat(folder, part.c_str(), 0700), 0);
        const int inner = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = inner;
        depth += "/" + part;
    }
    ASSERT_GT(m_folder.Root().size() + depth.size(), 4096u);
    const auto inDeepFolder = [folder] { (void)::fchdir(folder); };
    CliProcess backup({"--simulate", "backup", "Settings", "deep.kst"}, m_runtime, inDeepFolder);
    EXPECT_NE(backup.ReadAll().find("Backup Succeeded"), std::string::npos);
    EXPECT_EQ(backup.Wait(), 0) << backup.Error();
    CliProcess verify({"--simulate", "verify", "deep.kst", "--region", "Settings"}, m_runtime,
                      inDeepFolder);
    verify.ReadAll();
    EXPECT_EQ(verify.Wait(), 0) << verify.Error();
    struct stat info {};
    EXPECT_EQ(::fstatat(folder, "deep.kst", &info, 0), 0);
    EXPECT_EQ(info.st_size, 48 + 2048);
    // Emptied from the inside out: the paths are too long for the folder's own clean-up.
    ::unlinkat(folder, "deep.kst", 0);
    for (int i = 0; i < 25; ++i) {
        const int outer = ::openat(folder, "..", O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = outer;
        ::unlinkat(folder, part.c_str(), AT_REMOVEDIR);
    }
    ::close(folder);
}

// A description file's "openError" makes the product one this user may not open (or one another
// program holds): q5cli says what to do about it, in the same words as the window's box, at once;
// a --wait for a resetting device does not make it wait for one that will never open.
TEST_F(CliProcessTest, AProductThatCannotBeOpenedIsNamedWithItsFix) {
    for (const auto& [name, error] : {std::pair{"EACCES", EACCES}, std::pair{"EBUSY", EBUSY}}) {
        const std::string description = m_folder.Path("refused.json");
        const std::string text = std::string(R"({"openError": ")") + name +
                                 R"(", "devices": [{"name": "Q5", "maps": [{"name": "S", )"
                                 R"("flags": 8, "pageSize": 64, "maxSize": 64}]}]})";
        WriteBytes(description, std::vector<uint8_t>(text.begin(), text.end()));
        CliProcess cli({"--simulate=" + description, "--wait", "30", "list"}, m_runtime);
        EXPECT_EQ(cli.ReadAll(), "");
        EXPECT_EQ(cli.Wait(), 1);
        EXPECT_EQ(cli.Error(), "q5cli: " + OpenRefusedText(error) + "\n") << name;
    }
}
