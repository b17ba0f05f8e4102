// q5cli as a process of its own on the simulated product inside it (1 ms per report): what a
// script or a terminal does to it. A closed output pipe, a hang-up, Ctrl-C, SIGTERM and SIGKILL
// arrive while a backup of the 64 KiB region runs (about 3000 reports, seconds of work), after its
// first progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CaseName.h"
#include "EngineTestSupport.h"
#include "Morvel/Usb/OpenRefused.h"
#include "Platform/Os/InstanceLock.h"

namespace {

class CliProcess {
  public:
    // Starts q5cli with `args`, its runtime folder (and so its lock) in `runtime`. Standard output
    // comes through a pipe; standard error goes to a file read by Error().
    CliProcess(const std::vector<std::string>& args, const std::string& runtime) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        m_errPath = runtime + "/stderr.txt";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            const int err = ::open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            std::vector<char*> argv = {const_cast<char*>("q5cli")};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(Q5CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = ::fdopen(out[0], "r");
    }
    ~CliProcess() {
        CloseOutput();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // One line of standard output, "" at its end.
    std::string ReadLine() {
        char line[4096];
        return m_out != nullptr && std::fgets(line, sizeof line, m_out) != nullptr ? line : "";
    }
    std::string ReadAll() {
        std::string text;
        for (std::string line; !(line = ReadLine()).empty();) {
            text += line;
        }
        return text;
    }
    // The reader goes away, as `head -1` does after its line.
    void CloseOutput() {
        if (m_out != nullptr) {
            std::fclose(m_out);
            m_out = nullptr;
        }
    }
    void Signal(int signal) { ::kill(m_pid, signal); }
    // The exit status, or 128 + the signal that ended it.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid) {
            return -1;
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string Error() const {
        const std::vector<uint8_t> bytes = ReadBytes(m_errPath);
        return std::string(bytes.begin(), bytes.end());
    }

  private:
    pid_t m_pid = -1;
    FILE* m_out = nullptr;
    std::string m_errPath;
};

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

TEST_F(CliProcessTest, ClosedOutputPipeNeitherKillsNorStopsTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_NE(cli.ReadLine().find("\"event\":\"progress\""), std::string::npos);
    cli.CloseOutput();
    EXPECT_EQ(cli.Wait(), 0) << cli.Error();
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
    EXPECT_EQ(cli.Wait(), 0) << cli.Error();
}

TEST_F(CliProcessTest, HangUpDoesNotStopTheBackup) {
    CliProcess cli(BackupArgs(), m_runtime);
    EXPECT_NE(cli.ReadLine().find("\"event\":\"progress\""), std::string::npos);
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
    EXPECT_NE(cli.ReadLine().find("\"event\":\"progress\""), std::string::npos);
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
    EXPECT_NE(cli.ReadLine().find("\"event\":\"progress\""), std::string::npos);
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

// A description file's "openError" makes the product one this user may not open: q5cli says what
// to do about it, in the same words as the window's box.
TEST_F(CliProcessTest, AProductThatCannotBeOpenedIsNamedWithItsFix) {
    const std::string description = m_folder.Path("refused.json");
    const std::string text =
        R"({"openError": "EACCES", "devices": [{"name": "Q5", "maps": [{"name": "S", "flags": 8,)"
        R"( "pageSize": 64, "maxSize": 64}]}]})";
    WriteBytes(description, std::vector<uint8_t>(text.begin(), text.end()));
    CliProcess cli({"--simulate=" + description, "list"}, m_runtime);
    EXPECT_EQ(cli.ReadAll(), "");
    EXPECT_EQ(cli.Wait(), 1);
    EXPECT_EQ(cli.Error(), "q5cli: " + OpenRefusedText(EACCES) + "\n");
}
